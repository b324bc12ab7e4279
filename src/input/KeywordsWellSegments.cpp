// Well keywords of the deck reader, part 2: multisegment wells (WELSEGS), the
// injected stream (WELLSTRE, WINJTEMP, HEATER), pseudo wells (PWELLS,
// PSEUDOWELLS) and the rate conditions (WELL_RATES_AT). The group operation
// and the shared rules are in KeywordsWells.cpp.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "common/MemoryLimit.hpp"
#include "common/ParseNumber.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/WellEnumerations.hpp"
#include "input/WellKeywordSupport.hpp"

namespace kova {

using wellkw::columnLine;
using wellkw::findWell;
using wellkw::readDouble;

// ---- WELSEGS ----------------------------------------------------------------------

namespace {

// Reads one of the seven leading columns of a segment row or the two nodes of
// a connection row: "*" keeps the previous row's value, which the first row
// does not have.
template <class T>
bool readCarried(const std::string& word, T& value, bool havePrevious) {
  if (word == "*") {
    if (havePrevious) return true;
    Logger::instance().channel(0) << "No default value is available\n";
    return false;
  }
  return parseNumber(word, value, false, true);
}

// Every perforation of the well must lie in one of its n segments.
void checkPerforationSegments(const WellSpecification& well, std::int32_t n) {
  for (const PerforationSpec& p : well.perforations) {
    const std::string where =
        std::to_string(p.cell[0]) + " " + std::to_string(p.cell[1]) + " " + std::to_string(p.cell[2]);
    if (p.segment < 0) fatal("WELSEGS: Segment number for perforation " + where + " is not specified. Exit...\n", 1);
    if (p.segment >= n)
      fatal("WELSEGS: Segment number for perforation " + where +
                " is greater than total number of segments. Exit...\n",
            1);
  }
}

std::string numberText(double x) {
  std::ostringstream text;
  text << x;
  return text.str();
}

// Segments first..last carry flow: a tubing needs a diameter above 0, an
// annulus an outer diameter above its inner one (the friction and
// acceleration terms divide by the cross-section and hydraulic diameter).
void requireCrossSection(const std::string& well, std::int32_t first, std::int32_t last, int flowPath,
                         double diameter, double outer) {
  std::string problem;
  if (!(diameter > 0.0)) {
    problem = "diameter " + numberText(diameter) + " is not greater than 0";
  } else if (flowPath == 1 && !(outer > diameter)) {
    problem = "the annulus outer diameter " + numberText(outer) + " is not greater than the diameter " +
              numberText(diameter);
  } else {
    return;
  }
  const std::string which = first == last ? "segment " + std::to_string(first)
                                          : "segments " + std::to_string(first) + " to " + std::to_string(last);
  fatal("WELSEGS keyword: " + which + " of well " + well + " has no cross-section: " + problem + ". Exit...\n", 1);
}

}  // namespace

void Keywords::WELSEGSKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const std::vector<std::string> header = stream().readUpperStrings();
  const auto segmentRows = stream().readStringTable();
  // The lines of the segment rows, for messages about them after the
  // connection table is read.
  std::vector<std::size_t> segmentLines(segmentRows.size());
  for (std::size_t r = 0; r < segmentRows.size(); ++r) segmentLines[r] = stream().rowLine(r);
  const auto connectionRows = stream().readStringTable();

  if (header.empty()) fatal("WELSEGS keyword: the header record must give the well name. Exit...\n", 1);
  const std::string name = header[0];
  WellSpecification& well = findWell(block, "WELSEGS", name);
  if (well.perforations.empty())
    fatal("WELSEGS: Keyword should be specified after COMPDAT keyword for well " + name + " . Exit...\n", 1);
  well.isMultisegment = true;
  if (header.size() >= 6) {
    int pressureTerms = well.pressureTerms, friction = well.frictionTerm;
    parseSegmentPressureTerms(header[5], pressureTerms, friction);
    well.pressureTerms = pressureTerms;
    well.frictionTerm = friction;
  }
  if (header.size() >= 7) {
    int model = well.segmentFlowModel;
    parseSegmentFlowModel(header[6], model);
    well.segmentFlowModel = model;
  }
  if (header.size() >= 8) {
    int accumulation = well.segmentAccumulation;
    parseSegmentAccumulation(header[7], accumulation);
    well.segmentAccumulation = accumulation;
  }

