// Group 1 of the deck reader: grid size, initial state, active cells, rock
// law, partition files, thermal conductivities and two run-wide switches. The
// connection keywords of the same group are in KeywordsConnections.cpp.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "common/MemoryLimit.hpp"
#include "common/ParseNumber.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/RunControlEnumerations.hpp"
#include "input/SimulationData.hpp"
#include "platform/Files.hpp"

namespace kova {

namespace {
// Bytes every cell of a run needs at the least: ten double arrays (pressure,
// porosity, depth, volume, three permeabilities, three cell sizes) and three
// integer ones (actnum, fipnum, cell map), before any state or Jacobian.
constexpr std::uint64_t kMinimumBytesPerCell = 10 * sizeof(double) + 3 * sizeof(std::int32_t);
}  // namespace

bool Keywords::gridKeyword(const std::string& k) {
  GridData& grid = m_current->grid;
  if (k == "DIMENS") DIMENSKeyword();
  else if (k == "DEPTH") DEPTHKeyword();
  else if (k == "SEQ") SEQKeyword();
  else if (k == "ROCK") ROCKKeyword();
  else if (k == "EQUIL") EQUILKeyword();
  else if (k == "PORO") POROKeyword();
  else if (k == "VOLUME") VOLUMEKeyword();
  else if (k == "ACTNUM") ACTNUMKeyword();
  else if (k == "ACTNUMBOX") ACTNUMBOXKeyword();
  else if (k == "PRESSURE") PRESSUREKeyword();
  else if (k == "PBUB") PBUBKeyword();
  else if (k == "RS") RSKeyword();
  else if (k == "CONNSBASE") CONNSBASEKeyword();
  else if (k == "SWAT") SWATKeyword();
  else if (k == "SGAS") SGASKeyword();
  else if (k == "TRANX") TRANKeyword(0);
  else if (k == "TRANY") TRANKeyword(1);
  else if (k == "TRANZ") TRANKeyword(2);
  else if (k == "MULTX") MULTKeyword(0);
  else if (k == "MULTY") MULTKeyword(1);
  else if (k == "MULTZ") MULTKeyword(2);
  else if (k == "MULTXYZ") MULTXYZKeyword();
  else if (k == "TPFACONNS") TPFACONNSKeyword();
  else if (k == "NTPFAACONNS") NTPFAACONNSKeyword();
  else if (k == "NTPFABCONNS") NTPFABCONNSKeyword();
  else if (k == "NTPFACCONNS") NTPFACCONNSKeyword();
  else if (k == "NMPFABCONNS") NMPFABCONNSKeyword();
  else if (k == "NMPFAACONNS") NMPFAACONNSKeyword();
  else if (k == "TPFACONNSN") TPFACONNSNKeyword();
  else if (k == "MPFACONNS") MPFACONNSKeyword();
  else if (k == "ZI") ZIKeyword();
  else if (k == "ZMF") ZMFKeyword();
  else if (k == "TEMP" || k == "RTEMP") TEMPKeyword();
  else if (k == "MINPV") MINPVKeyword();
  else if (k == "PARTITION") PARTITIONKeyword();
  else if (k == "WITHGEOMECHANICS") WITHGEOMECHANICSKeyword();
  else if (k == "FIPNUM") FIPNUMKeyword();
  else if (k == "GRIDNUM") GRIDNUMKeyword();
  else if (k == "THCROCK") THCKeyword(grid.thcrock);
  else if (k == "THCOIL") THCKeyword(grid.thcoil);
  else if (k == "THCGAS") THCKeyword(grid.thcgas);
  else if (k == "THCWATER") THCKeyword(grid.thcwater);
  else return false;
  return true;
}

void Keywords::DIMENSKeyword() {
  std::vector<std::int32_t> v;
  stream().readInts(v);
  requireMinimumCount(v, "DIMENS", 3);
  checkNonNegative(v);
  // Counted in double: three 32-bit factors can overflow any integer type.
  const double cells = static_cast<double>(v[0]) * v[1] * v[2];
  if (cells > std::numeric_limits<std::int32_t>::max())
    fatal("DIMENS keyword: " + std::to_string(v[0]) + " x " + std::to_string(v[1]) + " x " + std::to_string(v[2]) +
              " cells exceed the largest supported grid. Exit...\n",
          1);
  // Every run holds at least this many bytes per cell (the per-cell input
  // arrays and the state of each cell); a grid that cannot fit is refused here
  // rather than by the allocator later.
  requireMemory("DIMENS keyword in file " + stream().fileName() + ", cells", static_cast<std::uint64_t>(cells),
                kMinimumBytesPerCell);
  GridData& grid = m_current->grid;
  grid.nx = v[0];
  grid.ny = v[1];
  grid.nz = v[2];
  grid.nb = static_cast<std::int32_t>(cells);
  grid.allocate();  // a grid without cells ends the process there
  m_cellCountGiven = true;
  m_current->gridGeometry.defaultMultPerm(grid.nb);
}

namespace {

// "3 (i 3, j 1, k 1)": the 1-based deck cell number and its grid indices.
std::string cellName(const GridData& grid, std::size_t c) {
  const std::size_t nx = static_cast<std::size_t>(std::max(1, grid.nx));
  const std::size_t ny = static_cast<std::size_t>(std::max(1, grid.ny));
  return std::to_string(c + 1) + " (i " + std::to_string(c % nx + 1) + ", j " + std::to_string(c / nx % ny + 1) +
         ", k " + std::to_string(c / (nx * ny) + 1) + ")";
}

// A per-cell fraction (porosity, saturation) above 1 ends the run naming the
// cell and the value, at the line the value came from. Negative values (and
// NaN) are refused by the reader before; 0 stays allowed (a cell without
// porosity is inactive).
void requireAtMostOne(KeywordStream& in, const GridData& grid, const std::vector<double>& values,
                      const char* what) {
  for (std::size_t c = 0; c < values.size(); ++c) {
    const double v = values[c];
    if (v <= 1.0 + 1e-9) continue;  // round-off of a typed 1 allowed
    in.markItem(c);
    std::ostringstream text;
    text.precision(10);
    text << in.keyword() << " keyword: the " << what << " of cell " << cellName(grid, c) << " is " << v
         << ", above 1. Exit...\n";
    fatal(text.str(), 1);
  }
}

// Once both SWAT and SGAS are given, a cell whose two saturations sum above 1
// (leaving a negative oil saturation) ends the run, at the line of the value
// just read.
void requireSaturationSum(KeywordStream& in, const GridData& grid) {
  const std::size_t n = std::min(grid.swat.size(), grid.sgas.size());
  for (std::size_t c = 0; c < n; ++c) {
    const double sum = grid.swat[c] + grid.sgas[c];
    if (sum <= 1.0 + 1e-9) continue;
    in.markItem(c);
    std::ostringstream text;
    text.precision(10);
    text << in.keyword() << " keyword: the water and gas saturations of cell " << cellName(grid, c) << " sum to "
         << sum << " (SWAT " << grid.swat[c] << ", SGAS " << grid.sgas[c] << "), above 1. Exit...\n";
    fatal(text.str(), 1);
  }
}

}  // namespace

void Keywords::DEPTHKeyword() { readCheckedArray(m_current->grid.depth, m_current->grid.nb); }
void Keywords::POROKeyword() {
  readCheckedArray(m_current->grid.poro, m_current->grid.nb);
  requireAtMostOne(stream(), m_current->grid, m_current->grid.poro, "porosity");
}
void Keywords::PBUBKeyword() { readCheckedArray(m_current->grid.pbub, m_current->grid.nb); }
void Keywords::RSKeyword() { readCheckedArray(m_current->grid.rs, m_current->grid.nb); }
void Keywords::SWATKeyword() {
  readCheckedArray(m_current->grid.swat, m_current->grid.nb);
  requireAtMostOne(stream(), m_current->grid, m_current->grid.swat, "water saturation");
  requireSaturationSum(stream(), m_current->grid);
}
void Keywords::SGASKeyword() {
  readCheckedArray(m_current->grid.sgas, m_current->grid.nb);
  requireAtMostOne(stream(), m_current->grid, m_current->grid.sgas, "gas saturation");
  requireSaturationSum(stream(), m_current->grid);
}

void Keywords::PRESSUREKeyword() {
  m_current->grid.initByEquil = false;
  readCheckedArray(m_current->grid.pressure, m_current->grid.nb);
}

void Keywords::SEQKeyword() {
  const std::vector<std::string> words = stream().readUpperStrings();
  requireMinimumCount(words, "SEQ", 1);
  SimulationData& sim = *m_data;
  sim.sequentialBlockKinds.assign(words.size(), 0);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    int code = 0;
    if (w == "FLOW_TRANSPORT") code = 0;
    else if (w == "GEOMECHANICS") code = 1;
    else if (w == "FLOW") code = 2;
    else if (w == "TRANSPORT") code = 3;
    else rejectEnumerationWord(w, {"FLOW_TRANSPORT", "GEOMECHANICS", "FLOW", "TRANSPORT"});
    sim.sequentialBlockKinds[i] = code;
    if (code == 1) sim.sequentialGeomechanics = true;
  }
}

