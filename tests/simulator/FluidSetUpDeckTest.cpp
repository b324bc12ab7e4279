// The three-cell black-oil deck with one wrong number in its rock or fluid
// tables: the model set-up stops with a message naming the keyword, or (two
// table pressures 1e-5 bar apart) runs within a bounded memory and time.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "common/SimulationClock.hpp"
#include "platform/MpiSession.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"

namespace kova {
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KOVA_DECK_LIMITS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_DECK_LIMITS_ASAN 1
#endif
#endif

const std::string kWells = R"(WELSPECS
P1 G 1 1 1000 /
/
COMPDAT
P1 1 1 1 1 /
/
WCONPROD
P1 OPEN BHP * * * * * 150 /
/
TSTEP
2 3 /
END
)";

// The three-cell deck with text `from` of its fluid keywords replaced.
std::string deckWith(const std::string& from, const std::string& to) {
  std::string deck = test::kThreeCellReservoir + kWells;
  const std::size_t at = deck.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) deck.replace(at, from.size(), to);
  return deck;
}

// Line of the deck text on which `text` starts (1-based).
std::size_t lineOf(const std::string& deck, const std::string& text) {
  const auto end = deck.begin() + static_cast<std::ptrdiff_t>(deck.find(text));
  return 1 + static_cast<std::size_t>(std::count(deck.begin(), end, '\n'));
}

// Reads the deck, assembles the model and runs it (the fluid model is set up
// at the start of the run), with the console on the error stream.
void setUpAndRun(const std::string& deck) {
  std::string log;
  std::unique_ptr<Simulator> simulator = test::prepareDeck(deck, log);
  test::consoleToStderr();
  simulator->run();
}

// The address space this process has mapped now [bytes].
rlim_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// A death-test child that allocates gigabytes or loops dies (1 GB of address
// space beyond what it holds at the start, a minute) instead of passing
// slowly. MPI (started by the first multigrid set-up) maps plugins and shared
// segments by the machine's core count: it is started before the bound is
// measured, so its size does not count against the set-up and the run. The
// address sanitizer reserves terabytes of shadow memory: its builds only get
// the time bound.
void boundThisProcess() {
#ifndef KOVA_DECK_LIMITS_ASAN
  platform::ensureMpi();
  const rlim_t bytes = mappedBytes() + (rlim_t{1} << 30);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
#endif
  alarm(60);
}

using FluidSetUpDeckTest = test::DeckRunTest;
using FluidSetUpDeckDeathTest = FluidSetUpDeckTest;

// ROCK 1000 2e-3 makes the pore volume negative below 500 bar, and the
// tables reach down to 50 bar: the amounts in place would be negative. A
// table pressure of 2.5e11 bar stops with its row and line instead of an
// allocator failure.
TEST_F(FluidSetUpDeckDeathTest, RockAndTablePressuresOutOfRangeStopTheSetUp) {
  KOVA_EXPECT_EXIT(setUpAndRun(deckWith("ROCK\n150 2e-5 /", "ROCK\n1000 2e-3 /")), 1,
                   "Fluid set-up: ROCK keyword: reference pressure 1000 bar, compressibility 0.002 1/bar, multiplier "
                   "1: the pore volume is not positive at 50 bar \\(-0.9 times the reference pore volume\\); it "
                   "reaches zero at 500 bar, within the pressure range of the fluid tables, 50 to 200 bar");
  const std::string huge = deckWith("200 0.005 0.018 /", "2.5e11 0.005 0.018 /");
  KOVA_EXPECT_EXIT(setUpAndRun(huge), 1,
                   "span from 50 bar \\(PVTO row 1 \\(deck\\.txt:" + std::to_string(lineOf(huge, "PVTO")) +
                       "\\)\\) to 2\\.5e\\+11 bar \\(PVDG row 4 \\(deck\\.txt:" + std::to_string(lineOf(huge, "PVDG")) +
                       "\\)\\)");
}

// A gas table with two pressures 1e-5 bar apart: the set-up and the run stay
// within 1 GB and a minute (the grid at the smallest gap allocated about
// 2 GB), and the run closes its mass balance on every step.
TEST_F(FluidSetUpDeckDeathTest, CloseTablePressuresRunWithinBoundedMemory) {
  const std::string deck = deckWith("100 0.010 0.014\n", "100 0.010 0.014\n100.00001 0.0099999 0.014\n");
  const auto boundedRun = [&deck] {
    boundThisProcess();
    std::string log;
    std::unique_ptr<Simulator> s = test::prepareDeck(deck, log);
    test::consoleToStderr();
    std::exit(s->run() == 1 ? 0 : 3);  // 1: the run reached its end
  };
  KOVA_EXPECT_EXIT(boundedRun(), 0, "");
  if (HasFailure()) return;  // the unbounded run is not repeated here
  std::string log;
  simulator = test::prepareDeck(deck, log);
  std::string runLog;
  EXPECT_EQ(test::runCaptured(*simulator, runLog), 1) << runLog;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0);
  EXPECT_NE(runLog.find("Warning: PVDG row 2 (deck.txt:" + std::to_string(lineOf(deck, "PVDG")) +
                        ") and row 3 are 1e-05 bar apart"),
            std::string::npos)
      << runLog;
}

}  // namespace
}  // namespace kova