  const std::string segmentsLine = "Problems in WELLSEGS keyword for well " + name + ": Segments not properly defined\n";
  const std::string connectionsLine =
      "Problems in WELLSEGS keyword for well " + name + ": Connections not properly defined\n";

  if (segmentRows.empty()) {
    // One short segment at the reference depth (or at the first perforation).
    SegmentSpec seg;
    seg.length = 0.001;
    if (well.refDepth > 1e-12) {
      seg.depth = well.refDepth;
    } else {
      const std::size_t cell = static_cast<std::size_t>(well.perforations.front().cellIndex);
      const std::vector<double>& here = m_current->grid.depth;
      const std::vector<double>& first = firstRegion().grid.depth;
      seg.depth = cell < here.size() ? here[cell] : (cell < first.size() ? first[cell] : 0.0);
    }
    seg.flowPath = 0;
    seg.diameter = 0.004;
    seg.surroundingTemperature = 273.15;
    seg.inclination = std::acos(0.0);
    well.segments.assign(1, seg);
    // Every perforation must sit in that single segment: a segment number
    // given in COMPDAT would name a segment the well does not have.
    checkPerforationSegments(well, 1);
  } else {
    const std::vector<std::string>& last = segmentRows.back();
    std::int32_t n = 0;
    if (last.size() < 2 || !parseNumber(last[1], n, false, true)) fatal(segmentsLine, 1);
    // The well has perforations, so N = 0 is refused here as well.
    checkPerforationSegments(well, n);
    // Each segment holds its record and one connection.
    requireMemory("WELSEGS keyword in file " + stream().fileName() + ", segments of well " + name,
                  static_cast<std::uint64_t>(n), sizeof(SegmentSpec) + sizeof(std::pair<std::int32_t, std::int32_t>));
    well.segments.resize(static_cast<std::size_t>(n));

    std::int32_t first = 0, lastSeg = 0;
    double length = 0.0, depth = 0.0, depthChange = 0.0, diameter = 0.0, roughness = 0.0;
    bool havePrevious = false;
    std::vector<bool> given(static_cast<std::size_t>(n), false);
    for (std::size_t r = 0; r < segmentRows.size(); ++r) {
      const std::vector<std::string>& row = segmentRows[r];
      stream().markLine(segmentLines[r]);  // a refused row names its line
      int flowPath = 0;
      double outer = 0.0, surrounding = 273.15, heatTransfer = 0.0;
      if (!checkMinimumCount(row, "WELSEGS", 7)) fatal(segmentsLine, 1);
      bool ok = readCarried(row[0], first, havePrevious) && readCarried(row[1], lastSeg, havePrevious) &&
                readCarried(row[2], length, havePrevious) && readCarried(row[3], depth, havePrevious) &&
                readCarried(row[4], depthChange, havePrevious) && readCarried(row[5], diameter, havePrevious) &&
                readCarried(row[6], roughness, havePrevious);
      if (ok && row.size() >= 8) ok = parseFlowPath(row[7], flowPath);
      if (ok && row.size() >= 9 && row[8] != "*") ok = parseNumber(row[8], outer, false, true);
      if (ok && row.size() >= 10 && row[9] != "*") ok = parseNumber(row[9], surrounding, false, true);
      if (ok && row.size() >= 11 && row[10] != "*") ok = parseNumber(row[10], heatTransfer, false, true);
      if (!ok) fatal(segmentsLine, 1);
      havePrevious = true;
      if (first > lastSeg) continue;
      if (first < 1 || lastSeg > n) {
        Logger::instance().channel(0) << "Segments " << first << " to " << lastSeg << " lie outside 1.." << n
                                      << "\n";
        fatal(segmentsLine, 1);
      }
      requireCrossSection(name, first, lastSeg, flowPath, diameter, outer);
      const double l = length < 1e-12 ? 1e-12 : length;
      const double inclination = std::acos(std::min(depthChange / l, 1.0));
      for (std::int32_t s = first; s <= lastSeg; ++s) {
        SegmentSpec& seg = well.segments[static_cast<std::size_t>(s - 1)];
        seg.length = length;
        seg.depth = depth + static_cast<double>(s - first) * depthChange;
        seg.flowPath = flowPath;
        seg.diameter = diameter;
        seg.roughness = roughness;
        seg.outerDiameter = outer;
        seg.surroundingTemperature = surrounding;
        seg.heatTransferCoefficient = heatTransfer;
        seg.inclination = inclination;
        given[static_cast<std::size_t>(s - 1)] = true;
      }
    }
    // A segment no row describes would keep a zero diameter.
    for (std::int32_t s = 1; s <= n; ++s)
      if (!given[static_cast<std::size_t>(s - 1)])
        fatal("WELSEGS keyword: segment " + std::to_string(s) + " of well " + name +
                  " is given by no row of the segment table, so it has no cross-section (diameter 0). Exit...\n",
              1);
  }

