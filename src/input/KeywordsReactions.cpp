// Group 8 of the deck reader: the chemistry of a reactive run. Elements and
// the element make-up of every species, aqueous ions and minerals with their
// properties and initial amounts, kinetic and equilibrium reactions, the
// stoichiometric matrix, the phases each species may enter, the cells with
// reactions and the reaction solver switches. Everything lands in the reaction
// block of the current region, except the per-species phase bits
// (COMPONENTTABLE, run-wide phase-status table) and two solver values of
// RXNPARAMS (solver-control block).
#include <cmath>
#include <cstdint>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/ParseNumber.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/ReactionEnumerations.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {

const double kLn10 = std::log(10.0);
constexpr double kSecondsPerDay = 86400.0;

std::string str(std::size_t n) { return std::to_string(n); }

// One integer taken with the stream's own extraction (comment lines before it
// are skipped); a closing "/" is left for the reader, which skips it as an
// empty keyword line. Text that is no integer ends the run with message.
std::int32_t readStreamInt(KeywordStream& ks, const std::string& message) {
  std::istream& in = ks.stream();
  eatCommentsAndSpaces(in);
  std::int32_t value = 0;
  if (!(in >> value)) fatal(message, 1);
  return value;
}

// A record of per-species values shorter than the species count is refused
// (the species properties are read per species later on).
void requireSpeciesCount(std::size_t given, std::int32_t species, const char* keyword, const char* what) {
  if (given < Keywords::countOf(species))
    fatal(std::string(keyword) + " keyword: one value per " + what + " is needed, " + std::to_string(species) +
              " in all. You have specified " + str(given) + " parameters. Exit...\n",
          1);
}

// Initial amounts per species and cell (IONINITMOLALITY, INITMINCONC): k
// values (the same in every cell) or k x nb values, species-major.
void readSpeciesCellValues(KeywordStream& ks, std::vector<double>& target, std::int32_t k, std::int32_t nb,
                           const char* keyword) {
  std::vector<double> values;
  ks.readDoubles(values);
  Keywords::checkNonNegative(values);
  const std::size_t species = Keywords::countOf(k);
  const std::size_t cells = Keywords::countOf(nb);
  const std::size_t full = species * cells;
  if (values.size() != species && values.size() != full)
    fatal(std::string(keyword) + " keyword: Either " + str(species) + " or " + str(full) +
              " parameters have to be specified for this keyword. You have specified " + str(values.size()) +
              " parameters. Exit...\n",
          1);
  if (values.size() == full) {
    target = values;
    return;
  }
  target.assign(full, 0.0);
  for (std::size_t s = 0; s < species; ++s)
    for (std::size_t c = 0; c < cells; ++c) target[s * cells + c] = values[s];
}

void logRow(LogChannel& log, const std::vector<double>& row) {
  std::ostringstream line;
  for (double v : row) line << v << ' ';
  log << line.str() << "\n";
}

}  // namespace

bool Keywords::reactionKeyword(const std::string& k) {
  if (k == "RXNMODEL") RXNMODELKeyword();
  else if (k == "NELEMENTS") NELEMENTSKeyword();
  else if (k == "ELEMS") ELEMSKeyword();
  else if (k == "COMPELEMMATRIX") COMPELEMMATRIXKeyword();
  else if (k == "IONMOLARWEIGHT") IONMOLARWEIGHTKeyword();
  else if (k == "IONCHARGE") IONCHARGEKeyword();
  else if (k == "IONELECTROLYTESIZE") IONELECTROLYTESIZEKeyword();
  else if (k == "IONINITMOLALITY") IONINITMOLALITYKeyword();
  else if (k == "NKINETICS") NKINETICSKeyword();
  else if (k == "KINRXNDATA") KINRXNDATAKeyword();
  else if (k == "NEQUILIBRIUM") NEQUILIBRIUMKeyword();
  else if (k == "EQUILRXNDATA") EQUILRXNDATAKeyword();
  else if (k == "REACTION_STOICHIOMETRIC_COEFF") REACTION_STOICHIOMETRIC_COEFFKeyword();
  else if (k == "MINERALS") MINERALSKeyword();
  else if (k == "MINMOLWEIGHT") MINMOLWEIGHTKeyword();
  else if (k == "MINMOLVOLUME") MINMOLVOLUMEKeyword();
  else if (k == "INITMINCONC") INITMINCONCKeyword();
  else if (k == "MINSPECAREA") MINSPECAREAKeyword();
  else if (k == "KINETICRATECUTOFF") KINETICRATECUTOFFKeyword();
  else if (k == "RXNPARAMS") RXNPARAMSKeyword();
  else if (k == "COMPONENTTABLE") COMPONENTTABLEKeyword();
  else if (k == "MODELRXNINBLOCK") MODELRXNINBLOCKKeyword();
  else if (k == "LOGXCPTABLE") LOGXCPTABLEKeyword();
  else return false;
  return true;
}

