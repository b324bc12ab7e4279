#pragma once
// The drift-flux slip law of a segment connection, written once over the
// scalar type (double for values, tanglo::ADScalar for values and
// derivatives). DriftFluxConnection copies the states of its two end nodes
// into DriftFluxEnd records and calls computeDriftFlux; the tests call the
// same kernel on plain values.
//
// Units: pressures in bar, temperatures in K, mass densities in kg/m3,
// interfacial tensions in N/m, areas in m2, diameters in m, inclinations in
// radians from the vertical, rates in volume per day. The correlations of the
// interfacial tensions are written in psi and degrees Fahrenheit and convert
// on entry.
//
// Gas moves relative to the liquid with a profile parameter C0 (gas fraction)
// and a drift velocity Km V / d (drift coefficient Km blending 1.53 / C0 into
// the critical Kutateladze number, characteristic velocity
// V = (sigma g drho)^(1/4)); inside the liquid the oil moves relative to the
// water with a profile parameter C0' (oil fraction) and an oil-water drift.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "tanglo/Scalar.hpp"

namespace kova {

// One row of the well model's segment coefficients (one row per flow path:
// 0 TUBING, 1 ANNULUS), in the order of the input row.
struct DriftFluxCoefficients {
  double A = 1.0;    // gas-liquid profile parameter up to gas fraction B; oil-water one up to oil fraction B1
  double B = 0.3;    // gas fraction above which the gas-liquid profile parameter falls from A
  double a1 = 0.06;  // gas fraction up to which the drift coefficient is 1.53 / C0
  double a2 = 0.21;  // gas fraction from which the drift coefficient is the Kutateladze number
  double B1 = 0.4;   // oil fraction of the liquid up to which C0' = A
  double B2 = 0.7;   // oil fraction of the liquid from which C0' = 1
  double m0 = 1.85;  // inclination factor scale
  double e1 = 0.21;  // exponent of |cos theta|
  double e2 = 0.95;  // exponent of (1 + sin theta)

