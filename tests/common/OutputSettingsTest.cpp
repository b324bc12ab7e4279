#include <gtest/gtest.h>

#include "common/OutputSettings.hpp"

namespace kova {
namespace {

TEST(OutputSettingsTest, CreatedOnceWithDefaultsAndResettable) {
  OutputSettings& s = OutputSettings::instance();
  s.reset();
  EXPECT_EQ(&s, &OutputSettings::instance());
  EXPECT_EQ(s.format, 0);
  EXPECT_FALSE(s.withMaxRhs || s.withWells || s.withCo2);
  EXPECT_TRUE(s.ratesFileName.empty() && s.varsFileName.empty() && s.fipsFileName.empty() &&
              s.hdf5FileName.empty());

  s.setFormat(1);
  s.withWells = true;
  s.hdf5FileName = "run.vars.h5";
  EXPECT_TRUE(OutputSettings::instance().withWells);
  s.reset();
  EXPECT_EQ(s.format, 0);
  EXPECT_FALSE(s.withWells);
  EXPECT_TRUE(s.hdf5FileName.empty());
}

}  // namespace
}  // namespace kova