void Keywords::RXNMODELKeyword() {
  m_current->reactions.reactionModelType = parseReactionModelType(stream().readUpperWord());
}

void Keywords::NELEMENTSKeyword() {
  static const std::string kMessage =
      "NELEMENTS keyword should be followed by a positive number, if not using element balance rxn do not use "
      "this keyword.  \n";
  const std::int32_t n = readStreamInt(stream(), kMessage);
  if (n <= 0) fatal(kMessage, 1);
  m_current->reactions.nElems = n;
}

void Keywords::ELEMSKeyword() { stream().readUpperStrings(m_current->reactions.elementNames); }

void Keywords::COMPELEMMATRIXKeyword() {
  ReactionData& rx = m_current->reactions;
  const FluidData& fluid = m_current->fluid;
  const std::size_t m = static_cast<std::size_t>(rx.ns + rx.nAq + fluid.nc);
  const std::size_t elements = static_cast<std::size_t>(rx.nElems);
  std::vector<double> values;
  stream().readDoubles(values);
  if (values.size() < elements * m)
    fatal("COMPELEMMATRIX keyword: " + str(elements * m) + " values (nElems x (ns + nAq + nc) = " + str(elements) +
              " x " + str(m) + ") have to be specified for this keyword. You have specified " + str(values.size()) +
              " parameters. Exit...\n",
          1);
  if (values.size() > elements * m)
    Logger::instance().channel(0) << "Warning: COMPELEMMATRIX keyword: " << str(values.size())
                                  << " values given, only the first " << str(elements * m) << " are used.\n";
  // The record lists the elements one after another (one value per species);
  // the table is stored species-major.
  rx.elementComposition.assign(elements * m, 0.0);
  for (std::size_t e = 0; e < elements; ++e)
    for (std::size_t s = 0; s < m; ++s) rx.elementComposition[e + s * elements] = values[e * m + s];

  LogChannel& log = Logger::instance().channel(2);
  log << "RXN Elem Comp Data:\n";
  for (std::size_t e = 0; e < elements; ++e) {
    std::ostringstream line;
    for (std::size_t s = 0; s < m; ++s) line << rx.elementComposition[e + s * elements] << ' ';
    log << line.str() << "\n";
  }
}

void Keywords::IONMOLARWEIGHTKeyword() {
  ReactionData& rx = m_current->reactions;
  const std::size_t n = readOverEarlier(rx.ionMolarWeights, "IONMOLARWEIGHT");
  checkNonNegative(rx.ionMolarWeights);
  requireSpeciesCount(n, rx.nAq, "IONMOLARWEIGHT", "aqueous species");
  for (std::int32_t i = 0; i < rx.nAq; ++i) rx.ionMolarWeights[static_cast<std::size_t>(i)] *= 0.001;
}

void Keywords::IONCHARGEKeyword() { readOverEarlier(m_current->reactions.ionCharges, "IONCHARGE"); }

void Keywords::IONELECTROLYTESIZEKeyword() {
  readOverEarlier(m_current->reactions.ionSizes, "IONELECTROLYTESIZE");
}

void Keywords::IONINITMOLALITYKeyword() {
  ReactionData& rx = m_current->reactions;
  readSpeciesCellValues(stream(), rx.ionInitialMolality, rx.nAq, m_current->grid.nb, "IONINITMOLALITY");
}

