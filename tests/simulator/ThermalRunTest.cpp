// Thermal deck runs of the natural formulation with the dead-oil fluid: hot
// water pushed through a line whose oil sits at residual saturation (the
// example hot_water_1d), heat conduction alone along a closed line against
// the step solution of the heat equation, and a heater well in a closed cell.
// Every accepted step closes each component's mass balance and the energy
// balance: the change of the energy in place equals the wells' net energy
// inflow plus the heaters' heat over the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "common/TestHelpers.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "support/FDJacobianCheck.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"
#include "KovaTestPaths.hpp"

namespace kova {
namespace {

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

// One accepted state: time, energy in place, cell temperatures, the wells'
// net energy outflow rate (production positive) and the heaters' heat rate
// into the cells at that state.
struct ThermalState {
  double time = 0.0;
  double energy = 0.0;
  std::vector<double> temperatures;
  double wellEnergyOutflow = 0.0;
  double wellEnergyThroughput = 0.0;
  double heaterRate = 0.0;
};

class ThermalRunTest : public test::DeckRunTest {
 protected:
  // Runs the deck to its end (Newton tolerance 1e-10, first step 0.5 days)
  // recording every accepted state; every step's mass balance is checked.
  void runDeck(const std::string& deck) {
    std::string log;
    simulator = test::prepareDeck(deck, log);
    simulator->setStepObserver([this, mass = test::MassBalanceCheck{}](const Simulator& s, bool initial) mutable {
      mass(s, initial);
      record(s);
    });
    ASSERT_EQ(simulator->run(), 1) << log;
  }

  void record(const Simulator& s) {
    auto* block = dynamic_cast<FlowTransportBlock*>(s.blocks().front().get());
    ASSERT_NE(block, nullptr);
    const CellPropertyLayout& l = s.layout();
    ThermalState state;
    state.time = s.clock().time;
    for (std::int32_t cell = 0; cell < block->reservoir().numItems(); ++cell) {
      const CellRow row = block->reservoir().row(cell);
      state.energy += row[at(l.ENERGY_TOT)].value();
      state.temperatures.push_back(row[at(l.TEMP)].value());
    }
    for (const auto& well : block->facilities().wells()) {
      if (!Facilities::isOpen(*well)) continue;
      const auto width = at(well->componentRateWidth);
      for (std::int32_t i = 0; i < well->numPerforations(); ++i) {
        const double q = well->perforationComponentRates[at(i) * width + at(l.numComponents)].value();
        state.wellEnergyOutflow += q;
        state.wellEnergyThroughput += std::abs(q);
        const WellControl& c = well->currentControl();
        const double T = state.temperatures[at(well->perforationCells()[at(i)])];
        if (c.heater && c.heaterSetPoint > T) state.heaterRate += c.heatTransferCoefficient * (c.heaterSetPoint - T);
      }
    }
    states.push_back(state);
  }

  // Every step: energy change + dt x (well outflow - heater heat) = 0 within
  // 1e-6 of the step's energy exchange and 1e-9 of the energy in place.
  void expectEnergyBalanceEveryStep() const {
    ASSERT_GE(states.size(), 2u);
    for (std::size_t k = 1; k < states.size(); ++k) {
      const ThermalState &a = states[k - 1], &b = states[k];
      const double dt = b.time - a.time;
      const double change = b.energy - a.energy;
      const double exchange = dt * (b.wellEnergyThroughput + b.heaterRate);
      EXPECT_NEAR(change + dt * (b.wellEnergyOutflow - b.heaterRate), 0.0,
                  1e-6 * exchange + 1e-9 * std::abs(a.energy))
          << "step " << k << " at t = " << b.time << ": energy change " << change << ", well outflow "
          << dt * b.wellEnergyOutflow << ", heater " << dt * b.heaterRate;
    }
  }

  const ThermalState& stateAt(double t) const {
    const auto it =
        std::find_if(states.begin(), states.end(), [&](const ThermalState& s) { return std::abs(s.time - t) < 1e-9; });
    EXPECT_NE(it, states.end()) << "no state at t = " << t;
    return it == states.end() ? states.back() : *it;
  }

