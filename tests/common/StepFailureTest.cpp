#include "common/StepFailure.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kova {
namespace {

// The log line names the iteration, the equation, what went wrong, the cell by
// active index and by (i, j, k), and the value; a linear failure says how.
TEST(StepFailureTest, DescribeNamesEquationCellAndValue) {
  StepFailure f;
  f.kind = StepFailure::Kind::NotFinite;
  f.equation = "water";
  f.cell = 17;
  f.i = 2;
  f.j = 3;
  f.k = 1;
  f.value = std::numeric_limits<double>::quiet_NaN();
  f.iteration = 3;
  EXPECT_EQ(f.describe(), "Step failed at Newton iteration 3: water not finite in cell 17 (2, 3, 1), value nan");

  StepFailure lin;
  lin.kind = StepFailure::Kind::LinearSolve;
  lin.iteration = 5;
  lin.linear = {LinearSolveResult::Status::MaxIterations, 200, 0.25};
  EXPECT_FALSE(lin.linear.ok());
  EXPECT_EQ(lin.describe(),
            "Step failed at Newton iteration 5: linear solve failed (iteration limit reached after 200 iterations, "
            "residual 0.25)");

  StepFailure well;
  well.kind = StepFailure::Kind::WellControl;
  well.equation = "PROD1";
  well.value = -12.5;
  EXPECT_EQ(well.describe(), "Step failed at Newton iteration 0: PROD1 no feasible well control, value -12.5");
  EXPECT_TRUE(LinearSolveResult{}.ok());
  EXPECT_STREQ(toString(UpdateStatus::Chopped), "chopped");
}

// A failure tied to a well names the well's index; a linear solver that does
// not report its residual (NaN) leaves the residual out; a stalled Newton
// loop says so.
TEST(StepFailureTest, DescribeNamesTheWellAndLeavesOutAnUnknownResidual) {
  struct Case {
    const char* name;
    StepFailure failure;
    const char* text;
  };
  StepFailure well;
  well.kind = StepFailure::Kind::NotFinite;
  well.equation = "well residual";
  well.well = 1;
  well.iteration = 2;
  well.value = std::numeric_limits<double>::infinity();
  StepFailure linear;
  linear.kind = StepFailure::Kind::LinearSolve;
  linear.iteration = 4;
  linear.linear = {LinearSolveResult::Status::Failed, 17, std::numeric_limits<double>::quiet_NaN()};
  StepFailure stalled;
  stalled.kind = StepFailure::Kind::Stationary;
  stalled.equation = "conservation residual";
  stalled.cell = 2;
  stalled.iteration = 3;
  stalled.value = 0.125;
  const Case cases[] = {
      {"well", well, "Step failed at Newton iteration 2: well residual not finite in well 1, value inf"},
      {"linear", linear, "Step failed at Newton iteration 4: linear solve failed (failed after 17 iterations)"},
      {"stationary", stalled,
       "Step failed at Newton iteration 3: conservation residual stationary in cell 2, value 0.125"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.failure.describe(), c.text) << c.name;
}

}  // namespace
}  // namespace kova