void Keywords::ROCKKeyword() {
  PorosityModel& rock = m_current->grid.rock;
  std::vector<double> v{rock.referencePressure(), rock.compressibility(), rock.referenceTemperature(),
                        rock.heatCoefficient(), rock.multiplier()};
  // "*" keeps the current value; the reference pressure and compressibility
  // not written at all are 0.
  const std::size_t given = stream().readDoublesKeepingDefaults(v);
  for (std::size_t i = given; i < 2; ++i) v[i] = 0.0;
  checkNonNegative(v);
  rock.setParameters(v[0], v[1], v[2], v[3], v[4]);
  m_current->grid.rockGiven = true;
}

void Keywords::EQUILKeyword() {
  GridData& grid = m_current->grid;
  grid.initByEquil = true;
  std::vector<double> v;
  stream().readDoubles(v);
  requireMinimumCount(v, "EQUIL", 2);
  checkNonNegative(v);
  grid.depth_in = v[0];
  grid.pressure.assign(static_cast<std::size_t>(grid.nb), v[1]);
}

void Keywords::VOLUMEKeyword() {
  GridData& grid = m_current->grid;
  readCheckedArray(grid.volume, grid.nb);
  const std::size_t nb = static_cast<std::size_t>(grid.nb);
  double bulk = 0.0;
  for (std::size_t i = 0; i < nb; ++i) bulk += grid.volume[i];
  LogChannel& log = Logger::instance().channel(1);
  log << "-- Reservoir bulk volume = " << bulk << " sm3, average cell bulk volume = " << bulk / grid.nb << " sm3"
      << std::endl;
  if (grid.poro.size() == nb) {
    double pore = 0.0;
    for (std::size_t i = 0; i < nb; ++i) pore += grid.volume[i] * grid.poro[i];
    log << "-- Reservoir pore volume = " << pore << " sm3, average cell pore volume = " << pore / grid.nb << " sm3"
        << std::endl;
  }
}

