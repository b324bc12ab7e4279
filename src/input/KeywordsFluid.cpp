// Group 3 of the deck reader: component names and the per-component data of
// the cubic equation of state, the equation-of-state choice and tolerances,
// relative-permeability and capillary tables, black-oil property tables,
// densities, viscosity tables, compositional-space tabulation settings,
// diffusion coefficients and a few switches. The K-value table keywords of the
// same group are in KeywordsKValues.cpp.
//
// Arrays read straight into the fluid block keep their entries beyond the
// values of a shorter record (the readers never shrink them). That is the
// documented meaning of a repeated component keyword; it is reported as a
// warning so a partial overwrite never passes unnoticed.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "common/ParseNumber.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"

namespace kova {

namespace {

// Reads one record of numbers over target and warns when the record is
// shorter than what the array already held (the tail keeps earlier values).
template <class T>
std::size_t readOver(KeywordStream& in, std::vector<T>& target, std::string_view keyword);

// The primary template has no definition, so the two specialisations are the whole supported set:
// a target of another element type compiles at the call but fails to link. The return value is the
// number of values the record gave, not the length of target.
template <>
std::size_t readOver(KeywordStream& in, std::vector<double>& target, std::string_view keyword) {
  // The old length must be taken before the read, because the reader writes into target itself and
  // may lengthen it.
  const std::size_t before = target.size();
  const std::size_t given = in.readDoubles(target);
  // Two values over an array of five give the warning and leave entries 2 to 4 as they were. A
  // first read cannot warn, since before is then 0, and an empty record stays silent through the
  // second condition.
  if (given < before && given > 0)
    Logger::instance().channel(0) << "Warning: " << std::string(keyword) << " keyword: " << std::to_string(given)
                                  << " values given for an array that already holds " << std::to_string(before)
                                  << "; the entries behind them keep their earlier values.\n";
  return given;
}

// Integer twin of the version above, needed because the stream has separate readers for doubles
// and integers. The condition and the wording of the warning should stay the same in both.
template <>
std::size_t readOver(KeywordStream& in, std::vector<std::int32_t>& target, std::string_view keyword) {
  const std::size_t before = target.size();
  const std::size_t given = in.readInts(target);
  if (given < before && given > 0)
    Logger::instance().channel(0) << "Warning: " << std::string(keyword) << " keyword: " << std::to_string(given)
                                  << " values given for an array that already holds " << std::to_string(before)
                                  << "; the entries behind them keep their earlier values.\n";
  return given;
}

// A JFUNC scaling row appended to target: every word a non-negative number.
void appendJfuncRow(const std::vector<std::string>& row, std::vector<double>& target, const char* message,
                    std::size_t cells) {
  for (const std::string& word : row) {
    double value = 0.0;
    if (!parseNumber(word, value, false, true)) fatal(message, 1);
    target.push_back(value);
  }
  // The sign check comes before the expansion so that it sees the numbers as given. Starting from
  // an empty target, a row with one number and 100 cells ends as 100 equal entries.
  Keywords::checkNonNegative(target);
  Keywords::expandValues(target, cells);
}

}  // namespace

// Tries the names one after another with an exact, case-sensitive comparison and runs the matching
// handler, which reads its own record from the stream. False means that no name matched and that
// nothing was read, so the caller can still offer the keyword elsewhere. A new keyword of this
// group needs a branch here.
bool Keywords::fluidKeyword(const std::string& k) {
  if (k == "COMPS") COMPSKeyword();
  else if (k == "PROPERTIESDVE") PROPERTIESDVEKeyword();
  else if (k == "COMPID") COMPIDKeyword();
  else if (k == "COREY") COREYKeyword();
  else if (k == "JFUNC") JFUNCKeyword();
  else if (k == "WOSYS") WOSYSKeyword();
  else if (k == "DENSITY") DENSITYKeyword();
  else if (k == "ENTPVT") ENTPVTKeyword();
  else if (k == "STONEII") STONEIIKeyword();
  else if (k == "SGOF") SGOFKeyword();
  else if (k == "SWOF") SWOFKeyword();
  else if (k == "PVDO") PVDOKeyword();
  else if (k == "PVTO") PVTOKeyword();
  else if (k == "PVTG") PVTGKeyword();
  else if (k == "PVDG") PVDGKeyword();
  else if (k == "PVTW") PVTWKeyword();
  else if (k == "SCOND") SCONDKeyword();
  else if (k == "CSAT") CSATKeyword();
  else if (k == "ACSP_SIMPLEXES") ACSP_SIMPLEXESKeyword();
  else if (k == "GASLIQKV") GASLIQKVKeyword();
  else if (k == "LIQLIQKV") LIQLIQKVKeyword();
  else if (k == "KVTABLIM") KVTABLIMKeyword();
  else if (k == "GENKVALUE") GENKVALUEKeyword();
  else if (k == "EOS") EOSKeyword();
  else if (k == "PCRIT") PCRITKeyword();
  else if (k == "TCRIT") TCRITKeyword();
  else if (k == "ACF") ACFKeyword();
  else if (k == "MW") MWKeyword();
  else if (k == "ZCRIT") ZCRITKeyword();
  else if (k == "VCRIT") VCRITKeyword();
  else if (k == "BIC") BICKeyword();
  else if (k == "VO") VOKeyword();
  else if (k == "ALPHALBC") ALPHALBCKeyword();
  else if (k == "DIFFUSE") DIFFUSEKeyword();
  else if (k == "SSHIFT") SSHIFTKeyword();
  else if (k == "HFORM") HFORMKeyword();
  else if (k == "GFORM") GFORMKeyword();
  else if (k == "TM") TMKeyword();
  else if (k == "OILVISC") OILVISCKeyword();
  else if (k == "GASVISC") GASVISCKeyword();
  else if (k == "WATERVISC") WATERVISCKeyword();
  else if (k == "GASVISCCMG") GASVISCCMGKeyword();
  else if (k == "MOLDENCMG") MOLDENCMGKeyword();
  else if (k == "BYPASS") BYPASSKeyword();
  else return false;
  return true;
}

// ---- components --------------------------------------------------------------

void Keywords::COMPSKeyword() {
  // Names are read for the components and the aqueous species together: nc = 3 and nAq = 2 ask for
  // five names, while eos.nc stays 3. Both counts must therefore be set before COMPS.
  FluidData& fluid = m_current->fluid;
  const std::size_t n = countOf(fluid.nc) + countOf(m_current->reactions.nAq);
  stream().setMaxItems(std::max<std::size_t>(n, 1));
  std::vector<std::string> words = stream().readUpperStrings();
  expandValues(words, n);
  fluid.eos.names = words;
  fluid.eos.nc = fluid.nc;
  // The copy relies on expandValues having brought words to at least n entries; with fewer, the
  // end iterator would lie past the vector. eos.names keeps the full list, compNames just the
  // first n.
  fluid.compNames.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
}

// Follows the same steps as componentArrayKeyword, written out here because the identifiers are
// integers and that method takes a vector of doubles.
void Keywords::COMPIDKeyword() {
  FluidData& fluid = m_current->fluid;
  stream().setMaxItems(std::max<std::size_t>(countOf(fluid.nc), 1));
  readOver(stream(), fluid.eos.compId, "COMPID");
  expandValues(fluid.eos.compId, countOf(fluid.nc));
  fluid.eos.nc = fluid.nc;
}

// Common path of the per-component arrays: limit the record to nc items, read it over target,
// apply the length rule, then bring the component count of the EOS block in line. The count nc
// must be known first. A single value spreads over the components just when target was empty; over
// an array already holding nc entries it replaces the first one.
void Keywords::componentArrayKeyword(const std::string& keyword, std::vector<double>& target) {
  FluidData& fluid = m_current->fluid;
  stream().setMaxItems(std::max<std::size_t>(countOf(fluid.nc), 1));
  readOver(stream(), target, keyword);
  expandValues(target, countOf(fluid.nc));
  fluid.eos.nc = fluid.nc;
}

// The ten keywords from here to TM differ in nothing but the array they fill. A property that
// needs a check or a derived value gets a handler of its own, as ZCRIT and BIC do.
void Keywords::PCRITKeyword() { componentArrayKeyword("PCRIT", m_current->fluid.eos.pc); }
void Keywords::TCRITKeyword() { componentArrayKeyword("TCRIT", m_current->fluid.eos.tc); }
void Keywords::ACFKeyword() { componentArrayKeyword("ACF", m_current->fluid.eos.acentric); }
void Keywords::MWKeyword() { componentArrayKeyword("MW", m_current->fluid.eos.mw); }
// Writes the same array that ZCRIT derives, so when a deck has both keywords the later one decides
// the critical volumes.
void Keywords::VCRITKeyword() { componentArrayKeyword("VCRIT", m_current->fluid.eos.vc); }
void Keywords::VOKeyword() { componentArrayKeyword("VO", m_current->fluid.eos.vo); }
void Keywords::SSHIFTKeyword() { componentArrayKeyword("SSHIFT", m_current->fluid.eos.volumeShift); }
void Keywords::HFORMKeyword() { componentArrayKeyword("HFORM", m_current->fluid.eos.hform); }
void Keywords::GFORMKeyword() { componentArrayKeyword("GFORM", m_current->fluid.eos.gform); }
void Keywords::TMKeyword() { componentArrayKeyword("TM", m_current->fluid.eos.tm); }

// Reads the critical compressibility factors and derives the critical volumes from them, which
// replaces whatever VCRIT stored. The pressures and temperatures are used as they stand at this
// moment; a PCRIT or TCRIT read later does not update the volumes.
void Keywords::ZCRITKeyword() {
  FluidData& fluid = m_current->fluid;
  EosData& eos = fluid.eos;
  if (eos.tc.empty() || eos.pc.empty()) fatal("PCRIT and TCRIT keywords need to specified before ZCRIT. \n", 1);
  const std::size_t nc = countOf(fluid.nc);
  stream().setMaxItems(std::max<std::size_t>(nc, 1));
  readOver(stream(), eos.zc, "ZCRIT");
  expandValues(eos.zc, nc);
  // The critical volumes need tc and pc of every component (the component
  // count may have grown after PCRIT/TCRIT were read).
  if (eos.tc.size() < nc || eos.pc.size() < nc)
    fatal("ZCRIT keyword: PCRIT and TCRIT hold fewer than " + std::to_string(nc) +
              " values (one per component is needed). Exit...\n",
          1);
  // The volumes are built in a local vector and moved into the EOS block after the loop, so eos.vc
  // changes once the pressure of each component has passed the zero test.
  std::vector<double> vc(nc);
  for (std::size_t i = 0; i < nc; ++i) {
    if (eos.pc[i] == 0.0)
      fatal("ZCRIT keyword: the critical pressure of component " + std::to_string(i + 1) +
                " is zero, so no critical volume follows. Exit...\n",
            1);
    // Vc = Zc R Tc / Pc: with zc = 0.3, tc = 300 and pc = 50 the result is 1.8 times the gas
    // constant. The units of the volume follow from those of kGasConstant, tc and pc.
    vc[i] = eos.zc[i] * EosData::kGasConstant * eos.tc[i] / eos.pc[i];
  }
  eos.vc = std::move(vc);
  eos.nc = fluid.nc;
}

// Reads one coefficient for each unordered pair of components and stores them as a full symmetric
// nc by nc matrix. The record must have the exact length: there is no expansion of a single value
// and no merging with an earlier BIC.
void Keywords::BICKeyword() {
  FluidData& fluid = m_current->fluid;
  std::vector<double> v;
  const std::size_t nc = countOf(fluid.nc);
  // Number of pairs: 3 for three components, 6 for four. The inner test keeps nc - 1 from wrapping
  // around in unsigned arithmetic when nc is 0.
  const std::size_t n = nc * (nc > 0 ? nc - 1 : 0) / 2;
  stream().setMaxItems(std::max<std::size_t>(n, 1));
  stream().readDoubles(v);
  if (v.size() != n)
    fatal("BIC is specified incorrectly. You need to identify " + std::to_string(n) + "entries.\n", 1);
  std::vector<double>& bic = fluid.eos.bic;
  // Clearing the matrix first gives the diagonal its zeros, since the loops below write
  // off-diagonal entries alone.
  bic.assign(nc * nc, 0.0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < nc; ++i) {
    // The record runs along the lower triangle row by row. For nc = 3 the values v[0], v[1], v[2]
    // belong to the pairs (1,0), (2,0), (2,1) and land in bic[3], bic[6], bic[7], mirrored to
    // bic[1], bic[2], bic[5].
    for (std::size_t j = 0; j < i; ++j, ++k) {
      bic[i * nc + j] = v[k];
      bic[j * nc + i] = v[k];
    }
  }
  fluid.eos.nc = fluid.nc;
}

// A bare switch: the handler takes nothing from the stream and sets the coefficient to 1.
void Keywords::ALPHALBCKeyword() {
  FluidData& fluid = m_current->fluid;
  fluid.eos.alphaLbc = 1.0;
  fluid.eos.nc = fluid.nc;
}

// The words are positional: the equation name, the tolerance, the SSI tolerance, the iteration
// limit and the smallest TPD. Words missing at the end leave the corresponding settings as they
// were, but a later one cannot be given without those before it.
void Keywords::EOSKeyword() {
  FluidData& fluid = m_current->fluid;
  const std::vector<std::string> w = stream().readUpperStrings();
  requireMinimumCount(w, "EOS", 1);
  const std::string& name = w[0];
  // kUnset is just a starting value; an unknown name ends the run before type is stored.
  std::int32_t type = EosData::kUnset;
  if (name == "RK") type = EosData::kRK;
  else if (name == "SRK") type = EosData::kSRK;
  else if (name == "PR") type = EosData::kPR;
  else if (name == "PRE") type = EosData::kPRE;
  else if (name == "GHCRK") type = EosData::kGHCRK;
  else if (name == "SRK+") type = EosData::kSRKPlus;
  else fatal("EOS type is specified incorrectly. Please use RK, SRK or PR.\n", 1);
  fluid.eos.type = type;
  fluid.eos.nc = fluid.nc;
  // The length test must stand first, because the short circuit is what keeps w[1] from being read
  // when the word is absent. The three checks below depend on the same order.
  if (w.size() > 1 && !parseNumber(w[1], fluid.eosTolerance, true, true))
    fatal("EOS tolerance is specified incorrectly. Exit...\n", 1);
  if (w.size() > 2 && !parseNumber(w[2], fluid.eosSsiTolerance, true, true))
    fatal("EOS SSI tolerance is specified incorrectly. Exit...\n", 1);
  if (w.size() > 3 && !parseNumber(w[3], fluid.eosMaxIterations, true, true))
    fatal("EOS maximum iterations number is specified incorrectly. Exit...\n", 1);
  if (w.size() > 4 && !parseNumber(w[4], fluid.eosMinTpd, true, true))
    fatal("Min TPD for stability test is specified incorrectly. Exit...\n", 1);
}

// ---- property models and switches -----------------------------------------

void Keywords::PROPERTIESDVEKeyword() {
  FluidData& fluid = m_current->fluid;
  std::vector<std::int32_t> v;
  stream().readInts(v);
  const std::size_t np = countOf(fluid.np);
  requireMinimumCount(v, "PROPERTIESDVE", 3 * np);
  for (std::size_t k = 0; k < 3 * np; ++k)
    if (v[k] < 0 || v[k] > 2) fatal("PROPERTIESDVE keyword: parameters have to be between 0 and 2. Exit...\n", 1);
  // One row per phase; never fewer than the three default rows.
  if (fluid.propertyModels.size() < np) fluid.propertyModels.resize(np, std::vector<std::int32_t>(3, -1));
  for (std::size_t i = 0; i < np; ++i) {
    fluid.propertyModels[i].resize(3, -1);
    // With np = 2, v[0] to v[2] become row 0 and v[3] to v[5] row 1. Rows beyond np keep their
    // contents.
    for (std::size_t j = 0; j < 3; ++j) fluid.propertyModels[i][j] = v[3 * i + j];
  }
}

// Fixes the system at two components and two phases without reading a record. The cell count must
// be known by now, as zi is sized from it: 100 cells give 200 entries of 1. Keywords that size
// their arrays by nc or np see the new counts only if they come later in the deck.
void Keywords::WOSYSKeyword() {
  FluidData& fluid = m_current->fluid;
  fluid.nc = 2;
  fluid.np = 2;
  m_current->grid.zi.assign(2 * countOf(m_current->grid.nb), 1.0);
}

// STONEII and GASVISCCMG are switches without a record; their presence in the deck is the whole
// input.
void Keywords::STONEIIKeyword() { m_current->fluid.stoneOne = false; }
void Keywords::GASVISCCMGKeyword() { m_current->fluid.gasViscCorrelation = true; }

void Keywords::BYPASSKeyword() {
  std::vector<std::int32_t> v;
  stream().readInts(v);
  requireMinimumCount(v, "BYPASS", 1);
  // The flag changes for 1 and 0; another number leaves it as it was.
  if (v[0] == 1) {
    m_current->fluid.bypass = true;
  } else if (v[0] == 0) {
    Logger::instance().channel(0) << "Bypass is switched off\n";
    m_current->fluid.bypass = false;
  }
}

void Keywords::SCONDKeyword() {
  FluidData& fluid = m_current->fluid;
  // The vector starts from the current settings, so an item the record leaves out is written back
  // unchanged. The order here must match the assignments below.
  std::vector<double> v{fluid.pres_sc, fluid.temp_sc, fluid.grav};
  stream().readDoublesKeepingDefaults(v);
  fluid.pres_sc = v[0];
  fluid.temp_sc = v[1];
  fluid.grav = v[2];
}

// ---- saturation tables -------------------------------------------------------

void Keywords::COREYKeyword() {
  FluidData& fluid = m_current->fluid;
  std::vector<double>& c = fluid.corey;
  if (c.size() < 12) c.resize(12, 0.0);
  stream().readDoublesKeepingDefaults(c);
  checkNonNegative(c, &stream());
  // A generated table needs two rows or more, and a saturation span between
  // the connate and the residual saturation (else the curves divide by zero).
  auto generate = [](SaturationTable& table, const double* p, double rowsValue) {
    const std::int32_t rows = truncatedInt(rowsValue, "COREY", "value");
    if (rows < 2)
      fatal("COREY keyword: a Corey table needs at least 2 rows, " + std::to_string(rows) + " given. Exit...\n", 1);
    // The row count is a table resolution; a garbage count must not exhaust memory.
    constexpr std::int32_t kMaxRows = 1000000;
    if (rows > kMaxRows)
      fatal("COREY keyword: a Corey table has at most " + std::to_string(kMaxRows) + " rows, " +
                std::to_string(rows) + " given. Exit...\n",
            1);
    // The values are known to be non-negative here, so upper limits are what remains to test.
    // Saturations of 0.2 and 0.3 leave a span of 0.5; 0.6 and 0.4 leave none and are refused.
    if (p[2] + p[3] >= 1.0)
      fatal("COREY keyword: the lowest and the residual saturation must sum to less than 1. Exit...\n", 1);
    if (p[4] > 1.0)
      fatal("COREY keyword: the oil relative permeability at the lowest saturation must not exceed 1, " +
                std::to_string(p[4]) + " given. Exit...\n",
            1);
    // The table must get its size first, because generateCorey is not told the number of rows.
    table.resize(rows);
    table.generateCorey(p[0], p[1], p[2], p[3], p[4]);
  };
  // Without a gas phase the first group describes the water-oil table and the second group is not
  // used. The phase indices must therefore be settled before COREY is read.
  if (gasPhaseIndex < 0) {
    generate(fluid.waterOilTable, &c[0], c[5]);
    return;
  }
  generate(fluid.gasOilTable, &c[0], c[5]);
  // With gas present the first group fills the gas-oil table, and a zero at the head of the second
  // group means that no water-oil curves are wanted. The exact comparison works because an entry
  // that was never given holds the 0.0 from the resize above.
  if (c[6] == 0.0) return;
  generate(fluid.waterOilTable, &c[6], c[11]);
}

namespace {

// A saturation table read from a keyword's rows of four: a table that cannot
// be used ends the run naming the line of the row at fault.
void checkTableRows(KeywordStream& in, const SaturationTable& table, std::string_view keyword) {
  std::size_t row = 0;
  const std::string message = table.problem(keyword, row);
  if (message.empty()) return;
  // Row and item both count from 0 and a row has four values, so a fault in row 2 marks item 8.
  // The mark has to be set before fatal, which ends the run.
  in.markItem(4 * row);
  fatal(message, 1);
}

}  // namespace

void Keywords::SGOFKeyword() {
  std::vector<double> v;
  stream().readDoubles(v);
  SaturationTable& table = m_current->fluid.gasOilTable;
  table.fromKeywordRows(v);
  checkTableRows(stream(), table, "SGOF");
  // The capillary pressures are stored with the opposite sign to the deck. The flip follows the
  // check, so the check judges the column as the user wrote it; SWOF keeps the sign of its column.
  for (double& pc : table.pc) pc = -pc;
}

void Keywords::SWOFKeyword() {
  std::vector<double> v;
  stream().readDoubles(v);
  m_current->fluid.waterOilTable.fromKeywordRows(v);
  checkTableRows(stream(), m_current->fluid.waterOilTable, "SWOF");
}

// Row 0 names the phase, then come one scaling row for WATER or GAS, or two for BOTH with
// water-oil first, and last an optional row of exponents and direction. The grid size must be
// known, since the scaling rows are brought to one value per cell.
void Keywords::JFUNCKeyword() {
  FluidData& fluid = m_current->fluid;
  const std::vector<std::vector<std::string>> rows = stream().readStringTable();
  if (rows.size() < 2) fatal("Input JFUNC keyword error!\n", 1);
  const char* firstMessage =
      "The first input of JFUNC keyword should be either WATER, GAS, or BOTH, terminated by a slash(/) !\n";
  if (rows[0].size() != 1) fatal(firstMessage, 1);
  std::string phase = rows[0][0];
  if (phase == "*" || phase == "1*") phase = "BOTH";
  if (phase != "WATER" && phase != "GAS" && phase != "BOTH") fatal(firstMessage, 1);
  fluid.jfuncGiven = true;
  fluid.jfuncPhase = phase;

  const std::size_t cells = countOf(m_current->grid.nb);
  constexpr const char* kWaterMessage = "Input water-oil J-function scaling parameters error!\n";
  constexpr const char* kGasMessage = "Input gas-oil J-function scaling parameters error!\n";
  // d is the index of the optional exponent row and thereby fixes the permitted lengths: WATER and
  // GAS take two or three rows, BOTH takes three or four.
  std::size_t d = 2;
  if (phase == "WATER") {
    appendJfuncRow(rows[1], fluid.jfuncWaterOil, kWaterMessage, cells);
  } else if (phase == "GAS") {
    appendJfuncRow(rows[1], fluid.jfuncGasOil, kGasMessage, cells);
  } else {
    if (rows.size() < 3) fatal("Input JFUNC keyword error!\n", 1);
    appendJfuncRow(rows[1], fluid.jfuncWaterOil, kWaterMessage, cells);
    appendJfuncRow(rows[2], fluid.jfuncGasOil, kGasMessage, cells);
    d = 3;
  }
  if (rows.size() > d + 1) fatal("Input JFUNC keyword error!\n", 1);
  // Without the last row, the exponents and the direction keep the values they already have.
  if (rows.size() < d + 1) return;

  // The exponent row: porosity exponent, permeability exponent, optional
  // direction; checked word by word, then the word count. A row that holds no
  // word (e.g. only a separator) has no porosity exponent.
  const std::vector<std::string>& last = rows[d];
  // Both exponents are parsed into locals and stored together further down, after the second has
  // been accepted too.
  double exponent1 = fluid.jfuncExponent1;
  if (last.empty() || !parseNumber(last[0], exponent1, false, true))
    fatal("Input the power of porosity term error!\n", 1);
  // The permeability exponent must be given with the porosity exponent.
  double exponent2 = fluid.jfuncExponent2;
  if (last.size() < 2 || !parseNumber(last[1], exponent2, false, true))
    fatal("Input the power of permeability term error!\n", 1);
  fluid.jfuncExponent1 = exponent1;
  fluid.jfuncExponent2 = exponent2;
  if (last.size() >= 3) {
    const std::string& dir = last[2];
    // XY and the default marks are accepted without an assignment, so the direction already held
    // stays in force.
    if (dir == "X" || dir == "Y" || dir == "Z" || dir == "XZ" || dir == "YZ" || dir == "XYZ") fluid.jfuncDirection = dir;
    else if (dir != "XY" && dir != "*" && dir != "1*") fatal("Input the permeability direction error!\n", 1);
  }
  if (last.size() >= 4) fatal("Input JFUNC keywork error!\n", 1);
}

// ---- phase property tables ---------------------------------------------------

namespace {
// Reads the whole table record and refuses a value no fluid can have (a
// volume factor or viscosity that is not positive, pressures that do not
// increase, a volume factor rising with pressure), naming the row and the
// line that holds it.
void readPhaseTable(KeywordStream& in, PVTPhase& table, const std::string& keyword) {
  // The table is filled and given its source before it is searched for faults, because findFault
  // works on the stored table. The item it returns is used as a position in this record, so
  // nothing else may be read from the stream in between.
  std::vector<double> v;
  in.readDoubles(v);
  table.setTable(v, keyword);
  // The source text is the file name with the keyword line, such as deck.inc:120, or the file name
  // alone when the line is 0.
  table.setSource(in.keywordLine() == 0 ? in.fileName() : in.fileName() + ":" + std::to_string(in.keywordLine()));
  if (const auto fault = table.findFault()) {
    in.markItem(fault->item);
    fatal(keyword + " keyword, " + fault->text + ". Exit...\n", 1);
  }
}
}  // namespace

// PVDO and PVTO fill the same oil table and raise the same flag, as PVDG and PVTG do for gas. The
// flag records that a table is present, not which form was used, and it is set after the table has
// passed its check.
void Keywords::PVDOKeyword() {
  readPhaseTable(stream(), m_current->fluid.oilTable, "PVDO");
  m_current->fluid.pvtGiven[FluidData::kPvtOilSlot] = true;
}
void Keywords::PVTOKeyword() {
  readPhaseTable(stream(), m_current->fluid.oilTable, "PVTO");
  m_current->fluid.pvtGiven[FluidData::kPvtOilSlot] = true;
}
void Keywords::PVTGKeyword() {
  readPhaseTable(stream(), m_current->fluid.gasTable, "PVTG");
  m_current->fluid.pvtGiven[FluidData::kPvtGasSlot] = true;
}
void Keywords::PVDGKeyword() {
  readPhaseTable(stream(), m_current->fluid.gasTable, "PVDG");
  m_current->fluid.pvtGiven[FluidData::kPvtGasSlot] = true;
}
void Keywords::PVTWKeyword() {
  readPhaseTable(stream(), m_current->fluid.waterTable, "PVTW");
  m_current->fluid.pvtGiven[FluidData::kPvtWaterSlot] = true;
}

void Keywords::DENSITYKeyword() {
  FluidData& f = m_current->fluid;
  // The two halves list the phases in different orders: oil, water, gas for the surface densities,
  // but oil, gas, water for the linear ones. kNames and the setProperty calls follow the same
  // sequence, so a change to one must be made in all three. Starting from the present values lets
  // a record of three surface densities leave the linear ones alone.
  std::vector<double> v{f.oilTable.surfaceDensity(), f.waterTable.surfaceDensity(), f.gasTable.surfaceDensity(),
                        f.oilTable.linearDensity(),  f.gasTable.linearDensity(),   f.waterTable.linearDensity()};
  stream().readDoublesKeepingDefaults(v);
  // A surface density of 0 or below gives no mass to any amount in place; a
  // negative linear density can make a phase density negative.
  static constexpr const char* kNames[] = {"oil surface density",  "water surface density", "gas surface density",
                                           "oil linear density",   "gas linear density",    "water linear density"};
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool surface = i < 3;
    if (surface ? v[i] > 0.0 : v[i] >= 0.0) continue;  // NaN fails both
    std::ostringstream text;
    text << "DENSITY keyword: the " << kNames[i] << " (item " << i + 1 << ") is " << v[i] << "; it must be "
         << (surface ? "positive" : "zero or positive") << ". Exit...\n";
    stream().markItem(i);
    fatal(text.str(), 1);
  }
  f.oilTable.setProperty("SurfaceDensity", v[0]);
  f.waterTable.setProperty("SurfaceDensity", v[1]);
  f.gasTable.setProperty("SurfaceDensity", v[2]);
  f.oilTable.setProperty("LinearDensity", v[3]);
  f.gasTable.setProperty("LinearDensity", v[4]);
  f.waterTable.setProperty("LinearDensity", v[5]);
  f.densityGiven = true;
}

