#include "input/Keywords.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"

namespace kova {

Keywords::Keywords(const char* deckPath, RegionList& regions)
    : m_regions(&regions), m_ownData(std::make_unique<SimulationData>()), m_data(m_ownData.get()) {
  startFirstRegion_();
  open(deckPath);
}

Keywords::Keywords(const DeckText& deck, RegionList& regions)
    : m_regions(&regions), m_ownData(std::make_unique<SimulationData>()), m_data(m_ownData.get()) {
  startFirstRegion_();
  openText(deck.text, deck.name);
}

Keywords::Keywords(const char* deckPath, SimulationData& data) : m_regions(&data.inputRegions), m_data(&data) {
  startFirstRegion_();
  open(deckPath);
}

Keywords::Keywords(const DeckText& deck, SimulationData& data) : m_regions(&data.inputRegions), m_data(&data) {
  startFirstRegion_();
  openText(deck.text, deck.name);
}

Keywords::~Keywords() = default;

void Keywords::startFirstRegion_() {
  m_regions->push_back(std::make_unique<InputRegionData>());
  m_current = m_regions->back().get();
}

void Keywords::parse() {
  InputDeckReader::parse();
  // The last region was opened by the last TSTEP (or is region 0 when the deck
  // has none) and holds only keywords that have no effect.
  if (m_regions->size() < 2) {
    m_regions->clear();
    m_current = nullptr;
    fatal("The deck gives no TSTEP keyword: at least one schedule segment is needed. Exit...\n", 1);
  }
  m_regions->pop_back();
  m_current = m_regions->back().get();
}

// Every keyword name the eight groups take, sorted (the test of this list
// compares it with the names the groups compare against).
constexpr std::string_view kKeywordNames[] = {
    "ACF", "ACSP_SIMPLEXES", "ACTIVEWINDOW", "ACTNUM", "ACTNUMBOX", "ALPHALBC", "BIC", "BYPASS", "COMPDAT",
    "COMPELEMMATRIX", "COMPID", "COMPONENTTABLE", "COMPS", "CONNSBASE", "COREY", "CPG1", "CPG2", "CPG3", "CPG4",
    "CPL1", "CPL2", "CPL3", "CPL4", "CSAT", "DEBUG_JACOBIAN", "DENSITY", "DEPTH", "DIFFUSE", "DIMENS", "DX",
    "DY", "DZ", "ELEMS", "ENTHA", "ENTHB", "ENTHC", "ENTHD", "ENTHE", "ENTHF", "ENTPVT", "EOS", "EQUIL",
    "EQUILRXNDATA", "EV", "FACILITY", "FIPNUM", "GASLIQKV", "GASVISC", "GASVISCCMG", "GENKVALUE", "GFORM",
    "GMATOMS", "GMBCDISPFACES", "GMBCDISPNODES", "GMBCFORCEFACES", "GMBCFRACTURE", "GMBCFRACTURETABLE",
    "GMBCNODESX", "GMBCNODESY", "GMBCNODESZ", "GMBCSTRESSFACES", "GMBIOTC", "GMBIOTFLOW", "GMCELL_BIOT",
    "GMCELL_BIOT_FLOW", "GMCELL_COHESION", "GMCELL_DENSITY", "GMCELL_DILATION", "GMCELL_FRICTION",
    "GMCELL_ISO_HARD_MODULUS", "GMCELL_MODEL", "GMCELL_NODES", "GMCELL_PERM_PORO_POW_N", "GMCELL_PLASTIC_BETA",
    "GMCELL_POISSON", "GMCELL_PORE_THERMAL_EXPANSION", "GMCELL_REGION", "GMCELL_THERMAL_EXPANSION",
    "GMCELL_TO_FLOWCELLS", "GMCELL_TYPE", "GMCELL_YOUNG", "GMCIJ", "GMCOHESION", "GMCOLLAPSEVRTX",
    "GMCONTACTMODEL", "GMCONTACT_MODEL", "GMCONTACT_TANGENT_PROPS", "GMCONTACT_TANGENT_PROPS4",
    "GMCONTACT_TANGENT_PROPS5", "GMCOORDINATES", "GMDENSITY", "GMDIMENS", "GMDIMS", "GMELEMENTS",
    "GMEQCONSTRAINT", "GMFACES", "GMFACE_FRACTURE", "GMFACE_GMCELLS", "GMFACE_NODES", "GMFACE_TRACTION_N",
    "GMFACE_TRACTION_TXYZ", "GMFACE_TYPE", "GMFRACTURESHEARPROPS", "GMFRICTION", "GMINITDISP", "GMMODEL",
    "GMNODE_BCDISPX", "GMNODE_BCDISPY", "GMNODE_BCDISPZ", "GMNODE_COLLAPSE", "GMNODE_COORDS", "GMNODE_INITDISP",
    "GMNONLINEAR", "GMPOISSONR", "GMREFSTRESS", "GMREF_PRESSURE", "GMREF_TEMPERATURE", "GMREF_VOLSTRESS",
    "GMREGION", "GMREGION_CIJ", "GMTHERMAL_EXPANSION", "GMTRAN_UPDATE2", "GMTUNING", "GMUPDATETRANS",
    "GMYOUNGMOD", "GM_FRAC_NORMAL_DEFORMATION", "GRIDNUM", "HEATER", "HFORM", "HVAPR", "HVR", "IMPLICIT",
    "INITMINCONC", "IONCHARGE", "IONELECTROLYTESIZE", "IONINITMOLALITY", "IONMOLARWEIGHT", "JFUNC",
    "KINETICRATECUTOFF", "KINRXNDATA", "KVTABLIM", "LINEAR", "LIQLIQKV", "LOGXCPTABLE", "MINERALS",
    "MINMOLVOLUME", "MINMOLWEIGHT", "MINPV", "MINSPECAREA", "MODEL", "MODELRXNINBLOCK", "MOLDENCMG",
    "MPFACONNS", "MULTPERM", "MULTX", "MULTXYZ", "MULTY", "MULTZ", "MW", "NELEMENTS", "NEQUILIBRIUM",
    "NKINETICS", "NMPFAACONNS", "NMPFABCONNS", "NONLINEAR", "NTPFAACONNS", "NTPFABCONNS", "NTPFACCONNS",
    "OILVISC", "OUTPUT", "PARTITION", "PBUB", "PCRIT", "PERMX", "PERMY", "PERMZ", "PORO", "PRESSURE",
    "PROPERTIESDVE", "PSEUDOWELLS", "PVDG", "PVDO", "PVTG", "PVTO", "PVTW", "PWELLS",
    "REACTION_STOICHIOMETRIC_COEFF", "RESTART", "ROCK", "RS", "RTEMP", "RXNMODEL", "RXNPARAMS", "SCOND", "SEQ",
    "SEQCONV", "SGAS", "SGOF", "SSHIFT", "STONEII", "STREAMLINES", "SWAT", "SWOF", "TB", "TCRIT", "TEMP",
    "TEMR", "TERMINATION", "THCGAS", "THCOIL", "THCROCK", "THCWATER", "TM", "TPFACONNS", "TPFACONNSN", "TRANX",
    "TRANY", "TRANZ", "TSTEP", "TUNING", "VCRIT", "VERBOSE", "VO", "VOLUME", "WATERVISC", "WCONINJE",
    "WCONPROD", "WECON", "WECONINJ", "WELLSTRE", "WELL_RATES_AT", "WELSEGS", "WELSPECS", "WINJTEMP",
    "WITHGEOMECHANICS", "WOSYS", "ZCRIT", "ZI", "ZMF",
};

bool Keywords::knowsKeyword(const std::string& word) const {
  return std::binary_search(std::begin(kKeywordNames), std::end(kKeywordNames), std::string_view(word));
}

std::vector<std::string_view> Keywords::keywordNames() {
  return {std::begin(kKeywordNames), std::end(kKeywordNames)};
}

bool Keywords::processKeyword(const std::string& keyword) {
  stream().setKeyword(keyword);
  return gridKeyword(keyword) || cellGeometryKeyword(keyword) || fluidKeyword(keyword) || wellKeyword(keyword) ||
         runControlKeyword(keyword) || thermalKeyword(keyword) || geomechanicsKeyword(keyword) ||
         reactionKeyword(keyword);
}

void Keywords::TSTEPKeyword() {
  SegmentSteps& segment = m_current->solverControl.segment;
  segment.timeSteps.clear();
  stream().readDoubles(segment.timeSteps);
  if (segment.timeSteps.empty()) fatal("TSTEP keyword: time step array is empty. Exit...\n", 1);
  double sum = 0.0;
  for (std::size_t i = 0; i < segment.timeSteps.size(); ++i) {
    const double dt = segment.timeSteps[i];
    // A step that does not move time forward (zero, negative, or a word read as 0) is refused.
    if (!(dt > 0.0) || !std::isfinite(dt)) {
      stream().markItem(i);
      std::ostringstream value;
      value << dt;
      fatal("TSTEP keyword in file " + stream().fileName() + ": time step " + std::to_string(i + 1) + " is " +
                value.str() + "; every step length must be a positive number of days. Exit...\n",
            1);
    }
    sum += dt;
  }
  segment.duration = sum;

  auto next = std::make_unique<InputRegionData>();
  next->grid.nx = m_current->grid.nx;
  next->grid.ny = m_current->grid.ny;
  next->grid.nz = m_current->grid.nz;
  next->grid.nb = m_current->grid.nb;
  next->fluid.nc = m_current->fluid.nc;
  next->fluid.np = m_current->fluid.np;
  // The aqueous and solid species counts and the thermal switch size
  // per-component records of later segments as nc and np do.
  next->reactions.nAq = m_current->reactions.nAq;
  next->reactions.ns = m_current->reactions.ns;
  next->solverControl.model.thermal = m_current->solverControl.model.thermal;
  next->wellModel = m_current->wellModel;
  // Wells, completions and controls carry over, marked as not re-specified.
  for (auto& [name, well] : next->wellModel.wellSpecs) {
    well.controlsGiven = false;
    well.completionsGiven = false;
    well.injectionComposition.clear();
  }
  m_regions->push_back(std::move(next));
  m_current = m_regions->back().get();
  m_actnumBeforeBox.clear();
}

// ---- shared checks ---------------------------------------------------------

namespace {
constexpr const char* kNegativeMessage = "Input data for the current keyword must be greater than zero. Exit...\n";

template <class T>
void expandValuesOf(std::vector<T>& values, std::size_t n) {
  const std::size_t m = values.size();
  if (m == 1) {
    const T first = values.front();
    values.assign(n, first);
  } else if (m < n) {
    fatal("Number of elements for the current keyword must be either 1 or " + std::to_string(n) + ". Exit...", 1);
  } else if (m > n) {
    Logger::instance().channel(0) << "Warning: Number of elements for the current keyword is more than "
                                  << std::to_string(n) << ". \n";
  }
}

template <class T>
bool checkMinimumCountOf(const std::vector<T>& values, std::string_view name, std::size_t k) {
  if (values.size() >= k) return true;
  Logger::instance().channel(0) << std::string(name) << " keyword: At least " << std::to_string(k)
                                << " parameters have to be specified for this keyword. You have specified "
                                << std::to_string(values.size()) << " parameters. Exit...\n";
  return false;
}
}  // namespace

void Keywords::checkNonNegative(const std::vector<double>& values, KeywordStream* record) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!(values[i] >= -1e-9)) {  // NaN fails too
      if (record != nullptr) record->markItem(i);
      fatal(kNegativeMessage, 1);
    }
  }
}

