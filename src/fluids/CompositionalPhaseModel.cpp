#include "fluids/CompositionalPhaseModel.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "common/Fatal.hpp"
#include "input/EosData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADCombination.hpp"

namespace kova {
namespace {

constexpr double kTwoPiOverThree = 2.0943951023931953;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Real roots of x^3 + a x^2 + b x + c = 0: three by the trigonometric formula
// when R^2 < Q^3 (in the order x1, x2, x3), else the one root of Cardano's
// formula (roots[0] only). The branch is chosen on values; in the AD form
// every root carries the derivatives of a, b and c.
template <class S>
int cubicRoots(const S& a, const S& b, const S& c, S roots[3], CubicWork<S>& w) {
  w.Q = (a * a - 3.0 * b) / 9.0;
  w.R = ((2.0 * a * a - 9.0 * b) * a + 27.0 * c) / 54.0;
  const double q = value(w.Q), r = value(w.R);
  if (r * r < q * q * q) {
    w.theta = acos(w.R / sqrt(w.Q * w.Q * w.Q)) / 3.0;
    w.s = -2.0 * sqrt(w.Q);
    roots[0] = w.s * cos(w.theta) - a / 3.0;
    roots[1] = w.s * cos(w.theta + kTwoPiOverThree) - a / 3.0;
    roots[2] = w.s * cos(w.theta - kTwoPiOverThree) - a / 3.0;
    return 3;
  }
  if (r != 0.0) {  // a NaN counts as non-zero and takes the sign -1
    const double sign = r > 0.0 ? 1.0 : -1.0;
    w.s = sign * pow(abs(w.R) + sqrt(w.R * w.R - w.Q * w.Q * w.Q), 1.0 / 3.0);
    roots[0] = -w.s - w.Q / w.s - a / 3.0;
    return 1;
  }
  roots[0] = -a / 3.0;
  return 1;
}

// The root a phase takes among count roots: smallest for non-gas phases,
// largest for gas (ties as in the comparisons below). A non-positive choice
// falls back to the other extreme root; a NaN root passes (and spreads NaN).
template <class S>
int pickRoot(const S roots[3], int count, bool smallestRoot) {
  int pick = 0;
  if (count == 3) {
    const double r0 = value(roots[0]), r1 = value(roots[1]), r2 = value(roots[2]);
    int smallest = r1 > r0 ? 0 : 1;
    if (r2 < value(roots[smallest])) smallest = 2;
    int largest = r0 > r1 ? 0 : 1;
    if (r2 > value(roots[largest])) largest = 2;
    pick = smallestRoot ? smallest : largest;
    if (value(roots[pick]) <= 0.0) pick = smallestRoot ? largest : smallest;
  }
  return pick;
}

}  // namespace

CompositionalPhaseModel::CompositionalPhaseModel(EosData& eos, std::int32_t gasPhase)
    : m_numComponents(eos.nc), m_gasPhase(gasPhase), m_eos(&eos) {
  if (!EosData::isEvaluatedType(eos.type)) {
    const std::string type = eos.type == EosData::kUnset ? std::string("none") : EosData::typeName(eos.type);
    fatal("Keyword EOS: type " + type +
              " is not evaluated by the cubic equation of state of this build; use RK, SRK or PR\n",
          1);
  }
  const std::size_t n = at(m_numComponents > 0 ? m_numComponents : 0);
  // Every evaluation reads these per component: a short array would be read
  // past its end.
  for (const auto& [values, keyword] :
       {std::pair{&eos.tc, "TCRIT"}, {&eos.pc, "PCRIT"}, {&eos.acentric, "ACF"}, {&eos.mw, "MW"},
        {&eos.vc, "VCRIT"}}) {
    if (values->size() < n)
      fatal("Keyword " + std::string(keyword) + ": " + std::to_string(values->size()) + " values for " +
                std::to_string(n) + " components\n",
            1);
  }
  if (eos.bic.size() < n * n) eos.bic.resize(n * n, 0.0);
  if (eos.volumeShift.size() < n) eos.volumeShift.resize(n, 0.0);
  if (eos.shiftVolume.size() < n) eos.shiftVolume.resize(n, 0.0);
  if (eos.mFactor.size() < n) eos.setEosConstants();
  if (eos.lbcFactor.size() < n) eos.lbcFactor.resize(n, 0.0);
  if (eos.aI.size() < n) eos.aI.resize(n);
  if (eos.bI.size() < n) eos.bI.resize(n);
  if (eos.bCov.size() < n) eos.bCov.resize(n);
  if (eos.aIJ.size() < n * n) eos.aIJ.resize(n * n);
  for (std::vector<double>* v : {&eos.cpg1, &eos.cpg2, &eos.cpg3, &eos.cpg4, &eos.cpl1, &eos.cpl2, &eos.cpl3,
                                 &eos.cpl4, &eos.hvr, &eos.ev, &eos.tb, &eos.hvapr}) {
    if (v->size() < n) v->resize(n, 0.0);
  }
  m_composition.assign(n, 0.0);
  m_valueScratch.psi.assign(n, 0.0);
  m_valueScratch.lnPhi.assign(n, 0.0);
  m_adScratch.psi.resize(n);
  m_adScratch.lnPhi.resize(n);
  m_enthalpyCoefficients.assign(n, 0.0);
  m_componentEnthalpies.assign(6 * n, 0.0);
}

CompositionalPhaseModel::~CompositionalPhaseModel() = default;

template <class S>
CompositionalPhaseModel::Scratch<S>& CompositionalPhaseModel::scratch() {
  if constexpr (std::is_same_v<S, double>) {
    return m_valueScratch;
  } else {
    return m_adScratch;
  }
}

// ---- Cubic solution ----

int CompositionalPhaseModel::solveCubic(double a, double b, double c, double roots[3]) {
  CubicWork<double> work;
  return cubicRoots(a, b, c, roots, work);
}

int CompositionalPhaseModel::solveCubicAD(const ADScalar& a, const ADScalar& b, const ADScalar& c,
                                          ADScalar roots[3]) {
  return cubicRoots(a, b, c, roots, m_adScratch.cubic);
}

int CompositionalPhaseModel::rootValuesFirst(const ADScalar* x, bool smallestRoot) {
  const EosData& eos = *m_eos;
  const std::size_t n = at(m_numComponents);
  std::vector<double>& psi = m_valueScratch.psi;
  // Values as the value form computes them.
  double A = 0.0, B = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) sum += eos.aIJ[i * n + j].value() * x[j].value();
    psi[i] = sum;
    A += sum * x[i].value();
    B += eos.bI[i].value() * x[i].value();
  }
  const double u = eos.delta1 + eos.delta2;
  const double w = -eos.delta1 * eos.delta2;
  const double c2 = (u - 1.0) * B - 1.0;
  const double c1 = A - (2.0 * u - 1.0) * B * B - u * B;
  const double c0 = w * B * B * (B + 1.0) - A * B;
  double roots[3];
  CubicWork<double> work;
  const int count = cubicRoots(c2, c1, c0, roots, work);
  const double Z = roots[pickRoot(roots, count, smallestRoot)];
  if (Z <= 0.0) {
    m_Z = kNaN;
    return -1;
  }
  // The root's slopes by A and B from P(Z) = Z^3 + c2 Z^2 + c1 Z + c0 = 0:
  // dZ = -(Z^2 dc2 + Z dc1 + dc0) / P'(Z).
  const double slope = (3.0 * Z + 2.0 * c2) * Z + c1;
  const double zA = -(Z - B) / slope;
  const double zB = -((u - 1.0) * Z * Z - (2.0 * (2.0 * u - 1.0) * B + u) * Z + w * (3.0 * B + 2.0) * B - A) / slope;
  // A = sum_jk x_j x_k sqrt(a_j a_k) (1 - k_jk), B = sum_j b_j x_j: with
  // every a_jk moving with a_j and a_k (symmetric, as the conditions set
  // them), dA = sum_j (x_j psi_j / a_j) da_j + 2 psi_j dx_j and dB = sum_j
  // x_j db_j + b_j dx_j.
  tanglo::ADCombination d;
  for (std::size_t j = 0; j < n; ++j) {
    const double xj = x[j].value(), aj = eos.aI[j].value();
    if (aj != 0.0) d.add(eos.aI[j], zA * xj * psi[j] / aj);
    d.add(eos.bI[j], zB * xj);
    d.add(x[j], 2.0 * zA * psi[j] + zB * eos.bI[j].value());
  }
  d.storeTo(m_Z, Z);
  return 0;
}