void Keywords::ENTPVTKeyword() {
  FluidData& f = m_current->fluid;
  // Items the record leaves out count as 0 here, instead of keeping the earlier setting as in
  // DENSITY. A record of two values thus sets the gas and water heat constants to 0.
  std::vector<double> v(4, 0.0);
  stream().readDoubles(v);
  // One reference temperature serves the three phases; the heat constants that follow come in the
  // order oil, gas, water.
  f.oilTable.setProperty("TemperatureReference", v[0]);
  f.gasTable.setProperty("TemperatureReference", v[0]);
  f.waterTable.setProperty("TemperatureReference", v[0]);
  f.oilTable.setProperty("HeatConstant", v[1]);
  f.gasTable.setProperty("HeatConstant", v[2]);
  f.waterTable.setProperty("HeatConstant", v[3]);
}

// ---- viscosities, correlations, diffusion -----------------------------------

void Keywords::viscosityTableKeyword(const char* keyword, std::vector<double>& axis,
                                     std::vector<std::vector<double>>& rows) {
  std::vector<double> v;
  stream().readDoubles(v);
  const std::size_t nc = countOf(m_current->fluid.nc);
  // Rows of a temperature and nc viscosities: a partial row is an error,
  // never dropped.
  if (v.size() % (nc + 1) != 0) {
    // Largest multiple of the row width that fits into the count. For nc = 3, ten values give 8
    // and the message offers 8 or 12; two values give 0 and it names 4 alone.
    const std::size_t below = v.size() / (nc + 1) * (nc + 1);
    fatal(std::string(keyword) + " keyword: " + std::to_string(v.size()) + " values given; each row holds a " +
              "temperature and " + std::to_string(nc) + " viscosities, so the count must be a multiple of " +
              std::to_string(nc + 1) + " (expected " + (below > 0 ? std::to_string(below) + " or " : "") +
              std::to_string(below + nc + 1) + "). Exit...\n",
          1);
  }
  const std::size_t n = v.size() / (nc + 1);
  // Both arrays are replaced as a whole, so a repeated keyword does not mix with the earlier
  // table. An empty record passes the multiple test and leaves them empty.
  axis.assign(n, 0.0);
  rows.assign(n, std::vector<double>(nc, 0.0));
  for (std::size_t r = 0; r < n; ++r) {
    // For nc = 3, row 1 has its temperature in v[4] and its viscosities in v[5] to v[7].
    axis[r] = v[r * (nc + 1)];
    for (std::size_t c = 0; c < nc; ++c) rows[r][c] = v[r * (nc + 1) + 1 + c];
  }
}