void Keywords::checkNonNegative(const std::vector<std::int32_t>& values, KeywordStream* record) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < 0) {
      if (record != nullptr) record->markItem(i);
      fatal(kNegativeMessage, 1);
    }
  }
}

void Keywords::expandValues(std::vector<double>& values, std::size_t n) { expandValuesOf(values, n); }
void Keywords::expandValues(std::vector<std::int32_t>& values, std::size_t n) { expandValuesOf(values, n); }
void Keywords::expandValues(std::vector<std::string>& values, std::size_t n) { expandValuesOf(values, n); }

bool Keywords::checkMinimumCount(const std::vector<double>& values, std::string_view name, std::size_t k) {
  return checkMinimumCountOf(values, name, k);
}
bool Keywords::checkMinimumCount(const std::vector<std::int32_t>& values, std::string_view name, std::size_t k) {
  return checkMinimumCountOf(values, name, k);
}
bool Keywords::checkMinimumCount(const std::vector<std::string>& values, std::string_view name, std::size_t k) {
  return checkMinimumCountOf(values, name, k);
}

void Keywords::requireCellCount() {
  if (!m_cellCountGiven)
    fatal(stream().keyword() + " keyword in file " + stream().fileName() +
              ": per-cell data given before DIMENS; the number of cells is not known yet. Exit...\n",
          1);
}

