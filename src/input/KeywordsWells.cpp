// Group 4 of the deck reader: the well keywords. This file holds the group
// operation, the rules all well keywords share, WELSPECS and COMPDAT (wells and
// completions), WCONPROD and WCONINJE (controls) and WECON and WECONINJ
// (economic limits). WELSEGS and the smaller stream and pseudo-well keywords
// are in KeywordsWellSegments.cpp.
//
// Every handler writes the well-model block of the current region. Errors are
// reported at message level 0 and end the process with status 1.
//
// Cell coordinates I, J, K are 1-based and must lie inside the current grid:
// a cell number outside it would later index the cell map and the cell-size
// and permeability arrays out of range, so such a row is refused at once.
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "common/ParseNumber.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/WellEnumerations.hpp"
#include "input/WellKeywordSupport.hpp"

namespace kova {

// Tries one keyword against the well group: a match runs its handler, which reads the keyword's
// records from the shared stream, and returns true. On no match it returns false without touching
// the stream, so the caller can still offer the word elsewhere.
bool Keywords::wellKeyword(const std::string& k) {
  if (k == "COMPDAT") COMPDATKeyword();
  else if (k == "WELSPECS") WELSPECSKeyword();
  else if (k == "PSEUDOWELLS") PSEUDOWELLSKeyword();
  else if (k == "PWELLS") PWELLSKeyword();
  else if (k == "WCONPROD") WCONPRODKeyword();
  else if (k == "WCONINJE") WCONINJEKeyword();
  else if (k == "WELLSTRE") WELLSTREKeyword();
  else if (k == "WELL_RATES_AT") WELL_RATES_ATKeyword();
  else if (k == "WELSEGS") WELSEGSKeyword();
  else if (k == "WINJTEMP") WINJTEMPKeyword();
  else if (k == "HEATER") HEATERKeyword();
  else if (k == "WECON") WECONKeyword();
  else if (k == "WECONINJ") WECONINJKeyword();
  else return false;
  return true;
}

// ---- shared well-keyword rules ---------------------------------------------------

namespace wellkw {

// Looks the well up with find, not operator[], so a misspelt name ends the run instead of quietly
// creating an empty well. Wells therefore have to come from an earlier WELSPECS row. The result
// refers to the stored entry, so handlers edit the well in place.
WellSpecification& findWell(WellModelParameters& block, std::string_view keyword, const std::string& name) {
  auto it = block.wellSpecs.find(name);
  if (it == block.wellSpecs.end())
    fatal(std::string(keyword) + " keyword: Well " + name + " has not been specified in WELSPECS. Exit...\n", 1);
  return it->second;
}

// Builds the failure line for one column, so COMPDAT, Kh and P1 give "COMPDAT keyword: Kh for well
// P1 is specified incorrectly. Exit...".
std::string columnLine(std::string_view keyword, std::string_view column, const std::string& well) {
  return std::string(keyword) + " keyword: " + std::string(column) + " for well " + well +
         " is specified incorrectly. Exit...\n";
}

// With defaultAllowed, "*" returns before value is touched, so whatever the caller put there
// beforehand is the default. Without it, "*" goes to the number parser like other words. A word
// that does not parse ends the run with failLine.
void readDouble(const std::string& word, double& value, bool defaultAllowed, bool nonNegative,
                const std::string& failLine) {
  if (defaultAllowed && word == "*") return;
  if (!parseNumber(word, value, false, nonNegative)) fatal(failLine, 1);
}

// Integer twin of readDouble, with the same "*" rule. It does not compare the number with the
// grid; callers follow up with requireInGrid where the value is a coordinate.
void readInt(const std::string& word, std::int32_t& value, bool defaultAllowed, bool nonNegative,
             const std::string& failLine) {
  if (defaultAllowed && word == "*") return;
  if (!parseNumber(word, value, false, nonNegative)) fatal(failLine, 1);
}

// Both ends are allowed: with a limit of 10, 1 and 10 pass while 0 and 11 are refused. The
// offending value is logged first, because failLine names only the column.
void requireInGrid(std::string_view what, std::int32_t value, std::int32_t limit, const std::string& failLine) {
  if (value >= 1 && value <= limit) return;
  Logger::instance().channel(0) << std::string(what) << " = " << value << " lies outside the grid (1.." << limit
                                << ")\n";
  fatal(failLine, 1);
}

// Reads I, J, K1, K2 from four neighbouring columns starting at first: COMPDAT passes 1 to skip
// the well name, PSEUDOWELLS passes 0. The lines array must hold the messages in that same order.
// No coordinate has a default.
CellRange readCellRange(const std::vector<std::string>& row, std::size_t first, const GridData& grid,
                        const std::string (&lines)[4]) {
  CellRange r;
  readInt(row[first], r.i, false, true, lines[0]);
  readInt(row[first + 1], r.j, false, true, lines[1]);
  readInt(row[first + 2], r.k1, false, true, lines[2]);
  readInt(row[first + 3], r.k2, false, true, lines[3]);
  requireInGrid("I", r.i, grid.nx, lines[0]);
  requireInGrid("J", r.j, grid.ny, lines[1]);
  // A reversed range such as K1 = 4, K2 = 2 names no layer, so its K values are not checked
  // against the grid. Callers have to loop from k1 to k2, which then runs zero times; using k1 or
  // k2 directly as an index would bypass the check.
  if (r.k1 <= r.k2) {
    requireInGrid("K1", r.k1, grid.nz, lines[2]);
    requireInGrid("K2", r.k2, grid.nz, lines[3]);
  }
  return r;
}

std::int32_t naturalCell(const GridData& grid, std::int32_t i, std::int32_t j, std::int32_t k) {
  return (i - 1) + grid.nx * ((j - 1) + grid.ny * (k - 1));
}

}  // namespace wellkw

using wellkw::columnLine;
using wellkw::findWell;
using wellkw::readDouble;
using wellkw::readInt;
using wellkw::requireInGrid;

// ---- WELSPECS ---------------------------------------------------------------------

void Keywords::WELSPECSKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const GridData& grid = m_current->grid;
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    requireMinimumCount(row, "WELSPECS", 5);
    WellSpecification spec;
    spec.name = row[0];
    spec.groupName = row[1];
    // This refers into spec, so it must not be used once spec has been moved into the map at the
    // end of the row.
    const std::string& name = spec.name;

