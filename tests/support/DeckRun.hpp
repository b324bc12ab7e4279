#pragma once
// Builds a simulator on a deck given as text: the deck is read, the model
// assembled, the Newton tolerance tightened (so that mass balances hold to
// the printed digits), the logger's base name taken from the OUTPUT prefix
// and the first step set to 0.5 days. The console output of the set-up is
// returned in log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "simulator/Simulator.hpp"
#include "support/RunStateReset.hpp"

namespace kova::test {

// With factory, the simulator makes its blocks with it.
inline std::unique_ptr<Simulator> prepareDeck(const std::string& text, std::string& log,
                                              Simulator::BlockFactory factory = {}) {
  SimulationData& d = SimulationData::instance();
  Logger::instance().setConsoleVerbosity(0);
  testing::internal::CaptureStdout();
  {
    Keywords reader(Keywords::DeckText{text, "deck.txt"}, d.inputRegions);
    reader.parse();
  }
  ModelAssembly(d).setup();
  d.solverControl.nonlinear.eps_RHS = 1e-10;
  Logger::instance().setBaseName(d.solverControl.output.outputPrefix);
  Logger::instance().setConsoleVerbosity(2);
  simulationClock().dt = 0.5;
  auto simulator = factory ? std::make_unique<Simulator>(d, std::move(factory)) : std::make_unique<Simulator>();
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