  // The row from the nine numbers of the input, in order.
  static DriftFluxCoefficients fromRow(std::span<const double> row) {
    DriftFluxCoefficients c;
    if (row.size() < 9) return c;
    c.A = row[0];
    c.B = row[1];
    c.a1 = row[2];
    c.a2 = row[3];
    c.B1 = row[4];
    c.B2 = row[5];
    c.m0 = row[6];
    c.e1 = row[7];
    c.e2 = row[8];
    return c;
  }
  static DriftFluxCoefficients tubing() { return {}; }
  static DriftFluxCoefficients annulus() { return {1.06, 0.2, 0.44, 0.77, 0.4, 0.7, 1.6, 0.21, 0.95}; }
};

// Default table of the critical Kutateladze number over the dimensionless diameter.
inline constexpr std::array<double, 7> kDefaultKutateladzeDiameters{2.0, 4.0, 10.0, 14.0, 20.0, 28.0, 50.0};
inline constexpr std::array<double, 7> kDefaultKutateladzeNumbers{0.0, 1.0, 2.1, 2.5, 2.8, 3.0, 3.2};

// Inclination 88 degrees: above it the oil-water inclination factor uses the
// near-horizontal form.
inline constexpr double kOilWaterInclinationLimit = 1.535889742;
inline constexpr double kSecondsPerDay = 86400.0;
// Saturation and denominator thresholds of the slip law.
inline constexpr double kDriftFluxSmall = 1e-8;

// x^n for an integer n (a negative n gives 1 / x^|n|), derivative n x^(n-1).
template <Scalar T>
T integerPower(const T& x, int n) {
  const double v = value(x);
  const int m = n < 0 ? -n : n;
  double y = 1.0, below = 1.0;  // x^m and x^(m-1)
  for (int k = 0; k < m; ++k) {
    below = y;
    y *= v;
  }
  double slope = 0.0;
  if (n > 0) {
    slope = n * below;
  } else if (n < 0) {
    y = 1.0 / y;
    slope = n * y / v;  // d(x^-m)/dx = -m x^(-m-1)
  }
  if constexpr (std::is_same_v<T, double>) {
    return y;
  } else {
    return T(tanglo::term(x, slope, y));
  }
}

namespace driftflux {

// psi per bar and the Fahrenheit temperature of T kelvin.
inline constexpr double kPsiPerBar = 14.50377;
template <Scalar T>
T fahrenheit(const T& kelvin) {
  return T(1.8 * kelvin - 459.67);
}

// Gas-oil interfacial tension (N/m) at pressure p (bar) and temperature t (K)
// of an oil of specific gravity oilSpecificGravity: the dead-oil value between
// 68 and 100 degrees F, reduced with pressure, at least 0.001 N/m.
template <Scalar T>
T gasOilSurfaceTension(const T& p, const T& t, double oilSpecificGravity) {
  const double api = 141.5 / oilSpecificGravity - 131.5;
  const double sigma68 = (39.0 - 0.2571 * api) * 0.001;
  const double sigma100 = (37.5 - 0.2571 * api) * 0.001;
  const T tf = fahrenheit(t);
  T dead = sigma68;
  if (value(tf) >= 100.0) {
    dead = sigma100;
  } else if (value(tf) > 68.0) {
    dead = T(sigma68 + (sigma100 - sigma68) * 0.03125 * (tf - 68.0));
  }
  const T ppsi = T(kPsiPerBar * p);
  T sigma = T(dead * (1.0 - 0.024 * pow(ppsi, 0.45)));
  if (value(sigma) < 0.001) sigma = 0.001;
  return sigma;
}

// Gas-water interfacial tension (N/m): the 74 and 280 degrees F correlations,
// linear in temperature between them.
template <Scalar T>
T gasWaterSurfaceTension(const T& p, const T& t) {
  const T ppsi = T(kPsiPerBar * p);
  const T tf = fahrenheit(t);
  const T sigma74 = T((75.0 - 1.108 * pow(ppsi, 0.349)) * 0.001);
  const T sigma280 = T((53.0 - 0.1048 * pow(ppsi, 0.637)) * 0.001);
  if (value(tf) <= 74.0) return sigma74;
  if (value(tf) >= 280.0) return sigma280;
  return T(sigma74 + (tf - 74.0) * (sigma280 - sigma74) * 0.0048543689320388345);
}

// Gas-liquid inclination factor m at inclination theta (from the vertical):
// m0 |cos|^e1 (1 + sin)^e2, negative for downward pipes (cos < 0).
inline double gasLiquidInclinationFactor(double theta, const DriftFluxCoefficients& row) {
  const double c = std::cos(theta);
  const double m = row.m0 * std::pow(std::abs(c), row.e1) * std::pow(1.0 + std::sin(theta), row.e2);
  return c < 0.0 ? -m : m;
}

// Oil-water inclination factor X without gas: a trigonometric fit up to 88
// degrees, sqrt|cos| (1 + sin)^2 beyond.
inline double oilWaterInclinationFactor(double theta) {
  if (theta >= 0.0 && theta <= kOilWaterInclinationLimit)
    return 3.23 * std::sin(2.0 * theta) + 1.07 * std::cos(theta) - 2.32 * std::sin(3.0 * theta);
  const double s = 1.0 + std::sin(theta);
  return std::sqrt(std::abs(std::cos(theta))) * s * s;
}

// X with gas fraction alphaG of the lower end: scaled by (1 - alphaG / H),
// H = 0.017 exp(theta^3.28), and 0 once alphaG reaches H (or for theta < 0).
template <Scalar T>
T oilWaterInclinationFactor(double theta, const T& alphaG) {
  const double x = oilWaterInclinationFactor(theta);
  if (theta < 0.0) return T(0.0);
  const double h = 0.017 * std::exp(std::pow(theta, 3.28));
  if (!(h > value(alphaG))) return T(0.0);
  return T(x * (1.0 - alphaG / h));
}

// Gas-liquid profile parameter C0 at gas fraction alpha: A up to B, then
// A / (1 + (A - 1) gamma^2), gamma = (alpha - B) / (1 - B).
template <Scalar T>
T gasLiquidProfileParameter(const T& alpha, const DriftFluxCoefficients& row) {
  if (!(value(alpha) > row.B)) return T(row.A);
  const T gamma = T((alpha - row.B) / (1.0 - row.B));
  return T(row.A / (1.0 + (row.A - 1.0) * (gamma * gamma)));
}

// Oil-water profile parameter C0' at oil fraction beta of the liquid: A up to
// B1, 1 from B2, linear between.
template <Scalar T>
T oilWaterProfileParameter(const T& beta, const DriftFluxCoefficients& row) {
  if (value(beta) <= row.B1) return T(row.A);
  if (value(beta) >= row.B2) return T(1.0);
  return T(row.A + (1.0 - row.A) * (beta - row.B1) / (row.B2 - row.B1));
}

// Critical Kutateladze number at dimensionless diameter dStar: the first
// number below the first diameter, the last from the last diameter on,
// linear between the neighbouring rows (D_j < D* <= D_j+1) otherwise.
template <Scalar T>
T kutateladzeNumber(const T& dStar, std::span<const double> diameters, std::span<const double> numbers) {
  const std::size_t n = diameters.size() < numbers.size() ? diameters.size() : numbers.size();
  if (n == 0) return T(0.0);
  const double d = value(dStar);
  if (!(d >= diameters[0])) return T(numbers[0]);
  if (d >= diameters[n - 1]) return T(numbers[n - 1]);
  std::size_t j = 0;
  while (j + 2 < n && d > diameters[j + 1]) ++j;
  const double slope = (numbers[j + 1] - numbers[j]) / (diameters[j + 1] - diameters[j]);
  return T(numbers[j] + slope * (dStar - diameters[j]));
}

// Drift coefficient Km at gas fraction alpha: 1.53 m / C0 up to a1, Ku m from
// a2, linear in alpha between.
template <Scalar T>
T driftCoefficient(const T& alpha, const T& c0, const T& ku, double m, const DriftFluxCoefficients& row) {
  if (value(alpha) <= row.a1) return T(1.53 * m / c0);
  if (value(alpha) >= row.a2) return T(m * ku);
  const T low = T(1.53 / c0);
  return T(m * (low + (ku - low) * (alpha - row.a1) / (row.a2 - row.a1)));
}

}  // namespace driftflux

// The state of one end node that the slip law reads.
template <Scalar T>
struct DriftFluxEnd {
  T pressure;     // bar
  T temperature;  // K
  T gasSaturation, oilSaturation, waterSaturation;
  T gasMassDensity, oilMassDensity, waterMassDensity;  // kg/m3
  double depth = 0.0;
  double inclination = 0.0;  // radians from the vertical
  double area = 0.0;         // cross-section, m2
  double hydraulicDiameter = 0.0;
  DriftFluxCoefficients coefficients;
};

// Run-wide inputs of the slip law.
struct DriftFluxSettings {
  bool hasGas = true;
  bool hasWater = true;
  bool thermal = false;
  double oilSpecificGravity = 0.85;
  double gravity = 9.80665;  // m/s2 (the fluid model's g times 100000)
  std::span<const double> kutateladzeDiameters{kDefaultKutateladzeDiameters};
  std::span<const double> kutateladzeNumbers{kDefaultKutateladzeNumbers};
};

// Results and intermediates of one evaluation. A caller that evaluates many
// times keeps one record: the AD values reuse their buffers.
template <Scalar T>
struct DriftFluxResult {
  // Per end: saturation-weighted liquid mass density and gas-liquid tension,
  // and the gas-liquid profile parameter.
  std::array<T, 2> liquidDensity{}, liquidSurfaceTension{}, profileParameter{};
  T gasOilTension{}, gasWaterTension{}, oilWaterTension{};
  T oilWaterInclination{};  // X
  T dimensionlessDiameter{}, kutateladze{}, driftCoefficientValue{}, characteristicVelocity{}, denominator{};
  T gasConvective{};   // Qc = QM C0_u alpha_u
  T gasDrift{};        // Qd
  T gasRate{};         // Q_g
  T liquidRate{};      // Q_L = QM - Q_g
  T oilFraction{};     // beta at the liquid end
  T oilWaterProfile{}; // C0'
  T oilWaterVelocity{}; // V'
  T oilDrift{};        // Qo
  T oilConvective{};   // C0' beta Q_L
  T oilRate{}, waterRate{};
  // Thermal runs: the gas and oil phase velocities times the area, per day
  // (before the conversion to seconds).
  T gasVelocity{}, oilVelocity{};
  double inclinationFactor = 0.0;  // m
  double sign = 1.0;               // s
  int upper = 0, lower = 1;        // L and G
  int gasUpstream = 0, liquidEnd = 0, oilUpstream = 0, waterUpstream = 0;
};

// Evaluates the slip law of a connection with mixture rate qm whose upstream
// end (by the sign of qm) is u.
template <Scalar T>
void computeDriftFlux(const std::array<DriftFluxEnd<T>, 2>& ends, const T& qm, int u, const DriftFluxSettings& settings,
                      DriftFluxResult<T>& r) {
  using namespace driftflux;
  const double g = settings.gravity;
  const DriftFluxEnd<T>& eu = ends[static_cast<std::size_t>(u)];
  r.upper = ends[1].depth > ends[0].depth ? 0 : 1;
  r.lower = 1 - r.upper;
  r.sign = r.upper == 0 ? 1.0 : -1.0;
  const DriftFluxEnd<T>& eL = ends[static_cast<std::size_t>(r.upper)];
  const DriftFluxEnd<T>& eG = ends[static_cast<std::size_t>(r.lower)];
  const double areaFactor = eL.area * kSecondsPerDay;

  // 1. Interfacial tensions at the upstream end.
  r.gasOilTension = gasOilSurfaceTension(eu.pressure, eu.temperature, settings.oilSpecificGravity);
  r.gasWaterTension = gasWaterSurfaceTension(eu.pressure, eu.temperature);
  r.oilWaterTension = abs(r.gasOilTension - r.gasWaterTension);

  // 2. Inclination factors at the upstream end.
  r.inclinationFactor = gasLiquidInclinationFactor(eu.inclination, eu.coefficients);
  if (settings.hasGas)
    r.oilWaterInclination = oilWaterInclinationFactor(eu.inclination, eG.gasSaturation);
  else
    r.oilWaterInclination = oilWaterInclinationFactor(eu.inclination);

  // 3.-4. Gas: profile parameters, liquid properties per end, drift.
  if (settings.hasGas) {
    for (std::size_t i = 0; i < 2; ++i) {
      const DriftFluxEnd<T>& e = ends[i];
      r.profileParameter[i] = gasLiquidProfileParameter(e.gasSaturation, e.coefficients);
      if (!settings.hasWater) {
        r.liquidSurfaceTension[i] = r.gasOilTension;
        r.liquidDensity[i] = e.oilMassDensity;
      } else if (value(e.oilSaturation) + value(e.waterSaturation) > kDriftFluxSmall) {
        r.liquidSurfaceTension[i] = (r.gasOilTension * e.oilSaturation + r.gasWaterTension * e.waterSaturation) /
                                    (e.oilSaturation + e.waterSaturation);
        r.liquidDensity[i] = (e.oilMassDensity * e.oilSaturation + e.waterMassDensity * e.waterSaturation) /
                             (e.oilSaturation + e.waterSaturation);
      } else {
        r.liquidSurfaceTension[i] = 0.0;
        r.liquidDensity[i] = 0.0;
      }
    }
    const std::size_t iu = static_cast<std::size_t>(u);
    const std::size_t iL = static_cast<std::size_t>(r.upper), iG = static_cast<std::size_t>(r.lower);
    const T& c0u = r.profileParameter[iu];
    const T& c0L = r.profileParameter[iL];
    const T& c0G = r.profileParameter[iG];

    // Dimensionless diameter (0 for a liquid not denser than the gas; a zero
    // tension, possible only without liquid, gives 0 as well).
    const double drhoU = value(r.liquidDensity[iu]) - value(eu.gasMassDensity);
    if (drhoU > 0.0 && value(r.liquidSurfaceTension[iu]) > 0.0)
      r.dimensionlessDiameter =
          eu.hydraulicDiameter * sqrt((r.liquidDensity[iu] - eu.gasMassDensity) * g / r.liquidSurfaceTension[iu]);
    else
      r.dimensionlessDiameter = 0.0;
    r.kutateladze = kutateladzeNumber(r.dimensionlessDiameter, settings.kutateladzeDiameters,
                                      settings.kutateladzeNumbers);
    r.driftCoefficientValue = driftCoefficient(eu.gasSaturation, c0u, r.kutateladze, r.inclinationFactor,
                                               eu.coefficients);

    // Characteristic velocity from the liquid of the upper end and the gas of
    // the lower end.
    const double characteristic = value(r.liquidSurfaceTension[iL]) * g *
                                  (value(r.liquidDensity[iL]) - value(eG.gasMassDensity));
    if (value(r.liquidDensity[iL]) - value(eG.gasMassDensity) > 0.0 && characteristic > 0.0)
      r.characteristicVelocity = pow(r.liquidSurfaceTension[iL] * g * (r.liquidDensity[iL] - eG.gasMassDensity), 0.25);
    else
      r.characteristicVelocity = 0.0;

    r.gasConvective = qm * c0u * eu.gasSaturation;
    r.denominator = (1.0 - c0L * eL.gasSaturation) * sqrt(r.liquidDensity[iL]) +
                    c0G * eG.gasSaturation * sqrt(eG.gasMassDensity);
    if (std::abs(value(r.denominator)) >= kDriftFluxSmall)
      r.gasDrift = r.sign * areaFactor * (1.0 - c0L * eL.gasSaturation) * eG.gasSaturation * c0G *
                   r.driftCoefficientValue * r.characteristicVelocity / r.denominator;
    else
      r.gasDrift = 0.0;
    r.gasRate = r.gasConvective + r.gasDrift;
    r.gasUpstream = value(r.gasRate) > 0.0 ? 1 : 0;
    if (settings.thermal) {
      r.gasVelocity = qm * c0u;
      if (std::abs(value(r.denominator)) > kDriftFluxSmall)
        r.gasVelocity += r.sign * areaFactor * (1.0 - c0L * eL.gasSaturation) * c0G * r.driftCoefficientValue *
                         r.characteristicVelocity / r.denominator;
    }
  } else {
    r.gasConvective = 0.0;
    r.gasDrift = 0.0;
    r.gasRate = 0.0;
    r.gasUpstream = 0;
    r.gasVelocity = 0.0;
  }

  // 5.-7. Liquid: its rate, end, oil fraction and oil-water profile parameter.
  r.liquidRate = qm - r.gasRate;
  r.liquidEnd = value(r.liquidRate) > 0.0 ? 1 : 0;
  const DriftFluxEnd<T>& el = ends[static_cast<std::size_t>(r.liquidEnd)];
  if (settings.hasWater && value(el.oilSaturation) + value(el.waterSaturation) > kDriftFluxSmall)
    r.oilFraction = el.oilSaturation / (el.oilSaturation + el.waterSaturation);
  else
    r.oilFraction = value(el.oilSaturation) > kDriftFluxSmall ? 1.0 : 0.0;
  r.oilWaterProfile = oilWaterProfileParameter(r.oilFraction, el.coefficients);
  r.oilConvective = r.oilWaterProfile * r.oilFraction * r.liquidRate;

  // 8.-9. Oil-water drift and the phase rates.
  r.oilDrift = 0.0;
  r.oilWaterVelocity = 0.0;
  if (settings.hasWater) {
    // Water not denser than oil (or equal tensions) has no buoyant oil drift.
    const double drho = value(eL.waterMassDensity) - value(eG.oilMassDensity);
    if (value(eL.waterSaturation) > kDriftFluxSmall && drho > 0.0 && value(r.oilWaterTension) > 0.0)
      r.oilWaterVelocity = r.oilWaterInclination * pow(r.oilWaterTension * g * (eL.waterMassDensity - eG.oilMassDensity) /
                                                           integerPower(eL.waterMassDensity, 2),
                                                       0.25);
    if (value(eL.waterSaturation) + value(eG.oilSaturation) > kDriftFluxSmall)
      r.oilDrift = r.sign * 1.53 * areaFactor * r.oilWaterVelocity * eG.oilSaturation * eL.waterSaturation /
                   (eL.waterSaturation + eG.oilSaturation);
    r.oilRate = r.oilDrift + r.oilConvective;
    r.waterRate = r.liquidRate - r.oilRate;
    r.oilUpstream = value(r.oilRate) > 0.0 ? 1 : 0;
    r.waterUpstream = value(r.waterRate) > 0.0 ? 1 : 0;
  } else {
    r.oilRate = r.liquidRate;
    r.waterRate = 0.0;
    r.oilUpstream = r.liquidEnd;
    r.waterUpstream = 0;
  }
  if (settings.thermal) {
    r.oilVelocity = r.oilWaterProfile * r.liquidRate;
    if (settings.hasWater && value(eL.waterSaturation) + value(eG.oilSaturation) > kDriftFluxSmall)
      r.oilVelocity += r.sign * 1.53 * areaFactor * r.oilWaterVelocity * eL.waterSaturation /
                       (eL.waterSaturation + eG.oilSaturation);
  }
}

}  // namespace kova