void Keywords::OILVISCKeyword() {
  ViscosityTables& t = m_current->fluid.viscosity;
  viscosityTableKeyword("OILVISC", t.oilAxis, t.oilRows);
}
void Keywords::GASVISCKeyword() {
  ViscosityTables& t = m_current->fluid.viscosity;
  viscosityTableKeyword("GASVISC", t.gasAxis, t.gasRows);
}
void Keywords::WATERVISCKeyword() {
  ViscosityTables& t = m_current->fluid.viscosity;
  viscosityTableKeyword("WATERVISC", t.waterAxis, t.waterRows);
}

void Keywords::MOLDENCMGKeyword() {
  FluidData& fluid = m_current->fluid;
  std::vector<double> v;
  stream().readDoubles(v);
  const std::size_t nc = countOf(fluid.nc);
  if (v.size() != 2 * nc)
    fatal("MOLDENCMG is specified incorrectly. You need to identify " + std::to_string(2 * nc) + " entries.\n", 1);
  // The first nc values go to array 6 and the second nc to array 2; with nc = 3 these are v[0] to
  // v[2] and v[3] to v[5]. The exact-length test above keeps both ranges inside v.
  fluid.correlations.arrays[6].assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(nc));
  fluid.correlations.arrays[2].assign(v.begin() + static_cast<std::ptrdiff_t>(nc), v.end());
}