void Keywords::requireOneOrAll(std::size_t given, std::size_t n) {
  if (given == 1 || given == n) return;
  fatal(stream().keyword() + " keyword in file " + stream().fileName() + ": " + std::to_string(given) +
            " values given for " + std::to_string(n) +
            " entries. Number of elements for the current keyword must be either 1 or " + std::to_string(n) +
            ". Exit...\n",
        1);
}

template <class T>
void Keywords::replaceArray(std::vector<T>& target, std::vector<T>&& values) {
  if (!target.empty())
    Logger::instance().channel(0) << "Warning: " << stream().keyword() << " keyword in file " << stream().fileName()
                                  << ": its values replace the " << std::to_string(target.size())
                                  << " values given earlier in this segment.\n";
  target = std::move(values);
}
template void Keywords::replaceArray(std::vector<double>&, std::vector<double>&&);
template void Keywords::replaceArray(std::vector<std::int32_t>&, std::vector<std::int32_t>&&);

namespace {
// One record of at most n items (at least one is always allowed, so that a
// single value may stand for zero entries), read into a fresh array.
template <class T>
std::vector<T> readRecordOfAtMost(KeywordStream& in, std::size_t n) {
  in.setMaxItems(std::max<std::size_t>(n, 1));
  std::vector<T> values;
  if constexpr (std::is_same_v<T, double>) in.readDoubles(values);
  else in.readInts(values);
  return values;
}
}  // namespace

