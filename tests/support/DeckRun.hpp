#pragma once
// Builds a simulator on a deck given as text: the deck is read, the model
// assembled, the Newton tolerance tightened (so that mass balances hold to
// the printed digits), the logger's base name taken from the OUTPUT prefix
// and the first step set to 0.5 days. The console output of the set-up is
// returned in log. Every run of that simulator checks the mass balance of
// every accepted step (MassBalanceCheck).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova::test {

// Mass balance of every accepted step of a run: for every component, the
// change of the amount in place (pore volume x phase density x saturation x
// phase fraction, summed over cells and phases) plus the step length times
// the wells' net flow (production positive, summed over the perforations of
// the open wells at the end of the step) is zero, within a fraction of the
// step's well throughput (the perforation flows of all components taken
// without sign) and 1e-12 of the amount in place. The fraction is 1e-6, or
// ten times the run's Newton tolerance when that is looser (a run at the
// default 1e-4 closes its balance to about 1e-4 of the throughput). A step
// accepted without the fluid its wells moved fails it, however short.
class MassBalanceCheck {
 public:
  void operator()(const Simulator& simulator, bool initial) {
    if (simulator.blocks().empty()) return;
    // The last flow block holds the state at the end of the step (the
    // transport block of the sequential scheme; the flow-transport block
    // before a GEOMECHANICS block).
    FlowTransportBlock* block = nullptr;
    for (auto it = simulator.blocks().rbegin(); it != simulator.blocks().rend() && block == nullptr; ++it)
      block = dynamic_cast<FlowTransportBlock*>(it->get());
    if (block == nullptr) return;
    const std::vector<double> amounts = amountsInPlace(*block, simulator.layout());
    const double time = simulator.clock().time;
    if (!initial && !m_amounts.empty())
      check(*block, amounts, time - m_time, simulator.data().solverControl.nonlinear.eps_RHS);
    if (initial) m_step = 0;
    ++m_step;
    m_amounts = amounts;
    m_time = time;
  }

  static std::vector<double> amountsInPlace(FlowTransportBlock& block, const CellPropertyLayout& l) {
    std::vector<double> amount(static_cast<std::size_t>(l.numComponents), 0.0);
    for (std::int32_t cell = 0; cell < block.reservoir().numItems(); ++cell) {
      const CellRow r = block.reservoir().row(cell);
      const auto at = [&](std::int32_t k) { return r[static_cast<std::size_t>(k)].value(); };
      for (std::int32_t p = 0; p < l.numPhases; ++p)
        for (std::int32_t c = 0; c < l.numComponents; ++c)
          amount[static_cast<std::size_t>(c)] +=
              at(l.PV) * at(l.DENSITY + p) * at(l.SAT + p) * at(l.XCP + p * l.numComponents + c);
    }
    return amount;
  }

 private:
  void check(FlowTransportBlock& block, const std::vector<double>& amounts, double dt, double eps) {
    const std::size_t nc = amounts.size();
    std::vector<double> net(nc, 0.0);
    double throughput = 0.0;
    for (const auto& well : block.facilities().wells()) {
      if (!Facilities::isOpen(*well)) continue;
      const std::size_t width = static_cast<std::size_t>(well->componentRateWidth);
      for (std::size_t i = 0; i < static_cast<std::size_t>(well->numPerforations()); ++i)
        for (std::size_t c = 0; c < nc && c < width; ++c) {
          const double q = well->perforationComponentRates[i * width + c].value();
          net[c] += q;
          throughput += std::abs(q);
        }
    }
    const double fraction = std::max(1e-6, 10.0 * eps);
    // Newton stops with each cell's residual within eps of the cell's amount,
    // so a converged step closes its balance to eps of the amount in place
    // (and to the round-off of the sums).
    double inPlace = 0.0;
    for (std::size_t c = 0; c < nc; ++c) inPlace += std::max(amounts[c], m_amounts[c]);
    const double floor = std::max(eps, 1e-12) * inPlace;
    for (std::size_t c = 0; c < nc; ++c) {
      const double change = amounts[c] - m_amounts[c];
      const double error = change + dt * net[c];
      const double allowed = fraction * dt * throughput + floor;
      if (!(std::abs(error) <= allowed) && m_reported < 6) {
        ++m_reported;
        std::ostringstream text;
        text.precision(12);
        text << "Mass balance of step " << m_step << " (t = " << m_time + dt << ", dt = " << dt
             << "), component " << c << ": in-place change " << change << ", wells' net inflow " << -dt * net[c]
             << ", off by " << error << " (allowed " << allowed << ", well throughput " << dt * throughput
             << ", in place " << amounts[c] << ")";
        // Also to the error stream: a run's standard output is often captured.
        std::cerr << text.str() << std::endl;
        ADD_FAILURE() << text.str();
      }
    }
  }

  std::vector<double> m_amounts;
  double m_time = 0.0;
  int m_step = 0;
  int m_reported = 0;
};

// Every run of the simulator checks the mass balance of its accepted steps.
inline void checkMassBalance(Simulator& simulator) { simulator.setStepObserver(MassBalanceCheck{}); }

// With factory, the simulator makes its blocks with it.
inline std::unique_ptr<Simulator> prepareDeck(const std::string& text, std::string& log,
                                              Simulator::BlockFactory factory = {}) {
  SimulationData& d = SimulationData::instance();
  Logger::instance().setConsoleVerbosity(0);
  testing::internal::CaptureStdout();
  {
    Keywords reader(Keywords::DeckText{text, "deck.txt"}, d);
    reader.parse();
  }
  ModelAssembly(d).setup();
  d.solverControl.nonlinear.eps_RHS = 1e-10;
  Logger::instance().setBaseName(d.solverControl.output.outputPrefix);
  Logger::instance().setConsoleVerbosity(2);
  SimulationClock::instance().dt = 0.5;
  auto simulator = factory ? std::make_unique<Simulator>(processRunObjects(d), std::move(factory))
                           : std::make_unique<Simulator>(processRunObjects(d));
  checkMassBalance(*simulator);
  log = testing::internal::GetCapturedStdout();
  return simulator;
}

// A test that runs decks: every process-wide object starts and ends at its
// program-start state, and the simulator of the test goes before that state.
class DeckRunTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    simulator.reset();
    reset();
  }
  static void reset() { resetRunState(); }
  // The wells of the simulator's first block, the flow-transport block that
  // runs them (none without one).
  const std::vector<std::shared_ptr<Well>>& blockWells() const {
    static const std::vector<std::shared_ptr<Well>> none;
    const auto* block = simulator && !simulator->blocks().empty()
                            ? dynamic_cast<const FlowTransportBlock*>(simulator->blocks().front().get())
                            : nullptr;
    EXPECT_NE(block, nullptr) << "no flow-transport block";
    return block != nullptr ? block->wells() : none;
  }
  std::unique_ptr<Simulator> simulator;
};

// Runs the simulator (again) with its console output captured into log.
inline int runCaptured(Simulator& simulator, std::string& log) {
  testing::internal::CaptureStdout();
  const int result = simulator.run();
  log = testing::internal::GetCapturedStdout();
  return result;
}

}  // namespace kova::test