  const std::int32_t n = static_cast<std::int32_t>(well.segments.size());
  well.segmentConnections.clear();
  if (connectionRows.empty()) {
    for (std::int32_t i = 0; i < n; ++i) well.segmentConnections.emplace_back(i - 1, i);
  } else {
    std::int32_t a = 0, b = 0;
    bool havePrevious = false;
    for (const std::vector<std::string>& row : connectionRows) {
      std::int32_t step = 0;
      if (!checkMinimumCount(row, "WELSEGS", 2)) fatal(connectionsLine, 1);
      // The nodes carried from the previous row are already 0-based.
      std::int32_t from = a + 1, to = b + 1;
      bool ok = readCarried(row[0], from, havePrevious) && readCarried(row[1], to, havePrevious);
      if (ok && row.size() >= 3 && row[2] != "*") ok = parseNumber(row[2], step, false, false);
      if (!ok) fatal(connectionsLine, 1);
      havePrevious = true;
      a = from - 1;
      b = to - 1;
      if (step == 0) step = b - a;
      // Nodes run from -1 (the outlet) to n-1; equal nodes make no connection
      // and a step of 0 would never reach the end of the chain.
      if (a < -1 || a >= n || b < -1 || b >= n || step == 0) {
        Logger::instance().channel(0) << "Connection " << from << " " << to << " " << step
                                      << " does not join two different nodes of 0.." << n << "\n";
        fatal(connectionsLine, 1);
      }
      // 64-bit walk: a step near the integer limits must not overflow.
      for (long long p = a, q = static_cast<long long>(a) + step; (q - b) * step <= 0; p += step, q += step)
        well.segmentConnections.emplace_back(static_cast<std::int32_t>(p), static_cast<std::int32_t>(q));
    }
  }
  Logger::instance().channel(1) << "-- Well " << name << " has " << well.segments.size() << " nodes and "
                                << well.segmentConnections.size() << " connections" << "\n";
}

// ---- injected stream ------------------------------------------------------------------

void Keywords::WELLSTREKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const std::size_t count = countOf(m_current->fluid.nc) + countOf(m_current->reactions.nAq);
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    // Every injected component needs its value.
    requireMinimumCount(row, "WELLSTRE", count + 1);
    const std::string& name = row[0];
    WellSpecification& well = findWell(block, "WELLSTRE", name);
    well.injectionComposition.resize(count, 0.0);
    const std::string line = "WELLSTRE keyword: Z_inj " + name + " is specified incorrectly. Exit...\n";
    for (std::size_t c = 0; c < count; ++c) readDouble(row[1 + c], well.injectionComposition[c], false, true, line);
  }
}

namespace {
void resetStream(WellSpecification& well) {
  well.streamTemperature = -300.0;
  well.streamPressure = -1.0;
  well.streamQuality = -1.0;
  well.streamEnthalpy = -1.0;
  well.thermalStreamGiven = false;
}
}  // namespace

void Keywords::WINJTEMPKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    requireMinimumCount(row, "WINJTEMP", 5);
    const std::string& name = row[0];
    WellSpecification& well = findWell(block, "WINJTEMP", name);
    resetStream(well);
    readDouble(row[1], well.streamQuality, true, true, columnLine("WINJTEMP", "quality", name));
    readDouble(row[2], well.streamTemperature, true, true, columnLine("WINJTEMP", "temperature", name));
    readDouble(row[3], well.streamPressure, true, true, columnLine("WINJTEMP", "pressure", name));
    readDouble(row[4], well.streamEnthalpy, true, true, columnLine("WINJTEMP", "enthalpy", name));
    well.thermalStreamGiven = true;
  }
}