template <class S>
int CompositionalPhaseModel::solve(const S* x, const S& p, bool smallestRoot, S* fugacityOut, S* lnPhiOut) {
  Scratch<S>& s = scratch<S>();
  const EosData& eos = *m_eos;
  const std::size_t n = at(m_numComponents);
  // With derivatives and no fugacities: the root on values, its gradient
  // from the slopes of the cubic (no AD arithmetic through the root).
  if constexpr (std::is_same_v<S, ADScalar>) {
    if (fugacityOut == nullptr && lnPhiOut == nullptr) return rootValuesFirst(x, smallestRoot);
  }
  // Mixture parameters: psi_i = sum_j A_ij x_j, A = sum psi_i x_i, B = sum B_i x_i.
  s.A = 0.0;
  s.B = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    S& psi = s.psi[i];
    psi = 0.0;
    for (std::size_t j = 0; j < n; ++j) psi += eosCoefficient<S>(eos.aIJ[i * n + j]) * x[j];
    s.A += psi * x[i];
    s.B += eosCoefficient<S>(eos.bI[i]) * x[i];
  }
  const double u = eos.delta1 + eos.delta2;
  const double w = -eos.delta1 * eos.delta2;
  s.c2 = (u - 1.0) * s.B - 1.0;
  s.c1 = s.A - (2.0 * u - 1.0) * s.B * s.B - u * s.B;
  s.c0 = w * s.B * s.B * (s.B + 1.0) - s.A * s.B;
  const int count = cubicRoots(s.c2, s.c1, s.c0, s.roots, s.cubic);
  const int pick = pickRoot(s.roots, count, smallestRoot);
  if (value(s.roots[pick]) <= 0.0) {
    m_Z = kNaN;
    return -1;
  }
  s.root = s.roots[pick];
  m_Z = s.root;
  if (fugacityOut == nullptr && lnPhiOut == nullptr) return 0;

  // ln phi_i = G psi_i + F B_i - ln(Z - B) with o = (d1 - d2) B,
  // L = ln(1 - o / (Z + d1 B)), G = 2 L / o, F = (Z - 1 - A L / o) / B.
  const S& Z = s.root;
  s.o = eos.deltaDiff * s.B;
  s.L = log(1.0 - s.o / (Z + eos.delta1 * s.B));
  s.G = 2.0 * s.L / s.o;
  s.F = (Z - 1.0 - s.A / s.o * s.L) / s.B;
  s.logZB = log(Z - s.B);
  for (std::size_t i = 0; i < n; ++i) {
    S& lnPhi = lnPhiOut != nullptr ? lnPhiOut[i] : s.lnPhi[i];
    lnPhi = s.G * s.psi[i] + s.F * eosCoefficient<S>(eos.bI[i]) - s.logZB;
    // The explicit p carries its own derivative: f_i = x_i p phi_i.
    if (fugacityOut != nullptr) fugacityOut[i] = x[i] * p * exp(lnPhi);
  }
  return 0;
}