void Keywords::NKINETICSKeyword() {
  static const std::string kMessage = "NKINETICS keyword should be followed by a non-negative number.\n";
  const std::int32_t n = readStreamInt(stream(), kMessage);
  if (n < 0) fatal(kMessage, 1);
  m_current->reactions.nkr = n;
}

void Keywords::KINRXNDATAKeyword() {
  ReactionData& rx = m_current->reactions;
  std::vector<std::string> w;
  stream().readUpperStrings(w);
  if (w.size() <= 3)
    fatal("KINRXNDATA keyword should be followed by five parameters. You have specified " + str(w.size()) +
              " parameters. Exit...",
          1);
  const std::int32_t type = parseKineticReactionType(w[1]);
  if (type <= 1 && w.size() < 9)
    fatal("KINRXNDATA keyword: a " + w[1] + " reaction needs nine parameters. You have specified " + str(w.size()) +
              " parameters. Exit...\n",
          1);
  rx.kineticTypes.push_back(type);

  // Each number is converted on its own, without default. A negative value is
  // reported and kept (base-10 logarithms of rate constants are negative as a
  // rule); an item that is not a number (a word, "*", nan, inf) ends the run,
  // since 0 in its place would change the reaction silently.
  auto convert = [&](std::size_t i, auto& v) {
    if (!parseNumber(w[i], v, false, false)) {
      stream().markItem(i);
      fatal("KINRXNDATA keyword: item '" + w[i] + "' is not a number. Exit...\n", 1);
    }
    if (v < 0) Logger::instance().channel(0) << "Parameter is negative\n";
  };
  auto number = [&](std::size_t i) {
    double v = 0.0;
    convert(i, v);
    return v;
  };
  auto integer = [&](std::size_t i) {
    std::int32_t v = 0;
    convert(i, v);
    return v;
  };

  if (type == 0 || type == 1) {
    KineticReactionSpec spec;
    spec.index = integer(0);
    spec.value1 = number(2);
    spec.value2 = number(3) * kSecondsPerDay / 1000.0;
    if (type == 0) {
      spec.value3 = number(4);
      spec.value4 = number(5);
      spec.int1 = integer(6);
      spec.int2 = integer(7);
      spec.int3 = integer(8);
      spec.value1 *= kLn10;
      rx.kineticMinDissPrec.push_back(spec);
    } else {
      spec.value3 = number(4);
      spec.value4 = number(5);
      spec.value5 = number(6);
      spec.int1 = integer(7);
      spec.int2 = integer(8);
      rx.kineticMinDissAnorthite.push_back(spec);
    }
  } else {
    KineticRateRecord record;
    record.index = integer(0);
    record.rate = number(2) * kSecondsPerDay;
    record.value = number(3);
    (type == 2 ? rx.kineticElementary : rx.kineticAnorthVarSurface).push_back(record);
  }
}

void Keywords::NEQUILIBRIUMKeyword() {
  static const std::string kMessage = "NEQUILIBRIUM keyword should be followed by a non-negative number.\n";
  const std::int32_t n = readStreamInt(stream(), kMessage);
  if (n < 0) fatal(kMessage, 1);
  m_current->reactions.neqr = n;
}

void Keywords::EQUILRXNDATAKeyword() {
  ReactionData& rx = m_current->reactions;
  const std::size_t n = readOverEarlier(rx.equilibriumConstants, "EQUILRXNDATA");
  // Counted on the record itself, so no entry left from an earlier record is
  // converted a second time.
  if (n < static_cast<std::size_t>(rx.neqr))
    fatal("EQUILRXNDATA keyword should be followed by the proper number of equilibrium constants.\n", 1);
  for (std::int32_t i = 0; i < rx.neqr; ++i) rx.equilibriumConstants[static_cast<std::size_t>(i)] *= kLn10;
}

