// History matching on the three-cell dead-oil deck with a permeability
// value per cell: the saturation mismatch equals its hand computation from
// the stored states (and the terms by phase their unweighted sums); its
// adjoint gradient equals central differences of forward runs; PCA on data
// records the simulated counterpart of every observed datum, and the
// gradient of the projected mismatch equals central differences too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/HistoryMatchGradients.hpp"
#include "optimization/KovaMain.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

// I1 injects water into the first cell on a rate (150, then 220; BHP limit
// 400), P1 produces from the last cell on BHP (80, then 70); report steps of
// 2 and 3 days, then 5 days.
const std::string kDeck = test::kDeadOilThreeCellGrid + test::deadOilFluid("250") + R"(TUNING
0.5 10 * 20 /
NONLINEAR
APPL 1e-10 30 /
LINEAR
SUPERLU /
/
WELSPECS
I1 IG 1 1 1004 /
P1 PG 3 1 1004.75 /
/
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 150 * 400 /
/
WCONPROD
P1 OPEN BHP * * * * * 80 /
/
TSTEP
2 3 /
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
/
WCONINJE
I1 WATER OPEN RATE 220 * 400 /
/
WCONPROD
P1 OPEN BHP * * * * * 70 /
/
TSTEP
5 /
END
)";

// Data samples around a history-like datum with distinct spreads per datum:
// 2 steps x 2 wells x 3 quantities, then 2 steps x 2 phases x 3 cells; one
// file per sample.
void writeDataSamples(const test::ScratchFolder& folder, std::int32_t samples) {
  for (std::int32_t j = 1; j <= samples; ++j) {
    std::ofstream out(folder.file("data_" + std::to_string(j) + ".dat"));
    out << std::setprecision(17);
    for (std::size_t i = 0; i < 24; ++i)
      out << 50.0 + 3.0 * static_cast<double>(i) + std::sin(1.7 * j + 0.9 * i) * (1.0 + 0.1 * i) << "\n";
  }
}

class HistoryMatchTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  void reset() {
    objectives.reset();
    problem.reset();
    simulator.reset();
    OptimizationSettings::instance().reset();
    test::resetRunState();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
  }

  // Reads the deck, sets up a PERM control per cell over both control steps
  // and the history below; `beforeProblem` may change the settings and the
  // reduction before the problem gathers the history.
  template <class F>
  void setUp(F beforeProblem) {
    reset();
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{kDeck, "history_match.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    OptimizationSettings& s = OptimizationSettings::instance();
    test::setPropertyControls(kControlPERM);
    observe();
    beforeProblem();
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*simulator);
    problem = std::make_unique<OptimizationProblem>(*simulator, d);
    Logger::instance().setBaseName(folder.file("MATCH"));
    s.runBaseName = Logger::instance().baseName();
    s.varsFileName = s.runBaseName + ".vars.h5";
    ASSERT_EQ(problem->controls.size(), 3u);
    ASSERT_EQ(problem->numControlSteps, 2);
  }
  void runForward() {
    ASSERT_EQ(problem->simulate(), 1);
    ASSERT_EQ(problem->timeStepSizes, (std::vector<double>{0.5, 1.5, 3.0, 5.0}));
    OptimizationSettings& s = OptimizationSettings::instance();
    objectives = std::make_unique<Objectives>(*simulator, *problem, s.objectiveNames, s.constraintNames);
  }

  // Rates and BHP of both wells in both control steps (gas, oil, water
  // rate, BHP; injection negative) with deviations; saturations of every
  // phase in some cells (one datum marked missing), with deviations; the
  // mismatch of oil, water and BHP of every well and of both saturations.
  static void observe() {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.historyRateNames = {"I1@0", "P1@0", "I1@1", "P1@1"};
    s.historyControls = {"RATE", "BHP", "RATE", "BHP"};
    s.historyRates = {{0, 0, -140, 190}, {0, 35, 4, 80}, {0, 0, -230, 210}, {0, 40, 12, 70}};
    s.historyRateStd = {{1, 1, 5, 10}, {1, 2, 0.7, 5}, {1, 1, 8, 10}, {1, 1.5, 1, 5}};
    s.historySatNames = {"WATER@0", "OIL@0", "WATER@1", "OIL@1"};
    s.historySatCells = {{0, 2}, {1}, {0, 1, 2}, {2}};
    s.historySatValues = {{0.35, 0.2}, {0.75}, {0.5, -1.5, 0.25}, {0.7}};
    s.historySatStd = {{0.05, 0.0}, {0.1}, {0.04, 0.02, 0.03}, {0.08}};
    s.saturationHistory = true;
    s.normalizeProductionByNoise = true;
    s.normalizeSeismicByNoise = true;
    s.objectiveNames = {"FLSM"};
    s.objectiveLocations = {"FIELD"};
    s.objectiveFirstSteps = {0};
    s.objectiveLastSteps = {kLastControlStep};
    s.termQuantities = {{"OIL", "WATER", "PRESSURE", "OIL", "WATER", "PRESSURE", "SATWATER", "SATOIL"}};
    s.termInjection = {{false, false, false, true, true, true, false, false}};
    s.termLocations = {std::vector<std::string>(8, "FIELD")};
    s.termWeights = {{2.0, 3.0, 0.5, 2.0, 3.0, 0.5, 40.0, 25.0}};
  }

  double objective() {
    OptimizationSettings::instance().objectivesEvaluated = false;
    std::vector<double> values;
    objectives->evaluateObjectives(values);
    return values.at(0);
  }

  // The stored state at the end of control step s.
  std::int32_t endState(std::size_t s) const { return problem->controlStepTimeSteps.at(s).back() + 1; }
  // The saturation of each phase (phase-major) in each cell at stored state k.
  std::vector<double> saturations(std::int32_t k) {
    problem->restoreState(k, false);
    const tanglo::ADLevel& level = problem->flowBlock().unknowns.levels[0];
    const CellPropertyLayout& layout = simulator->layout();
    std::vector<double> out;
    for (std::int32_t p = 0; p < layout.numPhases; ++p)
      for (std::size_t c = 0; c < 3; ++c)
        out.push_back(level.values[c * static_cast<std::size_t>(level.unknownsPerCell()) +
                                   static_cast<std::size_t>(layout.SAT + p)]
                          .value());
    return out;
  }

  // Every control moves the objective, and the adjoint gradient equals the
  // differences to `tolerance` of the largest.
  std::vector<double> expectAdjointEqualsDifferences(double tolerance) {
    std::vector<double> adjoint, differences;
    test::adjointAndDifferences(*simulator, objectives.get(), *problem, adjoint, differences);
    if (adjoint.size() != 3u || differences.size() != 3u) {
      ADD_FAILURE() << "gradients of " << adjoint.size() << " and " << differences.size() << " entries";
      return {};
    }
    double scale = 0.0;
    for (const double g : differences) scale = std::max(scale, std::abs(g));
    EXPECT_GT(scale, 0.0);
    double worst = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_GT(std::abs(differences[i]), 1e-6 * scale) << i;
      worst = std::max(worst, std::abs(adjoint[i] - differences[i]) / scale);
      EXPECT_LT(std::abs(adjoint[i] - differences[i]), tolerance * scale)
          << i << ": adjoint " << adjoint[i] << ", differences " << differences[i];
    }
    std::cout << "[ adjoint ] largest relative error " << worst << "\n";
    return adjoint;
  }

  test::ScratchFolder folder;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  std::unique_ptr<Objectives> objectives;
};