std::vector<double> Keywords::readCellValues(std::size_t n) {
  std::vector<double> values = readRecordOfAtMost<double>(stream(), n);
  checkNonNegative(values, &stream());
  requireOneOrAll(values.size(), n);
  expandValues(values, n);
  return values;
}

void Keywords::readCheckedArray(std::vector<double>& target, std::size_t n) {
  requireCellCount();
  replaceArray(target, readCellValues(n));
}

void Keywords::readCheckedArray(std::vector<std::int32_t>& target, std::size_t n) {
  requireCellCount();
  std::vector<std::int32_t> values = readRecordOfAtMost<std::int32_t>(stream(), n);
  checkNonNegative(values, &stream());
  requireOneOrAll(values.size(), n);
  expandValues(values, n);
  replaceArray(target, std::move(values));
}

std::size_t Keywords::readOverEarlier(std::vector<double>& target, std::string_view keyword) {
  const std::size_t before = target.size();
  const std::size_t n = stream().readDoubles(target);
  if (n < before)
    Logger::instance().channel(0) << "Warning: " << std::string(keyword) << " keyword: " << std::to_string(n)
                                  << " values given over " << std::to_string(before) << " earlier ones; entries "
                                  << std::to_string(n + 1) << " to " << std::to_string(before)
                                  << " keep their earlier values.\n";
  return n;
}

std::int32_t Keywords::truncatedInt(double x, std::string_view keyword, std::string_view what) {
  const double t = std::trunc(x);
  if (!(t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max()))
    fatal(std::string(keyword) + " keyword: " + std::string(what) + " " + std::to_string(x) +
              " is out of range. Exit...\n",
          1);
  return static_cast<std::int32_t>(t);
}

}  // namespace kova
