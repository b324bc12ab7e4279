#pragma once
// What the history-match tests share: one property-control entry (PERM or
// TRAN on every cell or connection, over every control step) and the
// gradient of the objectives by the adjoint and by central differences, both
// in the space the optimizer sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "simulator/Simulator.hpp"

namespace kova::test {

// A history match with one control of `kind` per cell or connection, bounds 0 and 1e4.
inline void setPropertyControls(std::int32_t kind) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.optimizationType = 2;
  s.controlTypes = {kind};
  s.controlWells = {"*"};
  s.controlFirstIndex = {-1};
  s.controlLastIndex = {-1};
  s.controlLowerBounds = {0.0};
  s.controlUpperBounds = {1e4};
  s.controlFirstSteps = {0};
  s.controlLastSteps = {kLastControlStep};
}

// The adjoint gradient (transposed SuperLU solves) and central differences
// with relative step 1e-4.
inline void adjointAndDifferences(Simulator& simulator, Objectives* objectives, OptimizationProblem& problem,
                                  std::vector<double>& adjoint, std::vector<double>& differences) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.adjointSolver = "SUPERLU_TRANSPOSE";
  s.adjointTolerance = 1e-13;
  s.adjointMaxIterations = 300;
  {
    GradientEvaluator evaluator(simulator, objectives, problem, "DISCRETE");
    EXPECT_EQ(evaluator.evaluate(adjoint, true), 1);
  }
  s.checkPerturbationMin = s.checkPerturbationMax = 1e-4;
  s.checkDirection = 2;
  {
    GradientEvaluator evaluator(simulator, objectives, problem, "FINITE_DIFFERENCES");
    EXPECT_EQ(evaluator.evaluate(differences, true), 1);
  }
}

}  // namespace kova::test