void Keywords::REACTION_STOICHIOMETRIC_COEFFKeyword() {
  ReactionData& rx = m_current->reactions;
  const FluidData& fluid = m_current->fluid;
  const std::size_t rows = static_cast<std::size_t>(rx.nkr + rx.neqr);
  const std::size_t species = static_cast<std::size_t>(rx.nAq + fluid.nc);
  const std::size_t ns = static_cast<std::size_t>(rx.ns);
  const std::size_t np = static_cast<std::size_t>(fluid.np);
  const std::size_t fullLength = ns + species * np;
  const std::size_t shortLength = species + ns + 2;

  std::vector<double> values;
  stream().readDoubles(values);
  LogChannel& log = Logger::instance().channel(2);
  if (values.size() == rows * fullLength) {
    rx.stoichiometry.assign(rows, std::vector<double>());
    for (std::size_t r = 0; r < rows; ++r)
      rx.stoichiometry[r].assign(values.begin() + static_cast<std::ptrdiff_t>(r * fullLength),
                                 values.begin() + static_cast<std::ptrdiff_t>((r + 1) * fullLength));
    log << "RXN Stoichiometric matrix\n";
  } else if (values.size() == rows * shortLength && np >= 2 && fullLength >= 2) {
    // Short form: per row the first two entries, then every species of the
    // second phase and the minerals (entries nAq + nc onward). It needs two
    // phases and full rows of two entries or more to land in.
    log << "-- Reading in stoichiometric matrix\n";
    rx.stoichiometry.assign(rows, std::vector<double>(fullLength, 0.0));
    for (std::size_t r = 0; r < rows; ++r) {
      const double* v = values.data() + r * shortLength;
      std::vector<double>& row = rx.stoichiometry[r];
      row[0] = v[0];
      row[1] = v[1];
      for (std::size_t i = 0; i < species + ns; ++i) row[species + i] = v[2 + i];
    }
  } else {
    Logger::instance().channel(0) << "REACTION_STOICHIOMETRIC_COEFF keyword: " << str(rows) << " reactions need "
                                  << str(rows * fullLength) << " values (full rows) or " << str(rows * shortLength)
                                  << " values (short rows). You have specified " << str(values.size())
                                  << " parameters.\n";
    fatal(" The stoichiometric matrix is specified incorrectly. \n", 1);
  }
  for (const std::vector<double>& row : rx.stoichiometry) logRow(log, row);
  rx.markNonzeroColumns(fluid.nc, fluid.np);
}

void Keywords::MINERALSKeyword() { stream().readUpperStrings(m_current->reactions.mineralNames); }

void Keywords::MINMOLWEIGHTKeyword() {
  ReactionData& rx = m_current->reactions;
  const std::size_t n = readOverEarlier(rx.mineralMolarWeights, "MINMOLWEIGHT");
  checkNonNegative(rx.mineralMolarWeights);
  requireSpeciesCount(n, rx.ns, "MINMOLWEIGHT", "mineral");
  for (std::int32_t i = 0; i < rx.ns; ++i) rx.mineralMolarWeights[static_cast<std::size_t>(i)] *= 0.001;
}

void Keywords::MINMOLVOLUMEKeyword() {
  ReactionData& rx = m_current->reactions;
  const std::size_t n = readOverEarlier(rx.mineralMolarVolumes, "MINMOLVOLUME");
  checkNonNegative(rx.mineralMolarVolumes);
  requireSpeciesCount(n, rx.ns, "MINMOLVOLUME", "mineral");
  for (std::int32_t i = 0; i < rx.ns; ++i) rx.mineralMolarVolumes[static_cast<std::size_t>(i)] *= 0.001;
}

void Keywords::INITMINCONCKeyword() {
  ReactionData& rx = m_current->reactions;
  readSpeciesCellValues(stream(), rx.mineralInitialAmounts, rx.ns, m_current->grid.nb, "INITMINCONC");
}

void Keywords::MINSPECAREAKeyword() {
  ReactionData& rx = m_current->reactions;
  readOverEarlier(rx.mineralSurfaceAreas, "MINSPECAREA");
  checkNonNegative(rx.mineralSurfaceAreas);
}

void Keywords::KINETICRATECUTOFFKeyword() {
  ReactionData& rx = m_current->reactions;
  readOverEarlier(rx.kineticRateCutoff, "KINETICRATECUTOFF");
  checkNonNegative(rx.kineticRateCutoff);
}

