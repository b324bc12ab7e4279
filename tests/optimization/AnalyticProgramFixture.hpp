#pragma once
// The optimizer drivers on an analytic program injected as the run's active
// solver: the two controls (x, y) of P1's oil-rate target in the box
// [-10, 10]^2, the objective (x - 1)^2 + (y - 2)^2 (minimized; its negation
// maximized) and optionally the constraint g = x + y with chosen bounds.
// The unconstrained optimum is (1, 2); with x + y <= 2 it is (0.5, 1.5).
// A failing region (x above a limit) makes the forward run fail there.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/Functional.hpp"
#include "optimization/NLPsolver.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "simulator/Simulator.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova::test {

class AnalyticProgram : public NLPsolver {
 public:
  AnalyticProgram(Simulator& simulator, OptimizationProblem& problem, bool maximize)
      : NLPsolver(simulator, problem), m_sign(maximize ? -1.0 : 1.0) {}

  // The constraint x + y and its bounds; none without.
  bool constrained = true;
  std::array<double, 2> bounds{-1e20, 2.0};
  // The forward run fails where x exceeds this.
  double failAbove = 1e300;
  std::vector<std::vector<double>> simulatedPoints;
  int constraintEvaluations = 0;

  bool eval_g(Index n, const Number* x, bool new_x, Index m, Number* g) override {
    if (m > 0) ++constraintEvaluations;
    return NLPsolver::eval_g(n, x, new_x, m, g);
  }

 protected:
  int simulateControls() override {
    ++OptimizationSettings::instance().simulationCount;
    problem().getControls(m_u, false);
    simulatedPoints.push_back(m_u);
    return m_u[0] > failAbove ? 0 : 1;
  }
  void evaluateFunctionals(std::vector<double>& values) override {
    const double x = m_u[0], y = m_u[1];
    values = {m_sign * ((x - 1.0) * (x - 1.0) + (y - 2.0) * (y - 2.0))};
    if (constrained) values.push_back(x + y);
  }
  bool evaluateGradient(std::vector<double>& g) override {
    const double x = m_u[0], y = m_u[1];
    g = {m_sign * 2.0 * (x - 1.0), m_sign * 2.0 * (y - 2.0)};
    if (constrained) g.insert(g.end(), {1.0, 1.0});
    return true;
  }
  FunctionalLayout functionalLayout() const override {
    FunctionalLayout layout;
    layout.minimize = m_sign > 0.0;
    layout.objectiveNames = {m_sign > 0.0 ? "FLSM" : "FNPV"};
    if (constrained) {
      layout.constraintNames = {"FLPR @ FIELD"};
      layout.constraintBounds = {bounds};
    }
    return layout;
  }

 private:
  double m_sign;
  std::vector<double> m_u;
};

class AnalyticProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadProductionControlDeck();
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulationData& d = SimulationData::instance();
    // P1's oil-rate target, one entry per control step, both in [-10, 10].
    addControlEntry(kControlWOPR, "P1", -10.0, 10.0);
    s.controlLastSteps.back() = 0;
    addControlEntry(kControlWOPR, "P1", -10.0, 10.0);
    s.controlFirstSteps.back() = 1;
    s.maxIterations = 200;
    s.controlsFileName = scratch.file("run.opt.pars");
    s.printFileName = scratch.file("run.opt.prnt");
    s.runBaseName = scratch.file("run");
    sim = std::make_unique<Simulator>(processRunObjects());
    problem = std::make_unique<OptimizationProblem>(*sim, d);
    problem->setControls({-3.0, 4.0});
  }
  void TearDown() override {
    injected.reset();
    objectives.reset();
    problem.reset();
    sim.reset();
    OptimizationSettings::instance().reset();
    ControlSpaceReduction::instance().reset();
    resetRunState();
  }

  // Injects a fresh program as the active solver, from the start (-3, 4),
  // and returns it (the fixture keeps it beyond the driver's release).
  AnalyticProgram& inject(bool maximize = false) {
    problem->setControls({-3.0, 4.0});
    injected = std::make_shared<AnalyticProgram>(*sim, *problem, maximize);
    OptimizationSettings::instance().nlpSolver = injected;
    return *injected;
  }
  // Objectives whose first objective has the given sense.
  Objectives& makeObjectives(bool maximize) {
    objectives = std::make_unique<Objectives>(*sim, *problem, std::vector<std::string>{},
                                              std::vector<std::string>{});
    auto first = std::make_unique<Objective>(problem.get(), maximize ? "FNPV" : "FLSM");
    first->minimize = !maximize;
    objectives->objectives.push_back(std::move(first));
    return *objectives;
  }

  ScratchFolder scratch;
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<OptimizationProblem> problem;
  std::unique_ptr<Objectives> objectives;
  std::shared_ptr<AnalyticProgram> injected;
};

}  // namespace kova::test