int CompositionalPhaseModel::solveEos(std::span<const double> x, double p, bool smallestRoot) {
  return solve<double>(x.data(), p, smallestRoot, nullptr, nullptr);
}

int CompositionalPhaseModel::solveEosAD(std::span<const ADScalar> x, const ADScalar& p, bool smallestRoot,
                                        std::span<ADScalar> fugacities) {
  return solve<ADScalar>(x.data(), p, smallestRoot, fugacities.empty() ? nullptr : fugacities.data(), nullptr);
}

int CompositionalPhaseModel::computeFugacities(std::span<const double> x, double p, bool smallestRoot,
                                               std::span<double> fugacities, std::span<double> lnPhi) {
  // ln phi goes to scratch first, so a failure leaves the outputs untouched.
  std::vector<double>& work = m_valueScratch.lnPhi;
  if (solve<double>(x.data(), p, smallestRoot, nullptr, work.data()) != 0) return -1;
  const std::size_t n = at(m_numComponents);
  for (std::size_t i = 0; i < n; ++i) {
    if (!lnPhi.empty()) lnPhi[i] = work[i];
    if (!fugacities.empty()) fugacities[i] = x[i] * p * std::exp(work[i]);
  }
  return 0;
}

// ---- Densities ----

template <class S>
void CompositionalPhaseModel::molarDensity(const S& p, const S& T, const S* x, S& rho) {
  Scratch<S>& s = scratch<S>();
  const std::size_t n = at(m_numComponents);
  if constexpr (std::is_same_v<S, ADScalar>) {
    // Values in the operations of the value form; the gradient from
    // d(1/D) = -rho^2 dD, D = Z R T / p - sum_i s_i x_i, in one combination.
    double shift = 0.0;
    for (std::size_t i = 0; i < n; ++i) shift += m_eos->shiftVolume[i] * x[i].value();
    const double Z = m_Z.value(), Tv = T.value(), pv = p.value();
    const double zrt = Z * kGasConstant * Tv / pv;
    const double r = 1.0 / (zrt - shift);
    const double c = -r * r;
    tanglo::ADCombination d;
    d.add(m_Z, c * (kGasConstant * Tv / pv));
    d.add(T, c * (Z * kGasConstant / pv));
    d.add(p, -c * (zrt / pv));
    for (std::size_t i = 0; i < n; ++i) d.add(x[i], -c * m_eos->shiftVolume[i]);
    d.storeTo(rho, r);
  } else {
    s.shift = 0.0;
    for (std::size_t i = 0; i < n; ++i) s.shift += m_eos->shiftVolume[i] * x[i];
    const S& Z = eosCoefficient<S>(m_Z);
    rho = 1.0 / (Z * kGasConstant * T / p - s.shift);
  }
}

