/*
 * Turns raw fracture property lists into checked columns and answers piecewise-linear lookups on
 * them. The constructor does all the parsing and refuses unusable tables, so the lookups only test
 * for empty or short columns. Both lookups share one interval search, and the slot array is their
 * common view of the normal and shear columns. The version with derivatives computes its value by
 * the same formula as the plain one, so the two agree.
 */
#include "geomechanics/FractureTables.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/Fatal.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

namespace {

[[noreturn]] void refuseTable(const char* keyword, std::size_t set, const std::string& what) {
  std::ostringstream msg;
  msg << keyword << ": fracture table set " << set + 1 << ": " << what;
  fatal(msg.str(), 1);
}

// Ascending (equal neighbours allowed) and free of NaN.
void checkAscending(const char* keyword, std::size_t set, const char* column, const std::vector<double>& xs) {
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // NaN needs its own test, since every ordered comparison with it is false and it would
    // otherwise pass as ascending.
    if (std::isnan(xs[i]) || (i > 0 && xs[i] < xs[i - 1])) {
      std::ostringstream what;
      what << column << " entry " << i + 1 << " (" << xs[i] << ") is not in ascending order";
      refuseTable(keyword, set, what.str());
    }
  }
}

}  // namespace

FractureTables::FractureTables(const std::vector<FractureNormalTable>& normalTables,
                               const std::vector<std::vector<double>>& shearData) {
  build_(normalTables, shearData);
}

void FractureTables::build_(const std::vector<FractureNormalTable>& normalTables,
                            const std::vector<std::vector<double>>& shearData) {
  static constexpr const char* kNormalKeyword = "GMBCFRACTURETABLE";
  static constexpr const char* kShearKeyword = "GMFRACTURESHEARPROPS";
  m_setCount = static_cast<int>(normalTables.size());
  const std::size_t sets = normalTables.size();
  // Slots that are not filled below stay empty, which makes a lookup on them leave its output
  // unchanged.
  m_slots.assign(sets * kSlotsPerSet, {});
  for (auto* column : {&m_normalJump, &m_normalTraction, &m_slipLimit, &m_aperture, &m_apertureAfterSlip})
    column->assign(sets, {});
  m_rowCount.assign(sets, 0);
  m_shearColumns.assign(sets, {});
  m_shearLevels.assign(sets, {});

  for (std::size_t s = 0; s < sets; ++s) {
    const FractureNormalTable& table = normalTables[s];
    // Any row width other than 4 is read as 5.
    const std::size_t width = table.rowWidth == 4 ? 4 : 5;
    const std::size_t rows = table.values.size() / width;  // a partial last row is ignored
    if (rows == 0) refuseTable(kNormalKeyword, s, "no complete row");
    m_rowCount[s] = static_cast<int>(rows);
    std::vector<double>* columns[5] = {&m_normalJump[s], &m_normalTraction[s], &m_slipLimit[s], &m_aperture[s],
                                       &m_apertureAfterSlip[s]};
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t q = 0; q < 5; ++q) {
        // A four-value row keeps its aperture after opening or slip.
        const std::size_t source = std::min(q, width - 1);
        columns[q]->push_back(table.values[r * width + source]);
      }
    }
    checkAscending(kNormalKeyword, s, "normal jump", m_normalJump[s]);
    checkAscending(kNormalKeyword, s, "normal traction", m_normalTraction[s]);
    for (std::size_t q = 0; q < 5; ++q) m_slots[s * kSlotsPerSet + q] = *columns[q];

    if (s >= shearData.size() || shearData[s].empty()) continue;
    const std::vector<double>& w = shearData[s];
    // Written as a negated range so that NaN is refused as well. A fractional count is truncated
    // afterwards: 6.5 passes and becomes 6.
    if (!(w[0] >= 0.0 && w[0] < kMaxShearLevels + 1.0)) {
      std::ostringstream what;
      what << "level count " << w[0] << " outside 0.." << kMaxShearLevels;
      refuseTable(kShearKeyword, s, what.str());
    }
    const std::size_t levels = static_cast<std::size_t>(w[0]);
    // One tangential jump column plus two columns per level. The list 1, 100, 0, 0, 100, 0.005,
    // 100, 1000 has one level at 100, hence 3 columns and (8 - 1 - 1) / 3 = 2 rows. Six levels
    // give 13 columns, slots 10 to 22, which still fit the set.
    const std::size_t columnCount = 2 * levels + 1;
    // Must come before the row count below, whose unsigned subtraction would wrap for a list this
    // short.
    if (w.size() < levels + 1) refuseTable(kShearKeyword, s, "fewer levels than its header gives");
    m_shearLevels[s].assign(w.begin() + 1, w.begin() + static_cast<std::ptrdiff_t>(levels + 1));
    checkAscending(kShearKeyword, s, "normal-traction level", m_shearLevels[s]);
    const std::size_t shearRows = (w.size() - levels - 1) / columnCount;
    m_shearColumns[s].assign(columnCount, {});
    for (std::size_t u = 0; u < columnCount; ++u) {
      for (std::size_t r = 0; r < shearRows; ++r) m_shearColumns[s][u].push_back(w[levels + 1 + r * columnCount + u]);
      m_slots[s * kSlotsPerSet + kShearSlot + u] = m_shearColumns[s][u];
    }
    checkAscending(kShearKeyword, s, "tangential jump", m_shearColumns[s][0]);
  }
}

// Needs a non-empty ascending table. With 0, 1, 1, 2 an x of 1 gives k = 1 and an x of 1.5 gives k
// = 3, so an interior interval never has zero width and the callers can divide by it.
std::size_t FractureTables::interval_(const std::vector<double>& xs, double x, bool& inside) {
  const std::size_t n = xs.size();
  inside = false;
  if (x < xs[0]) return 0;
  if (x >= xs[n - 1]) return n - 1;
  const std::size_t k = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
  inside = k > 0;
  return k;
}

void FractureTables::lookup(int set, int a, int b, double x, double& output) const {
  const std::vector<double>& xs = slot(set, a);
  const std::vector<double>& ys = slot(set, b);
  if (xs.empty() || ys.size() < xs.size()) return;
  bool inside = false;
  const std::size_t k = interval_(xs, x, inside);
  if (!inside) {
    output = ys[k];
    return;
  }
  // With abscissas 0, 2 and ordinates 10, 20, an x of 0.5 gives 10 + 10 * 0.5 / 2 = 12.5.
  output = ys[k - 1] + (ys[k] - ys[k - 1]) * (x - xs[k - 1]) / (xs[k] - xs[k - 1]);
}

void FractureTables::interpolate(int set, int a, int b, const tanglo::ADScalar& x, tanglo::ADScalar& output) const {
  const std::vector<double>& xs = slot(set, a);
  const std::vector<double>& ys = slot(set, b);
  if (xs.empty() || ys.size() < xs.size()) return;
  bool inside = false;
  const std::size_t k = interval_(xs, x.value(), inside);
  if (!inside) {
    output = ys[k];
    return;
  }
  const double slope = (ys[k] - ys[k - 1]) * (1.0 / (xs[k] - xs[k - 1]));
  const double v = ys[k - 1] + (ys[k] - ys[k - 1]) * (x.value() - xs[k - 1]) / (xs[k] - xs[k - 1]);
  // Copying x and scaling it gives the derivatives by the chain rule, but scales the value too, so
  // setValue has to come last. Slope and value are computed before output is written, so x and
  // output may be the same object.
  output = x;
  output *= slope;
  output.setValue(v);
}

}  // namespace kova
