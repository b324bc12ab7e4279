/*
 * Turns a deck table or a constant set for one phase into columns over a common pressure grid,
 * then evaluates cell properties from those columns. Data goes in through setTable and setProperty
 * into columns 0-3 and the constants; resampleTable derives columns 4-7 from them, and the
 * viscosity and density methods read only those derived columns. A later change of the table or of
 * a pressure-law constant therefore has no effect until resampleTable runs again. Evaluations
 * share a search hint and a scratch value held in the object, so two threads must not evaluate
 * through one object at the same time.
 */
#include "tables/PVTPhase.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "common/Fatal.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {

// A negative int would wrap to a huge index, so the -1 that marks a constant end has to be handled
// before it gets here.
std::size_t at(int i) { return static_cast<std::size_t>(i); }

[[noreturn]] void interpolationFailed(const char* why) {
  fatal(std::string("\nInterpolation is failed\n") + why + "For programmers - see PVTPhase\n", -1);
}

}  // namespace

PVTPhase::PVTPhase(int rows) {
  if (rows > 0) resizeRows(rows);
}

// The columns are vectors held by value, so a copy can be resampled onto another grid without
// touching the object it came from.
PVTPhase::PVTPhase(const PVTPhase&) = default;
PVTPhase& PVTPhase::operator=(const PVTPhase&) = default;
PVTPhase::~PVTPhase() = default;

// Existing rows keep their values when the table grows, and a negative count is taken as 0. Only
// columns 0-3 change; the resampled columns keep their own length.
void PVTPhase::resizeRows(int rows) {
  m_rows = rows > 0 ? rows : 0;
  for (int c = 0; c < 4; ++c) m_columns[c].resize(static_cast<std::size_t>(m_rows), 0.0);
}

void PVTPhase::setTable(const std::vector<double>& v, const std::string& keyword) {
  const std::size_t n = v.size();
  // Clears all four keyword columns, so nothing of an earlier table survives. A column the keyword
  // does not supply, such as the ratio of PVDO, stays at 0.
  auto fill = [this](std::size_t rows) {
    for (int c = 0; c < 4; ++c) m_columns[c].assign(rows, 0.0);
    m_rows = static_cast<int>(rows);
  };
  if (keyword == "PVTW" || keyword == "PVDO" || keyword == "PVDG" || keyword == "PVTO" || keyword == "PVTG")
    m_keyword = keyword;
  if (keyword == "PVTW") {
    // One row from the first five values; a shorter record leaves the missing
    // values at 0.
    auto at = [&v](std::size_t k) { return k < v.size() ? v[k] : 0.0; };
    m_tableKind = kWaterTable;
    fill(1);
    m_pressureReference = at(0);
    m_referenceVolumeFactor = at(1);
    m_compressibility = at(2);
    m_viscosityReference = at(3);
    m_viscosibility = at(4);
    // The row holds what the columns mean: pressure, ratio 0, viscosity and
    // volume factor at the reference pressure. The compressibility and the
    // viscosibility are constants of the phase, not column values.
    m_columns[kPressure][0] = m_pressureReference;
    m_columns[kVolumeFactor][0] = m_referenceVolumeFactor;
    m_columns[kViscosity][0] = m_viscosityReference;
  } else if (keyword == "PVDO" || keyword == "PVDG") {
    m_tableKind = kDeadTable;
    // Integer division drops an incomplete last row: 7 values give 2 rows and the seventh is
    // ignored.
    const std::size_t rows = n / 3;
    fill(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      m_columns[kPressure][i] = v[3 * i];
      m_columns[kVolumeFactor][i] = v[3 * i + 1];
      m_columns[kViscosity][i] = v[3 * i + 2];
    }
  } else if (keyword == "PVTO" || keyword == "PVTG") {
    m_tableKind = kLiveTable;
    const std::size_t rows = n / 4;
    fill(rows);
    // The two live keywords list their first two items in opposite order, PVTO the ratio first and
    // PVTG the pressure first. Swapping them here lets the later code treat both alike.
    const bool oil = keyword == "PVTO";
    for (std::size_t i = 0; i < rows; ++i) {
      m_columns[kRatio][i] = oil ? v[4 * i] : v[4 * i + 1];
      m_columns[kPressure][i] = oil ? v[4 * i + 1] : v[4 * i];
      m_columns[kVolumeFactor][i] = v[4 * i + 2];
      m_columns[kViscosity][i] = v[4 * i + 3];
    }
  }
}