  std::vector<ThermalState> states;
};

// Position along a line of cells of width dx (from the first cell's outer
// face) where the temperature first falls below level, interpolated
// linearly between cell centres.
double crossing(const std::vector<double>& T, double dx, double level) {
  for (std::size_t i = 1; i < T.size(); ++i)
    if (T[i - 1] >= level && T[i] < level) {
      const double w = (T[i - 1] - level) / (T[i - 1] - T[i]);
      return (static_cast<double>(i) - 0.5 + w) * dx;
    }
  return -1.0;
}

// The deck's numbers: heat capacities of water and oil per kg and K and of
// the rock per m3 and K, porosity, saturations, surface densities, the
// injected water rate and the cross-section.
constexpr double kWaterHeat = 0.0418, kOilHeat = 0.02, kRockHeat = 24.0, kPorosity = 0.25;
constexpr double kWaterSaturation = 0.8, kWaterDensity = 1000.0, kOilDensity = 850.0;

// The example's fluid, for the decks written here: surface densities (oil
// 850, water 1000), heat capacities, oil immobile from Sw = 0.8, nearly
// incompressible water and oil.
constexpr const char* kThermalFluid = R"(DENSITY
850 1000 1 /
ENTPVT
300 0.02 0.01 0.0418 /
SWOF
0.2 0.0 1.0 0.0
0.5 0.2 0.2 0.0
0.8 0.5 0.0 0.0
1.0 1.0 0.0 0.0 /
PVTW
200 1.0 1e-7 0.5 0 /
PVDO
100 1.00002 2.0
300 1.0 2.0 /
)";

double bulkHeatCapacity() {
  return kPorosity * (kWaterSaturation * kWaterDensity * kWaterHeat + (1.0 - kWaterSaturation) * kOilDensity * kOilHeat) +
         (1.0 - kPorosity) * kRockHeat;
}

// Hot water into cold rock: the thermal front (the mid temperature) lies
// where the injected heat capacity fills the bulk heat capacity,
// x = q rho_w c_w t / (A C); energy and mass close every step.
TEST_F(ThermalRunTest, HotWaterFrontMovesWithTheHeatCapacityRatio) {
  const std::string deck = test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/hot_water_1d/HOT_WATER_1D.txt");
  // The deck's numbers the expectations use.
  for (const char* text : {"PORO\n0.25 /", "ENTPVT\n300 0.02 0.01 0.0418 /", "ROCK\n200 1e-7 300 24 1 /",
                           "DENSITY\n850 1000 1 /", "SWAT\n0.8 /", "TEMP\n300 /", "DX\n50*10 /", "DY\n10 /",
                           "DZ\n10 /", "INJ WATER OPEN RATE 100 * 400 350 /", "TSTEP\n100 100 /"})
    ASSERT_NE(deck.find(text), std::string::npos) << text;
  const double start = static_cast<double>(std::clock());
  runDeck(deck);
  const double seconds = (static_cast<double>(std::clock()) - start) / CLOCKS_PER_SEC;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 200.0);
  expectEnergyBalanceEveryStep();
  const double speed = 100.0 * kWaterDensity * kWaterHeat / (100.0 * bulkHeatCapacity());
  for (const double t : {100.0, 200.0}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    const ThermalState& s = stateAt(t);
    const double front = crossing(s.temperatures, 10.0, 325.0);
    EXPECT_NEAR(front, speed * t, 20.0);  // within two cells
    // Ahead of the front the rock is still cold, behind it hot.
    EXPECT_GT(s.temperatures.front(), 349.0);
    EXPECT_LT(s.temperatures.back(), 301.0);
    std::cout << "front at t = " << t << ": " << front << " m, expected " << speed * t << " m\n";
  }
  const Statistics& stats = simulator->statistics();
  std::cout << "hot_water_1d: " << seconds << " s CPU, " << states.size() - 1 << " steps, "
            << stats.totalNewtonIterations << " Newton and " << stats.totalLinearIterations
            << " linear iterations\n";
}

