// The PCA history-match example (examples/pca_history_match) end to end: set
// up from its own optimization file, the regularized objective is the data
// mismatch of the wells' history plus the zero-order prior term of the
// log-permeabilities, and the adjoint gradient in the four PCA controls
// equals central differences in those controls; the program itself lowers
// the mismatch with the interior-point optimizer and adjoint gradients, and
// the matched model closes its mass balance on every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "simulator/Simulator.hpp"
#include "wells/WellState.hpp"
#include "KovaTestPaths.hpp"
#include "support/ProgramRun.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

const std::string kExample = std::string(KOVA_SOURCE_DIR) + "/examples/pca_history_match/";

// PERMX and PERMY of the example deck, cell by cell (X fastest).
const std::vector<double> kPermX = {180, 240, 150, 95,  130, 210, 310, 175, 120, 85,  145, 260, 330,
                                    205, 110, 90,  160, 280, 350, 190, 70,  115, 200, 265, 300};
const std::vector<double> kPermY = {92,  118, 81, 47, 66, 101, 149, 93, 58, 44, 76, 127, 162,
                                    99,  57,  46, 83, 137, 171, 93, 36, 59, 96, 131, 148};
constexpr double kPriorWeight = 0.5;  // REGPERM ZERO_ORDER 0.5
constexpr std::size_t kCells = 25;
constexpr std::size_t kComponents = 4;

class PcaHistoryMatchTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetRunState(); }
  void TearDown() override {
    objectives.reset();
    problem.reset();
    simulator.reset();
    test::resetRunState();
  }

  // The run as the program sets it up from the example's optimization file:
  // the deck, the problem with its 25 PERM controls, the prior and the PCA of
  // the samples; every forward run checks its mass balance.
  void setUpExample() {
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    {
      OptimizationFileReader reader;
      reader.open(kExample + "OPT.txt");
      reader.parse();
    }
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulationData& d = SimulationData::instance();
    {
      Keywords reader(s.simulatorFile.c_str(), d);
      reader.parse();
    }
    ModelAssembly(d).setup();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*simulator);
    problem = std::make_unique<OptimizationProblem>(*simulator, d);
    Regularization& prior = Regularization::instance();
    prior.setProblem(*problem);
    prior.setup();
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    reduction.setProblem(*problem);
    reduction.setup();
    Logger::instance().setBaseName(folder.file("PCA_MATCH"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    objectives = std::make_unique<Objectives>(*simulator, *problem, s.objectiveNames, s.constraintNames);
  }

  // Moves the reduced controls to z, runs the deck and evaluates the objective.
  double objectiveAt(const std::vector<double>& z) {
    problem->setControls(z);
    EXPECT_EQ(problem->simulate(), 1);
    OptimizationSettings::instance().objectivesEvaluated = false;
    std::vector<double> values;
    objectives->evaluateObjectives(values);
    EXPECT_EQ(values.size(), 1u);
    return values.empty() ? 0.0 : values.front();
  }

  // The data mismatch by hand from the stored well states at the end of each
  // control step: the producers' oil and water rates and the injector's
  // bottom-hole pressure against the history, each over its deviation.
  double handMismatch() const {
    const OptimizationProblem& p = *problem;
    const std::size_t nH = static_cast<std::size_t>(OptimizationSettings::instance().quantitiesPerWell);
    EXPECT_EQ(nH, 3u);  // dead oil: water, oil, BHP
    double sum = 0.0;
    std::size_t terms = 0;
    for (std::size_t s = 0; s < static_cast<std::size_t>(p.numControlSteps); ++s) {
      const std::int32_t t = p.controlStepTimeSteps[s].back();
      const std::vector<WellState>& states = p.storedStates.at(static_cast<std::size_t>(t) + 1);
      const std::vector<double>& h = p.historyValues[s];
      const std::vector<double>& sigma = p.historyStd[s];
      for (std::size_t w = 0; w < states.size(); ++w) {
        const auto term = [&](double simulated, std::size_t column) {
          EXPECT_GT(sigma[column], 0.0) << "well " << w << ", step " << s << ", column " << column;
          const double r = (simulated - h[column]) / sigma[column];
          sum += r * r;
          ++terms;
        };
        if (p.wellTypes[w] == 1) {
          term(states[w].vPressures.at(0), w * nH + nH - 1);
        } else {
          for (const std::int32_t phase : {oilPhaseIndex, waterPhaseIndex})
            term(states[w].vPhaseRatesAtSC.at(static_cast<std::size_t>(phase)), w * nH + static_cast<std::size_t>(phase));
        }
      }
    }
    EXPECT_EQ(terms, 4u * (1u + 2u * 3u));  // four steps: one injector BHP, three producers' two rates
    return sum;
  }

  // The prior term by hand: w |ln x - ln x_prior|^2 over the full controls.
  double handPriorTerm() const {
    std::vector<double> x;
    problem->getControls(x, false);
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double d = std::log(x[i]) - problem->priorControls.at(i);
      sum += d * d;
    }
    return kPriorWeight * sum;
  }

  test::ScratchFolder folder;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  std::unique_ptr<Objectives> objectives;
};