void Keywords::ACTNUMKeyword() {
  GridData& grid = m_current->grid;
  const std::size_t nb = static_cast<std::size_t>(grid.nb);
  requireCellCount();
  if (grid.actnum.empty()) grid.actnum.assign(nb, 1);
  if (grid.minpvGiven) fatal("ACTNUM keyword should be specified before MINPV\n", 1);
  std::vector<std::int32_t> v;
  stream().setMaxItems(nb);
  stream().readInts(v);
  if (v.size() != nb) fatal("Number of elements for the ACTNUM keyword must be equal to NB\n", 1);
  if (grid.actnum.size() < nb) grid.actnum.resize(nb, 1);
  // The values read are tested too: two negative records would otherwise
  // multiply into a positive flag. The product saturates instead of overflowing.
  checkNonNegative(v, &stream());
  // After an ACTNUMBOX of this segment the product is kept without the box,
  // and the box is laid over it again.
  std::vector<std::int32_t>& target = m_actnumBeforeBox.empty() ? grid.actnum : m_actnumBeforeBox;
  if (target.size() < nb) target.resize(nb, 1);
  for (std::size_t i = 0; i < nb; ++i) {
    const long long product = static_cast<long long>(target[i]) * v[i];
    target[i] = static_cast<std::int32_t>(
        std::min<long long>(std::max<long long>(product, std::numeric_limits<std::int32_t>::min()),
                            std::numeric_limits<std::int32_t>::max()));
  }
  checkNonNegative(target);
  if (!m_actnumBeforeBox.empty()) applyActiveBox_();
}

