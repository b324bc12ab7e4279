// Connection keywords of the grid group: per-cell transmissibilities on the
// Cartesian grid (TRANX/Y/Z), their multipliers (MULTX/Y/Z, MULTXYZ), the
// numbering base of the lists (CONNSBASE) and the explicit connection lists
// (two-point, multipoint and the nonlinear family).
//
// Every list is read as one record whose first number is the connection count.
// The reader checks each number it takes against the numbers present, every
// cell against the grid and every support position against the stencil, so a
// malformed list ends with a message naming the keyword and the connection.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"

namespace kova {

namespace {

// Prints whole numbers without decimals for messages: 12.0 gives "12", while 2.5 gives "2.500000".
// The 1e15 bound keeps the cast to long long in range, and a NaN or an infinity falls through to
// the second return.
std::string numberText(double x) {
  if (x == std::trunc(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<long long>(x));
  return std::to_string(x);
}

// Cursor over the numbers of one list record (read from the stream on construction).
class ListCursor {
 public:
  // The whole record is taken from the stream at once; afterwards the cursor only moves through
  // m_values. The keyword is kept as a view, so its text must outlive the cursor.
  ListCursor(KeywordStream& in, std::string_view keyword) : m_keyword(keyword) { in.readDoubles(m_values); }

  bool atEnd() const { return m_pos >= m_values.size(); }
  std::size_t remaining() const { return m_values.size() - m_pos; }
  // There is no bounds check here, so callers test atEnd() first.
  double peek() const { return m_values[m_pos]; }
  // The next number; a record that ends here ends the process.
  double next(std::size_t connection) {
    // The connection number serves only the error message; the leading count of a list is read as
    // connection 0.
    need(1, connection);
    return m_values[m_pos++];
  }
  // At least n numbers must follow (checked before a stencil is sized from a
  // count, so a garbage count cannot ask for a huge record).
  void need(std::size_t n, std::size_t connection) const {
    if (remaining() < n)
      fatal(std::string(m_keyword) + " keyword: the connection list ends inside connection " +
                std::to_string(connection) + " (" + std::to_string(m_values.size()) + " numbers given). Exit...\n",
            1);
  }
  // The next number as a non-negative count, truncated toward zero.
  std::int32_t count(std::size_t connection, std::string_view what) {
    // Truncation comes before the range test, so 3.9 counts as 3 and -0.5 as 0.
    const double x = std::trunc(next(connection));
    // Written as a negated comparison so that a NaN is refused too. The upper bound keeps the cast
    // below within 32 bits.
    if (!(x >= 0.0) || x > 1e7)
      fatal(std::string(m_keyword) + " keyword: " + std::string(what) + " " + numberText(x) + " of connection " +
                std::to_string(connection) + " is not a valid count. Exit...\n",
            1);
    return static_cast<std::int32_t>(x);
  }
  // Numbers left over after the last connection are refused.
  void requireEnd(std::size_t connections) const {
    // Catches a leading count that is too small: a record with three connections under a count of
    // 2 stops here, before the caller has replaced the region's list.
    if (!atEnd())
      fatal(std::string(m_keyword) + " keyword: " + std::to_string(m_values.size() - m_pos) +
                " numbers follow the last of the " + std::to_string(connections) +
                " connections; the count does not match the list. Exit...\n",
            1);
  }

 private:
  std::vector<double> m_values;
  std::string_view m_keyword;
  std::size_t m_pos = 0;
};

// Cell number x - base, or -1 when it lies outside 0 .. nb-1.
std::int32_t cellNumber(double x, std::int32_t base, std::int32_t nb) {
  // With base 1 and nb = 10, the input 1 gives cell 0, 10 gives cell 9, and both 0 and 11 give -1.
  // A NaN also gives -1, through the negated test below. Callers must test for -1 before they use
  // the result as an index.
  const double c = std::trunc(x) - base;
  if (!(c >= 0.0) || c > nb - 1) return -1;
  return static_cast<std::int32_t>(c);
}

}  // namespace

std::size_t Keywords::cartesianConnectionCount_() const {
  const GridData& g = m_current->grid;
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny),
                    nz = static_cast<std::size_t>(g.nz);
  // Each direction has one connection fewer than cells along its axis. A grid of 3 x 2 x 1 has
  // 2*2*1 = 4 in x, 3*1*1 = 3 in y and none in z, so 7 in all.
  return (nx - 1) * ny * nz + nx * (ny - 1) * nz + nx * ny * (nz - 1);
}

void Keywords::requireCartesianList_(std::string_view keyword) {
  const std::vector<InputConnection>& conns = m_current->grid.conns;
  if (conns.empty()) return;
  // A list of another length is refused without looking at its records. The loop is still needed,
  // because an explicit list can happen to have the Cartesian length.
  bool cartesian = conns.size() == cartesianConnectionCount_();
  for (std::size_t r = 0; cartesian && r < conns.size(); ++r) {
    const InputConnection& c = conns[r];
    // A record is either laid out by TRANX/TRANY/TRANZ or still unfilled.
    cartesian = (c.direction >= 0 && c.direction <= 2) || c.ncells == 0;
  }
  if (!cartesian)
    fatal(std::string(keyword) +
              " keyword: the connection list was not laid out by TRANX, TRANY and TRANZ; per-cell "
              "transmissibilities and multipliers apply only to the Cartesian connections. Exit...\n",
          1);
}

std::vector<tanglo::ADScalar>& Keywords::multiplierArray_(int direction) {
  GridGeometryInput& geo = m_current->gridGeometry;
  // Returns a reference into the current region, so an assignment by the caller changes the stored
  // multipliers. Any direction other than 0 and 1 selects MULTZ.
  return direction == 0 ? geo.MULTX : direction == 1 ? geo.MULTY : geo.MULTZ;
}

void Keywords::CONNSBASEKeyword() {
  std::istream& in = stream().stream();
  std::int32_t base = 0;
  if (!(in >> base)) fatal("CONNSBASE keyword: the numbering base must be an integer. Exit...\n", 1);
  // The list readers subtract this base while they read, so it has to be given before the lists it
  // applies to. Lists already stored are not renumbered.
  m_current->grid.connsBase = base;
}

void Keywords::TRANKeyword(int direction) {
  static constexpr const char* kNames[] = {"TRANX", "TRANY", "TRANZ"};
  GridData& grid = m_current->grid;
  // The layout is checked before anything is written, so an explicit list is never partly
  // overwritten by Cartesian records.
  requireCartesianList_(kNames[direction]);
  const std::size_t total = cartesianConnectionCount_();
  // The count covers all three directions even when only one of them has been given; the blocks of
  // the others wait as unfilled records.
  grid.nconns = static_cast<std::int32_t>(total);
  const std::int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
  requireCellCount();
  // The record holds one value per cell, not per connection. The values of the last cells along
  // the direction are read but go unused, since those cells have no neighbour on that side.
  const std::vector<double> t = readCellValues(static_cast<std::size_t>(nx) * ny * nz);
  // Only an empty list is sized. A TRANY after TRANX finds the list in place and must leave the x
  // block as it is.
  if (grid.conns.empty()) grid.conns.resize(total);
  // Multipliers given before this keyword (MULTX/MULTY/MULTZ) apply to its records.
  const std::vector<tanglo::ADScalar>& mult = multiplierArray_(direction);

  const std::size_t nxBlock = static_cast<std::size_t>(nx - 1) * ny * nz;
  const std::size_t nyBlock = static_cast<std::size_t>(nx) * (ny - 1) * nz;
  // The list holds the x block, then y, then z. On a 3 x 2 x 1 grid the x records take positions 0
  // to 3, the y records 4 to 6, and the empty z block would start at 7. MULTKeyword computes the
  // same offsets, so the two must change together.
  std::size_t r = direction == 0 ? 0 : direction == 1 ? nxBlock : nxBlock + nyBlock;
  // Distance in cell numbers to the neighbour along the direction: with nx = 3, cell 1 is joined
  // to cell 2 in x and to cell 4 in y.
  const std::int32_t step = direction == 0 ? 1 : direction == 1 ? nx : nx * ny;
  // The loop along the keyword's own direction stops one cell short, which makes the number of
  // passes equal to the block length used for r.
  for (std::int32_t k = 0; k < nz - (direction == 2 ? 1 : 0); ++k)
    for (std::int32_t j = 0; j < ny - (direction == 1 ? 1 : 0); ++j)
      for (std::int32_t i = 0; i < nx - (direction == 0 ? 1 : 0); ++i) {
        const std::int32_t c = i + nx * (j + ny * k);
        InputConnection& rec = grid.conns[r++];
        // The record is built anew, which discards any multiplier it carried; that is why the
        // stored per-cell multipliers are applied again below. The value of the lower-numbered
        // cell c is used, negative for c and positive for its neighbour.
        rec = InputConnection::twoPoint(c, c + step, -t[c], t[c]);
        rec.direction = direction;
        if (!mult.empty()) rec.multiplier = mult[static_cast<std::size_t>(c)];
      }
}

void Keywords::MULTKeyword(int direction) {
  static constexpr const char* kNames[] = {"MULTX", "MULTY", "MULTZ"};
  GridData& grid = m_current->grid;
  const std::int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
  requireCellCount();
  const std::vector<double> m = readCellValues(static_cast<std::size_t>(nx) * ny * nz);
  // Kept per cell whatever the order: the cell sizes use them, and so does a
  // TRANX/TRANY/TRANZ given later, which lays out its records anew.
  multiplierArray_(direction).assign(m.begin(), m.end());
  // Without a list there are no records to change; the stored values are picked up by a later
  // TRANX, TRANY or TRANZ. The layout check below therefore matters only once a list exists.
  if (grid.conns.empty()) return;
  requireCartesianList_(kNames[direction]);
  const std::size_t nxBlock = static_cast<std::size_t>(nx - 1) * ny * nz;
  const std::size_t nyBlock = static_cast<std::size_t>(nx) * (ny - 1) * nz;
  std::size_t r = direction == 0 ? 0 : direction == 1 ? nxBlock : nxBlock + nyBlock;
  // Visits the connections in the same order as TRANKeyword, so r meets the record whose
  // lower-numbered cell supplies the multiplier. Only the multiplier is replaced; cells and
  // coefficients stay.
  for (std::int32_t k = 0; k < nz - (direction == 2 ? 1 : 0); ++k)
    for (std::int32_t j = 0; j < ny - (direction == 1 ? 1 : 0); ++j)
      for (std::int32_t i = 0; i < nx - (direction == 0 ? 1 : 0); ++i)
        grid.conns[r++].multiplier = m[static_cast<std::size_t>(i) + nx * (static_cast<std::size_t>(j) + ny * k)];
  Logger::instance().channel(3) << kNames[direction] << " modified connection up to " << std::to_string(r)
                                << " index\n";
}

void Keywords::MULTXYZKeyword() {
  GridData& grid = m_current->grid;
  std::vector<double> m;
  // One value per connection at most.
  stream().setMaxItems(std::max<std::size_t>(countOf(grid.nconns), 1));
  stream().readDoubles(m);
  if (grid.conns.empty())
    fatal(
        "MULTXYZ keyword: no connection list has been given yet; use MULTX, MULTY and MULTZ for the "
        "connections computed from the cell sizes. Exit...\n",
        1);
  // A single value applies to every connection; otherwise one value per connection is needed, in
  // list order.
  expandValues(m, static_cast<std::size_t>(grid.nconns));
  checkNonNegative(m);
  for (std::size_t r = 0; r < static_cast<std::size_t>(grid.nconns) && r < grid.conns.size(); ++r) {
    InputConnection& rec = grid.conns[r];
    // A direction of 0 to 2 marks a record laid out by TRANX, TRANY or TRANZ. Such a record ends
    // the process with status -1, so multipliers already set in this loop are never used.
    if (rec.direction >= 0 && rec.direction <= 2) {
      Logger::instance().channel(1) << "Error: MULTXYZ keyword cannot be used with TRANX, TRANY or TRANZ, "
                                    << "use MULTX, MULTY and MULTZ instead." << std::endl;
      fatalExit(-1);
    }
    rec.multiplier = m[r];
  }
  Logger::instance().channel(3) << "MULTXYZ modified connection up to " << std::to_string(grid.nconns - 1)
                                << " index\n";
}

// ---- two-point and multipoint lists -------------------------------------------

void Keywords::TPFACONNSKeyword() { readTwoPointList_(false); }
void Keywords::TPFACONNSNKeyword() { readTwoPointList_(true); }

// The record is the count, then for each connection c1 c2 t, followed by g for TPFACONNSN, then
// any number of extra triples. For example "1 0 1 2.5" with base 0 gives cells {0, 1} and
// coefficients {-2.5, 2.5}.
void Keywords::readTwoPointList_(bool withGeometric) {
  const std::string_view keyword = withGeometric ? "TPFACONNSN" : "TPFACONNS";
  GridData& grid = m_current->grid;
  ListCursor in(stream(), keyword);
  const std::int32_t count = in.count(0, "the connection count");
  // Records are added as they are read: the count alone sizes nothing.
  std::vector<InputConnection> conns;
  // A connection takes at least three numbers, so the numbers present bound the reservation: a
  // count of 1000000 with 30 numbers left reserves 10 records.
  conns.reserve(std::min(static_cast<std::size_t>(count), in.remaining() / 3));
  for (std::int32_t n = 0; n < count; ++n) {
    const std::size_t idx = static_cast<std::size_t>(n);
    // Each number is taken in a statement of its own because next() moves the cursor; the order of
    // these lines is the order of the input.
    const std::int32_t c1 = cellNumber(in.next(idx), grid.connsBase, grid.nb);
    const std::int32_t c2 = cellNumber(in.next(idx), grid.connsBase, grid.nb);
    const double t = in.next(idx);
    const double g = withGeometric ? in.next(idx) : 0.0;
    if (c1 < 0 || c2 < 0)
      fatal(
          "Connection list is specified incorrectly: connection block number is either negative or greater than "
          "NB - 1\n",
          1);
    InputConnection& rec = conns.emplace_back();
    rec.kind = TwoPointConnection;
    rec.cells = {c1, c2};
    rec.coefficients = {tanglo::ADScalar(-t), tanglo::ADScalar(t)};
    rec.geomCoefficients = {tanglo::ADScalar(-g), tanglo::ADScalar(g)};
    // Extra stencil cells: triples (negative marker, cell, weight).
    while (!in.atEnd() && std::trunc(in.peek()) < 0.0) {
      // Steps over the marker; only its sign matters.
      in.next(idx);
      const std::int32_t c = cellNumber(in.next(idx), grid.connsBase, grid.nb);
      const double w = in.next(idx);
      if (c < 0)
        fatal(
            "Connection list (TPFA) is specified incorrectly: connection block number is either negative or "
            "greater than NB - 1\n",
            1);
      rec.cells.push_back(c);
      rec.coefficients.emplace_back(w);
      // Subtracting the weight from the first cell keeps the sum of the coefficients at zero. With
      // t = 2 and one extra weight 0.5, {-2, 2} becomes {-2.5, 2, 0.5}.
      rec.coefficients[0] -= w;
      // The zero keeps this list as long as cells, entry for entry.
      rec.geomCoefficients.emplace_back(0.0);
    }
    rec.ncells = static_cast<std::int32_t>(rec.cells.size());
  }
  in.requireEnd(static_cast<std::size_t>(count));
  // The new list replaces the earlier one as a whole, and only after the complete record has
  // passed its checks. List and count are set together; a count of 0 leaves an empty list.
  grid.conns = std::move(conns);
  grid.nconns = count;
}

void Keywords::MPFACONNSKeyword() {
  GridData& grid = m_current->grid;
  ListCursor in(stream(), "MPFACONNS");
  const std::int32_t count = in.count(0, "the connection count");
  std::vector<InputConnection> conns;
  // The shortest connection takes five numbers: the stencil size and two pairs of cell and weight.
  conns.reserve(std::min(static_cast<std::size_t>(count), in.remaining() / 5));
  for (std::int32_t n = 0; n < count; ++n) {
    const std::size_t idx = static_cast<std::size_t>(n);
    const std::int32_t m = in.count(idx, "the stencil size");
    if (m < 2)
      fatal("MPFACONNS keyword: connection " + std::to_string(n) + " has " + std::to_string(m) +
                " stencil cells; at least 2 are needed. Exit...\n",
            1);
    // Checked before the lists are sized, so a large stencil size without its numbers ends with a
    // message instead of a large allocation.
    in.need(2 * static_cast<std::size_t>(m), idx);
    InputConnection& rec = conns.emplace_back();
    rec.resizeLists(TwoPointConnection, m, m, m);
    for (std::int32_t s = 0; s < m; ++s) {
      const std::int32_t c = cellNumber(in.next(idx), grid.connsBase, grid.nb);
      const double w = in.next(idx);
      if (c < 0)
        fatal(
            "Connection list (MPFA) is specified incorrectly: connection block number is either negative or "
            "greater than NB - 1\n",
            1);
      rec.cells[static_cast<std::size_t>(s)] = c;
      // Weights are stored as given: unlike in readTwoPointList_, no sign is added and nothing is
      // balanced against the first cell.
      rec.coefficients[static_cast<std::size_t>(s)] = w;
    }
  }
  in.requireEnd(static_cast<std::size_t>(count));
  grid.conns = std::move(conns);
  grid.nconns = count;
}

// ---- nonlinear lists ---------------------------------------------------------------

void Keywords::NTPFACCONNSKeyword() { readNonlinearList_(NTPFA_C, "Keywords::NTPFACCONNSKeyword", "NTPFA-C", 1); }
void Keywords::NTPFABCONNSKeyword() { readNonlinearList_(NTPFA_B, "Keywords::NTPFABCONNSKeyword", "NTPFA-B", 2); }
void Keywords::NTPFAACONNSKeyword() { readNonlinearList_(NTPFA_A, "Keywords::NTPFAACONNSKeyword", "NTPFA-A", 3); }
void Keywords::NMPFABCONNSKeyword() { readNonlinearList_(NMPFA_B, "Keywords::NMPFABCONNSKeyword", "NMPFA-B", 2); }
void Keywords::NMPFAACONNSKeyword() { readNonlinearList_(NMPFA_A, "Keywords::NMPFAACONNSKeyword", "NMPFA-A", 3); }

// Shared reader of the five nonlinear lists. After the count, each connection gives its stencil
// size m, m cells, the flux type, nCounts support counts, nHeader fixed values, and then one pair
// of stencil position and weight per supported entry. When all support counts are zero, the
// connection is reduced to two coefficients and stored as a two-point record.
void Keywords::readNonlinearList_(int kind, std::string_view handler, std::string_view tag, int fluxType) {
  // Keyword name from the handler name ("Keywords::NTPFACCONNSKeyword" -> "NTPFACCONNS").
  std::string_view keyword = handler.substr(10, handler.size() - 10 - 7);
  GridData& grid = m_current->grid;
  const int nCounts = InputConnection::groupCountNumber(kind);
  const int nHeader = InputConnection::headerCount(kind);
  ListCursor in(stream(), keyword);
  const std::int32_t count = in.count(0, "the connection count");
  std::vector<InputConnection> conns;
  // Every connection takes at least four numbers: the stencil size, two cells and the flux type.
  conns.reserve(std::min(static_cast<std::size_t>(count), in.remaining() / 4));
  // These buffers are reused for each connection. The stencil is sized again every time, while
  // counts and header keep their length and are overwritten in full.
  std::vector<std::int32_t> stencil, counts(static_cast<std::size_t>(nCounts));
  std::vector<double> header(static_cast<std::size_t>(nHeader));
  for (std::int32_t n = 0; n < count; ++n) {
    const std::size_t idx = static_cast<std::size_t>(n);
    const std::int32_t m = in.count(idx, "the stencil size");
    if (m < 2)
      fatal(std::string(keyword) + " keyword: connection " + std::to_string(n) + " has " + std::to_string(m) +
                " stencil cells; at least 2 are needed. Exit...\n",
            1);
    in.need(static_cast<std::size_t>(m), idx);
    stencil.assign(static_cast<std::size_t>(m), 0);
    for (std::int32_t s = 0; s < m; ++s) {
      const double raw = std::trunc(in.next(idx));
      const std::int32_t c = cellNumber(raw, grid.connsBase, grid.nb);
      if (c < 0)
        fatal("Connection list (" + std::string(tag) +
                  ") is specified incorrectly: connection block number is either negative or greater than "
                  "NB+NSUPP - 1: " +
                  numberText(raw - grid.connsBase) + " out of " + std::to_string(grid.nb) + " base " +
                  std::to_string(grid.connsBase) + " line " + std::to_string(n) + "\n",
              1);
      stencil[static_cast<std::size_t>(s)] = c;
    }
    const double type = in.next(idx);
    // Range first: a huge or non-finite number is no flux type and must not be cast.
    if (!(std::fabs(type) <= 1e9) || static_cast<long long>(std::trunc(type)) != fluxType) {
      Logger::instance().channel(0) << std::flush;
      std::cout << handler << " Incorrect flux type on input! entry = " << n << " type = " << numberText(type)
                << std::endl;
      fatalExit(-1);
    }
    int total = 0;
    for (int g = 0; g < nCounts; ++g) {
      counts[static_cast<std::size_t>(g)] = in.count(idx, "a support count");
      total += counts[static_cast<std::size_t>(g)];
    }
    // The fixed values are read even when total is 0, because the linear record below takes its
    // coefficients from them.
    for (int h = 0; h < nHeader; ++h) header[static_cast<std::size_t>(h)] = in.next(idx);

    InputConnection& rec = conns.emplace_back();
    if (total == 0) {
      // Linear record: the fixed values give the two coefficients of the joined cells.
      const auto w = [&](int i) { return header[static_cast<std::size_t>(i - 1)]; };
      double first = 0.0, second = 0.0;
      switch (kind) {
        case NTPFA_C: {
          // The eight values are averaged in pairs. With a = 2, b = 1, c = 3 and d = 3 the
          // coefficients are -2*3/4 = -1.5 and 3*1/4 = 0.75.
          const double a = (w(1) + w(2)) / 2, b = (w(3) + w(4)) / 2, c = (w(5) + w(6)) / 2, d = (w(7) + w(8)) / 2;
          if (b + d == 0.0)
            fatal(std::string(keyword) + " keyword: connection " + std::to_string(n) +
                      " has (w3 + w4) / 2 + (w7 + w8) / 2 = 0; its coefficients are undefined. Exit...\n",
                  1);
          first = -a * d / (b + d);
          second = c * b / (b + d);
          break;
        }
        case NTPFA_B:
          first = -(w(1) + w(2)) / 2;
          second = (w(3) + w(4)) / 2;
          break;
        case NTPFA_A:
          // w(1) enters both coefficients with opposite signs, on top of one averaged pair each.
          // The values 1, 2, 4, 3, 5 give -(3 + 1) = -4 and 4 + 1 = 5.
          first = -((w(2) + w(3)) / 2 + w(1));
          second = (w(4) + w(5)) / 2 + w(1);
          break;
        case NMPFA_B:
          // Both coefficients come from the same pair, so they are always equal in size and
          // opposite in sign.
          first = -(w(1) + w(2)) / 2;
          second = (w(1) + w(2)) / 2;
          break;
        default:  // NMPFA_A
          first = -w(1);
          second = w(1);
          break;
      }
      // All m stencil cells are kept, but only the first two coefficients are set, so the two
      // joined cells must lead the stencil.
      rec.resizeLists(TwoPointConnection, m, m, m);
      std::copy(stencil.begin(), stencil.end(), rec.cells.begin());
      rec.coefficients[0] = first;
      rec.coefficients[1] = second;
      continue;
    }
    // Each support entry is a pair, so twice the total must still be present before the lists are
    // sized from it.
    in.need(2 * static_cast<std::size_t>(total), idx);
    // The cell list holds three parts in a row: the stencil cells, the support counts, and the
    // support positions. With m = 4, two counts and a total of 3 it has 9 entries, and the
    // positions start at index 6.
    const int cellListSize = m + nCounts + total;
    rec.resizeLists(kind, m, cellListSize, nHeader + total);
    std::copy(stencil.begin(), stencil.end(), rec.cells.begin());
    std::copy(counts.begin(), counts.end(), rec.cells.begin() + m);
    for (int h = 0; h < nHeader; ++h) rec.coefficients[static_cast<std::size_t>(h)] = header[static_cast<std::size_t>(h)];
    for (int e = 0; e < total; ++e) {
      const double pos = std::trunc(in.next(idx));
      const double weight = in.next(idx);
      // A position is an index into this connection's stencil, not a cell number: it starts at 0
      // whatever connsBase is, and for m = 4 it runs from 0 to 3.
      if (!(pos >= 0.0) || pos > m - 1)
        fatal(std::string(keyword) + " keyword: support position " + numberText(pos) + " of connection " +
                  std::to_string(n) + " lies outside its stencil of " + std::to_string(m) + " cells. Exit...\n",
              1);
      // Position and weight of entry e are split over the two lists, behind the counts and behind
      // the fixed values; e is the link between them.
      rec.cells[static_cast<std::size_t>(m + nCounts + e)] = static_cast<std::int32_t>(pos);
      rec.coefficients[static_cast<std::size_t>(nHeader + e)] = weight;
    }
  }
  // The count is checked against the record before the region is touched, so the earlier list is
  // replaced only by a complete one.
  in.requireEnd(static_cast<std::size_t>(count));
  grid.conns = std::move(conns);
  grid.nconns = count;
}

}  // namespace kova
