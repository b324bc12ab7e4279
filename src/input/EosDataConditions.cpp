// Pressure- and temperature-dependent coefficients of the cubic equation of
// state. One template over the scalar type serves the value form and the AD
// form, so the two cannot drift apart.
#include <cmath>
#include <type_traits>

#include "input/EosData.hpp"
#include "tanglo/ADCombination.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {
namespace {

// Gas constant of the co-volume b = Tc Omega_b R / Pc (L bar / (mol K)).
constexpr double kCoVolumeGasConstant = 0.083143;

}  // namespace

const char* EosData::typeName(std::int32_t eosType) {
  switch (eosType) {
    case kRK: return "RK";
    case kSRK: return "SRK";
    case kPR: return "PR";
    case kGHCRK: return "GHCRK";
    case kPRE: return "PRE";
    case kSRKPlus: return "SRK+";
    default: return "unknown";
  }
}

// aI, bI and bCov of component i at (p, T) with the partial derivatives of
// aI and bI by p and T. Both forms of fillConditions_ take their values from
// here, so the value form and the AD form cannot drift apart.
EosData::ComponentConditions EosData::componentConditions_(std::size_t i, double p, double T) const {
  ComponentConditions c;
  const double pr = p / pc[i];
  const double tr = T / tc[i];
  const double sqrtTr = std::sqrt(tr);
  if (type == kRK) {
    // aI = Omega_a pr tr^-2.5.
    c.a = omegaA * pr / (sqrtTr * tr * tr);
    c.aP = omegaA / (pc[i] * (sqrtTr * tr * tr));
    c.aT = -2.5 * c.a / T;
  } else {
    // aI = Omega_a alpha pr / tr^2 with alpha = (1 + m (1 - sqrt(tr)))^2.
    const double m = i < mFactor.size() ? mFactor[i] : 0.0;
    const double root = 1.0 + m * (1.0 - sqrtTr);
    const double alpha = root * root;
    c.a = omegaA * alpha * pr / (tr * tr);
    c.aP = omegaA * alpha / (pc[i] * (tr * tr));
    const double alphaT = -root * m / (sqrtTr * tc[i]);
    c.aT = omegaA * pr / (tr * tr) * alphaT - 2.0 * c.a / T;
  }
  c.b = omegaB * pr / tr;
  c.bP = omegaB / (pc[i] * tr);
  c.bT = -c.b / T;
  c.coVolume = tc[i] * omegaB * kCoVolumeGasConstant / pc[i];
  return c;
}

template <class S>
bool EosData::fillConditions_(const S& p, const S& T, bool attractionGradients) {
  if (!isEvaluatedType(type)) return false;
  const std::size_t n = nc > 0 ? static_cast<std::size_t>(nc) : 0;
  if (aI.size() != n) aI.resize(n);
  if (bI.size() != n) bI.resize(n);
  if (bCov.size() != n) bCov.resize(n);
  if (aIJ.size() != n * n) aIJ.resize(n * n);
  if (shiftVolume.size() < n) shiftVolume.resize(n, 0.0);
  if (m_aP.size() != n) m_aP.resize(n);
  if (m_aT.size() != n) m_aT.resize(n);
  constexpr bool kDerivatives = !std::is_same_v<S, double>;
  // Values first, then one merge per coefficient: p and T carry the
  // derivatives of every coefficient.
  const double pv = value(p), Tv = value(T);
  tanglo::ADCombination d;
  for (std::size_t i = 0; i < n; ++i) {
    const ComponentConditions c = componentConditions_(i, pv, Tv);
    m_aP[i] = c.aP;
    m_aT[i] = c.aT;
    if constexpr (kDerivatives) {
      d.add(p, c.aP);
      d.add(T, c.aT);
      d.storeTo(aI[i], c.a);
      d.add(p, c.bP);
      d.add(T, c.bT);
      d.storeTo(bI[i], c.b);
    } else {
      aI[i] = c.a;
      bI[i] = c.b;
    }
    bCov[i] = c.coVolume;
    shiftVolume[i] = (i < volumeShift.size() ? volumeShift[i] : 0.0) * c.coVolume;
  }
  const bool matrixGradients = kDerivatives && attractionGradients;
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < j; ++k) aIJ[j * n + k] = aIJ[k * n + j];
    for (std::size_t k = j; k < n; ++k) {
      const double interaction = 1.0 - (j * n + k < bic.size() ? bic[j * n + k] : 0.0);
      const double aj = aI[j].value(), ak = aI[k].value();
      // sqrt(a_j a_k) (1 - k_jk) and its slopes through a_j and a_k.
      const double root = std::sqrt(aj * ak);
      const double v = root * interaction;
      if (matrixGradients) {
        const double half = 0.5 / root * interaction;
        d.add(p, half * (ak * m_aP[j] + aj * m_aP[k]));
        d.add(T, half * (ak * m_aT[j] + aj * m_aT[k]));
        d.storeTo(aIJ[j * n + k], v);
      } else {
        aIJ[j * n + k] = v;
      }
    }
  }
  return true;
}

bool EosData::setConditions(double p, double T) { return fillConditions_<double>(p, T, false); }

bool EosData::setConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T, bool attractionGradients) {
  return fillConditions_<tanglo::ADScalar>(p, T, attractionGradients);
}

}  // namespace kova