// The closed line's first half starts 50 K hotter than the second; with no
// flow the temperature follows the step solution of the heat equation,
// T0 + dT/2 erfc(x / (2 sqrt(kappa t))), kappa = lambda / C with lambda the
// cells' effective conductivity.
TEST_F(ThermalRunTest, ConductionAloneFollowsTheStepSolution) {
  const std::string deck = R"(MODEL
NATURAL DEADOIL THERMAL /
DIMENS
60 1 1 /
DX
60*1 /
DY
2 /
DZ
3 /
PERMX
500 /
PERMY
500 /
PERMZ
50 /
PORO
0.25 /
DEPTH
60*1000 /
ROCK
200 1e-7 300 24 1 /
THCROCK
60*8 /
THCWATER
60*2 /
THCOIL
60*1 /
)" + std::string(kThermalFluid) + R"(PRESSURE
200 /
SWAT
0.8 /
TEMP
30*350 30*300 /
TUNING
0.01 1 /
LINEAR
SUPERLU /
/
TSTEP
50 150 /
END
)";
  runDeck(deck);
  expectEnergyBalanceEveryStep();
  // lambda = (1 - phi) 8 + phi (0.8 x 2 + 0.2 x 1).
  const double lambda = 0.75 * 8.0 + 0.25 * (0.8 * 2.0 + 0.2 * 1.0);
  const double kappa = lambda / bulkHeatCapacity();
  for (const double t : {50.0, 200.0}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    const ThermalState& s = stateAt(t);
    double worst = 0.0;
    for (std::size_t i = 0; i < s.temperatures.size(); ++i) {
      const double x = static_cast<double>(i) + 0.5 - 30.0;
      const double exact = 300.0 + 25.0 * std::erfc(x / (2.0 * std::sqrt(kappa * t)));
      worst = std::max(worst, std::abs(s.temperatures[i] - exact));
    }
    EXPECT_LT(worst, 0.02 * 50.0);
    // Heat has spread: the cells next to the interface moved by more than a
    // quarter of the step.
    EXPECT_LT(s.temperatures[29], 350.0 - 12.5);
    EXPECT_GT(s.temperatures[30], 300.0 + 12.5);
  }
}

// A heater well in a closed cell (a producer whose bottom-hole pressure is
// above the cell's, no cross-flow): each step the cell gains dt k (T_h - T)
// at its new temperature, and the heater stops at its set point.
TEST_F(ThermalRunTest, ClosedHeatedCellGainsTheHeaterHeatEveryStep) {
  const std::string deck = R"(MODEL
NATURAL DEADOIL THERMAL /
DIMENS
1 1 1 /
DX
20 /
DY
15 /
DZ
4 /
PERMX
300 /
PERMY
300 /
PERMZ
30 /
PORO
0.25 /
DEPTH
1000 /
ROCK
200 1e-7 300 24 1 /
)" + std::string(kThermalFluid) + R"(PRESSURE
200 /
SWAT
0.6 /
TEMP
300 /
WELSPECS
H G 1 1 1000 * * * * NO /
/
COMPDAT
H 1 1 1 1 OPEN * * 0.2 /
/
WCONPROD
H OPEN BHP * * * * * 260 /
/
HEATER
H 900 400 /
/
TUNING
0.01 2 /
LINEAR
SUPERLU /
/
TSTEP
10 30 /
END
)";
  runDeck(deck);
  expectEnergyBalanceEveryStep();
  double last = 300.0;
  for (std::size_t k = 1; k < states.size(); ++k) {
    const ThermalState& s = states[k];
    EXPECT_EQ(s.wellEnergyThroughput, 0.0) << "step " << k;
    EXPECT_GT(s.heaterRate, 0.0) << "step " << k;
    EXPECT_GT(s.temperatures[0], last) << "step " << k;
    EXPECT_LT(s.temperatures[0], 400.0) << "step " << k;
    last = s.temperatures[0];
  }
  // The cell approaches the set point as T_h - (T_h - T0) exp(-k t / (V C)),
  // V C the cell's heat capacity (water saturation 0.6); implicit steps of
  // at most 2 days lag the exponential by a fraction of a kelvin.
  const double capacity = 1200.0 * (kPorosity * (0.6 * kWaterDensity * kWaterHeat + 0.4 * kOilDensity * kOilHeat) +
                                    (1.0 - kPorosity) * kRockHeat);
  for (const double t : {10.0, 40.0}) {
    const double exact = 400.0 - 100.0 * std::exp(-900.0 * t / capacity);
    EXPECT_NEAR(stateAt(t).temperatures[0], exact, 1.5) << "t = " << t;
  }
}