void Keywords::ACTNUMBOXKeyword() {
  const GridData& g0 = firstRegion().grid;
  const std::int32_t nx = g0.nx, ny = g0.ny, nz = g0.nz;
  const std::vector<std::string> w = stream().readUpperStrings();
  requireMinimumCount(w, "ACTNUMBOX", 2);
  std::int32_t i0 = 0, ni = 0, k0 = 0, k1 = nz;
  bool ok = parseNumber(w[0], i0, false, true) && parseNumber(w[1], ni, false, true);
  if (ok && w.size() == 4) ok = parseNumber(w[2], k0, true, true) && parseNumber(w[3], k1, true, true);
  if (!ok) fatal("ACTNUMBOX keyword: box '" + w[0] + " " + w[1] + "' is specified incorrectly. Exit...\n", 1);
  if (ni < 1 || static_cast<long long>(i0) + ni > nx || k0 >= k1 || k1 > nz)
    fatal("ACTNUMBOX keyword: box of columns " + std::to_string(i0) + " .. " +
              std::to_string(static_cast<long long>(i0) + ni - 1) + " and layers " + std::to_string(k0) + " .. " +
              std::to_string(static_cast<long long>(k1) - 1) + " does not lie inside the " +
              std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz) + " grid. Exit...\n",
          1);
  ActiveWindowSettings& control = m_current->solverControl.window;
  control.windowFirstColumn = i0;
  control.windowLastColumn = i0 + ni - 1;
  control.windowFirstLayer = k0;
  control.windowEndLayer = k1;
  // The box multiplies into the ACTNUM values, so ACTNUM and ACTNUMBOX combine
  // in either order; a later box of the segment replaces the earlier one, so
  // the window fields and the active cells always name the same box.
  const std::size_t n = static_cast<std::size_t>(nx) * ny * nz;
  if (m_actnumBeforeBox.empty()) {
    m_actnumBeforeBox = m_current->grid.actnum;
    if (m_actnumBeforeBox.size() != n) m_actnumBeforeBox.assign(n, 1);
  }
  applyActiveBox_();
}

void Keywords::applyActiveBox_() {
  const GridData& g0 = firstRegion().grid;
  const std::int32_t nx = g0.nx, ny = g0.ny, nz = g0.nz;
  const ActiveWindowSettings& control = m_current->solverControl.window;
  std::vector<std::int32_t>& actnum = m_current->grid.actnum;
  actnum = m_actnumBeforeBox;
  actnum.resize(static_cast<std::size_t>(nx) * ny * nz, 1);
  for (std::int32_t k = 0; k < nz; ++k)
    for (std::int32_t j = 0; j < ny; ++j)
      for (std::int32_t i = 0; i < nx; ++i) {
        const bool inside = i >= control.windowFirstColumn && i <= control.windowLastColumn &&
                            k >= control.windowFirstLayer && k < control.windowEndLayer;
        if (!inside) actnum[static_cast<std::size_t>(i) + nx * (static_cast<std::size_t>(j) + ny * k)] = 0;
      }
}