    const std::string iLine = "WELSPECS keyword: Well " + name + " I location is specified incorrectly. Exit...\n";
    const std::string jLine = "Well " + name + " J location is specified incorrectly. Exit...\n";
    std::int32_t i = 0, j = 0;
    readInt(row[2], i, false, true, iLine);
    requireInGrid("I", i, grid.nx, iLine);
    readInt(row[3], j, false, true, jLine);
    requireInGrid("J", j, grid.ny, jLine);
    spec.headLocation = {i, j};
    // With "*" the depth keeps the default of a new WellSpecification. WELSEGS reads it later:
    // when it has no segment rows and the depth is not above 1e-12, it takes the depth of the
    // first perforation's cell instead.
    readDouble(row[4], spec.refDepth, true, true,
               "WELSPECS keyword: Well " + name + " reference BHP depth is specified incorrectly. Exit...\n");

    // STOP gives 2 and HALT gives 1; a short row or another word leaves 0.
    spec.shutInAction = 0;
    if (row.size() >= 9) {
      if (row[8] == "STOP") spec.shutInAction = 2;
      else if (row[8] == "HALT") spec.shutInAction = 1;
    }
    // Crossflow is on unless the tenth column is exactly NO, so a short row or "*" leaves it on.
    spec.crossflow = !(row.size() >= 10 && row[9] == "NO");
    // A repeated row redefines the well from scratch.
    block.wellSpecs[name] = std::move(spec);
  }
}

// ---- COMPDAT ----------------------------------------------------------------------