// The saturation mismatch of each control step is taken at the state of its
// last time step: sum of w_p (S - h)^2 / sigma^2 over the observed cells (a
// datum at or below -1 is skipped, a zero deviation counts as 1); the terms
// by phase hold the unweighted squared differences, rates and BHP first.
TEST_F(HistoryMatchTest, SaturationMismatchEqualsItsHandComputation) {
  setUp([] {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.setOutputFlag(OutputFlag::ObjHistPh, true);
    // A constraint, evaluated after the objectives.
    s.constraintNames = {"FLPR < 1000 @ FIELD"};
    s.constraintBounds = {{-1e20, 1000.0}};
    s.constraintFirstSteps = {0};
    s.constraintSteps = {{}};
    s.hasConstraints = true;
  });
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  reduction.setProblem(*problem);
  reduction.setup();
  const OptimizationSettings& s = OptimizationSettings::instance();
  ASSERT_TRUE(s.satHistoryPresent);
  // Three history quantities of a dead-oil deck, then two phases.
  ASSERT_EQ(reduction.objectiveByPhase.size(), 5u);
  runForward();
  const double total = objective();
  const std::vector<double> byPhase = reduction.objectiveByPhase;
  // The constraints' evaluation leaves the objective's terms alone.
  std::vector<double> values;
  objectives->evaluateConstraints(values);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(reduction.objectiveByPhase, byPhase);

  const SimulationData& d = SimulationData::instance();
  const std::size_t water = static_cast<std::size_t>(d.phases.water), oil = static_cast<std::size_t>(d.phases.oil);
  const double weight[2] = {water == 0 ? 40.0 : 25.0, water == 0 ? 25.0 : 40.0};
  // (phase, cell, observed, deviation) per control step.
  struct Datum {
    std::size_t phase, cell;
    double observed, deviation;
  };
  const std::vector<std::vector<Datum>> data = {
      {{water, 0, 0.35, 0.05}, {water, 2, 0.2, 1.0}, {oil, 1, 0.75, 0.1}},
      {{water, 0, 0.5, 0.04}, {water, 2, 0.25, 0.03}, {oil, 2, 0.7, 0.08}}};
  double mismatch = 0.0;
  double unweighted[2] = {0.0, 0.0};
  for (std::size_t step = 0; step < 2; ++step) {
    const std::vector<double> S = saturations(endState(step));
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(S[water * 3 + c] + S[oil * 3 + c], 1.0, 1e-12);
    for (const Datum& x : data[step]) {
      const double diff = S[x.phase * 3 + x.cell] - x.observed;
      mismatch += weight[x.phase] * diff * diff / (x.deviation * x.deviation);
      unweighted[x.phase] += diff * diff;
    }
  }
  // Water has moved into the first cell by the end of each step.
  EXPECT_GT(saturations(endState(1))[water * 3], 0.3);
  for (std::size_t p = 0; p < 2; ++p) EXPECT_NEAR(byPhase.at(3 + p), unweighted[p], 1e-12 * unweighted[p]);

  // The same run without saturation history: the rate and BHP mismatch.
  problem->satHistoryValues.assign(2, {});
  const double rates = objective();
  EXPECT_GT(rates, 0.0);
  EXPECT_NEAR(total - rates, mismatch, 1e-10 * mismatch);
  // Without deviations the rate terms are the weighted terms by phase.
  OptimizationSettings::instance().normalizeProductionByNoise = false;
  const double plain = objective();
  const std::vector<double>& terms = reduction.objectiveByPhase;
  EXPECT_NEAR(plain, (oil == 0 ? 2.0 : 3.0) * terms[0] + (oil == 0 ? 3.0 : 2.0) * terms[1] + 0.5 * terms[2],
              1e-12 * plain);
}

// The adjoint gradient of the rate, BHP and saturation mismatch over the
// three permeability values equals central differences.
TEST_F(HistoryMatchTest, SaturationMismatchGradientEqualsCentralDifferences) {
  setUp([] {});
  runForward();
  expectAdjointEqualsDifferences(1e-6);
}

// PCA on data: the simulated counterpart of every observed datum is
// recorded in the observed layout (rates and BHP of each step and well,
// then each step's saturations, observed or not), and the gradient of the
// projected mismatch over the permeability values equals central
// differences, on the data as they are and on their logarithms.
TEST_F(HistoryMatchTest, PcaOnDataRecordsTheSimulatedDataAndHasTheDifferencesGradient) {
  // 2 steps x 2 wells x 3 quantities, then 2 steps x 2 phases x 3 cells.
  const std::size_t d = 24;
  const std::int32_t samples = 6;
  for (const bool logScaled : {false, true}) {
    SCOPED_TRACE(logScaled ? "logarithms" : "values");
    setUp([&] {
      ControlSpaceReduction& r = ControlSpaceReduction::instance();
      r.dataPca = true;
      r.dataPcaLog = logScaled;
      r.dataPcaSampleCount = samples;
      r.dataPcaPath = folder.file("data_");
      writeDataSamples(folder, samples);
    });
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    ASSERT_EQ(reduction.dataSize, static_cast<std::int32_t>(d));
    ASSERT_EQ(reduction.staticDataStart, (std::vector<std::int32_t>{12, 18}));
    // The injector's observed water rate of the first step (its phase slot).
    const auto waterSlot = static_cast<std::size_t>(SimulationData::instance().phases.water);
    EXPECT_EQ(reduction.observedData[waterSlot], logScaled ? std::log(140.0) : -140.0);
    reduction.setProblem(*problem);
    reduction.setup();
    ASSERT_GE(reduction.dataPcaComponents, 2);
    std::ifstream svd(folder.file("MATCH.svd.dat"));
    EXPECT_TRUE(svd.good());
    runForward();
    const double value = objective();
    EXPECT_GT(value, 0.0);
    EXPECT_GT(reduction.dataObjective, 0.0);
    EXPECT_NE(value, reduction.dataObjective);

    // With logarithms the stored values are the magnitudes that entered them.
    const auto stored = [&](double v) { return logScaled ? (v == 0.0 ? 1e-16 : std::abs(v)) : v; };
    const SimulationData& dd = SimulationData::instance();
    const std::size_t water = static_cast<std::size_t>(dd.phases.water), oil = static_cast<std::size_t>(dd.phases.oil);
    for (std::size_t step = 0; step < 2; ++step) {
      const std::size_t state = static_cast<std::size_t>(endState(step));
      for (std::size_t w = 0; w < 2; ++w) {
        const WellState& r = problem->storedStates.at(state).at(w);
        const std::size_t base = step * 6 + w * 3;
        EXPECT_EQ(reduction.simulatedData[base + water], stored(r.vPhaseRatesAtSC.at(water)));
        EXPECT_EQ(reduction.simulatedData[base + oil], stored(r.vPhaseRatesAtSC.at(oil)));
        EXPECT_EQ(reduction.simulatedData[base + 2], r.vPressures.at(0));
      }
      const std::vector<double> S = saturations(static_cast<std::int32_t>(state));
      for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(reduction.simulatedData[12 + step * 6 + k], S[k]) << step << " " << k;
    }
    // The unobserved saturations enter the projected mismatch too, and so its
    // derivatives (leaving them out gave errors of 1e-5 here).
    expectAdjointEqualsDifferences(1e-6);
  }
}