void Keywords::DIFFUSEKeyword() {
  FluidData& fluid = m_current->fluid;
  m_current->solverControl.diffuseOn = true;
  // Refilling with zeros before the read drops an earlier table, so entries missing from a short
  // record are 0. The size comes from np and nc, which must be set by now.
  fluid.phaseComponentTable.assign(countOf(fluid.np) * countOf(fluid.nc), 0.0);
  stream().readDoubles(fluid.phaseComponentTable);
  checkNonNegative(fluid.phaseComponentTable);
}

// ---- compositional-space tabulation -----------------------------------------

void Keywords::CSATKeyword() {
  FluidData& fluid = m_current->fluid;
  // v refers to the stored settings, which GENKVALUE also writes, so items left out here can come
  // from an earlier CSAT or GENKVALUE. The two temperature limits are the exception, being reset
  // below.
  std::vector<double>& v = fluid.csatValues;
  if (v.size() < 13) v.resize(13, 0.0);
  const std::vector<double>& temperature = m_current->grid.temperature;
  // Both temperature limits default to the temperature of the first cell, which has to be read
  // before CSAT to count. Without one they start at -1, which the non-negative check turns down
  // unless the record supplies them.
  const double t0 = temperature.empty() ? -1.0 : temperature[0];
  v[4] = t0;
  v[5] = t0;
  stream().readDoublesKeepingDefaults(v);
  checkNonNegative(v);
  fluid.isCSAT = true;
  CsatSettings& s = fluid.csat;
  s.np = fluid.np;
  s.nc = fluid.nc;
  s.nPressures = truncatedInt(v[0], "CSAT", "value");
  s.pMin = v[1];
  s.pMax = v[2];
  s.nTemperatures = truncatedInt(v[3], "CSAT", "value");
  s.tMin = v[4];
  s.tMax = v[5];
  s.tolDist = v[6];
  // Items 7 to 10 are used with fewer than three phases. Item 12 changes its meaning with the
  // phase count: octree precision here, number of levels in the other branch.
  if (fluid.np < 3) {
    s.tolCheck = v[7];
    s.flashTolMult = v[8];
    // Keeps the shift at least 1 below the lowest pressure. For v[1] = 50, a v[9] of 10 is taken
    // as given, while 49.5 is replaced by 49.
    s.shiftP = v[1] > v[9] + 1.0 ? v[9] : v[1] - 1.0;
    s.nRefine = truncatedInt(v[10], "CSAT", "value");
    s.octreePrecision = v[12];
  } else {
    s.nLevels = truncatedInt(v[12], "CSAT", "value");
  }
  s.nSamples = truncatedInt(v[11], "CSAT", "value");
}

