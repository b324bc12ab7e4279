// The samples mode: realization files loaded into the permeability values of
// the PERM-controlled cells, the production sample file of the simulate-only
// case, the cell-wise sample file of the history-matching case and its
// reading back through the sample reader, and the run of a small deck.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "KovaTestPaths.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/ProgramRun.hpp"
#include "support/RunStateReset.hpp"
#include "wells/WellState.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

using test::lines;

// ---- Realization files --------------------------------------------------------------

class RealizationFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  std::string write(const std::string& name, const std::string& text) const {
    test::writeFile(folder.file(name), text);
    return folder.file(name);
  }
  test::ScratchFolder folder;
};

// Exactly n numbers, separated by any white space and with or without a
// line end after the last, are the n values in order; logarithms go through
// exp, plain values are taken as they stand (250 stays 250, 0 stays 0 with
// no shift).
TEST_F(RealizationFileTest, ExactlyTheControlCountIsReadAndLogarithmsGoThroughExp) {
  struct Case {
    const char* text;
    bool logScaled;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"0.0 1.5\n-2\t0.25\n", true, {1.0, std::exp(1.5), std::exp(-2.0), std::exp(0.25)}},
      {"250.0 0.0 3.5e2 1e-3", false, {250.0, 0.0, 350.0, 1e-3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<double> values = OptimizationRun::readRealization(write("r_1.dat", c.text), 4, c.logScaled);
    ASSERT_EQ(values.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(values[j], c.expected[j]) << j;
  }
}

TEST_F(RealizationFileTest, WrongCountsWordsAndValuesWithoutPermeabilityEndTheRun) {
  struct Case {
    const char* text;
    bool logScaled;
    const char* message;
  };
  const Case cases[] = {
      {"1 2 3\n", true, "r_1\\.dat contains less data than the number of specified controls!"},
      {"1 2 3 4 5\n", true, "r_1\\.dat contains more data than the number of specified controls!"},
      {"1 2 x 4\n", true, "r_1\\.dat holds a word that is not a number after 2 numbers!"},
      {"1 2 -3 4\n", false, "r_1\\.dat: value #3 \\(-3\\) gives no permeability!"},
      {"1 2 3 800\n", true, "r_1\\.dat: value #4 \\(800\\) gives no permeability \\(the file holds logarithms\\)!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string name = write("r_1.dat", c.text);
    KOVA_EXPECT_EXIT(OptimizationRun::readRealization(name, 4, c.logScaled), 1, c.message);
  }
  KOVA_EXPECT_EXIT(OptimizationRun::readRealization(folder.file("none_1.dat"), 4, true), 1,
                   "\nError: file .*none_1\\.dat could not be opened for loading!");
}

// ---- Cell-wise sample files -----------------------------------------------------------

// One line per grid cell in scientific notation with six decimals: PERMX
// times the permeability value, or its logarithm. Read back by the sample
// reader (numbered files, log-scaled or not as written), the rows of the
// controlled cells are the logarithms of the products.
TEST_F(RealizationFileTest, CellSamplesHoldEveryGridCellAndReadBackAsLogarithms) {
  const std::vector<double> permx = {100, 210, 330, 440, 150};
  const std::vector<double> values = {1.0, 1.5, 0.5, 2.0, 1.25};
  for (const bool logScaled : {true, false}) {
    SCOPED_TRACE(logScaled);
    std::ostringstream out;
    OptimizationRun::writeCellSample(out, permx, values, 5, logScaled, "s_1.dat");
    const std::vector<std::string> text = lines(out.str());
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[1], logScaled ? "5.752573e+00" : "3.150000e+02");
    EXPECT_EQ(text[4], logScaled ? "5.233779e+00" : "1.875000e+02");
    // Relative to the working folder: no "." after the first character.
    const std::string root = folder.path().filename().string() + "/" + (logScaled ? "log_" : "plain_");
    test::writeFile(root + "1.dat", out.str());
    std::vector<double> X;
    readCellSamples(1, root, {4, 0, 2}, 5, logScaled, X);
    ASSERT_EQ(X.size(), 3u);
    const std::size_t rows[] = {4, 0, 2};
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(X[k], std::log(permx[rows[k]] * values[rows[k]]), 1e-6) << k;
  }
}

// A product without a logarithm, or permeability data shorter than the
// grid, ends the run before anything is written.
TEST_F(RealizationFileTest, CellSampleWithoutLogarithmOrShortDataEndsBeforeWriting) {
  const auto write = [](const std::vector<double>& permx, const std::vector<double>& values, bool logScaled,
                        const std::string& name) {
    std::ostringstream out;
    OptimizationRun::writeCellSample(out, permx, values, 3, logScaled, name);
    std::exit(out.str().empty() ? 0 : 3);
  };
  KOVA_EXPECT_EXIT(write({100, 200, 300}, {1.0, 0.0, 2.0}, true, "s_7.dat"), 1,
                   "Error: sample file s_7\\.dat could not be saved: cell #1 has the permeability 0, which has no "
                   "logarithm!");
  KOVA_EXPECT_EXIT(write({100, 200}, {1.0, 1.0, 2.0}, false, "s_8.dat"), 1,
                   "sample file s_8\\.dat could not be saved: the grid has 3 cells, the permeability data 2!");
}

// ---- Production sample files ----------------------------------------------------------

WellState wellState(std::int32_t type, std::vector<double> rates, double bhp) {
  WellState w;
  w.vIntData = {type};
  w.vPhaseRatesAtSC = std::move(rates);
  w.vPressures = {bhp};
  return w;
}

// The last stored step of every control step gives four lines per well
// with data: gas, oil and water measured rates (a rate of the wrong sign for
// the well is 0, an absent phase is 0) and the BHP; then the saturations of
// the control steps the reader serves, phase by phase.
TEST(ProductionSampleTest, LastStepOfEachControlStepGivesFourLinesPerWellWithData) {
  // Oil-water model: oil is phase 0, water phase 1, no gas.
  const PhaseIndexSet phases{-1, 0, 1};
  const std::vector<std::int32_t> controlSteps = {0, 0, 1, 2, 2};
  const WellState closed;
  std::vector<std::vector<WellState>> states(6);
  for (std::size_t t = 0; t < states.size(); ++t) {
    const double f = 1.0 + 0.125 * static_cast<double>(t);
    // A producer with water flowing back in, an injector of water, a well
    // without data.
    states[t] = {wellState(-1, {312.5 * f, -4.0 * f}, 95.25 * f), wellState(1, {3.0, -401.0 * f}, 180.0 + t),
                 closed};
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> asked;
  const OptimizationRun::SaturationReader saturations = [&](std::int32_t t, std::int32_t c) {
    asked.emplace_back(t, c);
    if (c == 1) return std::vector<std::vector<double>>{};
    return std::vector<std::vector<double>>{{0.8 - 0.01 * t, 0.7}, {0.2 + 0.01 * t, 0.3}};
  };
  std::ostringstream out;
  OptimizationRun::writeProductionSample(out, controlSteps, states, phases, saturations);
  // Ended steps: time step 1 (state 2), 2 (state 3) and 4 (state 5).
  const std::string expected =
      "0\n390.625\n0\n119.0625\n0\n0\n-501.25\n182\n"
      "0\n429.6875\n0\n130.96875\n0\n0\n-551.375\n183\n"
      "0\n507.8125\n0\n154.78125\n0\n0\n-651.625\n185\n"
      "0.79\n0.7\n0.21\n0.3\n0.76\n0.7\n0.24\n0.3\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(asked, (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 0}, {2, 1}, {4, 2}}));
  // Without saturation output: exactly 4 lines per well with data per ended step.
  std::ostringstream plain;
  OptimizationRun::writeProductionSample(plain, controlSteps, states, phases, nullptr);
  EXPECT_EQ(lines(plain.str()).size(), 3u * 2u * 4u);
  // Twelve significant digits.
  states[2][0].vPressures = {123.456789012345678};
  std::ostringstream precise;
  OptimizationRun::writeProductionSample(precise, controlSteps, states, phases, nullptr);
  EXPECT_EQ(lines(precise.str())[3], "123.456789012");
}

// ---- The mode on a deck -----------------------------------------------------------------

// The deck of the example: 4 x 1 x 1 cells of unequal sizes and
// permeabilities; water injected at a fixed rate into the first cell, the
// last produced at a bottom-hole pressure that changes with the second
// schedule segment.
const fs::path kExample = fs::path(KOVA_SOURCE_DIR) / "examples" / "make_samples";

class SamplesModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRunState();
    OptimizationSettings::instance().reset();
    Regularization::instance().reset();
    ControlSpaceReduction::instance().reset();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(2);
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{test::readFile((kExample / "DECK.txt").string()), "deck.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    d.solverControl.output.outputPrefix = root + "RUN";
    for (auto& region : d.inputRegions) region->solverControl.output.outputPrefix = root + "RUN";
    OptimizationSettings& s = OptimizationSettings::instance();
    s.optimizationType = 2;
    s.makeSamples = true;
    s.controlTypes = {kControlPERM};
    s.controlWells = {"*"};
    s.controlFirstIndex = {-1};
    s.controlLastIndex = {-1};
    s.controlLowerBounds = {0.01};
    s.controlUpperBounds = {100.0};
    s.controlFirstSteps = {0};
    s.controlLastSteps = {kLastControlStep};
    Regularization& r = Regularization::instance();
    r.realizationsPath = root + "real_";
    r.samplesPath = root + "smpl_";
    // The run log, moved under the run name by the mode.
    Logger::instance().setBaseName(root + "RUN");
    Logger::instance().openLog(root + "RUN.first.log", false);
    // The simulator over the deck just read.
    simulator = std::make_unique<Simulator>(test::processRunObjects());
  }
  void TearDown() override {
    simulator.reset();
    Logger::instance().resetForTests();
    OptimizationSettings::instance().reset();
    Regularization::instance().reset();
    ControlSpaceReduction::instance().reset();
    test::resetRunState();
  }
  std::string read(const std::string& name) const { return test::readFile(root + name); }
  test::ScratchFolder folder;
  // The scratch folder relative to the working folder (no "." in it).
  const std::string root = folder.path().filename().string() + "/";
  std::unique_ptr<Simulator> simulator;
};

// firstSample 5 with two samples reads realizations 5 and 6 and writes
// samples 5 and 6, counting them 1 and 2 out of 2. Each holds 4 lines per
// well per control step, then the oil and water saturations of control step
// 1 (the SAT record's step) in every cell. Realization 6 doubles every
// permeability of realization 5: at the injector's fixed rate (and the
// nearly incompressible fluids) the drop from the injector's to the
// producer's bottom-hole pressure halves and the rates and saturations stay.
TEST_F(SamplesModeTest, SimulateOnlySamplesAreNumberedFromTheFirstAndFollowTheRealization) {
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& r = Regularization::instance();
  s.simulateSamples = true;
  s.satHistory = true;
  s.satHistorySteps = {1};
  r.firstSample = 5;
  r.sampleCount = 2;
  r.inputLogScaled = false;
  test::writeFile(root + "real_5.dat", "1 1 1 1\n");
  test::writeFile(root + "real_6.dat", "2 2 2 2");
  OptimizationProblem problem(*simulator, SimulationData::instance());
  ASSERT_EQ(problem.numControlValues, 4);
  OptimizationRun run(*simulator, problem, SimulationData::instance());
  run.makeSamples();

  EXPECT_FALSE(fs::exists(root + "smpl_4.dat"));
  EXPECT_FALSE(fs::exists(root + "smpl_7.dat"));
  std::vector<std::vector<double>> samples;
  for (const char* name : {"smpl_5.dat", "smpl_6.dat"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> text = lines(read(name));
    ASSERT_EQ(text.size(), 2u * 2u * 4u + 2u * 4u);
    std::vector<double>& v = samples.emplace_back();
    for (const std::string& line : text) v.push_back(std::stod(line));
    for (std::size_t step = 0; step < 2; ++step) {
      const double* inj = &v[step * 8];
      const double* prod = &v[step * 8 + 4];
      EXPECT_EQ(inj[0], 0.0);   // no gas
      EXPECT_EQ(inj[1], 0.0);   // an injector produces no oil
      EXPECT_NEAR(inj[2], -20.0, 1e-6);
      EXPECT_EQ(prod[0], 0.0);
      EXPECT_GT(prod[1], 0.0);
      EXPECT_DOUBLE_EQ(prod[3], step == 0 ? 80.0 : 70.0);
    }
    // Oil and water saturations of each cell add up to 1.
    for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(v[16 + c] + v[20 + c], 1.0, 1e-9) << c;
    EXPECT_GT(v[20], v[23]);  // water nearer the injector
  }
  for (std::size_t step = 0; step < 2; ++step) {
    const double drop5 = samples[0][step * 8 + 3] - samples[0][step * 8 + 7];
    const double drop6 = samples[1][step * 8 + 3] - samples[1][step * 8 + 7];
    EXPECT_GT(drop5, 1.0);
    EXPECT_NEAR(drop6 / drop5, 0.5, 0.01) << step;
  }
  for (std::size_t k = 16; k < 24; ++k) EXPECT_NEAR(samples[1][k], samples[0][k], 1e-3) << k;

  const std::string log = read("RUN_making_samples_with_IPOPT.sim.log");
  EXPECT_NE(log.find("\nMaking samples ...\n--------------------------------------------------\n"), std::string::npos);
  EXPECT_NE(log.find("First sample to be saved in the file:      " + root + "smpl_5.dat\n"), std::string::npos);
  EXPECT_NE(log.find("Input data is log-scaled:                  NO\n"), std::string::npos);
  EXPECT_NE(log.find("\nSample #1 (out of 2) has been saved in file " + root + "smpl_5.dat\n\n"), std::string::npos);
  EXPECT_NE(log.find("\nSample #2 (out of 2) has been saved in file " + root + "smpl_6.dat\n\n"), std::string::npos);
}

// A simulation that fails ends the run without saving its sample (the
// samples saved before stay); a sample file that cannot be created and a
// missing realization name their file; TRAN controls are refused before any
// file is read.
TEST_F(SamplesModeTest, FailedSimulationTranControlsAndMissingFilesEndTheRun) {
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& r = Regularization::instance();
  s.simulateSamples = true;
  r.sampleCount = 2;
  test::writeFile(root + "real_1.dat", "0 0 0 0\n");
  // Permeabilities of about 1e304: the flows overflow.
  test::writeFile(root + "real_2.dat", "700 700 700 700\n");
  SimulationData& d = SimulationData::instance();
  // A step cut below 0.1 days ends the run as failed (TERMINATION).
  d.inputRegions.front()->solverControl.termination.terminationValue = 0.1;
  OptimizationProblem problem(*simulator, d);
  OptimizationRun run(*simulator, problem, d);
  KOVA_EXPECT_EXIT(run.makeSamples(), 1,
                   "Error: the simulation of realization .*real_2\\.dat failed to converge; sample file "
                   ".*smpl_2\\.dat is not saved!");
  EXPECT_TRUE(fs::exists(root + "smpl_1.dat"));
  EXPECT_FALSE(fs::exists(root + "smpl_2.dat"));

  r.samplesPath = root + "no_such_folder/smpl_";
  KOVA_EXPECT_EXIT(run.makeSamples(), 1, "\nError: sample file .*no_such_folder/smpl_1\\.dat could not be saved!");
  r.realizationsPath = root + "none_";
  KOVA_EXPECT_EXIT(run.makeSamples(), 1, "\nError: file .*none_1\\.dat could not be opened for loading!");
  s.controlKind = kControlTRAN;
  KOVA_EXPECT_EXIT(run.makeSamples(), 1,
                   "Error: samples \\(MAKESMPL\\) are made for PERM controls only; the run's controls are TRAN");
}

// No sample asked for: the header, the settings and the run's files, and
// no realization read.
TEST_F(SamplesModeTest, NoSampleReadsAndWritesNothing) {
  Regularization::instance().sampleCount = 0;
  OptimizationProblem problem(*simulator, SimulationData::instance());
  OptimizationRun run(*simulator, problem, SimulationData::instance());
  run.makeSamples();
  const std::string log = read("RUN_making_samples_with_IPOPT.sim.log");
  EXPECT_NE(log.find("Number of samples to be generated:         0\n"), std::string::npos);
  EXPECT_EQ(log.find("Sample #"), std::string::npos);
  EXPECT_FALSE(fs::exists(root + "smpl_1.dat"));
}

// ---- Whole runs ----------------------------------------------------------------------------

// kovaMain on an optimization file in the test's scratch folder (the example
// copied there, or a file written by the test), in a child process.
class SamplesRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    for (const char* name : {"DECK.txt", "OPT.txt", "real_1.dat", "real_2.dat"})
      fs::copy_file(kExample / name, folder.path() / name);
  }
  void TearDown() override { Logger::instance().resetForTests(); }
  static void run(const std::string& optFile) { test::runProgramInChild({"kova", optFile}); }
  std::vector<double> numbers(const std::string& name) const {
    std::vector<double> v;
    for (const std::string& line : lines(test::readFile(folder.file(name)))) v.push_back(std::stod(line));
    return v;
  }
  test::ScratchFolder folder;
};

// The example: two realizations simulated, each sample with 4 lines per well
// per control step and the oil and water saturations of step 1; the
// realization that scales the permeabilities up lowers the injector's BHP.
TEST_F(SamplesRunTest, ExampleSimulatesEveryRealization) {
  EXPECT_EXIT(run(folder.file("OPT.txt")), ::testing::ExitedWithCode(0),
              "Warning: keyword MAKEHIST is used in presence of MAKESMPL!(.|\n)*Making samples \\.\\.\\.(.|\n)*"
              "Sample #1 \\(out of 2\\) has been saved in file .*smpl_1\\.dat(.|\n)*"
              "Sample #2 \\(out of 2\\) has been saved in file .*smpl_2\\.dat(.|\n)*finished");
  const std::vector<double> first = numbers("smpl_1.dat"), second = numbers("smpl_2.dat");
  ASSERT_EQ(first.size(), 24u);
  ASSERT_EQ(second.size(), 24u);
  EXPECT_DOUBLE_EQ(first[7], 80.0);
  EXPECT_DOUBLE_EQ(first[15], 70.0);
  EXPECT_LT(second[3], first[3]);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(first[16 + c] + first[20 + c], 1.0, 1e-9);
}

// History-matched samples: without an optimizer iteration the sample is
// the realization itself, ln(PERMX) + the realization's value in every cell,
// and reads back so through the sample reader; after two iterations it is
// the optimizer's last controls (the last block of the controls file) times
// PERMX, and the second sample started from its own realization.
TEST_F(SamplesRunTest, HistoryMatchedSamplesHoldTheMatchedPermeabilityField) {
  const std::vector<double> permx = {100, 210, 330, 150};
  const std::vector<std::vector<double>> realizations = {{0, 0, 0, 0}, {0.6931, 0.25, -0.4, 0.5}};
  for (const int iterations : {0, 2}) {
    SCOPED_TRACE(iterations);
    for (const char* name : {"smpl_1.dat", "smpl_2.dat"}) fs::remove(folder.file(name));
    test::writeFile(folder.file("HM.txt"),
                    "SIMULATOR\nDECK.txt\nOPTFUNC\nHMOP /\nHMWP /\nHMPP /\n/\nOPTPARS\nPERM * 0.01 100 /\n/\n"
                    "OPTDIMS\n" + std::to_string(iterations) + " 8 /\nHISTORY\n6 /\n"
                    "INJ 0 WATER_RATE 0 0 0 0 -20 1 90.88 1 /\nPROD 0 BHP 0 0 12.55 0.5 7.40 0.5 80 1 /\n"
                    "INJ 1 WATER_RATE 0 0 0 0 -20 1 78.11 1 /\nPROD 1 BHP 0 0 7.34 0.5 12.62 0.5 70 1 /\n/\n"
                    "MAKESMPL\nreal_ smpl_ * 2 /\nEND\n");
    EXPECT_EXIT(run(folder.file("HM.txt")), ::testing::ExitedWithCode(0),
                "Sample #2 \\(out of 2\\) has been saved in file .*smpl_2\\.dat(.|\n)*finished");
    // The file format: one line per grid cell, six decimals.
    const std::vector<std::string> text = lines(test::readFile(folder.file("smpl_1.dat")));
    ASSERT_EQ(text.size(), 4u);
    if (iterations == 0) {
      EXPECT_EQ(text[1], "5.347108e+00");
    }
    // Read back as the PCA and ensemble readers do, rows in cell order.
    std::vector<double> X;
    readCellSamples(2, folder.path().filename().string() + "/smpl_", {0, 1, 2, 3}, 4, true, X);
    ASSERT_EQ(X.size(), 8u);
    if (iterations == 0) {
      for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t c = 0; c < 4; ++c)
          EXPECT_NEAR(X[c + 4 * s], std::log(permx[c]) + realizations[s][c], 1e-6) << s << " " << c;
      continue;
    }
    // The controls file's blocks of the second sample: its first block is
    // the realization, its last the saved field.
    const std::vector<std::string> pars = lines(test::readFile("_making_samples_with_IPOPT.opt.pars"));
    std::vector<double> controls;
    for (const std::string& line : pars) {
      if (line.find(" PERM:") == std::string::npos) continue;
      std::istringstream row(line);
      std::string index, name;
      double value = 0.0;
      row >> index >> name >> value;
      controls.push_back(value);
    }
    ASSERT_GE(controls.size(), 16u);
    const std::size_t last = controls.size() - 4;
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_NEAR(X[4 + c], std::log(permx[c] * controls[last + c]), 1e-6) << c;
      EXPECT_GT(std::fabs(X[4 + c] - std::log(permx[c]) - realizations[1][c]), 1e-6) << c;
    }
  }
}

}  // namespace
}  // namespace kova