void CompositionalPhaseModel::computeDensity(double p, double T, std::span<const double> composition, int phase,
                                             double& result) {
  const std::size_t n = at(m_numComponents);
  for (std::size_t i = 0; i < n; ++i) m_composition[i] = composition[at(phase) * n + i];
  if (solve<double>(m_composition.data(), p, !isGasPhase(phase), nullptr, nullptr) != 0) {
    result = kNaN;
    return;
  }
  molarDensity<double>(p, T, m_composition.data(), result);
}

double CompositionalPhaseModel::computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase,
                                                   double& result) {
  const std::size_t n = at(m_numComponents);
  const std::size_t row = at(layout.XCP + phase * layout.numComponents);
  for (std::size_t i = 0; i < n; ++i) m_composition[i] = cell[row + i].value();
  const double p = cell[at(layout.PRES)].value();
  const double T = cell[at(layout.TEMP)].value();
  if (solve<double>(m_composition.data(), p, !isGasPhase(phase), nullptr, nullptr) != 0) {
    result = kNaN;
    return result;
  }
  molarDensity<double>(p, T, m_composition.data(), result);
  return result;
}

void CompositionalPhaseModel::computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                                 std::span<ADScalar> fugacities, std::span<const int>) {
  const ADScalar* x = &cell[at(layout.XCP + phase * layout.numComponents)];
  const ADScalar& p = cell[at(layout.PRES)];
  const ADScalar& T = cell[at(layout.TEMP)];
  ADScalar& rho = cell[at(layout.DENSITY + phase)];
  const int status =
      solve<ADScalar>(x, p, !isGasPhase(phase), fugacities.empty() ? nullptr : fugacities.data(), nullptr);
  if (status != 0) {
    rho = kNaN;
    cell[at(layout.MASS_DENSITY + phase)] = kNaN;
    return;
  }
  molarDensity<ADScalar>(p, T, x, rho);
  computeMassDensityAD(cell, layout, phase);
}

void CompositionalPhaseModel::computeMassDensityAD(CellRow cell, const CellPropertyLayout& layout, int phase) {
  storeMassDensity(cell, layout, phase, m_eos->mw.data(), at(m_numComponents));
}

int CompositionalPhaseModel::computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar& p,
                                                 const ADScalar&, int phase, std::span<ADScalar> fugacities,
                                                 std::span<const int>) {
  // Into scratch first: a failure leaves the output untouched.
  const int status = solve<ADScalar>(composition.data(), p, !isGasPhase(phase), nullptr, m_adScratch.lnPhi.data());
  if (status != 0) return -1;
  const std::size_t n = at(m_numComponents);
  for (std::size_t i = 0; i < n; ++i) fugacities[i] = composition[i] * p * exp(m_adScratch.lnPhi[i]);
  return 0;
}

