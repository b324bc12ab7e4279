// Derivatives of the functionals at one time step with respect to the
// global unknowns and the control records, against central finite
// differences: the last step of a deck run is assembled at its final state,
// each unknown is perturbed in turn (the state loaded again and assembled),
// the wells' rates and BHP are written into the step's stored records and the
// functional's contribution of that step is evaluated again.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/ObjectivesTestDeck.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "wells/Well.hpp"
#include "wells/WellState.hpp"

namespace kova {
namespace {

// A global unknown: its index and its slot (item, unknown) in the level.
struct Unknown {
  std::size_t index;
  std::size_t item;
  std::size_t slot;
};

class ObjectiveDerivativesTest : public test::ObjectivesDeckTest {
 protected:
  static void addObjective(const std::vector<std::string>& phases, const std::vector<bool>& injection,
                           const std::vector<double>& prices, const std::vector<double>& discounts) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.objectiveNames.push_back("FNPV");
    s.objectiveLocations.push_back("FIELD");
    s.objectiveFirstSteps.push_back(0);
    s.objectiveLastSteps.push_back(kLastControlStep);
    s.termQuantities.push_back(phases);
    s.termInjection.push_back(injection);
    s.termLocations.push_back(std::vector<std::string>(phases.size(), "FIELD"));
    s.termWeights.push_back(prices);
    s.termDiscounts.push_back(discounts);
  }
  // The deck with P1 and P2's oil rates as controls, an NPV and five rate
  // constraints, run and its functionals set up.
  void runDeck(test::ScratchFolder& folder) {
    OptimizationSettings& s = OptimizationSettings::instance();
    addControl(kControlWOPR, "PG", 1.0, 40.0);
    addObjective({"OIL", "WATER", "WATER"}, {false, true, false}, {50.0, 2.0, -3.0}, {0.1, 0.05, 0.0});
    addConstraint("FWPR < 1000 @ FIELD", -1e20, 1000.0);
    addConstraint("WLPR < 50 @ P1", -1e20, 50.0);
    addConstraint("FWIR < 1000 @ FIELD", -1e20, 1000.0);
    addConstraint("FWCT < 0.9 @ FIELD", -1e20, 0.9);
    addConstraint("WBHP > 10 @ P2", 10.0, 1e20);
    run = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*run);
    problem = std::make_unique<OptimizationProblem>(*run, SimulationData::instance());
    Logger::instance().setBaseName(folder.file("DERIV"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    ASSERT_EQ(problem->simulate(), 1);
    objectives = std::make_unique<Objectives>(*run, *problem, s.objectiveNames, s.constraintNames);
    ASSERT_EQ(objectives->numObjectives, s.useSlacks ? 6u : 1u);
    ASSERT_EQ(objectives->numConstraints, s.useSlacks ? 0u : 5u);
  }
  // Every functional's contribution of time step `step` (the constraints'
  // with their derivatives on the step's rate variables), from the stored
  // records after the step.
  std::vector<double> contributions(std::int32_t step) {
    const int water = SimulationData::instance().phases.water;
    const auto& npv = static_cast<const Objective&>(*objectives->objectives[0]);
    std::vector<double> v{objectives->evalNpvOrLeastSquares(step, kNetPresentValue, npv.weights, npv.discounts)};
    const std::int32_t phases[] = {water, -2, water, -2, -2};
    const std::int32_t senses[] = {-1, -1, +1, -1, -1};
    auto& list = objectives->constraints.empty() ? objectives->objectives : objectives->constraints;
    const std::size_t first = objectives->constraints.empty() ? 1 : 0;
    for (std::size_t k = 0; k < 5; ++k) {
      auto& c = static_cast<Constraint&>(*list[first + k]);
      c.setValue(0.0);
      objectives->evalRateFunctional(step, c.kind, phases[k], senses[k], c);
      v.push_back(c.value);
    }
    return v;
  }
  // Central differences of evaluate() (one value per functional) in every
  // unknown of the final state, assembled at `step`, laid out by global
  // index: 3 cells x 2 unknowns (pressure, water saturation), then one BHP
  // unknown per well in name order. The state is put back afterwards.
  template <class Evaluate>
  std::vector<std::vector<double>> stateDifferences(std::int32_t step, Evaluate evaluate) {
    FlowTransportBlock& b = block(*run);
    const double dt = problem->timeStepSizes[static_cast<std::size_t>(step)];
    const FlowTransportRecord base = b.captureState();
    // Positions run with the stride of the cell rows (dead oil: its two unknowns).
    const std::size_t nU = static_cast<std::size_t>(b.reservoir().valuesPerItem());
    EXPECT_EQ(nU, 2u);
    const std::size_t N = objectives->numStates();
    EXPECT_EQ(N, 9u);
    std::vector<Unknown> unknowns;
    const tanglo::ADLevel& level = b.unknowns.levels[0];
    for (std::size_t item = 0; item < level.cells(); ++item) {
      const int* row = level.indicatorRow(item);
      for (std::size_t u = 0; u < level.unknownsPerCell(); ++u) {
        if (row[u] < 0) continue;
        std::size_t index = item * nU + static_cast<std::size_t>(row[u]);
        if (item >= 3) {
          for (const auto& well : b.wells())
            if (static_cast<std::size_t>(well->firstItem()) == item) index = static_cast<std::size_t>(well->offset());
        }
        unknowns.push_back({index, item, u});
      }
    }
    EXPECT_EQ(unknowns.size(), N);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(b.wells()[i]->offset(), static_cast<std::int32_t>(6 + i));

    std::vector<std::vector<double>> fd;
    for (const Unknown& x : unknowns) {
      const std::size_t slot = x.item * level.unknownsPerCell() + x.slot;
      const double v = base.unknowns[0].values[slot];
      const double h = std::fabs(v) > 1.0 ? 1e-6 * std::fabs(v) : 1e-7;
      std::vector<double> plus, minus;
      for (const double sign : {1.0, -1.0}) {
        FlowTransportRecord moved = base;
        moved.unknowns[0].values[slot] = v + sign * h;
        b.loadState(moved);
        b.linearize(dt);
        storeLiveRates(*run, *problem, step);
        (sign > 0 ? plus : minus) = evaluate();
      }
      fd.resize(plus.size(), std::vector<double>(N, 0.0));
      for (std::size_t e = 0; e < plus.size(); ++e) fd[e][x.index] = (plus[e] - minus[e]) / (2.0 * h);
    }
    b.loadState(base);
    b.linearize(dt);
    storeLiveRates(*run, *problem, step);
    return fd;
  }
  std::unique_ptr<Simulator> run;
  std::unique_ptr<OptimizationProblem> problem;
  std::unique_ptr<Objectives> objectives;

  static FlowTransportBlock& block(Simulator& run) {
    return dynamic_cast<FlowTransportBlock&>(*run.blocks().front());
  }
  // The live wells' rates and BHP into the stored records after `step`.
  static void storeLiveRates(Simulator& run, OptimizationProblem& problem, std::int32_t step) {
    auto& records = problem.storedStates[static_cast<std::size_t>(step) + 1];
    for (std::size_t w = 0; w < records.size(); ++w)
      for (const auto& well : block(run).wells()) {
        if (well->name != problem.wellNames[w]) continue;
        for (std::size_t p = 0; p < records[w].vPhaseRatesAtSC.size(); ++p)
          records[w].vPhaseRatesAtSC[p] = well->wellPhaseRates[p].value();
        records[w].vPressures[0] = well->bhpValueAD().value();
      }
  }
};

TEST_F(ObjectiveDerivativesTest, StateBlocksOfNpvAndRateFunctionalsMatchCentralDifferences) {
  test::ScratchFolder folder;
  runDeck(folder);
  Simulator& run = *this->run;
  OptimizationProblem& problem = *this->problem;
  Objectives& objectives = *this->objectives;
  FlowTransportBlock& b = block(run);
  const std::int32_t step = problem.numTimeSteps - 1;
  const double dt = problem.timeStepSizes[static_cast<std::size_t>(step)];
  b.linearize(dt);
  storeLiveRates(run, problem, step);

  const std::vector<double> values = contributions(step);
  std::vector<double> blocks;
  objectives.eval_df_dx(step, DerivativesEvaluation::WITH_TANGLO, blocks);

  const std::size_t N = objectives.numStates();
  ASSERT_EQ(blocks.size(), 6 * N);
  const auto fd = stateDifferences(step, [&] { return contributions(step); });
  for (std::size_t e = 0; e < values.size(); ++e) {
    double scale = 0.0;
    for (double d : fd[e]) scale = std::max(scale, std::fabs(d));
    EXPECT_GT(scale, 0.0) << "functional " << e;
    for (std::size_t i = 0; i < N; ++i)
      EXPECT_NEAR(blocks[e * N + i], fd[e][i], 1e-5 * scale + 1e-9) << "functional " << e << " unknown " << i;
  }
}

// The control blocks: P2's perforation well index is seeded as the AD
// variable of P2's control record (the others have none); each functional's
// entry of that record equals the central difference in the well index, the
// other records' entries are 0 and the BHP functional has no control block.
TEST_F(ObjectiveDerivativesTest, ControlBlocksMatchCentralDifferencesInASeededWellIndex) {
  test::ScratchFolder folder;
  runDeck(folder);
  FlowTransportBlock& b = block(*run);
  const std::int32_t step = problem->numTimeSteps - 1;
  const double dt = problem->timeStepSizes[static_cast<std::size_t>(step)];
  const std::size_t nC = problem->controls.size();
  ASSERT_EQ(nC, 2u);
  std::size_t seeded = nC;
  for (std::size_t c = 0; c < nC; ++c)
    if (problem->wellNames[static_cast<std::size_t>(problem->controls[c].wellIndex)] == "P2") seeded = c;
  ASSERT_LT(seeded, nC);
  Well* p2 = nullptr;
  for (const auto& well : b.wells())
    if (well->name == "P2") p2 = well.get();
  ASSERT_NE(p2, nullptr);
  const std::uint64_t variable = b.unknowns.numberOfVariables();
  const double wi = p2->wellIndices[0].value();
  ASSERT_GT(wi, 0.0);
  problem->controls[seeded].adIndex = static_cast<std::int32_t>(variable);
  p2->wellIndices[0].seed(variable);
  p2->wellIndices[0].setValue(wi);
  b.linearize(dt);
  storeLiveRates(*run, *problem, step);
  const std::vector<double> values = contributions(step);
  std::vector<double> blocks;
  objectives->eval_df_du(step, DerivativesEvaluation::WITH_TANGLO, blocks);
  ASSERT_EQ(blocks.size(), 6 * nC);

  const double h = 1e-6 * wi;
  std::vector<double> plus, minus;
  for (const double sign : {1.0, -1.0}) {
    p2->wellIndices[0] = tanglo::ADScalar(wi + sign * h);
    b.linearize(dt);
    storeLiveRates(*run, *problem, step);
    (sign > 0 ? plus : minus) = contributions(step);
  }
  p2->wellIndices[0] = tanglo::ADScalar(wi);
  // The functionals that read P2: the NPV, the field water rate and water
  // cut (P2 produces water), not P1's liquid rate or the injection rate.
  for (std::size_t e = 0; e < values.size(); ++e) {
    const double fd = (plus[e] - minus[e]) / (2.0 * h);
    EXPECT_NEAR(blocks[e * nC + seeded], fd, 1e-5 * std::fabs(fd) + 1e-9) << "functional " << e;
    EXPECT_EQ(blocks[e * nC + (1 - seeded)], 0.0) << "functional " << e;
  }
  EXPECT_NE(blocks[seeded], 0.0);
  EXPECT_EQ(blocks[5 * nC + seeded], 0.0);
}

// Block layout: a constraint inactive in the step's control step gives a
// zero block of its own, an inactive objective a zero first block; under
// slack constraints the moved constraints' blocks are added into the single
// objective block, each scaled by its penalty factor.
TEST_F(ObjectiveDerivativesTest, InactiveFunctionalsGiveZeroBlocksAndSlackConstraintsFoldIntoTheObjective) {
  std::vector<double> plain, folded;
  std::vector<double> factors;
  std::size_t N = 0;
  for (const bool slacks : {false, true}) {
    SetUp();
    OptimizationSettings::instance().useSlacks = slacks;
    test::ScratchFolder folder;
    runDeck(folder);
    const std::int32_t step = problem->numTimeSteps - 1;
    block(*run).linearize(problem->timeStepSizes[static_cast<std::size_t>(step)]);
    storeLiveRates(*run, *problem, step);
    contributions(step);
    N = objectives->numStates();
    if (!slacks) {
      objectives->eval_df_dx(step, DerivativesEvaluation::WITH_TANGLO, plain);
      ASSERT_EQ(plain.size(), 6 * N);
      const std::int32_t h = problem->timeStepControlSteps[static_cast<std::size_t>(step)];
      ASSERT_GT(h, 0);
      objectives->constraints[1]->activeSteps = {h - 1};
      std::vector<double> inactive;
      objectives->eval_df_dx(step, DerivativesEvaluation::WITH_TANGLO, inactive);
      ASSERT_EQ(inactive.size(), 6 * N);
      for (std::size_t i = 0; i < 6 * N; ++i)
        EXPECT_EQ(inactive[i], i / N == 2 ? 0.0 : plain[i]) << i;
      objectives->objectives[0]->activeSteps = {h - 1};
      objectives->eval_df_dx(step, DerivativesEvaluation::WITH_TANGLO, inactive);
      for (std::size_t i = 0; i < N; ++i) EXPECT_EQ(inactive[i], 0.0);
    } else {
      ASSERT_EQ(objectives->numSlackVariables, 5u);
      for (std::size_t k = 0; k < 5; ++k) {
        Constraint& c = objectives->slackConstraint(k);
        c.slackWeight = 1.0 + static_cast<double>(k);
        c.slackValue = 0.5 * c.value - 3.0;
        factors.push_back(objectives->slackConstraintFactor(k));
        EXPECT_NE(factors.back(), 0.0);
      }
      objectives->eval_df_dx(step, DerivativesEvaluation::WITH_TANGLO, folded);
    }
    objectives.reset();
    problem.reset();
    run.reset();
    TearDown();
  }
  ASSERT_EQ(folded.size(), N);
  for (std::size_t i = 0; i < N; ++i) {
    double expected = plain[i];
    for (std::size_t k = 0; k < 5; ++k) expected += factors[k] * plain[(k + 1) * N + i];
    EXPECT_NEAR(folded[i], expected, 1e-9 * (std::fabs(expected) + 1.0)) << i;
  }
}

// A custom objective alone and combined with the plain NPV (WEIGHTSUM with
// unequal weights, P-METRIC with unequal weights and exponent 2): the state
// block of an early step, whose increment also reaches the later steps
// through NPV and MAX(NPV), against central differences of the objective
// side's value over the whole run.
TEST_F(ObjectiveDerivativesTest, CustomObjectivesAndCombinationsMatchCentralDifferences) {
  test::ScratchFolder folder;
  runDeck(folder);
  OptimizationSettings& s = OptimizationSettings::instance();
  // Prices of a second objective text: those of the first.
  addObjective({"OIL", "WATER", "WATER"}, {false, true, false}, {50.0, 2.0, -3.0}, {0.1, 0.05, 0.0});
  const std::string custom = "FNPV CUSTOM DNPV+NPV*DNPV/1E5+MAX(NPV)/10+1E3*SIN(DNPV/1E3)";
  const struct {
    const char* name;
    std::vector<std::string> texts;
    std::int32_t maker;
    std::vector<double> parameters;
  } cases[] = {
      {"custom objective", {custom}, kWeightSum, {}},
      {"WEIGHTSUM", {"FNPV", custom}, kWeightSum, {0.3, 0.7}},
      {"P-METRIC", {"FNPV", custom}, kPMetric, {1e5, 2e5, 1.0, 2.0, 2.0}},
  };
  const std::int32_t step = 1;
  ASSERT_GT(problem->numTimeSteps, step + 2);
  block(*run).linearize(problem->timeStepSizes[static_cast<std::size_t>(step)]);
  storeLiveRates(*run, *problem, step);
  const std::size_t N = objectives->numStates();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.decisionMaker = c.maker;
    s.decisionMakerParameters = c.parameters;
    Objectives formulas(*run, *problem, c.texts, {});
    ASSERT_EQ(formulas.numObjectives, c.texts.size() == 1 ? 1u : 3u);
    const auto evaluate = [&] {
      std::vector<double> values;
      formulas.evaluate(formulas.objectives, values);
      return std::vector<double>{values.at(0)};
    };
    evaluate();
    std::vector<double> blocks;
    formulas.eval_df_dx(step, DerivativesEvaluation::WITH_TANGLO, blocks);
    ASSERT_EQ(blocks.size(), N);
    const auto fd = stateDifferences(step, evaluate);
    double scale = 0.0;
    for (double d : fd[0]) scale = std::max(scale, std::fabs(d));
    EXPECT_GT(scale, 0.0);
    for (std::size_t i = 0; i < N; ++i) EXPECT_NEAR(blocks[i], fd[0][i], 1e-5 * scale + 1e-9) << "unknown " << i;
  }
}

// History matching: the least-squares step at the last time step of its
// control step, with unequal weights and deviations per well and quantity
// and an IGNORED well, against central differences; the BHP mismatch lands
// on each well's BHP unknown. A step that is not the last of its control
// step gives a zero block.
TEST_F(ObjectiveDerivativesTest, LeastSquaresStateBlockMatchesCentralDifferences) {
  test::ScratchFolder folder;
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  run = std::make_unique<Simulator>(test::processRunObjects());
  problem = std::make_unique<OptimizationProblem>(*run, SimulationData::instance());
  Logger::instance().setBaseName(folder.file("LSM"));
  s.varsFileName = Logger::instance().baseName() + ".vars.h5";
  ASSERT_EQ(problem->simulate(), 1);
  s.optimizationType = 2;
  s.quantitiesPerWell = 3;  // dead oil: water, oil, BHP
  s.normalizeProductionByNoise = true;
  s.objectiveNames = {"FLSM"};
  s.objectiveLocations = {"FIELD"};
  s.objectiveFirstSteps = {0};
  s.objectiveLastSteps = {kLastControlStep};
  s.termQuantities = {{"OIL", "WATER", "PRESSURE", "WATER"}};
  s.termInjection = {{false, false, false, true}};
  s.termLocations = {{"FIELD", "FIELD", "FIELD", "FIELD"}};
  s.termWeights = {{2.0, 3.0, 0.5, 4.0}};
  ASSERT_EQ(problem->numControlSteps, 3);
  // Per well (I1, P1, P2): water, oil, BHP.
  const std::vector<double> history = {-25, 0, 150, 1, 9, 60, 2, 11, 55};
  const std::vector<double> deviations = {0.5, 1, 2, 0.7, 0.25, 4, 1, 1.5, 3};
  problem->historyValues.assign(3, history);
  problem->historyStd.assign(3, deviations);
  problem->historyControlWords.assign(3, {"RATE", "ORAT", "ORAT"});
  problem->historyControlWords[2][0] = "IGNORED";
  objectives = std::make_unique<Objectives>(*run, *problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives->numObjectives, 1u);
  const auto& lsm = static_cast<const Objective&>(*objectives->objectives[0]);

  const std::int32_t step = problem->numTimeSteps - 1;
  ASSERT_EQ(problem->controlStepTimeSteps[2].back(), step);
  block(*run).linearize(problem->timeStepSizes[static_cast<std::size_t>(step)]);
  storeLiveRates(*run, *problem, step);
  std::vector<double> blocks;
  objectives->eval_df_dx(step, DerivativesEvaluation::WITH_TANGLO, blocks);
  const std::size_t N = objectives->numStates();
  ASSERT_EQ(blocks.size(), N);
  const auto evaluate = [&] {
    return std::vector<double>{
        objectives->evalNpvOrLeastSquares(step, kLeastSquares, lsm.weights, lsm.saturationWeights)};
  };
  const auto fd = stateDifferences(step, evaluate);
  double scale = 0.0;
  for (double d : fd[0]) scale = std::max(scale, std::fabs(d));
  ASSERT_GT(scale, 0.0);
  for (std::size_t i = 0; i < N; ++i) EXPECT_NEAR(blocks[i], fd[0][i], 1e-5 * scale + 1e-9) << i;
  // The BHP terms of P1 and P2 (not of the ignored injector I1).
  EXPECT_EQ(blocks[6], 0.0);
  EXPECT_NE(blocks[7], 0.0);
  EXPECT_NE(blocks[8], 0.0);

  const std::int32_t inner = problem->controlStepTimeSteps[1].front();
  ASSERT_NE(inner, problem->controlStepTimeSteps[1].back());
  objectives->eval_df_dx(inner, DerivativesEvaluation::WITH_TANGLO, blocks);
  EXPECT_EQ(blocks, std::vector<double>(N, 0.0));
}

// A derivatives mode other than the two ends the run with its message.
TEST_F(ObjectiveDerivativesTest, UnknownDerivativesModeEndsTheRun) {
  test::ScratchFolder folder;
  runDeck(folder);
  const std::int32_t step = problem->numTimeSteps - 1;
  std::vector<double> out;
  KOVA_EXPECT_EXIT(objectives->eval_df_dx(step, static_cast<DerivativesEvaluation>(2), out), 1,
                   "WITH_TANGLO or WITH_FINITE_DIFFERENCES");
}

}  // namespace
}  // namespace kova
