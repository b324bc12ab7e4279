#pragma once
// The set-up shared by the tests that run a small deck once and take the
// gradients of its net present value and constraints: the run state reset
// around every test, the deck read, the NPV and constraint entries, one
// forward run with its stored steps, and the evaluator's gradient by a given
// method. Base is ::testing::Test or a parameterized test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova::test {

template <class Base>
class AdjointRunFixture : public Base {
 protected:
  void SetUp() override {
    resetRunState();
    OptimizationSettings::instance().reset();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
  }
  void TearDown() override {
    objectives.reset();
    problem.reset();
    simulator.reset();
    OptimizationSettings::instance().reset();
    resetRunState();
  }
  // Reads the deck into the simulation data (named file in messages).
  static void readDeck(const std::string& deck, const std::string& file) {
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{deck, file}, d);
    reader.parse();
    ModelAssembly(d).setup();
  }
  // A field NPV over every control step: per term the quantity, whether it
  // is injected, and the unit value; discounted 10 % a year.
  static void addNpv(const std::vector<std::string>& quantities, const std::vector<bool>& injected,
                     const std::vector<double>& weights) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.objectiveNames.push_back("FNPV");
    s.objectiveLocations.push_back("FIELD");
    s.objectiveFirstSteps.push_back(0);
    s.objectiveLastSteps.push_back(kLastControlStep);
    s.termQuantities.push_back(quantities);
    s.termInjection.push_back(injected);
    s.termLocations.push_back(std::vector<std::string>(quantities.size(), "FIELD"));
    s.termWeights.push_back(weights);
    s.termDiscounts.push_back(std::vector<double>(quantities.size(), 0.1));
  }
  static void addConstraint(const std::string& text, double lower, double upper) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.constraintNames.push_back(text);
    s.constraintBounds.push_back({lower, upper});
    s.constraintFirstSteps.push_back(0);
    s.constraintSteps.push_back({});
    s.hasConstraints = true;
  }
  // One forward run of the problem (mass balance checked on every accepted
  // step; results under the scratch folder's baseName), then the objectives
  // with the given number of gradient rows.
  void runOnce(const std::string& baseName, std::size_t rows) {
    OptimizationSettings& s = OptimizationSettings::instance();
    simulator = std::make_unique<Simulator>(processRunObjects());
    checkMassBalance(*simulator);
    problem = std::make_unique<OptimizationProblem>(*simulator, SimulationData::instance());
    Logger::instance().setBaseName(folder.file(baseName));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    s.runBaseName = Logger::instance().baseName();
    ASSERT_EQ(problem->simulate(), 1);
    objectives = std::make_unique<Objectives>(*simulator, *problem, s.objectiveNames, s.constraintNames);
    ASSERT_EQ(objectives->gradientRows, rows);
  }
  // The gradient (R rows over the controls) by the parameterization word:
  // "FINITE_DIFFERENCES" gives central differences with relative step h,
  // any other word the adjoint with the given transposed solver.
  std::vector<double> gradient(const std::string& parameterization, const std::string& solver, double h) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.adjointSolver = solver;
    s.adjointTolerance = 1e-13;
    s.adjointMaxIterations = 300;
    s.checkPerturbationMin = s.checkPerturbationMax = h;
    s.checkDirection = 2;
    GradientEvaluator evaluator(*simulator, objectives.get(), *problem, parameterization);
    std::vector<double> g;
    EXPECT_EQ(evaluator.evaluate(g, true), 1);
    return g;
  }

  ScratchFolder folder;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  std::unique_ptr<Objectives> objectives;
};

}  // namespace kova::test
