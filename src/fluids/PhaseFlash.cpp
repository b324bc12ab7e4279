/*
 * Supplies default behaviour for a phase flash and a variant that only labels a single phase as
 * liquid-like or vapour-like. The base class stores the model indices and counts calls by mode,
 * while its own flash computes nothing. In the labelling class the flash entry points return -1 at
 * once and leave their output arguments untouched; the real work is in label, which compares the
 * temperature with a pseudo-critical temperature of the mixture.
 */
#include "fluids/PhaseFlash.hpp"

#include "common/Statistics.hpp"
#include "input/EosData.hpp"

namespace kova {

PhaseFlash::PhaseFlash(std::int32_t numComponents, std::int32_t numPhases, FluidModel* fluid,
                       std::int32_t eosModelIndex, std::int32_t propertyModelIndex, const EosData* eosData,
                       StatisticsCounters& statistics)
    : m_fluid(fluid),
      m_eosData(eosData),
      m_numComponents(numComponents),
      m_numPhases(numPhases),
      m_eosModelIndex(eosModelIndex),
      m_propertyModelIndex(propertyModelIndex),
      m_statistics(statistics) {}

PhaseFlash::~PhaseFlash() = default;

std::int32_t PhaseFlash::flash(double, double, const std::vector<double>&, double, double, std::vector<double>&,
                               std::vector<double>&, std::int32_t&, double&, double*, double&, std::int32_t) {
  return 0;
}

double PhaseFlash::bypassMeasure(std::span<const tanglo::ADScalar>, const CellFlashState&) const { return -1.0; }

void PhaseFlash::countCall(std::int32_t mode) {
  // Modes from kReflashMode upwards go to the second counter, lower ones to the first.
  if (mode >= kReflashMode)
    ++m_statistics.flashCounterB;
  else
    ++m_statistics.flashCounterA;
}

// Passes -1 as the property model index.
PhaseLabellingFlash::PhaseLabellingFlash(std::int32_t numComponents, std::int32_t numPhases, FluidModel* fluid,
                                         std::int32_t eosModelIndex, const EosData* eosData,
                                         StatisticsCounters& statistics)
    : PhaseFlash(numComponents, numPhases, fluid, eosModelIndex, -1, eosData, statistics) {}

std::int32_t PhaseLabellingFlash::flash(double, double, const std::vector<double>&, double, double,
                                        std::vector<double>&, std::vector<double>&, std::int32_t&, double&, double*,
                                        double&, std::int32_t) {
  return -1;
}

std::int32_t PhaseLabellingFlash::flashAD(double, double, const tanglo::ADScalar*, double, double,
                                          std::vector<double>&, std::vector<double>&, std::int32_t&, double&,
                                          double*, double&, std::int32_t) {
  return -1;
}

std::int32_t PhaseLabellingFlash::flashStatus(double, double, const tanglo::ADScalar*, double, double,
                                              std::vector<double>&, std::vector<double>&, std::int32_t&, double&,
                                              double*, double&, std::int32_t) {
  return -1;
}

template <class S>
std::int32_t PhaseLabellingFlash::label(double T, const S* z) const {
  // A zero weight sum gives Tpc = NaN, and T < NaN is false: vapour-like.
  double weighted = 0.0;
  double weights = 0.0;
  for (std::int32_t i = 0; i < m_numComponents; ++i) {
    // z, vc and tc must each hold m_numComponents entries. The fractions need not sum to 1,
    // because the weights are divided out.
    const double w = value(z[i]) * m_eosData->vc[static_cast<std::size_t>(i)];
    weighted += w * m_eosData->tc[static_cast<std::size_t>(i)];
    weights += w;
  }
  // Example: z = 0.5 and 0.5, vc = 0.1 and 0.3, tc = 200 and 400 give 70 / 0.2 = 350. T = 300
  // returns 1, while T = 350 returns 0 because the comparison is strict.
  return T < weighted / weights ? 1 : 0;
}

std::int32_t PhaseLabellingFlash::isLiquid(double T, const std::vector<double>& z) const { return label(T, z.data()); }

// The first argument is ignored, so the label depends on temperature and composition alone.
std::int32_t PhaseLabellingFlash::isLiquidAt(double, double T, const std::vector<double>& z) const {
  return label(T, z.data());
}

std::int32_t PhaseLabellingFlash::isLiquidAD(double, double T, const tanglo::ADScalar* z) const { return label(T, z); }

}  // namespace kova
