#include "linear_solvers/LinearSystemFactory.hpp"

#include <gtest/gtest.h>

#include "common/Logger.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

TEST(LinearSystemFactory, DirectCodesMakeTheCsrSystem) {
  Logger::instance().resetForTests();
  for (int code : {0, 1, 2, 3}) {
    const auto s = createLinearSystem(code, 4, 2, 3, 1e-4, 100, 30, "nowhere/");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->systemKind(), 0) << code;
    EXPECT_EQ(s->variablesPerCell(), 3);
  }
}

TEST(LinearSystemFactoryDeathTest, UnknownAndBlockCodesEndTheRun) {
  for (int code : {12, 99, 151, -1})
    KOVA_EXPECT_EXIT(createLinearSystem(code, 1, 1, 1, 1e-4, 10, 10, "x/"), 255, "Incorrect Linear System selection!");
  for (int code : {4, 11, 100, 115, 150})
    KOVA_EXPECT_EXIT(createLinearSystem(code, 1, 1, 1, 1e-4, 10, 10, "x/"), 255, "Block Linear System");
}

}  // namespace
}  // namespace kova