// The set-up from the optimization file: 25 PERM controls holding each
// cell's PERMX (PERMY and PERMZ kept as ratios to it), their logarithms as
// the prior, the chain [log, PCA] with the four components of the samples
// named "pcaPERM:" and their number,
// and the regularized objective, at the deck's controls and at a point of
// the PCA space, equal to the hand-computed mismatch plus the prior term.
TEST_F(PcaHistoryMatchTest, RegularizedObjectiveIsTheMismatchPlusThePriorTerm) {
  setUpExample();
  const OptimizationSettings& s = OptimizationSettings::instance();
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  Regularization& prior = Regularization::instance();
  EXPECT_EQ(s.optimizationType, 2);
  EXPECT_TRUE(s.regularizationActive);
  EXPECT_TRUE(s.normalizeProductionByNoise);
  EXPECT_EQ(s.maxIterations, 12);
  EXPECT_EQ(prior.measurementCount, 28);
  ASSERT_EQ(prior.inversePriorCovariance.size(), kCells * kCells);
  for (std::size_t i = 0; i < kCells; ++i)
    for (std::size_t j = 0; j < kCells; ++j)
      ASSERT_EQ(prior.inversePriorCovariance[i + kCells * j], i == j ? kPriorWeight : 0.0) << i << ", " << j;
  EXPECT_EQ(reduction.chain, (std::vector<std::int32_t>{ControlSpaceReduction::LogScale, ControlSpaceReduction::Pca}));
  ASSERT_EQ(reduction.getReducedSize(), static_cast<std::int32_t>(kComponents));
  ASSERT_EQ(reduction.pcaBasis.size(), kCells * kComponents);
  EXPECT_EQ(reduction.newControlNames, (std::vector<std::string>{"pcaPERM:0", "pcaPERM:1", "pcaPERM:2", "pcaPERM:3"}));
  ASSERT_EQ(problem->controls.size(), kCells);
  ASSERT_EQ(problem->priorControls.size(), kCells);
  const SimulationData& d = SimulationData::instance();
  for (const OptimizationControl& c : problem->controls) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.kind, kControlPERM);
    const std::size_t g = static_cast<std::size_t>(std::stoi(c.name.substr(5)));
    ASSERT_LT(g, kCells);
    EXPECT_DOUBLE_EQ(c.values.at(0), kPermX[g]);
    EXPECT_DOUBLE_EQ(d.gridGeometry.PERMY.at(g), kPermY[g] / kPermX[g]);
  }
  for (std::size_t i = 0; i < kCells; ++i)
    EXPECT_DOUBLE_EQ(problem->priorControls[i], std::log(problem->controls[i].values.at(0)));

  // At the deck's controls the prior term is zero.
  std::vector<double> z0;
  problem->getControls(z0, true);
  ASSERT_EQ(z0.size(), kComponents);
  const double start = objectiveAt(z0);
  EXPECT_NEAR(handPriorTerm(), 0.0, 1e-20);
  EXPECT_NEAR(start, handMismatch(), 1e-10 * start);
  EXPECT_GT(start, 100.0);

  // At another point both parts count: ln x = F z + mean.
  const std::vector<double> z = {z0[0] + 0.8, z0[1] - 0.5, z0[2] + 0.3, z0[3] - 0.6};
  const double value = objectiveAt(z);
  std::vector<double> x;
  problem->getControls(x, false);
  for (std::size_t i = 0; i < kCells; ++i) {
    double expected = reduction.pcaMean[i];
    for (std::size_t k = 0; k < kComponents; ++k) expected += reduction.pcaBasis[i + kCells * k] * z[k];
    EXPECT_NEAR(std::log(x[i]), expected, 1e-12) << i;
  }
  const double mismatch = handMismatch(), term = handPriorTerm();
  EXPECT_GT(term, 0.1);
  EXPECT_NEAR(value, mismatch + term, 1e-10 * value);
  EXPECT_NEAR(prior.dataMisfitValue, mismatch, 1e-10 * mismatch);
  EXPECT_NEAR(prior.regularizationValue, term, 1e-10 * term);
  EXPECT_NEAR(prior.totalObjectiveValue, value, 1e-10 * value);
  // Asked again at the same controls, the objective is the same.
  std::vector<double> again;
  objectives->evaluateObjectives(again);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_DOUBLE_EQ(again[0], value);
  std::cout << "objective at the deck's controls " << start << ", at z: mismatch " << mismatch << " + prior " << term
            << "\n";
}

