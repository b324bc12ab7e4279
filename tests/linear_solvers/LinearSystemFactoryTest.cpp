/*
 * Checks which linear system a solver code yields: 0 to 3 give kind 0, while the sampled codes
 * between 4 and 115 give kind 1, which is passed block settings as well. A rejected code ends the
 * process, so those cases run as death tests.
 */
#include "linear_solvers/LinearSystemFactory.hpp"

#include <gtest/gtest.h>

#include "common/Logger.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

TEST(LinearSystemFactory, DirectCodesMakeTheCsrSystem) {
  Logger::instance().resetForTests();
  for (int code : {0, 1, 2, 3}) {
    const auto s = createLinearSystem(code, 4, 2, 3, 1e-4, 100, 30, "nowhere/");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->systemKind(), 0) << code;
    // The sizes 4, 2 and 3 all differ, so swapped arguments would show up here.
    EXPECT_EQ(s->variablesPerCell(), 3);
  }
}

TEST(LinearSystemFactory, IterativeCodesMakeTheBlockSystem) {
  Logger::instance().resetForTests();
  const BlockSolverSettings settings;
  for (int code : {4, 5, 11, 101, 115}) {
    const auto s = createLinearSystem(code, 4, 2, 3, 1e-4, 100, 30, "nowhere/", &settings);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->systemKind(), 1) << code;
    EXPECT_EQ(s->primaryPerCell(), 2);
    // Read on a fresh system, before any structure is built.
    EXPECT_EQ(s->structureChanged(), 7);
  }
}

TEST(LinearSystemFactoryDeathTest, UnknownCodesEndTheRun) {
  const BlockSolverSettings settings;
  // No settings are passed, yet the selection message is the one expected.
  for (int code : {12, 99, 151, -1})
    KOVA_EXPECT_EXIT(createLinearSystem(code, 1, 1, 1, 1e-4, 10, 10, "x/"), 255, "Incorrect Linear System selection!");
  // The block kind's codes that the block system does not accept.
  for (int code : {100, 116, 150})
    KOVA_EXPECT_EXIT(createLinearSystem(code, 1, 1, 1, 1e-4, 10, 10, "x/", &settings), 255,
                     "Incompatible solver for Block Linear System!");
  // Code 4 succeeds above with settings, so only their absence ends this run.
  KOVA_EXPECT_EXIT(createLinearSystem(4, 1, 1, 1, 1e-4, 10, 10, "x/"), 255, "needs the simulation data");
}

}  // namespace
}  // namespace kova