std::optional<PVTPhase::TableFault> PVTPhase::findFault() const {
  std::ostringstream text;
  // The message is read from the stream at the call, so the text has to be written before fault is
  // called.
  const auto fault = [&text](std::size_t item) { return std::optional<TableFault>(TableFault{item, text.str()}); };
  if (m_tableKind == kWaterTable) {
    // Items 2 (Bw), 3 (cw) and 4 (viscosity) of the record, 1-based.
    if (!(m_referenceVolumeFactor > 0.0)) {
      text << "the formation volume factor (item 2) is " << m_referenceVolumeFactor << ", not positive";
      return fault(1);
    }
    if (!(m_compressibility >= 0.0)) {
      text << "the compressibility (item 3) is " << m_compressibility
           << ": a negative compressibility makes the water volume factor rise with pressure";
      return fault(2);
    }
    if (!(m_viscosityReference > 0.0)) {
      text << "the viscosity (item 4) is " << m_viscosityReference << ", not positive";
      return fault(3);
    }
    return std::nullopt;
  }
  if (m_tableKind != kDeadTable && m_tableKind != kLiveTable) return std::nullopt;
  // Record items of row r: PVDO and PVDG (p, B, mu), PVTO (Rs, p, B, mu),
  // PVTG (p, Rv, B, mu).
  const bool live = m_tableKind == kLiveTable;
  // Width and item numbers turn a row and a column back into a position in the keyword record. For
  // the third row of PVTO (r = 2), first is 8, so its pressure is item 9, its volume factor item
  // 10 and its viscosity item 11.
  const std::size_t width = live ? 4 : 3;
  const std::size_t pressureItem = m_keyword == "PVTO" ? 1 : 0;
  const std::size_t volumeItem = live ? 2 : 1;
  const std::vector<double>& p = m_columns[kPressure];
  const std::vector<double>& b = m_columns[kVolumeFactor];
  const std::vector<double>& mu = m_columns[kViscosity];
  const std::vector<double>& ratio = m_columns[kRatio];
  const bool liveOil = m_keyword == "PVTO";
  for (std::size_t r = 0; r < at(m_rows); ++r) {
    const std::size_t first = r * width;
    if (!(b[r] > 0.0)) {
      text << "row " << r + 1 << ": the formation volume factor is " << b[r] << ", not positive";
      return fault(first + volumeItem);
    }
    if (!(mu[r] > 0.0)) {
      text << "row " << r + 1 << ": the viscosity is " << mu[r] << ", not positive";
      return fault(first + volumeItem + 1);
    }
    if (r == 0) continue;
    // This also holds between PVTO rows of different ratios, because all rows form one curve that
    // is searched by pressure.
    if (!(p[r] > p[r - 1])) {
      text << "row " << r + 1 << ": the pressure " << p[r] << " bar does not exceed the " << p[r - 1]
           << " bar of row " << r << " (table pressures must increase from row to row)";
      return fault(first + pressureItem);
    }
    // Live oil: only rows of one dissolved ratio describe one oil.
    if (b[r] > b[r - 1] && (!liveOil || ratio[r] == ratio[r - 1])) {
      text << "row " << r + 1 << ": ";
      if (liveOil) text << "at the dissolved gas-oil ratio " << ratio[r] << " (undersaturated oil) ";
      text << "the formation volume factor rises with pressure, from " << b[r - 1] << " at " << p[r - 1]
           << " bar (row " << r << ") to " << b[r] << " at " << p[r]
           << " bar: a negative compressibility, which no fluid has";
      return fault(first + volumeItem);
    }
  }
  return std::nullopt;
}