// The adjoint gradient of the regularized objective, mapped to the four PCA
// controls, equals central differences of the objective in those controls;
// the prior term adds F^T 2 w (ln x - ln x_prior) to the mismatch's
// gradient, and no damping moves the data part.
TEST_F(PcaHistoryMatchTest, ReducedAdjointGradientEqualsReducedDifferences) {
  setUpExample();
  OptimizationSettings& s = OptimizationSettings::instance();
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  std::vector<double> z;
  problem->getControls(z, true);
  ASSERT_EQ(z.size(), kComponents);
  z = {z[0] - 0.7, z[1] + 0.6, z[2] - 0.4, z[3] + 0.5};
  objectiveAt(z);
  s.adjointSolver = "SUPERLU_TRANSPOSE";
  s.adjointTolerance = 1e-13;
  std::vector<double> adjoint;
  {
    GradientEvaluator evaluator(*simulator, objectives.get(), *problem, "DISCRETE");
    ASSERT_EQ(evaluator.evaluate(adjoint, true), 1);
  }
  EXPECT_EQ(Regularization::instance().dampingFactor, 1.0);
  s.checkPerturbationMin = s.checkPerturbationMax = 1e-4;
  s.checkDirection = 2;
  std::vector<double> differences;
  {
    GradientEvaluator evaluator(*simulator, objectives.get(), *problem, "FINITE_DIFFERENCES");
    ASSERT_EQ(evaluator.evaluate(differences, true), 1);
  }
  ASSERT_GE(adjoint.size(), kComponents);
  ASSERT_GE(differences.size(), kComponents);
  double scale = 0.0;
  for (std::size_t k = 0; k < kComponents; ++k) scale = std::max(scale, std::abs(differences[k]));
  ASSERT_GT(scale, 0.0);
  for (std::size_t k = 0; k < kComponents; ++k)
    EXPECT_LT(std::abs(adjoint[k] - differences[k]), 1e-4 * scale)
        << k << ": adjoint " << adjoint[k] << ", differences " << differences[k];

  // The prior term's part of it, the difference from the adjoint gradient of
  // the mismatch alone: F^T 2 w (ln x - ln x_prior).
  s.regularizationActive = false;
  std::vector<double> mismatchOnly;
  {
    GradientEvaluator evaluator(*simulator, objectives.get(), *problem, "DISCRETE");
    ASSERT_EQ(evaluator.evaluate(mismatchOnly, true), 1);
  }
  s.regularizationActive = true;
  ASSERT_GE(mismatchOnly.size(), kComponents);
  std::vector<double> x;
  problem->getControls(x, false);
  for (std::size_t k = 0; k < kComponents; ++k) {
    double g = 0.0;
    for (std::size_t i = 0; i < kCells; ++i)
      g += reduction.pcaBasis[i + kCells * k] * 2.0 * kPriorWeight * (std::log(x[i]) - problem->priorControls[i]);
    EXPECT_GT(std::abs(g), 0.05) << k;
    EXPECT_NEAR(adjoint[k] - mismatchOnly[k], g, 1e-6 * std::abs(g) + 1e-10 * scale) << k;
  }
  std::cout << "reduced gradient: adjoint " << adjoint[0] << " " << adjoint[1] << " " << adjoint[2] << " "
            << adjoint[3] << ", central differences " << differences[0] << " " << differences[1] << " "
            << differences[2] << " " << differences[3] << "\n";
}

// ---- The program on the example ----------------------------------------------------

using test::lines;

using PcaHistoryMatchProgramTest = PcaHistoryMatchTest;

