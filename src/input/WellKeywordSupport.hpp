#pragma once
// Helpers shared by the well-keyword handlers (KeywordsWells.cpp,
// KeywordsWellSegments.cpp): well lookup, column conversion with the
// keyword's failure line, and grid-range checks of cell coordinates.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/GridData.hpp"
#include "input/WellModelParameters.hpp"

namespace kova::wellkw {

// The named well of the block; a name that WELSPECS never declared ends the
// process: "<keyword> keyword: Well <name> has not been specified in WELSPECS. Exit...".
WellSpecification& findWell(WellModelParameters& block, std::string_view keyword, const std::string& name);
// "<keyword> keyword: <column> for well <well> is specified incorrectly. Exit...\n"
std::string columnLine(std::string_view keyword, std::string_view column, const std::string& well);
// One number column. With defaultAllowed, "*" keeps value untouched; a word
// that parseNumber refuses ends the process with failLine after parseNumber's
// own message.
void readDouble(const std::string& word, double& value, bool defaultAllowed, bool nonNegative,
                const std::string& failLine);
void readInt(const std::string& word, std::int32_t& value, bool defaultAllowed, bool nonNegative,
             const std::string& failLine);
// A 1-based coordinate outside 1..limit: "<what> = v lies outside the grid
// (1..limit)", then failLine, status 1.
void requireInGrid(std::string_view what, std::int32_t value, std::int32_t limit, const std::string& failLine);
// The 1-based cell range I, J, K1, K2 in row[first .. first+3]: each a
// non-negative integer, I and J inside the grid, K1 and K2 too when K1 <= K2
// (K1 > K2 is an empty range). lines[c] is the failure line of column c.
struct CellRange {
  std::int32_t i = 0, j = 0, k1 = 0, k2 = 0;
};
CellRange readCellRange(const std::vector<std::string>& row, std::size_t first, const GridData& grid,
                        const std::string (&lines)[4]);
// Full-grid cell number of the 1-based (I, J, K), 0-based, x fastest.
std::int32_t naturalCell(const GridData& grid, std::int32_t i, std::int32_t j, std::int32_t k);

}  // namespace kova::wellkw
