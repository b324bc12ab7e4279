#pragma once
// Compositional-space adaptive tabulation (CSAT): phase-split information of
// chosen overall compositions stored over a regular (pressure, temperature)
// grid, so that a fluid model can read a cell's phase status off a table
// instead of running its stability test and flash.
//
// CSATTabulation is the base of the two-phase tabulation (TwoPhaseCSAT,
// tie-lines), the multiphase one (MultiphaseCSAT, tie-simplexes) and the
// K-value table generator. It owns the two grids and the cell search; the
// settings come from the CSAT or GENKVALUE keyword (CsatSettings of the fluid
// data) and the counters from the run statistics, both by reference.
//
// Phase compositions are phase-major everywhere: np blocks of nc mole
// fractions, block j for the run's phase index j.
#include <cstdint>
#include <span>
#include <vector>

#include "input/FluidData.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

struct StatisticsCounters;

using CSATSettings = CsatSettings;

// What a tabulation reads of the run beside its settings.
struct CsatRunContext {
  StatisticsCounters& statistics;
  // SSI and EOS tolerances of the EOS keyword.
  double ssiTolerance = 1e-4;
  double eosTolerance = 1e-6;
  // The run's phase indices (-1: no such phase).
  std::int32_t gasPhase = 0;
  std::int32_t oilPhase = 1;
  std::int32_t waterPhase = -1;
  // Fluid code of the run (MFLASH 6 and GHCFLASH 7 choose the multiphase
  // tabulation's flash object).
  std::int32_t fluidCode = 0;
};

// Cell of x on the uniform grid x_0 .. x_last (last = index of x_last):
// with at most two nodes cell 0 whatever x is; else the cell of x in
// [x_0, x_last] (x_last in the last cell). Outside: the "Regular search
// failure " line at level 3, cell unchanged, -1. A NaN is outside. 0 on
// success.
std::int32_t regularSearch(std::span<const double> grid, std::int32_t last, double x, std::int32_t& cell);
// The multiphase variant: the same on [x_0, x_last), so x_last itself fails.
std::int32_t regularSearchHalfOpen(std::span<const double> grid, std::int32_t last, double x, std::int32_t& cell);

class CSATTabulation {
 public:
  // nc components, np phases; the grids from the settings (a single node is
  // the first value). A grid with fewer than one node stays empty.
  CSATTabulation(std::int32_t nc, std::int32_t np, const CSATSettings& settings);
  CSATTabulation(const CSATTabulation&) = delete;
  CSATTabulation& operator=(const CSATTabulation&) = delete;
  virtual ~CSATTabulation();

  // Phase status of overall composition z (nc entries, values read) at p
  // and T (values read) into status; true when a status was found, else
  // status -1 (the caller runs its own stability test).
  virtual bool CSATInterpolation(const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                                 std::span<const tanglo::ADScalar> z, std::int32_t& status) = 0;
  // The last two-phase split: np x nc phase compositions and np fractions
  // (values only; gradients untouched).
  virtual void getPhaseSplit(const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                             std::span<tanglo::ADScalar> compositions, std::span<tanglo::ADScalar> fractions) = 0;
  virtual void getPhaseSplitValues(const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                                   std::span<tanglo::ADScalar> compositions, std::span<double> fractions) = 0;

  std::int32_t nc() const { return m_nc; }
  std::int32_t np() const { return m_np; }
  std::int32_t nPressures() const { return m_nPressures; }
  std::int32_t nTemperatures() const { return m_nTemperatures; }
  std::int32_t lastPressureIndex() const { return m_lastPressure; }
  std::int32_t lastTemperatureIndex() const { return m_lastTemperature; }
  const std::vector<double>& pressureGrid() const { return m_pressures; }
  const std::vector<double>& temperatureGrid() const { return m_temperatures; }
  bool interpolatesInTemperature() const { return m_interpolateT; }
  // Cells of the last lookup.
  std::int32_t pressureCell() const { return m_pressureCell; }
  std::int32_t temperatureCell() const { return m_temperatureCell; }

 protected:
  std::int32_t m_nc;
  std::int32_t m_np;
  std::int32_t m_nPressures;
  std::int32_t m_nTemperatures;
  std::int32_t m_lastPressure;
  std::int32_t m_lastTemperature;
  std::vector<double> m_pressures;
  std::vector<double> m_temperatures;
  bool m_interpolateT;
  std::int32_t m_pressureCell = 0;
  std::int32_t m_temperatureCell = 0;
};

}  // namespace kova