// The example as checked in: IPOPT with adjoint gradients lowers the
// regularized mismatch by more than a factor of 50 within its twelve
// iterations, every simulated point keeps the PCA controls within their
// bounds, and the matched point, run again here, gives the program's last
// objective, closes its mass balance on every step and lies nearer the
// permeabilities that made the history than the deck's.
TEST_F(PcaHistoryMatchProgramTest, ExampleLowersTheMismatchWithAdjointGradients) {
  for (const char* file : {"OPT.txt", "PCA_HISTORY_MATCH.txt", "HISTORY.txt", "perm_samples.txt"})
    fs::copy_file(kExample + file, folder.file(file));
  const std::string base = "PCA_HISTORY_MATCH_FLSM_with_IPOPT_DISCRETE";
  for (const char* suffix : {".opt.pars", ".opt.prnt", ".opt.obj", ".sim.log"}) fs::remove(base + suffix);
  EXPECT_EXIT(test::runProgramInChild({"kova", folder.file("OPT.txt")}), ::testing::ExitedWithCode(0),
              "PCA constructed: dimensions reduced to 4 components(.|\n)*Optimizing using IPOPT(.|\n)*finished\n\n$");

  std::vector<double> objective;
  for (const std::string& line : lines(test::readFile(base + ".opt.obj"))) {
    std::istringstream in(line);
    double v = 0.0;
    if (in >> v) objective.push_back(v);
  }
  ASSERT_GE(objective.size(), 3u);
  const double initial = objective.front(), last = objective.back();
  EXPECT_GT(initial, 100.0);
  EXPECT_LT(last, 0.02 * initial);
  EXPECT_EQ(*std::min_element(objective.begin(), objective.end()), last);

  const std::string print = test::readFile(base + ".opt.prnt");
  const auto count = [&](const std::string& label) {
    const std::size_t at = print.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return at == std::string::npos ? -1 : std::stoi(print.substr(print.find_first_of(":=", at + label.size()) + 1));
  };
  const int iterations = count("Number of Iterations");
  const int evaluations = count("Number of objective function evaluations");
  const int gradients = count("Number of objective gradient evaluations");
  EXPECT_LE(iterations, 12);
  EXPECT_GT(iterations, 0);
  // Adjoint gradients: one simulation per objective evaluation, none per gradient.
  EXPECT_EQ(static_cast<int>(objective.size()), evaluations);

  const std::string pars = test::readFile(base + ".opt.pars");
  const std::vector<test::ControlsBlock> blocks = test::controlsBlocks(pars);
  ASSERT_EQ(blocks.size(), objective.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE("simulation " + std::to_string(b));
    EXPECT_EQ(blocks[b].simulation, static_cast<int>(b));
    EXPECT_DOUBLE_EQ(blocks[b].objective, objective[b]);
    // The controls file names the components, not the cells.
    ASSERT_EQ(blocks[b].controls.size(), kComponents);
    for (std::size_t k = 0; k < kComponents; ++k) {
      EXPECT_EQ(blocks[b].controls[k].first, "pcaPERM:" + std::to_string(k));
      EXPECT_GE(blocks[b].controls[k].second, -4.0);
      EXPECT_LE(blocks[b].controls[k].second, 4.0);
    }
  }
  std::cout << "PCA history match: objective " << initial << " -> " << last << " in " << iterations
            << " iterations, " << objective.size() << " simulations, " << gradients << " adjoint gradients\n";

  setUpExample();
  std::vector<double> matched;
  for (const auto& control : blocks.back().controls) matched.push_back(control.second);
  const double again = objectiveAt(matched);
  EXPECT_NEAR(again, last, 1e-8 * last);
  const Regularization& prior = Regularization::instance();
  EXPECT_NEAR(prior.dataMisfitValue + prior.regularizationValue, again, 1e-12 * again);
  // The match moved the log-permeabilities towards the field that made the
  // history (make_history.py writes it beside the history).
  std::vector<double> truth;
  for (const std::string& line : lines(test::readFile(kExample + "truth_log_permx.txt"))) truth.push_back(std::stod(line));
  ASSERT_EQ(truth.size(), kCells);
  std::vector<double> x;
  problem->getControls(x, false);
  double fromPrior = 0.0, fromMatch = 0.0;
  for (std::size_t i = 0; i < kCells; ++i) {
    const double t = truth[static_cast<std::size_t>(std::stoi(problem->controls[i].name.substr(5)))];
    fromPrior += std::pow(problem->priorControls[i] - t, 2);
    fromMatch += std::pow(std::log(x[i]) - t, 2);
  }
  EXPECT_LT(std::sqrt(fromMatch), 0.25 * std::sqrt(fromPrior));
  std::cout << "matched point: mismatch " << prior.dataMisfitValue << " + prior term " << prior.regularizationValue
            << "; distance of ln(PERMX) from the truth " << std::sqrt(fromPrior) << " (deck) -> "
            << std::sqrt(fromMatch) << " (matched)\n";
}

}  // namespace
}  // namespace kova