// Constants shared with PVTW, such as Compressibility, take whichever value was set last, by this
// method or by setTable. The density and heat constants enter at evaluation and act at once; the
// reference pressure, compressibility and reference viscosity enter only in resample.
void PVTPhase::setProperty(const std::string& name, double value) {
  if (name == "PressureReference") {
    m_pressureReference = value;
  } else if (name == "Compressibility") {
    m_compressibility = value;
  } else if (name == "SurfaceDensity") {
    m_surfaceDensity = value;
  } else if (name == "MolarWeight") {
    m_molarWeight = value;
  } else if (name == "TemperatureReference") {
    m_temperatureReference = value;
  } else if (name == "ViscosityReference") {
    m_viscosityReference = value;
  } else if (name == "LinearDensity") {
    m_linearDensity = value;
  } else if (name == "HeatConstant") {
    m_heatConstant = value;
  }
}

namespace {

// Interval of x in the ascending column X (see interpolateAt): -1 below X[0]
// (and at X[0]), n - 1 at or above the last node, else the last node strictly
// below x. A hint is taken when x lies in its interval.
int locate(const std::vector<double>& X, double v, int hint) {
  const int n = static_cast<int>(X.size());
  const double* x = X.data();
  // The last test keeps the hint from changing the answer at the top node. With nodes 100, 200,
  // 300 and hint 1, the value 300 lies in the hinted interval, but the search gives 2, the
  // constant end.
  if (hint >= 0 && hint + 1 < n && x[hint] < v && v <= x[hint + 1] && v < x[n - 1]) return hint;
  if (v < x[0]) return -1;
  if (v >= x[n - 1]) return n - 1;
  // lower_bound finds the first node not below v, so the node before it is strictly below. For
  // nodes 100, 200, 300, the value 200 gives 0 and 250 gives 1; the value 100 gives -1.
  return static_cast<int>(std::lower_bound(X.begin(), X.end(), v) - X.begin()) - 1;
}

}  // namespace

template <Scalar T>
void PVTPhase::interpolateAt(const std::vector<double>& X, const std::vector<double>& Y, const T& x, T& result,
                             int limit) {
  int hint = -1;
  interpolateAt(X, Y, x, result, limit, hint);
}

namespace {

// The row k of the line through rows k and k + 1 that interpolateAt uses at
// x, or -1 for the constant ends (no limit): end is then the row of Y given.
int lineRow(const std::vector<double>& X, const std::vector<double>& Y, double x, int limit, int& hint, int& end) {
  if (X.size() != Y.size()) interpolationFailed("Arrays has different size\n");
  const int n = static_cast<int>(X.size());
  // Only the first L rows count; a limit beyond the table is the table.
  const int L = limit < 0 ? -1 : std::min(limit, n);
  // A single row is enough without a limit, since both ends are then constant. With a limit a line
  // is needed, and a limit of 5 on a one-row table still fails because it is first cut to the
  // table's length.
  if (n == 0 || (limit >= 0 && L < 2)) interpolationFailed("Table has fewer rows than the interpolation needs\n");
  int k = locate(X, x, hint);
  // The hint keeps the interval as located, before the limit moves it to an end segment. A stored
  // -1 or n - 1 fails the range test in locate, so the next call simply searches again.
  hint = k;
  if (L < 0) {
    if (k == n - 1 || k == -1) {
      end = k == -1 ? 0 : n - 1;
      return -1;
    }
  } else if (k >= L - 1) {
    // Values past the counted rows use the last counted segment: with 3 rows and limit 3, a value
    // above the table moves from k = 2 to k = 1. With limit 2 every value uses rows 0 and 1.
    k = L - 2;
  } else if (k == -1) {
    k = 0;  // the line through rows 0 and 1, evaluated below the table
  }
  return k;
}

}  // namespace