// ---- Viscosity ----

template <class S>
void CompositionalPhaseModel::lbc(const S& T, const S* x, const S& rho, S& result) {
  Scratch<S>& s = scratch<S>();
  const EosData& eos = *m_eos;
  const std::size_t n = at(m_numComponents);
  s.s1 = 0.0;
  s.s2 = 0.0;
  s.tpc = 0.0;
  s.ppc = 0.0;
  s.vpc = 0.0;
  s.mw = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    s.tr = T / eos.tc[i];
    const double xi = eos.lbcFactor[i];
    if (value(s.tr) <= 1.5) {
      s.muStar = 3.4e-4 * pow(s.tr, 0.94) / xi;
    } else {
      s.muStar = 1.778e-4 * pow(4.58 * s.tr - 1.67, 0.625) / xi;
    }
    const double sqrtMw = std::sqrt(eos.mw[i]);
    s.s1 += x[i] * sqrtMw * s.muStar;
    s.s2 += x[i] * sqrtMw;
    s.tpc += x[i] * eos.tc[i];
    s.ppc += x[i] * eos.pc[i];
    s.vpc += x[i] * eos.vc[i];
    s.mw += x[i] * eos.mw[i];
  }
  const auto& a = eos.lbcCoefficients;
  s.rhoR = rho * s.vpc;
  s.poly = a[0] + s.rhoR * (a[1] + s.rhoR * (a[2] + s.rhoR * (a[3] + s.rhoR * a[4])));
  s.poly2 = s.poly * s.poly;
  result = (s.poly2 * s.poly2 - 1e-4) * pow(s.ppc, 2.0 / 3.0) * sqrt(s.mw) / pow(s.tpc, 1.0 / 6.0) + s.s1 / s.s2;
}

void CompositionalPhaseModel::computeViscosity(double, double T, std::span<const double> compositions,
                                               std::span<const double> densities, int phase, double& result) {
  const std::size_t n = at(m_numComponents);
  for (std::size_t i = 0; i < n; ++i) m_composition[i] = compositions[at(phase) * n + i];
  lbc<double>(T, m_composition.data(), densities[at(phase)], result);
}

void CompositionalPhaseModel::computeCellViscosity(CellValues cell, const CellPropertyLayout& layout, int phase,
                                                   double& result) {
  const std::size_t n = at(m_numComponents);
  const std::size_t row = at(layout.XCP + phase * layout.numComponents);
  for (std::size_t i = 0; i < n; ++i) m_composition[i] = cell[row + i].value();
  lbc<double>(cell[at(layout.TEMP)].value(), m_composition.data(), cell[at(layout.DENSITY + phase)].value(), result);
}

void CompositionalPhaseModel::computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                                 ADScalar& result, int) {
  lbc<ADScalar>(cell[at(layout.TEMP)], &cell[at(layout.XCP + phase * layout.numComponents)],
                cell[at(layout.DENSITY + phase)], result);
}

// ---- Enthalpy ----

double CompositionalPhaseModel::vaporizationEnthalpy(double T, int component, double& slope) const {
  const EosData& eos = *m_eos;
  const std::size_t i = at(component);
  const double tc = eos.tc[i];
  slope = 0.0;
  if (T >= tc) return 0.0;
  double h = eos.hvr[i];
  if (std::abs(h) < 1e-15) {
    const double tb = eos.tb[i];
    const double tbr = tb / tc;
    // 0.090875299 = 1.093 R with R = 0.083143 L bar / (mol K).
    h = 0.090875299 * tc * tbr * (std::log(eos.pc[i]) - 1.0) / (0.93 - tbr) / std::pow(tc - tb, eos.ev[i]) * 0.1 /
        eos.mw[i];
  }
  const double e = eos.ev[i];
  const double x = tc - T;
  const double y = std::pow(x, e);
  // d/dT h x^e = -h e x^(e - 1), with x^(e - 1) = x^e / x (x > 0 here).
  slope = -(h * (e * (y / x)));
  return h * y;
}

void CompositionalPhaseModel::vaporizationEnthalpyAD(const ADScalar& T, int component, ADScalar& result) const {
  double slope = 0.0;
  const double h = vaporizationEnthalpy(T.value(), component, slope);
  if (h == 0.0 && slope == 0.0) {
    result = 0.0;
    return;
  }
  tanglo::ADCombination d;
  d.add(T, slope);
  d.storeTo(result, h);
}