void Keywords::ZIKeyword() {
  GridData& grid = m_current->grid;
  const std::size_t nc = countOf(m_current->fluid.nc);
  const std::size_t nAq = countOf(m_current->reactions.nAq);
  const std::size_t nb = static_cast<std::size_t>(grid.nb);
  requireCellCount();
  std::vector<double> v;
  stream().setMaxItems(std::max<std::size_t>(nc + nAq, 1));
  stream().readDoubles(v);
  checkNonNegative(v);
  requireMinimumCount(v, "ZI", nc);
  if (v.size() > nc + nAq)
    fatal("ZI keyword: " + std::to_string(v.size()) + " values given for " + std::to_string(nc + nAq) +
              " components. Exit...\n",
          1);
  grid.zi.assign((nc + nAq) * nb, 0.0);
  for (std::size_t c = 0; c < v.size(); ++c)
    for (std::size_t i = 0; i < nb; ++i) grid.zi[c * nb + i] = v[c];
}

void Keywords::ZMFKeyword() {
  const std::size_t nc = countOf(m_current->fluid.nc);
  const std::size_t nAq = countOf(m_current->reactions.nAq);
  readCheckedArray(m_current->grid.zi, (nc + nAq) * static_cast<std::size_t>(m_current->grid.nb));
}

void Keywords::TEMPKeyword() {
  std::vector<double> v;
  readCheckedArray(v, m_current->grid.nb);
  m_current->grid.temperature = std::move(v);
}

void Keywords::MINPVKeyword() {
  GridData& grid = m_current->grid;
  const std::vector<std::string> w = stream().readUpperStrings();
  const bool fix = w.size() >= 2 && w[1] == "FIX";
  double value = grid.minpv;
  if (w.empty() || !parseNumber(w[0], value, false, true))
    fatal("MINPV keyword: Minimal pore volume specified incorrectly. Exit...\n", 1);
  grid.minpv = value;
  grid.minpvFix = fix;
  grid.minpvGiven = true;
}

void Keywords::PARTITIONKeyword() {
  GridData& grid = m_current->grid;
  grid.partitionFile.clear();
  grid.partitionFile2.clear();
  const std::string first = stream().readWord();
  if (first == "/") return;
  // A name relative to the deck folder, or a full path used as it is (as INCLUDE).
  const auto resolve = [this](const std::string& word) {
    return platform::isAbsolutePath(word) ? word : baseFolder() + word;
  };
  if (first != "*" && !first.empty()) grid.partitionFile = resolve(first);
  const std::string second = stream().readWord();
  if (second != "/" && second != "*" && !second.empty()) grid.partitionFile2 = resolve(second);
}

void Keywords::WITHGEOMECHANICSKeyword() { m_data->withGeomechanics = true; }

void Keywords::FIPNUMKeyword() {
  GridData& grid = m_current->grid;
  std::vector<std::int32_t> v;
  // The region numbers are indexed per cell later on: a short list is refused.
  readCheckedArray(v, grid.nb);
  grid.fipnum = std::move(v);
  grid.maxFipnum = grid.fipnum.empty() ? 0 : *std::max_element(grid.fipnum.begin(), grid.fipnum.end());
}

void Keywords::GRIDNUMKeyword() {
  std::vector<std::int32_t> v;
  readCheckedArray(v, m_current->grid.nb);
  m_current->grid.gridnum = std::move(v);
}

void Keywords::THCKeyword(std::vector<double>& target) {
  GridData& grid = m_current->grid;
  readCheckedArray(target, grid.nb);
  if (grid.effectiveThermalConductivity.empty())
    grid.effectiveThermalConductivity.assign(static_cast<std::size_t>(grid.nb), 0.0);
}

}  // namespace kova