PVTPhase::Line PVTPhase::lineAt(const std::vector<double>& X, const std::vector<double>& Y, double x, int limit,
                                int& hint) {
  int end = 0;
  const int k = lineRow(X, Y, x, limit, hint, end);
  // The slope is 0 at a constant end, and the flag lets the caller drop the gradient altogether.
  if (k < 0) return {Y[at(end)], 0.0, true};
  // The value r (dY (x - X_i)) with r = 1 / dX, the factor dY r: the
  // operations of the AD expression Y_i + dY (x - X_i) / dX.
  const std::size_t i = at(k);
  const double dY = Y[i + 1] - Y[i];
  const double r = 1.0 / (X[i + 1] - X[i]);
  // For X = 100, 200 and Y = 1.2, 1.1, x = 150 gives the value 1.15 and the slope -0.001. The
  // grouping of the products decides the last bits, so rearranging it would break the bitwise
  // agreement with the AD expression.
  return {Y[i] + r * (dY * (x - X[i])), dY * r, false};
}

template <Scalar T>
void PVTPhase::interpolateAt(const std::vector<double>& X, const std::vector<double>& Y, const T& x, T& result,
                             int limit, int& hint) {
  if constexpr (std::is_same_v<T, tanglo::ADScalar>) {
    // The value first, then the gradient as one scaled copy of x's, without
    // building and merging the expression.
    const Line line = lineAt(X, Y, x.value(), limit, hint);
    if (line.constant) {
      result = line.value;
      return;
    }
    const double c = line.slope;
    result.gradient().assignScaled(x.gradient(), c);
    result.setValue(line.value);
  } else {
    int end = 0;
    const int k = lineRow(X, Y, x, limit, hint, end);
    if (k < 0) {
      result = Y[at(end)];
      return;
    }
    const std::size_t i = at(k);
    // Divides by the interval width where lineAt multiplies by its reciprocal, so the plain and
    // the AD result can differ in the last bits.
    result = Y[i] + (Y[i + 1] - Y[i]) * (x - X[i]) / (X[i + 1] - X[i]);
  }
}

// The template bodies are in this source file, so other files can link only to the instantiations
// listed here. Another scalar type needs its own lines, with and without the hint.
template void PVTPhase::interpolateAt<double>(const std::vector<double>&, const std::vector<double>&,
                                              const double&, double&, int);
template void PVTPhase::interpolateAt<double>(const std::vector<double>&, const std::vector<double>&,
                                              const double&, double&, int, int&);
template void PVTPhase::interpolateAt<tanglo::ADScalar>(const std::vector<double>&, const std::vector<double>&,
                                                        const tanglo::ADScalar&, tanglo::ADScalar&, int, int&);
template void PVTPhase::interpolateAt<tanglo::ADScalar>(const std::vector<double>&, const std::vector<double>&,
                                                        const tanglo::ADScalar&, tanglo::ADScalar&, int);

void PVTPhase::resample(int limit, std::span<const double> pressures) {
  const std::size_t m = pressures.size();
  // The grid pressures have to ascend, because column 4 is searched by bisection afterwards and
  // nothing here sorts or checks them.
  m_resampledRows = static_cast<int>(m);
  for (int c = 4; c < 8; ++c) m_columns[at(c)].resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double p = pressures[i];
    double b = 0.0, mu = 0.0, ratio = 0.0;
    if (m_tableKind <= kWaterTable) {
      const double d = p - m_pressureReference;
      const double x = m_compressibility * d;
      const double y = -m_viscosibility * d;
      // The denominator is the exponential series cut after the square. With a reference factor of
      // 1.0 at 200 bar and a compressibility of 5e-5, 300 bar gives x = 0.005 and b of about
      // 0.99501. The polynomial never falls below 0.5, so the division is defined for any finite
      // x.
      b = m_referenceVolumeFactor / (1.0 + x + x * x / 2.0);
      // y has the opposite sign to x, so a positive viscosibility makes the viscosity rise with
      // pressure near the reference, while the volume factor falls.
      mu = m_viscosityReference / (1.0 + y + y * y / 2.0);
    } else {
      const std::vector<double>& P = m_columns[kPressure];
      interpolate(P, m_columns[kVolumeFactor], p, b, limit);
      interpolate(P, m_columns[kViscosity], p, mu, limit);
      interpolate(P, m_columns[kRatio], p, ratio, limit);
      // The interpolation above has already extended the straight line through Bg; for gas above
      // the last counted row that value is replaced. Below the first row gas keeps the straight
      // extension.
      if (isGasTable() && p > P[at(std::min(limit, m_rows) - 1)]) b = gasVolumeFactorBeyondTable(p, limit);
    }
    m_columns[4][i] = p;
    m_columns[5][i] = ratio;
    m_columns[6][i] = mu;
    m_columns[7][i] = b;
  }
}

