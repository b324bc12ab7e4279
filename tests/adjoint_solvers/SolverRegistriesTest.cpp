// The adjoint library's timers and array registry.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

template <typename Fn>
std::string logged(int level, Fn&& fn) {
  return test::captureConsoleAt(level, std::forward<Fn>(fn));
}

TEST(SolverStatistics, TimersCountFromOneAndANameComesBackToItsTimer) {
  Logger::instance().resetForTests();
  SolverStatistics s;
  const int setup = s.registerTimer("Schur setup");
  const int solve = s.registerTimer("Schur solve");
  EXPECT_EQ(setup, 1);
  EXPECT_EQ(solve, 2);
  s.start(solve);
  double x = 0.0;
  for (int i = 0; i < 200000; ++i) x += 1e-9 * i;
  s.stop(solve);
  EXPECT_GT(x, 0.0);
  const double first = s.seconds(solve);
  EXPECT_GT(first, 0.0);
  // A second gradient registers its timers again: no new timer, the total goes on.
  EXPECT_EQ(s.registerTimer("Schur solve"), solve);
  EXPECT_EQ(s.timerCount(), 2u);
  EXPECT_EQ(s.seconds(solve), first);
  EXPECT_EQ(s.seconds(setup), 0.0);

  const std::string report = logged(3, [&] { s.printTimingReport(); });
  const std::string rule(63, '@');
  EXPECT_EQ(report.rfind(rule + "\n@@@@@@@@@@@@@@@@@@@@@@@@ Timing report @@@@@@@@@@@@@@@@@@@@@@@@\n" + rule + "\n", 0),
            0u);
  EXPECT_NE(report.find("              Schur setup          0.00 secs\n"), std::string::npos) << report;
  EXPECT_NE(report.find("              Schur solve"), std::string::npos);
  EXPECT_EQ(report.substr(report.size() - 64), rule + "\n");
  EXPECT_EQ(logged(2, [&] { s.printTimingReport(); }), "") << "the report is a level-3 message";
}

TEST(SolverStatisticsDeathTest, AnUnknownTimerEndsTheRun) {
  SolverStatistics s;
  s.registerTimer("one");
  EXPECT_EXIT({ test::consoleToStderr(); s.start(2); }, ::testing::ExitedWithCode(1),
              "SolverStatistics::findID_\\(2\\), find failed");
}

TEST(Allocator, ClassesCountTheirArraysReleaseThemAndAreHandedOutAgainWhenRetired) {
  Logger::instance().resetForTests();
  Allocator registry;
  const std::int64_t jacobian = registry.registerClass("Jacobian");
  const std::int64_t schur = registry.registerClass("SchurComplementSolver");
  EXPECT_EQ(jacobian, 1);
  EXPECT_EQ(schur, 2);
  AllocationClass& c = registry.classWithID_(schur);
  int* pivots = nullptr;
  double* values = nullptr;
  double* scratch = nullptr;
  c.allocateInts(pivots, 4, "pivots");
  // The same holder again: the first array is freed, one entry with the new count.
  int* again = c.allocateInts(pivots, 10, "pivots");
  EXPECT_EQ(again, pivots);
  ASSERT_NE(pivots, nullptr);
  for (int i = 0; i < 10; ++i) pivots[i] = i;  // the whole new count is usable
  c.allocateDoubles(values, 3, "values");
  c.allocateDoubles(scratch, 0, "scratch");
  EXPECT_EQ(c.bytes(), 64.0);  // 10 ints and 3 doubles
  EXPECT_EQ(registry.bytes(), 64.0);
  EXPECT_NE(values, nullptr);

  // A class in use is never shared: the same name gets a new class, and so
  // does a third object while the second holds nothing yet.
  const std::int64_t other = registry.registerClass("SchurComplementSolver");
  EXPECT_EQ(other, 3);
  EXPECT_EQ(registry.registerClass("SchurComplementSolver"), 4);

  registry.libraryVerbosity = 5;
  const std::string out = logged(3, [&] { c.releaseAll(); });
  EXPECT_EQ(out,
            "Clearing class with name: SchurComplementSolver\n"
            "class SchurComplementSolver deleting int pointer with name pivots\n"
            "class SchurComplementSolver deleting double pointer with name values\n"
            "class SchurComplementSolver deleting double pointer with name scratch\n");
  EXPECT_EQ(pivots, nullptr);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(c.bytes(), 0.0);
  // Released but not retired: its owner may allocate again, so it is not
  // handed out. Retired (its owner gone): the next registration takes it
  // back instead of growing.
  EXPECT_EQ(registry.registerClass("SchurComplementSolver"), 5);
  registry.libraryVerbosity = 0;
  c.allocateInts(pivots, 2, "pivots");
  registry.retireClass(schur);
  EXPECT_EQ(pivots, nullptr);
  EXPECT_EQ(registry.registerClass("SchurComplementSolver"), schur);
  EXPECT_EQ(registry.classCount(), 5u);
  registry.libraryVerbosity = 5;
  // An empty class prints only its line; quiet below verbosity 5.
  EXPECT_EQ(logged(3, [&] { registry.classWithID_(jacobian).releaseAll(); }), "Clearing class with name: Jacobian\n");
  registry.libraryVerbosity = 0;
  EXPECT_EQ(logged(3, [&] { registry.classWithID_(jacobian).releaseAll(); }), "");
}

TEST(AllocatorDeathTest, AnUnknownClassEndsTheRun) {
  Allocator registry;
  registry.registerClass("one");
  EXPECT_EXIT({ test::consoleToStderr(); registry.classWithID_(7); }, ::testing::ExitedWithCode(1),
              "Allocator::classWithID_\\(7\\), find failed");
}

}  // namespace
}  // namespace kova
