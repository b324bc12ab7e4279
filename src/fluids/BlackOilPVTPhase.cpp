#include "fluids/BlackOilPVTPhase.hpp"

#include <algorithm>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

template <Scalar T>
void interpolateColumn(const std::vector<double>& X, const std::vector<double>& Y, const T& x, T& result, int limit) {
  if (X.size() != Y.size()) {
    Logger::instance().channel(0) << "\n" << "Interpolation is failed\n" << "Arrays has different size\n"
                                  << "For programmers - see PVTPhase\n";
    fatalExit(-1);
  }
  const int n = static_cast<int>(X.size());
  const double xv = value(x);
  int k;
  if (xv < X[0]) {
    k = -1;
  } else if (xv >= X[static_cast<std::size_t>(n - 1)]) {
    k = n - 1;
  } else {
    k = static_cast<int>(std::lower_bound(X.begin(), X.end(), xv) - X.begin()) - 1;
  }
  if (limit < 0) {
    if (k == n - 1 || k == -1) {
      result = Y[k == -1 ? 0 : static_cast<std::size_t>(n - 1)];
      return;
    }
  } else if (k >= limit - 1) {
    k = limit - 2;
  } else if (k == n - 1) {
    k = n - 2;
  } else if (k == -1) {
    k = 0;  // the line through rows 0 and 1
  }
  const auto i = static_cast<std::size_t>(k);
  const double slope = (Y[i + 1] - Y[i]) / (X[i + 1] - X[i]);
  result = Y[i] + slope * (x - X[i]);
}

template void interpolateColumn(const std::vector<double>&, const std::vector<double>&, const double&, double&, int);
template void interpolateColumn(const std::vector<double>&, const std::vector<double>&, const tanglo::ADScalar&,
                                tanglo::ADScalar&, int);

namespace {
// Value form returning the result (set-up code).
double interpolated(const std::vector<double>& X, const std::vector<double>& Y, double x, int limit = -1) {
  double r = 0.0;
  interpolateColumn(X, Y, x, r, limit);
  return r;
}
}  // namespace

BlackOilPVTPhase::BlackOilPVTPhase(const PVTPhase& table, int gasIndex, int oilIndex, int numComponents)
    : PVTPhase(table), m_gasIndex(gasIndex), m_oilIndex(oilIndex), m_numComponents(numComponents) {}

void BlackOilPVTPhase::findSaturationRow() {
  // Walk the row pairs from the end: the first pair whose volume factor rises
  // ends the undersaturated branch. An equal pair met first, or no rising
  // pair, makes the whole table the saturated curve.
  const std::vector<double>& b = m_columns[kVolumeFactor];
  m_saturationRow = m_rows - 1;
  for (int i = m_rows - 2; i >= 0; --i) {
    const auto u = static_cast<std::size_t>(i);
    if (b[u] < b[u + 1]) {
      m_saturationRow = i + 1;
      break;
    }
    if (b[u] == b[u + 1]) break;
  }
}

void BlackOilPVTPhase::resample(const std::vector<double>& pressures, const std::vector<double>& surfaceDensities) {
  findSaturationRow();
  const auto k = static_cast<std::size_t>(m_saturationRow);
  m_pressureReference = m_columns[kPressure][k];
  m_viscosityReference = m_columns[kViscosity][k];
  m_referenceVolumeFactor = m_columns[kVolumeFactor][k];

  // The saturated curve (rows 0..k), extended linearly beyond row k.
  const int limit = m_saturationRow + 1;
  m_resampledRows = static_cast<int>(pressures.size());
  for (int c = 4; c < kColumns; ++c) m_columns[c].assign(pressures.size(), 0.0);
  for (std::size_t i = 0; i < pressures.size(); ++i) {
    const double p = pressures[i];
    m_columns[4][i] = p;
    m_columns[5][i] = interpolated(m_columns[kPressure], m_columns[kRatio], p, limit);
    m_columns[6][i] = interpolated(m_columns[kPressure], m_columns[kViscosity], p, limit);
    m_columns[7][i] = interpolated(m_columns[kPressure], m_columns[kVolumeFactor], p, limit);
  }

  // Saturated oil: Rs of surface gas per surface oil gives the gas mass
  // fraction Rs rho_g / (Rs rho_g + rho_o).
  m_extraColumns.assign(static_cast<std::size_t>(m_numComponents), std::vector<double>(pressures.size(), 0.0));
  const double rhoGas = surfaceDensities[static_cast<std::size_t>(m_gasIndex)];
  const double rhoOil = surfaceDensities[static_cast<std::size_t>(m_oilIndex)];
  for (std::size_t i = 0; i < pressures.size(); ++i) {
    const double rs = interpolated(m_columns[4], m_columns[5], m_columns[4][i]);
    const double x = rs * rhoGas / (rs * rhoGas + rhoOil);
    m_extraColumns[static_cast<std::size_t>(m_gasIndex)][i] = x;
    m_extraColumns[static_cast<std::size_t>(m_oilIndex)][i] = 1.0 - x;
  }
}

double BlackOilPVTPhase::saturationPressure(double rs) const { return interpolated(m_columns[5], m_columns[4], rs); }

template <Scalar T>
void BlackOilPVTPhase::undersaturatedValue(const T& p, const T* dissolved, double reference, int keywordColumn,
                                           int resampledColumn, T& result) const {
  const std::vector<double>& pressure = m_columns[4];
  const std::vector<double>& resampled = m_columns[static_cast<std::size_t>(resampledColumn)];
  if (dissolved == nullptr || value(*dissolved) < 0.0) {
    interpolateColumn(pressure, resampled, p, result);
    return;
  }
  // Bubble point of oil holding the gas fraction chi, the saturated value
  // there, and the undersaturated branch moved to start at that bubble point.
  Scratch<T>& s = scratch<T>();
  interpolateColumn(m_extraColumns[static_cast<std::size_t>(m_gasIndex)], pressure, *dissolved, s.bubblePoint);
  interpolateColumn(pressure, resampled, s.bubblePoint, s.atBubblePoint);
  s.shifted = p + m_pressureReference - s.bubblePoint;
  interpolateColumn(m_columns[kPressure], m_columns[static_cast<std::size_t>(keywordColumn)], s.shifted, s.branch);
  if (m_pressureReference > value(s.bubblePoint))
    result = s.branch * s.atBubblePoint / reference;
  else
    result = s.branch - reference + s.atBubblePoint;
}

template void BlackOilPVTPhase::undersaturatedValue(const double&, const double*, double, int, int, double&) const;
template void BlackOilPVTPhase::undersaturatedValue(const tanglo::ADScalar&, const tanglo::ADScalar*, double, int,
                                                    int, tanglo::ADScalar&) const;

}  // namespace kova