void Keywords::ACSP_SIMPLEXESKeyword() {
  FluidData& fluid = m_current->fluid;
  std::vector<std::int32_t> v;
  stream().readInts(v);
  // Computed with signed integers so that nc < np shows up as a value below 1 instead of wrapping
  // to a huge size; the cast follows the check.
  const std::int32_t group = fluid.nc - fluid.np + 1;
  if (group < 1)
    fatal("ACSP_SIMPLEXES keyword: a simplex needs nc - np + 1 >= 1 vertices, but nc = " + std::to_string(fluid.nc) +
              " and np = " + std::to_string(fluid.np) + ". Exit...\n",
          1);
  const std::size_t g = static_cast<std::size_t>(group);
  // Cuts the list into consecutive groups of g vertices: nc = 4 and np = 2 give g = 3, so six
  // values make two simplexes. They are added behind those of earlier ACSP_SIMPLEXES keywords.
  for (std::size_t start = 0; start + g <= v.size(); start += g)
    fluid.simplexes.emplace_back(v.begin() + static_cast<std::ptrdiff_t>(start),
                                 v.begin() + static_cast<std::ptrdiff_t>(start + g));
}

// The record holds two table sizes, the pressure and temperature limits and then nc K-values. It
// feeds the table axes, the stored CSAT values and the tabulation settings, so a change of layout
// touches all three.
void Keywords::GENKVALUEKeyword() {
  FluidData& fluid = m_current->fluid;
  std::vector<double> v;
  stream().readDoubles(v);
  const std::size_t nc = countOf(fluid.nc);
  if (v.size() < nc + 6) fatal("KVTABLIM is specified incorrectly. Exit...\n", 1);
  setKValueAxes_(v, "GENKVALUE");
  fluid.kvGenerated = true;
  std::vector<double>& cv = fluid.csatValues;
  if (cv.size() < 13) cv.resize(13, 0.0);
  // The stored values use the item order of CSAT, where each count stands before its own limits,
  // while this record puts both counts first. That is why v[1] goes to cv[3] and v[2] to cv[1].
  cv[0] = v[0];
  cv[3] = v[1];
  cv[1] = v[2];
  cv[2] = v[3];
  cv[4] = v[4];
  cv[5] = v[5];
  CsatSettings& s = fluid.csat;
  s.np = fluid.np;
  s.nc = fluid.nc;
  s.nPressures = truncatedInt(v[0], "GENKVALUE", "value");
  s.nTemperatures = truncatedInt(v[1], "GENKVALUE", "value");
  // The distance tolerance, the sample count and the level count are not part of this record. They
  // come from an earlier CSAT, or are 0 if none was read.
  s.tolDist = cv[6];
  s.pMin = v[2];
  s.pMax = v[3];
  s.tMin = v[4];
  s.tMax = v[5];
  s.nSamples = truncatedInt(cv[11], "GENKVALUE", "value");
  s.nLevels = truncatedInt(cv[12], "GENKVALUE", "value");
  // For nc = 3 these are v[6] to v[8]; the length test at the top makes sure that they exist.
  s.kValues.assign(v.begin() + 6, v.begin() + 6 + static_cast<std::ptrdiff_t>(nc));
  fluid.isCSAT = true;
}

}  // namespace kova
