#include "tables/PhaseStatusTable.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kova {
namespace {

struct StatusCase {
  const char* name;
  std::vector<double> fractions;
  std::int32_t status;
  std::vector<double> renormalised;
};

TEST(ComputePhaseStatusTest, DropsTinyFractionsAndRenormalises) {
  const std::vector<StatusCase> cases = {
      {"all three", {0.2, 0.3, 0.5}, 6, {0.2, 0.3, 0.5}},
      {"middle dropped", {0.3, 5e-13, 0.7}, 4, {0.3 / (1 - 5e-13), 0.0, 0.7 / (1 - 5e-13)}},
      {"negative dropped", {-0.1, 0.6, 0.5}, 5, {0.0, 0.6 / 1.1, 0.5 / 1.1}},
      {"gas only", {1.0, 0.0, 0.0}, 0, {1.0, 0.0, 0.0}},
      {"oil only", {0.0, 1.0, 0.0}, 1, {0.0, 1.0, 0.0}},
      {"at the threshold kept", {1e-12, 1.0 - 1e-12, 0.0}, 2, {1e-12, 1.0 - 1e-12, 0.0}},
      {"none", {0.0, 0.0, 0.0}, -1, {0.0, 0.0, 0.0}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> f = c.fractions;
    EXPECT_EQ(computePhaseStatus(std::span<double>(f)), c.status);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(f[i], c.renormalised[i], 1e-15);

    std::vector<tanglo::ADScalar> fa;
    for (std::size_t i = 0; i < c.fractions.size(); ++i) fa.emplace_back(c.fractions[i], 4 * i + 1);
    EXPECT_EQ(computePhaseStatus(std::span<tanglo::ADScalar>(fa)), c.status);
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(fa[i].value(), f[i]);
      EXPECT_EQ(fa[i].derivative(4 * i + 1), 1.0) << "gradient left as it was";
    }
  }
}

}  // namespace
}  // namespace kova
