// Pressure- and temperature-dependent coefficients of the cubic equation of
// state. One template over the scalar type serves the value form and the AD
// form, so the two cannot drift apart.
#include <cmath>

#include "input/EosData.hpp"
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

template <class S>
bool EosData::fillConditions_(const S& p, const S& T) {
  if (!isEvaluatedType(type)) return false;
  const std::size_t n = nc > 0 ? static_cast<std::size_t>(nc) : 0;
  if (aI.size() != n) aI.resize(n);
  if (bI.size() != n) bI.resize(n);
  if (bCov.size() != n) bCov.resize(n);
  if (aIJ.size() != n * n) aIJ.resize(n * n);
  if (shiftVolume.size() < n) shiftVolume.resize(n, 0.0);
  const bool redlichKwong = type == kRK;
  for (std::size_t i = 0; i < n; ++i) {
    const S pr = p / pc[i];
    const S tr = T / tc[i];
    const S sqrtTr = sqrt(tr);
    if (redlichKwong) {
      aI[i] = omegaA * pr / (sqrtTr * tr * tr);
    } else {
      const double m = i < mFactor.size() ? mFactor[i] : 0.0;
      const S root = 1.0 + m * (1.0 - sqrtTr);
      const S alpha = root * root;
      aI[i] = omegaA * alpha * pr / (tr * tr);
    }
    bI[i] = omegaB * pr / tr;
    const double b = tc[i] * omegaB * kCoVolumeGasConstant / pc[i];
    bCov[i] = b;
    shiftVolume[i] = (i < volumeShift.size() ? volumeShift[i] : 0.0) * b;
  }
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < j; ++k) aIJ[j * n + k] = aIJ[k * n + j];
    for (std::size_t k = j; k < n; ++k) {
      const double interaction = 1.0 - (j * n + k < bic.size() ? bic[j * n + k] : 0.0);
      aIJ[j * n + k] = sqrt(eosCoefficient<S>(aI[j]) * eosCoefficient<S>(aI[k])) * interaction;
    }
  }
  return true;
}

bool EosData::setConditions(double p, double T) { return fillConditions_<double>(p, T); }

bool EosData::setConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) {
  return fillConditions_<tanglo::ADScalar>(p, T);
}

}  // namespace kova