void Keywords::HEATERKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    requireMinimumCount(row, "HEATER", 3);
    const std::string& name = row[0];
    WellSpecification& well = findWell(block, "HEATER", name);
    resetStream(well);
    readDouble(row[1], well.heatTransferCoefficient, true, true,
               columnLine("HEATER", "heat transfer coefficient", name));
    readDouble(row[2], well.heaterSetPoint, true, true, columnLine("HEATER", "temperature set point", name));
    well.thermalStreamGiven = true;
    well.heater = true;
  }
}

// ---- pseudo wells ---------------------------------------------------------------------

void Keywords::PWELLSKeyword() {
  const GridData& grid = m_current->grid;
  std::vector<double> values;
  stream().readDoubles(values);
  for (std::size_t g = 0; g + 6 <= values.size(); g += 6) {
    const double* v = &values[g];
    // Coordinates are truncated; anything outside the grid (or beyond the
    // integer range) would name a host cell that does not exist.
    const auto coordinate = [&](double x, std::int32_t limit, const char* what) {
      const double t = std::trunc(x);
      const std::string line = "PWELLS keyword: " + std::string(what) + " of pseudo well " +
                               std::to_string(g / 6 + 1) + " is specified incorrectly. Exit...\n";
      if (!(t >= 1.0 && t <= static_cast<double>(limit))) {
        Logger::instance().channel(0) << what << " = " << x << " lies outside the grid (1.." << limit << ")\n";
        fatal(line, 1);
      }
      return static_cast<std::int32_t>(t);
    };
    const std::int32_t i = coordinate(v[0], grid.nx, "I");
    const std::int32_t j = coordinate(v[1], grid.ny, "J");
    const std::int32_t k = coordinate(v[2], grid.nz, "K");
    PseudoWell pw;
    pw.diameter = v[3];
    pw.length = v[4];
    pw.cell = wellkw::naturalCell(grid, i, j, k);
    pw.coupling = v[5];
    m_current->wellModel.pwells.push_back(pw);
  }
}

void Keywords::PSEUDOWELLSKeyword() {
  const GridData& grid = m_current->grid;
  const std::size_t nc = countOf(m_current->fluid.nc);
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    // I, J, K1, K2, pressure, temperature and phase come before the nc
    // composition values, so a complete row holds nc + 7 words.
    requireMinimumCount(row, "PSEUDOWELLS", nc + 7);
    static const std::string kLines[4] = {"PSEUDOWELLS keyword: I is specified incorrectly. Exit...\n",
                                          "PSEUDOWELLS keyword: J is specified incorrectly. Exit...\n",
                                          "PSEUDOWELLS keyword: K1 is specified incorrectly. Exit...\n",
                                          "PSEUDOWELLS keyword: K2 is specified incorrectly. Exit...\n"};
    const auto [i, j, k1, k2] = wellkw::readCellRange(row, 0, grid, kLines);
    PseudoWellSpec spec;
    readDouble(row[4], spec.pressure, false, true, "PSEUDOWELLS keyword: BHP is specified incorrectly. Exit...\n");
    if (!parseNumber(row[5], spec.temperature, false, true)) fatalExit(1);
    int phase = -1;
    parsePhaseName(row[6], phase);
    spec.phase = phase;
    spec.composition.assign(nc, 0.0);
    for (std::size_t c = 0; c < nc; ++c)
      readDouble(row[7 + c], spec.composition[c], false, true,
                 "PSEUDOWELLS keyword: Cell Composition is specified incorrectly. Exit...\n");
    for (std::int32_t k = k1; k <= k2; ++k) {
      spec.cellIndex = wellkw::naturalCell(grid, i, j, k);
      m_current->wellModel.pseudoWellSpecs.push_back(spec);
    }
  }
}

void Keywords::WELL_RATES_ATKeyword() {
  const std::string word = stream().readUpperWord();
  bool stc = true;
  parseRateConditions(word, stc);
  m_current->wellModel.wellRateUseSTC = stc;
}

}  // namespace kova
