/*
 * Gives the fluid block its starting values, logs a few of them and exchanges two components
 * across its per-component data. Construction runs setDefaults, so names, tolerances and surface
 * densities are in place from the start. swapComponents relies on two file-local helpers, one for
 * flat lists and one for nested K-value tables. It takes its stride from nc, so nc must already
 * match the stored layout when it is called.
 */
#include "input/FluidData.hpp"

#include <algorithm>
#include <utility>

#include "common/Logger.hpp"

namespace kova {
namespace {

template <typename T>
void swapIn(std::vector<T>& v, int i, int j) {
  // An empty list is left alone; otherwise at() throws std::out_of_range for a bad index,
  // including a negative one, which converts to a huge unsigned value.
  if (v.empty()) return;
  std::swap(v.at(static_cast<std::size_t>(i)), v.at(static_cast<std::size_t>(j)));
}

// Every innermost list holds one or more blocks of nc values (the combined
// table: gas-liquid, then liquid-liquid); components i and j are exchanged in
// each block so that all blocks keep following the component order.
void swapInTable(KValueTables::Table& table, int nc, int i, int j) {
  const std::size_t n = nc > 0 ? static_cast<std::size_t>(nc) : 0;
  const auto a = static_cast<std::size_t>(i);
  const auto b = static_cast<std::size_t>(j);
  for (auto& byTemperature : table) {
    for (auto& values : byTemperature) {
      if (values.empty()) continue;
      // When the list does not divide into whole blocks of nc, it is treated as flat and only
      // entries i and j change places.
      if (n == 0 || a >= n || b >= n || values.size() % n != 0) {
        swapIn(values, i, j);
        continue;
      }
      // With nc = 3, six values, i = 0 and j = 2, the first pass exchanges entries 0 and 2, the
      // second entries 3 and 5.
      for (std::size_t block = 0; block < values.size(); block += n)
        std::swap(values.at(block + a), values.at(block + b));
    }
  }
}

}  // namespace

FluidData::FluidData() { setDefaults(); }

// Called again on a filled block, this leaves kValues, viscosity, correlations and csat as they
// are.
void FluidData::setDefaults() {
  isCSAT = false;
  kvTabLimGiven = false;
  kvGenerated = false;
  jfuncGiven = false;
  stoneOne = true;
  densityGiven = false;
  gasViscCorrelation = false;
  water_flag = false;
  grav = 0.0000980665;
  pres_sc = 1.0;
  temp_sc = 288.0;
  temr = 273.15;
  nc = 3;
  np = 3;
  corey = {0, 0, 0, 0, 1, 11, 0, 0, 0, 0, 1, 11};
  // The named table parameters, in this order (water 1.0 and gas 999.014 as
  // the defaults are defined; DENSITY overwrites them).
  oilTable.setProperty("SurfaceDensity", 600.0);
  gasTable.setProperty("SurfaceDensity", 999.014);
  waterTable.setProperty("SurfaceDensity", 1.0);
  oilTable.setProperty("MolarWeight", 1.0);
  gasTable.setProperty("MolarWeight", 1.0);
  waterTable.setProperty("MolarWeight", 1.0);
  csatValues = {0, 0, 0, 1, 0, 0, 0.02, 0.02, 1, 20, 10, 0, 0.1};
  bypass = false;
  rvFlash = false;
  rvFlashOption = 0;
  compNames = {"GAS", "OIL", "WATER"};
  jfuncPhase = "BOTH";
  jfuncExponent1 = 0.5;
  jfuncExponent2 = 0.5;
  jfuncDirection = "XY";
  eosTolerance = 1e-6;
  eosSsiTolerance = 0.0001;
  eosMaxIterations = 100;
  eosMinTpd = 0.00001;
  kReuseWindow = 50.0;
  pvtGiven = {false, false, false, false};
  propertyModels.assign(3, std::vector<std::int32_t>(3, -1));
}

void FluidData::print() const {
  Logger& log = Logger::instance();
  log.channel(2) << "isCSAT = " << (isCSAT ? 1 : 0) << "\n";
  log.channel(1) << "nc = " << nc << "\n";
  log.channel(1) << "np = " << np << "\n";
  log.channel(2) << "water_flag = " << (water_flag ? 1 : 0) << "\n";
  log.channel(2) << "grav = " << grav << "\n";
  log.channel(2) << "pres_sc = " << pres_sc << "\n";
  log.channel(2) << "temp_sc = " << temp_sc << "\n";
}

void FluidData::swapComponents(int i, int j) {
  if (i == j) return;
  swapIn(compNames, i, j);
  eos.swapComponents(i, j);
  if (!phaseComponentTable.empty() && nc > 0) {
    const std::size_t n = static_cast<std::size_t>(nc);
    // Rows are nc values long, so with nc = 3 the third row's components 0 and 1 sit at entries 6
    // and 7.
    const std::size_t rows = phaseComponentTable.size() / n;
    for (std::size_t r = 0; r < rows; ++r) {
      std::swap(phaseComponentTable.at(r * n + static_cast<std::size_t>(i)),
                phaseComponentTable.at(r * n + static_cast<std::size_t>(j)));
    }
  }
  swapInTable(kValues.kvTable, nc, i, j);
  swapInTable(kValues.gasLiquidKv, nc, i, j);
  swapInTable(kValues.liquidLiquidKv, nc, i, j);
  for (ViscosityTables::Rows* rows : {&viscosity.oilRows, &viscosity.gasRows, &viscosity.waterRows}) {
    for (auto& row : *rows) swapIn(row, i, j);
  }
  swapIn(correlations.arrays[6], i, j);
  swapIn(correlations.arrays[2], i, j);
  // GENKVALUE's K-values, one per component.
  if (csat.kValues.size() > static_cast<std::size_t>(std::max(i, j))) swapIn(csat.kValues, i, j);
}

}  // namespace kova