bool PVTPhase::isGasTable() const { return m_keyword == "PVDG" || m_keyword == "PVTG"; }

double PVTPhase::gasVolumeFactorBeyondTable(double p, int limit) const {
  // Gas density, 1 / Bg, grows about linearly with pressure where a straight
  // line through Bg would reach zero: extend the last segment of 1 / Bg.
  const std::vector<double>& P = m_columns[kPressure];
  const std::vector<double>& B = m_columns[kVolumeFactor];
  const auto last = at(std::min(limit, m_rows) - 1);
  // Rows 200 and 300 bar with Bg 0.006 and 0.004 have reciprocals 166.7 and 250. At 400 bar the
  // line gives 333.3, so Bg is 0.003; a straight line through Bg would give 0.002 there and reach
  // zero at 500 bar. Two rows are needed, or last - 1 would wrap.
  const double b1 = 1.0 / B[last - 1], b2 = 1.0 / B[last];
  return 1.0 / (b2 + (b2 - b1) * (p - P[last]) / (P[last] - P[last - 1]));
}

void PVTPhase::checkResampledTable() const {
  // A volume factor or viscosity that is not positive (a table extrapolated
  // too far) would give negative amounts in place: stop at set-up.
  for (int i = 0; i < m_resampledRows; ++i) {
    const double p = m_columns[4][at(i)];
    for (const auto& [column, what] : {std::pair{7, "formation volume factor"}, std::pair{6, "viscosity"}}) {
      const double v = m_columns[at(column)][at(i)];
      // The negated comparison catches NaN and the second test catches infinity, which is positive
      // and would pass the first.
      if (!(v > 0.0) || !std::isfinite(v)) {
        std::ostringstream message;
        message << m_keyword << " table: the " << what << " at " << p << " bar is " << v
                << ", not positive (the table's rows cover " << m_columns[kPressure].front() << " to "
                << m_columns[kPressure].back()
                << " bar and are extended to the pressure range of all fluid tables); give rows that reach that "
                   "pressure. Exit...\n";
        fatal(message.str(), 1);
      }
    }
  }
}

void PVTPhase::resampleTable(std::span<const double> pressures, std::span<const double> /*surfaceDensities*/) {
  // Checked before resample so that the message names the keyword; otherwise the interpolation
  // would end the run with its general text. PVTW is exempt, since its single row is used through
  // the constants.
  if (m_tableKind > kWaterTable && m_rows < 2)
    fatal(m_keyword + " keyword: a pressure table needs at least 2 rows, " + std::to_string(m_rows) +
              " given. Exit...\n",
          1);
  resample(m_rows, pressures);
  checkResampledTable();
}

void PVTPhase::computeViscosity(double p, double /*T*/, std::span<const double> /*compositions*/,
                                std::span<const double> /*densities*/, int /*phase*/, double& result) {
  // Outside the grid the viscosity stays at the end value, as no limit is given. Every evaluation
  // over column 4 shares this hint, so a density evaluated next at the same pressure finds its
  // interval at once.
  interpolateAt(m_columns[4], m_columns[6], p, result, -1, m_hints[kPressureHint]);
}