// PCA gradient filtering: the reduced space stays the full log space, named
// "Fpca...", behind the chain [LogScale, PcaGradientFilter]; the residual
// norm is |(I - P)(ln u - mean)|, zero once the controls lie in the PCA
// subspace, where the filtered adjoint gradient P (u o dF/du) equals central
// differences in the reduced space.
TEST_F(HistoryMatchTest, PcaGradientFilteringProjectsTheLogGradient) {
  // Four log samples of the three cells: a mean plus two directions.
  const double u[3] = {0.4, -0.2, 0.1}, v[3] = {0.1, 0.3, -0.25}, mean[3] = {0.15, -0.1, 0.05};
  const double a[4] = {1.0, -0.5, 0.25, -0.75}, b[4] = {-0.3, 0.6, 0.2, -0.5};
  setUp([&] {
    ControlSpaceReduction& r = ControlSpaceReduction::instance();
    r.reductionActive = r.pca = r.pcaGradientFiltering = true;
    r.pcaSampleCount = 4;
    // An optimization: the set-up leaves the controls where they are.
    OptimizationSettings::instance().maxIterations = 10;
    r.pcaSamplesPath = folder.file("perm_");
    for (int j = 0; j < 4; ++j) {
      std::ofstream out(folder.file("perm_" + std::to_string(j + 1) + ".dat"));
      for (int c = 0; c < 3; ++c) out << mean[c] + a[j] * u[c] + b[j] * v[c] << "\n";
    }
  });
  // The samples are read through the regularization, as in a run.
  Regularization::instance().setProblem(*problem);
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  r.setProblem(*problem);
  r.setup();
  EXPECT_FALSE(r.pca);
  EXPECT_EQ(r.pcaComponents, 2);
  EXPECT_EQ(r.chain, (std::vector<std::int32_t>{ControlSpaceReduction::LogScale, ControlSpaceReduction::PcaGradientFilter}));
  ASSERT_EQ(r.getReducedSize(), 3);
  ASSERT_EQ(r.newControlNames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.newControlNames[i], "Fpca" + problem->controls[i].name);

  // The residual by hand: P y over the two sample directions' orthonormal basis.
  std::vector<double> x;
  problem->getControls(x, false);
  ASSERT_EQ(x.size(), 3u);
  const auto residual = [&](const std::vector<double>& controls) {
    double y[3], e1[3], e2[3];
    for (int c = 0; c < 3; ++c) y[c] = std::log(controls[c]) - r.pcaMean[c];
    const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (int c = 0; c < 3; ++c) e1[c] = u[c] / nu;
    const double uv = e1[0] * v[0] + e1[1] * v[1] + e1[2] * v[2];
    for (int c = 0; c < 3; ++c) e2[c] = v[c] - uv * e1[c];
    const double n2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
    for (int c = 0; c < 3; ++c) e2[c] /= n2;
    const double p1 = y[0] * e1[0] + y[1] * e1[1] + y[2] * e1[2], p2 = y[0] * e2[0] + y[1] * e2[1] + y[2] * e2[2];
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) sum += std::pow(y[c] - p1 * e1[c] - p2 * e2[c], 2);
    return std::sqrt(sum);
  };
  const double before = residual(x);
  EXPECT_GT(before, 1e-3);
  EXPECT_NEAR(r.pcaResidualNorm(), before, 1e-12);

  // Into the subspace, then the filtered gradient.
  std::vector<double> z;
  problem->getControls(z, true);
  problem->setControls(z);
  EXPECT_LT(r.pcaResidualNorm(), 1e-12);
  runForward();
  const std::vector<double> adjoint = expectAdjointEqualsDifferences(1e-6);
  ASSERT_EQ(adjoint.size(), 3u);
  double scale = 0.0;
  for (const double g : adjoint) scale = std::max(scale, std::abs(g));
  // The filtered gradient lies in the subspace: (I - P) g = 0.
  const double gu = adjoint[0] * u[0] + adjoint[1] * u[1] + adjoint[2] * u[2];
  const double gv = adjoint[0] * v[0] + adjoint[1] * v[1] + adjoint[2] * v[2];
  const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  EXPECT_NEAR(adjoint[0] * w[0] + adjoint[1] * w[1] + adjoint[2] * w[2], 0.0, 1e-10 * scale);
  EXPECT_GT(std::abs(gu) + std::abs(gv), 0.0);
}