void CompositionalPhaseModel::computeEnthalpyAD(CellRow cell, const CellPropertyLayout& layout, int phase) {
  // h = sum_i x_i h_i(T): the per-component enthalpies and their slopes in T
  // on doubles, then one merge of x_i and T into h.
  const EosData& eos = *m_eos;
  const std::size_t n = at(m_numComponents);
  const double t1 = m_referenceTemperature, t2 = t1 * t1, t3 = t2 * t1, t4 = t3 * t1;
  const ADScalar& T = cell[at(layout.TEMP)];
  const double T1 = T.value(), T2 = T1 * T1, T3 = T1 * T2, T4 = T1 * T3;
  const ADScalar* x = &cell[at(layout.XCP + phase * layout.numComponents)];
  ADScalar& h = cell[at(layout.ENTHALPY + phase)];
  const bool gas = isGasPhase(phase);
  const bool liquidHeatCapacity = n > 0 && std::abs(eos.cpl1[0]) >= 1e-15;
  const bool tabulatedHeat = liquidHeatCapacity && std::abs(eos.hvapr[0]) >= 1e-15;
  const std::vector<double>& c1 = liquidHeatCapacity ? eos.cpl1 : eos.cpg1;
  const std::vector<double>& c2 = liquidHeatCapacity ? eos.cpl2 : eos.cpg2;
  const std::vector<double>& c3 = liquidHeatCapacity ? eos.cpl3 : eos.cpg3;
  const std::vector<double>& c4 = liquidHeatCapacity ? eos.cpl4 : eos.cpg4;
  // Without liquid heat capacities liquids lose the vaporization enthalpy;
  // with them the gas gains it (tabulated, or from the correlation).
  const bool vaporization = liquidHeatCapacity ? gas : !gas;
  const double sign = liquidHeatCapacity ? 1.0 : -1.0;
  // The per-component enthalpies depend on T only: the phases of a cell
  // share them (one evaluation per temperature and kind). Per component:
  // the heat-capacity part, the signed vaporization term and the slope in T
  // of their sum.
  const std::size_t kind = vaporization ? 1 : 0;
  double* hs = &m_componentEnthalpies[kind * 3 * n];
  if (!(T1 == m_componentEnthalpyT[kind])) {
    for (std::size_t i = 0; i < n; ++i) {
      const double hi =
          c1[i] * (T1 - t1) + c2[i] / 2.0 * (T2 - t2) + c3[i] / 3.0 * (T3 - t3) + c4[i] / 4.0 * (T4 - t4);
      double dhi = c1[i] + c2[i] * T1 + c3[i] * T2 + c4[i] * T3;
      double vap = 0.0;
      if (vaporization) {
        double vapSlope = 0.0;
        vap = sign * (tabulatedHeat ? eos.hvapr[i] : vaporizationEnthalpy(T1, static_cast<int>(i), vapSlope));
        dhi += sign * vapSlope;
      }
      hs[3 * i] = hi;
      hs[3 * i + 1] = vap;
      hs[3 * i + 2] = dhi;
    }
    m_componentEnthalpyT[kind] = T1;
  }
  double value = 0.0;
  double slopeT = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double xi = x[i].value();
    value += xi * hs[3 * i];
    if (vaporization) value += xi * hs[3 * i + 1];
    m_enthalpyCoefficients[i] = hs[3 * i] + hs[3 * i + 1];
    slopeT += xi * hs[3 * i + 2];
  }
  tanglo::ADCombination d;
  for (std::size_t i = 0; i < n; ++i) d.add(x[i], m_enthalpyCoefficients[i]);
  d.add(T, slopeT);
  d.storeTo(h, value);
}

// ---- K-values ----

void CompositionalPhaseModel::computeKValues(double p, double T, std::span<double> result) {
  const EosData& eos = *m_eos;
  const std::size_t n = at(m_numComponents);
  for (std::size_t i = 0; i < n; ++i) {
    result[i] = eos.pc[i] / p * std::exp(5.37 * (1.0 + eos.acentric[i]) * (1.0 - eos.tc[i] / T));
  }
}

}  // namespace kova