void PVTPhase::computeCellViscosity(CellValues cell, const CellPropertyLayout& layout, int /*phase*/,
                                    double& result) {
  interpolateAt(m_columns[4], m_columns[6], cell[at(layout.PRES)].value(), result, -1, m_hints[kPressureHint]);
}

void PVTPhase::computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int /*phase*/, ADScalar& result,
                                  int /*extra*/) {
  // Passing the AD pressure carries its gradient into the result; outside the grid the viscosity
  // is constant and has no derivative.
  interpolateAt(m_columns[4], m_columns[6], cell[at(layout.PRES)], result, -1, m_hints[kPressureHint]);
}

void PVTPhase::computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                  std::span<ADScalar> fugacities, std::span<const int> localIndex) {
  const std::size_t nc = at(layout.numComponents);
  const std::size_t row = at(layout.XCP) + at(phase) * nc;
  // The phase's own component has the same index as the phase. With 3 components, phase 1 has its
  // row at XCP + 3 and its own fraction at XCP + 4.
  const ADScalar& x = cell[row + at(phase)];
  interpolateAt(m_columns[4], m_columns[7], cell[at(layout.PRES)], m_volumeFactor, -1, m_hints[kPressureHint]);
  ADScalar& density = cell[at(layout.DENSITY + phase)];
  // At an own fraction of 1 the linear term vanishes and the density is the surface density over
  // the volume factor and molar weight. The molar weight must be set beforehand, as its default of
  // 0 would be a divisor.
  density = ((1.0 - x) * m_linearDensity + m_surfaceDensity) / m_volumeFactor / m_molarWeight;
  cell[at(layout.MASS_DENSITY + phase)] = density * m_molarWeight;
  // An empty span asks for densities only.
  if (!fugacities.empty())
    computeFugacitiesAD(cell.subspan(row, nc), cell[at(layout.PRES)], cell[at(layout.TEMP)], phase, fugacities,
                        localIndex);
}

void PVTPhase::computeEnthalpyAD(CellRow cell, const CellPropertyLayout& layout, int phase) {
  cell[at(layout.ENTHALPY + phase)] = (cell[at(layout.TEMP)] - m_temperatureReference) * m_heatConstant;
}

double PVTPhase::computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) {
  const std::size_t nc = at(layout.numComponents);
  const double x = cell[at(layout.XCP) + at(phase) * nc + at(phase)].value();
  double b = 0.0;
  interpolateAt(m_columns[4], m_columns[7], cell[at(layout.PRES)].value(), b, -1, m_hints[kPressureHint]);
  // Same formula as computeDensitiesAD in plain numbers, and the two have to change together. The
  // result goes to the caller only; the cell is not written.
  result = ((1.0 - x) * m_linearDensity + m_surfaceDensity) / b / m_molarWeight;
  return result;
}

int PVTPhase::computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar& /*p*/,
                                  const ADScalar& /*T*/, int phase, std::span<ADScalar> fugacities,
                                  std::span<const int> /*localIndex*/) {
  for (std::size_t c = 0; c < composition.size(); ++c) {
    const double f0 = (phase == m_gasPhase && c == at(phase)) ? 1.0 : 0.0;
    // The small terms keep the ratio finite at zero composition: an absent component gives 1e-20 /
    // 1e-20 = 1, while the gas phase's own component gives about 1 at fraction 1 and about 1e20 at
    // fraction 0. The output needs at least as many entries as the composition.
    fugacities[c] = (f0 + 1e-20) / (composition[c] + 1e-20);
  }
  return 0;
}

double PVTPhase::saturationPressure(double value) const {
  if (m_resampledRows == 0) return -1.0;
  double p = 0.0;
  // Reads the table the other way round, with the ratio as abscissa, so column 5 has to ascend. A
  // ratio outside the column gives the first or last grid pressure, not an extension.
  interpolate(m_columns[5], m_columns[4], value, p, -1);
  return p;
}

}  // namespace kova