// ---- The program on a history match with PCA on data ----

// kovaMain on the optimization file, exiting with its status.
void runKova(std::string file) {
  test::consoleToStderr();
  std::string program = "kova";
  char* argv[] = {program.data(), file.data(), nullptr};
  std::exit(kovaMain(2, argv));
}

// kovaMain on an optimization file: PERM controls on the three cells, the
// rate, BHP and saturation history, PCA on data and IPOPT with adjoint
// gradients for two iterations. The run ends with "finished" and lowers the
// projected misfit, writes the singular values (one per sample) before the
// run name is known, and every line of the objective history by phase holds
// the counters, three quantity terms, two saturation terms and the total.
TEST(HistoryMatchProgramDeathTest, PcaOnDataHistoryMatchRunsToItsEnd) {
  Logger::instance().resetForTests();
  test::ScratchFolder folder;
  test::writeFile(folder.file("deck.txt"), kDeck);
  writeDataSamples(folder, 6);
  test::writeFile(folder.file("OPT.txt"), R"(SIMULATOR
deck.txt
OPTFUNC
HMOP /
HMWP /
HMWI /
HMPP /
HMPI /
HMSW * 40 /
HMSO * 25 /
/
OPTPARS
NORMNOISEPROD /
NORMNOISESAT /
PERM * 0.01 10000 /
/
HISTORY
26 /
I1 0 RATE 0 1 0 1 -140 5 190 10 /
P1 0 BHP 0 1 35 2 4 0.7 80 5 /
I1 1 RATE 0 1 0 1 -230 8 210 10 /
P1 1 BHP 0 1 40 1.5 12 1 70 5 /
SAT 0 WATER 2 0 0.35 0.05 2 0.2 0 /
SAT 0 OIL 1 1 0.75 0.1 /
SAT 1 WATER 3 0 0.5 0.04 1 -1.5 0.02 2 0.25 0.03 /
SAT 1 OIL 1 2 0.7 0.08 /
/
OPTMAP
PCADATA * 0.999 data_ 6 /
/
OPTIMIZER
IPOPT /
OPTDIMS
2 10 /
OPTOPTS
DISCRETE_AD SUPERLU_TRANSPOSE /
OPTFOUT
OBJ_HIST_PH /
END
)");
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(folder.path());
  EXPECT_EXIT(runKova("OPT.txt"), ::testing::ExitedWithCode(0), "PCA on DATA reduced dimensions of the new data space to [1-6],(.|\n)*finished");
  std::ifstream svd(".svd.dat");
  std::vector<double> singular;
  for (double v; svd >> v;) singular.push_back(v);
  EXPECT_EQ(singular.size(), 6u);
  std::vector<std::string> lines;
  std::vector<double> misfits;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path());
    if (name.size() > 16 && name.substr(name.size() - 16) == ".obj_hist_ph.dat")
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The projected misfit of every simulation in the controls file.
    if (name.size() > 9 && name.substr(name.size() - 9) == ".opt.pars")
      for (std::string word; in >> word;)
        if (word == "FLSM" && in >> word) misfits.push_back(std::stod(word));
  }
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(lines.empty());
  ASSERT_GE(misfits.size(), 2u);
  EXPECT_LT(*std::min_element(misfits.begin() + 1, misfits.end()), misfits.front());
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::vector<double> numbers;
    for (double v; in >> v;) numbers.push_back(v);
    EXPECT_EQ(numbers.size(), 8u) << line;
  }
  Logger::instance().resetForTests();
}

}  // namespace
}  // namespace kova