// The standard wells' thermal terms in the residual after a short run: a hot
// injector (energy at the stream's enthalpy) and a producer with a heater
// (energy at its cells' enthalpies, heat k (T_h - T) into each perforated
// cell), completed in cells of unequal temperature and depth. The rows the
// wells write match central differences in every cell's pressure and
// temperature and both bottom-hole pressures.
TEST_F(ThermalRunTest, WellEnergyRatesAndHeaterMatchFiniteDifferences) {
  const std::string deck = R"(MODEL
NATURAL DEADOIL THERMAL /
DIMENS
3 1 2 /
DX
20 25 18 20 25 18 /
DY
15 /
DZ
3*4 3*5 /
PERMX
300 250 410 320 270 380 /
PERMY
120 /
PERMZ
30 45 25 35 40 20 /
PORO
0.25 0.22 0.27 0.24 0.26 0.23 /
DEPTH
1000 1001 1002 1004.5 1005.5 1006.5 /
ROCK
200 1e-7 300 24 1 /
)" + std::string(kThermalFluid) + R"(PRESSURE
200 /
SWAT
0.45 0.55 0.6 0.5 0.65 0.4 /
TEMP
310 325 340 315 330 345 /
WELSPECS
I G 1 1 1000 /
H G 3 1 1000 /
/
COMPDAT
I 1 1 1 2 OPEN * * 0.2 /
H 3 1 1 2 OPEN * * 0.2 /
/
WCONINJE
I WATER OPEN RATE 40 * 300 370 /
/
WCONPROD
H OPEN BHP * * * * * 185 /
/
HEATER
H 700 400 /
/
LINEAR
SUPERLU /
/
TSTEP
1 /
END
)";
  runDeck(deck);
  expectEnergyBalanceEveryStep();
  auto* block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
  ASSERT_NE(block, nullptr);
  const CellPropertyLayout& l = simulator->layout();
  ReservoirBlock& reservoir = block->reservoir();
  Facilities& facilities = block->facilities();
  const auto& wells = facilities.wells();
  ASSERT_EQ(wells.size(), 2u);
  const std::int32_t cells = reservoir.numItems();
  std::vector<double> x0;
  std::vector<std::string> names;
  for (std::int32_t c = 0; c < cells; ++c) {
    x0.push_back(reservoir.row(c)[at(l.PRES)].value());
    x0.push_back(reservoir.row(c)[at(l.TEMP)].value());
    names.push_back("P" + std::to_string(c));
    names.push_back("T" + std::to_string(c));
  }
  for (const auto& w : wells) {
    x0.push_back(w->bhpValue().value());
    names.push_back("BHP " + w->name);
  }
  const std::size_t size = at(cells * l.updateStride) + wells.size();
  const double dt = 0.75;
  const auto rows = [&](const std::vector<tanglo::ADScalar>& x) {
    for (std::int32_t c = 0; c < cells; ++c) {
      reservoir.row(c)[at(l.PRES)] = x[at(2 * c)];
      reservoir.row(c)[at(l.TEMP)] = x[at(2 * c + 1)];
    }
    reservoir.computeAllCellProperties();
    for (std::size_t k = 0; k < wells.size(); ++k) wells[k]->bhpValue() = x[at(2 * cells) + k];
    std::vector<tanglo::ADScalar> r(size);
    std::vector<double> scales(size, 0.0);
    facilities.assembleWells(r, scales, dt, {});
    return r;
  };
  std::vector<tanglo::ADScalar> seeded;
  test::FDJacobianOptions options;
  for (std::size_t i = 0; i < x0.size(); ++i) {
    options.variables.push_back(5000 + i);
    seeded.emplace_back(x0[i], 5000 + i);
  }
  options.unknownNames = names;
  options.relativeTolerance = 1e-5;
  options.absoluteTolerance = 1e-6;
  options.stepFloor = 1e-2;
  const std::vector<tanglo::ADScalar> r = rows(seeded);
  // Both wells flow; the producer's cells take heat from the heater, whose
  // term falls with the cell's temperature.
  const auto energyRow = [&](std::int32_t c) { return at(c * l.updateStride + l.numComponents); };
  const double T2 = x0[at(2 * 2 + 1)];
  const Well& injector = *wells[wells[0]->name == "I" ? 0 : 1];
  const Well& heater = *wells[wells[0]->name == "H" ? 0 : 1];
  EXPECT_LT(injector.totalMolarRate.value(), 0.0);
  EXPECT_GT(heater.totalMolarRate.value(), 0.0);
  EXPECT_LT(injector.perforationComponentRates[at(l.numComponents)].value(), 0.0);
  EXPECT_GT(heater.perforationComponentRates[at(l.numComponents)].value(), 0.0);
  ASSERT_EQ(heater.perforationCells()[0], 2);
  EXPECT_LT(T2, 400.0);
  // d/dT of the energy row of the heated cell: -dt (d q_e / dT) - dt k.
  const std::uint64_t t2 = 5000 + 2 * 2 + 1;
  EXPECT_NEAR(r[energyRow(2)].derivative(t2) + dt * heater.perforationComponentRates[at(l.numComponents)].derivative(t2),
              -dt * 700.0, 1e-9);
  test::expectJacobianMatches(rows, x0, options);
}

}  // namespace
}  // namespace kova
