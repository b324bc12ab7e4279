// The thermal example through the whole program, from its optimization file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "KovaTestPaths.hpp"
#include "support/ProgramRun.hpp"

namespace kova {
namespace {

// The example through the program, from its optimization file (the
// consistency-check mode's one forward run): it finishes, and its rates table
// reaches the end of the schedule with the heat injected at 350 K.
TEST(ThermalExampleProgramDeathTest, HotWaterExampleRunsToTheEnd) {
  Logger::instance().resetForTests();
  const std::string base = "HOT_WATER_1D_gradient_with_DISCRETE";
  for (const char* suffix : {".rates.txt", ".FIPS.txt", ".vars.h5", ".sim.log"})
    std::filesystem::remove(base + std::string(suffix));
  EXPECT_EXIT(test::runProgramInChild({"kova", std::string(KOVA_SOURCE_DIR) + "/examples/hot_water_1d/OPT.txt"}),
              ::testing::ExitedWithCode(0), "NaturalVariableFormulationT is selected!(.|\n)*finished\n\n$");
  const std::vector<std::string> rates = test::lines(test::readFile(base + ".rates.txt"));
  ASSERT_GE(rates.size(), 3u);
  std::istringstream last(rates.back());
  double step = 0.0, day = 0.0, newton = 0.0, bhp = 0.0, temperature = 0.0;
  last >> step >> day >> newton >> bhp >> temperature;
  EXPECT_EQ(day, 200.0);
  EXPECT_EQ(temperature, 350.0);  // INJ:TEMP
  Logger::instance().resetForTests();
}

}  // namespace
}  // namespace kova
