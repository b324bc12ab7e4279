// The program's uniform generator: its range, its seeding and scripted draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/RandomGenerator.hpp"
#include "common/TestHelpers.hpp"

namespace kova::test {
namespace {

class RandomGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { RandomGenerator::instance().reset(); }
  void TearDown() override { RandomGenerator::instance().reset(); }
};

TEST_F(RandomGeneratorTest, DrawsCoverZeroTo32767AndNothingElse) {
  RandomGenerator& g = RandomGenerator::instance();
  g.seed(12345);
  std::uint32_t lo = RandomGenerator::kMax, hi = 0;
  std::vector<int> quarters(4, 0);
  for (int n = 0; n < 200000; ++n) {
    const std::uint32_t d = g.next();
    ASSERT_LE(d, 32767U);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
    ++quarters[d / 8192];
  }
  // A wider generator not scaled to the range would leave the top empty or
  // overflow it; a narrow one would miss the ends.
  EXPECT_EQ(lo, 0U);
  EXPECT_EQ(hi, 32767U);
  for (const int q : quarters) EXPECT_NEAR(q, 50000, 1500);
}

TEST_F(RandomGeneratorTest, OneSeedGivesOneSequenceAndScriptedDrawsComeFirst) {
  RandomGenerator& g = RandomGenerator::instance();
  g.seed(7);
  std::vector<std::uint32_t> first;
  for (int n = 0; n < 5; ++n) first.push_back(g.next());
  g.seed(7);
  g.script({32767, 0, 11});
  EXPECT_EQ(g.scriptedLeft(), 3U);
  EXPECT_EQ(g.next(), 32767U);
  EXPECT_EQ(g.next(), 0U);
  EXPECT_EQ(g(), 11U);
  EXPECT_EQ(g.scriptedLeft(), 0U);
  // The engine goes on where the seed left it.
  for (int n = 0; n < 5; ++n) EXPECT_EQ(g.next(), first[static_cast<std::size_t>(n)]);
  g.seed(8);
  EXPECT_NE(g.next(), first[0]);
}

TEST_F(RandomGeneratorTest, ScriptedDrawAboveTheRangeEndsTheRun) {
  EXPECT_EXIT(
      {
        consoleToStderr();
        RandomGenerator::instance().script({1, 32768});
      },
      ::testing::ExitedWithCode(1), "scripted random draw 32768 is above 32767");
}

}  // namespace
}  // namespace kova::test