void Keywords::COMPDATKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const GridData& grid = m_current->grid;
  const auto rows = stream().readStringTable();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    stream().markRow(r);  // a refused value names its row's line
    requireMinimumCount(row, "COMPDAT", 5);
    const std::string& name = row[0];
    WellSpecification& well = findWell(block, "COMPDAT", name);

    // A fresh record for each row: columns left out take the PerforationSpec defaults, not values
    // from the row above.
    PerforationSpec perf;
    const std::string lines[4] = {columnLine("COMPDAT", "I", name), columnLine("COMPDAT", "J", name),
                                  columnLine("COMPDAT", "K1", name), columnLine("COMPDAT", "K2", name)};
    const auto [i, j, k1, k2] = wellkw::readCellRange(row, 1, grid, lines);
    // The layer stored here is provisional; the loop over K below sets it again for each cell.
    perf.cell = {i, j, k1};

    if (row.size() >= 6 && row[5] != "*") {
      int status = 0;
      parseWellStatus(row[5], status);
      perf.status = status;
    }
    if (row.size() >= 8) readDouble(row[7], perf.wellIndex, true, true, columnLine("COMPDAT", "WI", name));
    if (row.size() >= 9) {
      readDouble(row[8], perf.diameter, true, true, columnLine("COMPDAT", "Diameter", name));
      // A typed diameter of 0 leaves no well bore (the well index would take
      // the logarithm of 0); "*" keeps the default diameter.
      if (!(perf.diameter > 0.0)) {
        Logger::instance().channel(0) << "Diameter " << row[8] << " is not greater than 0\n";
        fatal(columnLine("COMPDAT", "Diameter", name), 1);
      }
    }
    if (row.size() >= 10) readDouble(row[9], perf.kh, true, true, columnLine("COMPDAT", "Kh", name));
    // A stimulated completion has a negative skin; the well-index formula
    // guards its logarithm.
    if (row.size() >= 11) readDouble(row[10], perf.skin, true, false, columnLine("COMPDAT", "Skin", name));
    if (row.size() >= 13) {
      int direction = 2;
      parseDirection(row[12], direction);
      perf.direction = direction;
    }
    std::int32_t increment = 0;
    if (row.size() >= 14) {
      std::int32_t segment = 0;
      readInt(row[13], segment, false, true, columnLine("COMPDAT", "Segment No.", name));
      // The deck counts segments from 1 and the stored number from 0. A typed 0 becomes -1, which
      // WELSEGS reports as not specified.
      perf.segment = segment - 1;
    }
    if (row.size() >= 15)
      readInt(row[14], increment, false, true, columnLine("COMPDAT", "Segment increment", name));

    // One row makes one perforation per layer, each a copy of perf with its own cell and segment.
    // With K1 = 3, K2 = 5, segment 2 and increment 1, layers 3, 4 and 5 get the stored segments 1,
    // 2 and 3.
    for (std::int32_t k = k1; k <= k2; ++k) {
      perf.cell[2] = k;
      perf.cellIndex = wellkw::naturalCell(grid, i, j, k);
      bool found = false;
      for (PerforationSpec& existing : well.perforations)
        if (existing.cellIndex == perf.cellIndex) {
          // A cell completed before is replaced as a whole but keeps its place in the list, so a
          // well holds one perforation per cell. Columns missing from the new row fall back to
          // defaults instead of keeping the older values.
          existing = perf;
          found = true;
          break;
        }
      if (!found) well.perforations.push_back(perf);
      // The segment advances for replaced layers too, so numbering depends only on the distance
      // from K1.
      perf.segment += increment;
    }
    well.completionsGiven = true;
  }
}

// ---- WCONPROD / WCONINJE -------------------------------------------------------------