void Keywords::RXNPARAMSKeyword() {
  // Nine values with the stream's own extraction: six switches (0 or 1), the
  // tolerance and two solver values. Nothing is stored unless all nine read.
  std::istream& in = stream().stream();
  static const char* kMessage =
      "RXNPARAMS keyword should be followed by nine values: four switches (0 or 1), the tolerance, a switch, two "
      "solver values and a switch. Exit...\n";
  bool flags[6] = {};
  double tolerance = 0.0, value1 = 0.0, value2 = 0.0;
  auto flag = [&](bool& b) {
    eatCommentsAndSpaces(in);
    if (!(in >> b)) fatal(kMessage, 1);
  };
  auto number = [&](double& d) {
    eatCommentsAndSpaces(in);
    if (!(in >> d)) fatal(kMessage, 1);
  };
  flag(flags[0]);
  flag(flags[1]);
  flag(flags[2]);
  flag(flags[3]);
  number(tolerance);
  flag(flags[4]);
  number(value1);
  number(value2);
  flag(flags[5]);

  ReactionData& rx = m_current->reactions;
  rx.rxnFlag1 = flags[0];
  rx.rxnFlag2 = flags[1];
  if (rx.rxnFlag2) rx.rxnFlag1 = false;
  rx.rxnFlag3 = flags[2];
  // Switch 3: porosity and permeability follow the solids.
  rx.porosityFromSolids = flags[2];
  rx.rxnFlag4 = flags[3];
  rx.rxnTolerance = tolerance;
  rx.rxnFlag5 = flags[4];
  m_current->solverControl.reactionSolver.rxnSolverValue1 = value1;
  m_current->solverControl.reactionSolver.rxnSolverValue2 = value2;
  rx.rxnFlag6 = flags[5];
}

void Keywords::COMPONENTTABLEKeyword() {
  const ReactionData& rx = m_current->reactions;
  const std::size_t m = static_cast<std::size_t>(m_current->fluid.nc + rx.nAq);
  const std::size_t np = static_cast<std::size_t>(m_current->fluid.np);
  std::vector<std::int32_t> v;
  stream().readInts(v);
  if (v.size() != m * np)
    fatal("COMPONENTTABLE keyword should be followed by np x nc = " + str(m * np) + " values. You have specified " +
              str(v.size()) + " parameters. Exit...",
          1);
  // The record lists, phase by phase, one value per species.
  std::vector<std::vector<bool>>& bits = m_data->phaseStatus.componentPhases;
  bits.assign(m, std::vector<bool>(np, false));
  for (std::size_t p = 0; p < np; ++p)
    for (std::size_t s = 0; s < m; ++s) bits[s][p] = v[p * m + s] != 0;
  m_current->reactions.componentPhases = bits;

  LogChannel& log = Logger::instance().channel(2);
  log << "RXN component table\n";
  for (std::size_t s = 0; s < m; ++s) {
    std::string line;
    for (std::size_t p = 0; p < np; ++p) line += bits[s][p] ? "1 " : "0 ";
    log << line << "\n";
  }
}

void Keywords::MODELRXNINBLOCKKeyword() {
  const std::size_t nb = static_cast<std::size_t>(m_current->grid.nb);
  std::vector<std::int32_t> v;
  readCheckedArray(v, nb);
  ReactionData::BitSet& cells = m_current->reactions.reactionCells;
  cells.assign(nb, false);
  for (std::size_t i = 0; i < nb; ++i) cells[i] = v[i] != 0;
}

void Keywords::LOGXCPTABLEKeyword() {
  const std::size_t m = static_cast<std::size_t>(m_current->fluid.nc + m_current->reactions.nAq);
  std::vector<std::int32_t> v;
  stream().readInts(v);
  if (v.size() != m)
    fatal("LOGXCPTABLE keyword should be followed by nc = " + str(m) + " values. You have specified " +
              str(v.size()) + " parameters. Exit...",
          1);
  ReactionData::BitSet& bits = m_current->reactions.logXcp;
  bits.assign(m, false);
  std::string line;
  for (std::size_t i = 0; i < m; ++i) {
    bits[i] = v[i] != 0;
    line += bits[i] ? "1  " : "0  ";
  }
  LogChannel& log = Logger::instance().channel(2);
  log << "LogXCP table\n";
  log << line << "\n";
}

}  // namespace kova