void Keywords::WCONPRODKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    requireMinimumCount(row, "WCONPROD", 9);
    const std::string& name = row[0];
    WellSpecification& well = findWell(block, "WCONPROD", name);
    // These resets come before the columns are read, so "*" means the values set here, such as a
    // rate of 0 or a target BHP of 100, and not those of an earlier control row.
    well.oilRate = well.gasRate = well.waterRate = well.liquidRate = well.resvRate = 0.0;
    well.injectionRate = 0.0;
    well.targetBhp = 100.0;
    well.control = -1;
    well.status = 0;
    well.wellType = -1;

    int status = 0, control = -1;
    parseWellStatus(row[1], status);
    parseWellControl(row[2], control);
    well.status = status;
    // A status of -1 overrides the control word, leaving the well with no active control.
    well.control = status == -1 ? -1 : control;

    const struct {
      double* field;
      const char* column;
    } columns[] = {{&well.oilRate, "Oil target rate"},
                   {&well.waterRate, "Water target rate"},
                   {&well.gasRate, "Gas target rate"},
                   {&well.liquidRate, "Liquid target rate"},
                   {&well.resvRate, "Reservoir fluid volume rate target rate"},
                   {&well.targetBhp, "Target BHP"}};
    // The table order must match the deck columns, with water before gas; entry c is read from
    // word 3 + c, the last being word 8, hence the minimum of nine words.
    for (std::size_t c = 0; c < 6; ++c)
      readDouble(row[3 + c], *columns[c].field, true, true, columnLine("WCONPROD", columns[c].column, name));

    well.wellType = -1;
    well.controlsGiven = true;
  }
}

void Keywords::WCONINJEKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    requireMinimumCount(row, "WCONINJE", 7);
    const std::string& name = row[0];
    WellSpecification& well = findWell(block, "WCONINJE", name);
    well.oilRate = well.gasRate = well.waterRate = 0.0;
    well.injectionRate = 0.0;
    // Default for "*" in the BHP column; it differs from the 100 that WCONPROD sets.
    well.targetBhp = 6895.0;
    well.control = -1;
    well.wellType = 1;
    well.status = 0;
    well.injectedFluid = 1;
    well.injectionTemperature = -1.0;

    int fluid = 1, status = 0, control = -1;
    parseInjectedFluid(row[1], fluid);
    well.injectedFluid = fluid;
    parseWellStatus(row[2], status);
    well.status = status;
    // The control word is interpreted together with the fluid, so the fluid column has to be
    // parsed first.
    parseInjectorControl(row[3], fluid, control);
    well.control = status == -1 ? -1 : control;

    double rate = 0.0;
    readDouble(row[4], rate, true, true, columnLine("WCONINJE", "Target rate", name));
    // Injection is stored with a negative sign: a typed 500 becomes -500. The deck value itself is
    // read as non-negative.
    well.injectionRate = -rate;
    readDouble(row[6], well.targetBhp, true, true, columnLine("WCONINJE", "Target BHP", name));
    if (row.size() >= 8)
      readDouble(row[7], well.injectionTemperature, false, true,
                 columnLine("WCONINJE", "Injection temperature", name));

    well.wellType = 1;
    well.controlsGiven = true;
  }
}

// ---- WECON / WECONINJ ---------------------------------------------------------------

void Keywords::WECONKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    requireMinimumCount(row, "WECON", 6);
    const std::string& name = row[0];
    WellSpecification& well = findWell(block, "WECON", name);
    // Pairs each limit with its column name in deck order, starting at word 1; a new limit needs
    // the loop bound and the minimum word count raised as well.
    const struct {
      double* field;
      const char* column;
    } columns[] = {{&well.minOilRate, "Minimum oil rate"},
                   {&well.minGasRate, "Minimum gas rate"},
                   {&well.maxWaterCut, "Maximum water cut"},
                   {&well.maxWaterRate, "Maximum water rate"},
                   {&well.maxLiquidRate, "Maximum liquid rate"}};
    // "*" keeps the value the well holds (no reset before the row).
    for (std::size_t c = 0; c < 5; ++c)
      readDouble(row[1 + c], *columns[c].field, true, true, columnLine("WECON", columns[c].column, name));
    well.economicLimitsGiven = true;
  }
}

// The injector's minimum rate goes into minGasRate, the field WECON also fills, so for one well
// the later of the two keywords decides. With "*" the value already held stays.
void Keywords::WECONINJKeyword() {
  WellModelParameters& block = m_current->wellModel;
  const auto rows = stream().readStringTable();
  for (const std::vector<std::string>& row : rows) {
    requireMinimumCount(row, "WECONINJ", 2);
    const std::string& name = row[0];
    WellSpecification& well = findWell(block, "WECONINJ", name);
    readDouble(row[1], well.minGasRate, true, true, columnLine("WECONINJ", "Minimum injection rate", name));
    well.economicLimitsGiven = true;
  }
}

}  // namespace kova
