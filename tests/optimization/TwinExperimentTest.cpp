// The history modes through the program, and the twin experiment of the
// examples: twin_truth writes a noisy synthetic history from its checked-in
// noise template, equal to the checked-in one; twin_match history-matches a
// uniform permeability field to it and lowers the misfit. The failure paths
// (a forward run that fails, a history file that cannot be written) end with
// status 1 and no file; the noise-template mode ends with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KovaTestPaths.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/KovaMain.hpp"
#include "support/ProgramRun.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = std::string(KOVA_SOURCE_DIR) + "/examples/";

class TwinExperimentTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  // kovaMain in the child, with standard output joined to standard error.
  static void run(std::vector<std::string> args) { test::runProgramInChild(std::move(args)); }
  // The example folder copied into the scratch folder (runs write next to
  // their optimization file).
  static std::string copyExample(const test::ScratchFolder& folder, const std::string& name) {
    const fs::path to = folder.path() / name;
    fs::create_directories(to);
    fs::copy(kExamples + name, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    return to.string() + "/";
  }
};

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The checked-in history and the written one hold the same words, the same
// lines and the same numbers; the numbers agree to 1e-7 relative, as forward
// runs of a changed solver agree (byte equality is checked where the numbers
// are fixed, in the history writer's tests).
void expectSameHistory(const std::string& written, const std::string& expected) {
  const auto a = tokens(written), b = tokens(expected);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), std::count(expected.begin(), expected.end(), '\n'));
  for (std::size_t k = 0; k < a.size(); ++k) {
    char* end = nullptr;
    const double x = std::strtod(a[k].c_str(), &end);
    if (a[k].empty() || *end != '\0' || a[k] == "/") {
      EXPECT_EQ(a[k], b[k]) << "word " << k;
      continue;
    }
    const double y = std::strtod(b[k].c_str(), nullptr);
    EXPECT_NEAR(x, y, 1e-7 * std::max(1.0, std::fabs(y))) << "word " << k;
  }
}

// Per gradient block of the ".opt.pars" file: the objective value and the
// controls (logarithms of the permeabilities).
struct ParsBlock {
  double objective = 0.0;
  std::vector<double> logPerm;
};

std::vector<ParsBlock> readPars(const std::string& text) {
  std::vector<ParsBlock> blocks;
  std::istringstream in(text);
  static const std::regex objective(R"(^\s+FLSM\s+(\S+))"), control(R"(^\s*\d+\s+logPERM:\d+\s+(\S+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.find("Gradient  #") != std::string::npos) blocks.emplace_back();
    if (blocks.empty()) continue;
    if (std::regex_search(line, m, objective)) blocks.back().objective = std::stod(m[1]);
    if (std::regex_search(line, m, control)) blocks.back().logPerm.push_back(std::stod(m[1]));
  }
  return blocks;
}

// The truth's permeability, as TRUTH.txt gives it.
std::vector<double> truthPermeability() {
  const std::string deck = test::readFile(kExamples + "twin_truth/TRUTH.txt");
  const std::size_t at = deck.find("PERMX\n");
  std::istringstream in(deck.substr(at + 6));
  std::vector<double> k;
  for (std::string w; in >> w && w != "/";) k.push_back(std::stod(w));
  return k;
}

double rmsLogError(const std::vector<double>& logPerm, const std::vector<double>& truth) {
  double sum = 0.0;
  for (std::size_t i = 0; i < truth.size(); ++i) sum += std::pow(logPerm[i] - std::log(truth[i]), 2);
  return std::sqrt(sum / static_cast<double>(truth.size()));
}

TEST_F(TwinExperimentTest, TruthWritesTheCheckedInHistoryAndTheMatchLowersTheMisfit) {
  test::ScratchFolder folder;
  const std::string truth = copyExample(folder, "twin_truth");
  const std::string match = copyExample(folder, "twin_match");
  fs::remove(truth + "HISTORY_TRUTH.txt");
  EXPECT_EXIT(run({"kova", truth + "OPT.txt"}), ::testing::ExitedWithCode(0),
              "Making history \\.\\.\\.(.|\n)*Noise for production data is taken from .*PROD_NOISE.txt file\\."
              "(.|\n)*History has been written in file .*HISTORY_TRUTH.txt(.|\n)*finished\n\n");
  const std::string written = test::readFile(truth + "HISTORY_TRUTH.txt");
  ASSERT_FALSE(written.empty());
  expectSameHistory(written, test::readFile(kExamples + "twin_truth/HISTORY_TRUTH.txt"));

  // The match includes ../twin_truth/HISTORY_TRUTH.txt: the history just written.
  const std::string pars = "_FLSM_with_IPOPT_DISCRETE.opt.pars";
  fs::remove(pars);
  EXPECT_EXIT(run({"kova", match + "OPT.txt"}), ::testing::ExitedWithCode(0), "finished\n\n");
  const std::vector<ParsBlock> blocks = readPars(test::readFile(pars));
  ASSERT_GE(blocks.size(), 2u);
  const std::vector<double> k = truthPermeability();
  ASSERT_EQ(k.size(), 25u);
  ASSERT_EQ(blocks.front().logPerm.size(), 25u);
  ASSERT_EQ(blocks.back().logPerm.size(), 25u);
  const double before = blocks.front().objective, after = blocks.back().objective;
  const double errorBefore = rmsLogError(blocks.front().logPerm, k), errorAfter = rmsLogError(blocks.back().logPerm, k);
  std::cout << "twin experiment: misfit " << before << " -> " << after << ", rms ln(k) error against the truth "
            << errorBefore << " -> " << errorAfter << "\n";
  for (double v : blocks.front().logPerm) EXPECT_DOUBLE_EQ(v, std::log(150.0));  // the uniform start
  EXPECT_LT(after, 0.05 * before);
  EXPECT_LT(errorAfter, errorBefore);
}

// A forward run that stops at the smallest step writes no history and ends
// with status 1; so does a history file that cannot be created.
TEST_F(TwinExperimentTest, FailedRunOrUnwritableFileWritesNoHistory) {
  test::ScratchFolder folder;
  const std::string truth = copyExample(folder, "twin_truth");
  fs::remove(truth + "HISTORY_TRUTH.txt");
  std::string deck = test::readFile(truth + "TRUTH.txt");
  const std::size_t at = deck.find("TSTEP\n");
  ASSERT_NE(at, std::string::npos);
  deck.insert(at, "NONLINEAR\nAPPL 1e-14 1 /\nTERMINATION\n1000 1 /\n");
  test::writeFile(truth + "FAILING.txt", deck);
  test::writeFile(truth + "FAIL.txt", "SIMULATOR\nFAILING.txt\nMAKEHIST\nHISTORY_TRUTH.txt /\n/\nEND\n");
  EXPECT_EXIT(run({"kova", truth + "FAIL.txt"}), ::testing::ExitedWithCode(1),
              "Error: the forward run failed to converge; no history file has been written!");
  EXPECT_FALSE(fs::exists(truth + "HISTORY_TRUTH.txt"));

  // A folder in the history file's place cannot be opened as a file.
  fs::create_directories(truth + "TAKEN.txt");
  test::writeFile(truth + "NOWHERE.txt", "SIMULATOR\nTRUTH.txt\nMAKEHIST\nTAKEN.txt /\n/\nEND\n");
  EXPECT_EXIT(run({"kova", truth + "NOWHERE.txt"}), ::testing::ExitedWithCode(1),
              "Error: the history file .*TAKEN.txt could not be written!");
  EXPECT_TRUE(fs::is_directory(truth + "TAKEN.txt"));
  EXPECT_TRUE(fs::is_empty(truth + "TAKEN.txt"));
}

// MAKENOISE writes s q W production and s (q - 1) nb saturation deviates,
// prints no run totals and ends with status 0; the history mode then reads
// the production template back (a template for fewer steps than the run has
// is refused).
TEST_F(TwinExperimentTest, NoiseTemplatesEndWithStatusZeroAndFeedTheHistoryMode) {
  test::ScratchFolder folder;
  const std::string truth = copyExample(folder, "twin_truth");
  test::writeFile(truth + "NOISE.txt", "MAKENOISE\nP.txt S.txt TRUTH.txt 3 /\nEND\n");
  EXPECT_EXIT(run({"kova", truth + "NOISE.txt"}), ::testing::ExitedWithCode(0),
              "Creating noise templates \\.\\.\\.(.|\n)*Production noise template has been written in file "
              ".*P.txt(.|\n)*Saturation noise template has been written in file .*S.txt\n\n(.|\n)*finished\n\n");
  const std::string production = test::readFile(truth + "P.txt"), saturation = test::readFile(truth + "S.txt");
  EXPECT_EQ(tokens(production).size(), 3u * 4u * 3u);
  EXPECT_EQ(tokens(saturation).size(), 3u * 3u * 25u);
  EXPECT_EQ(std::count(production.begin(), production.end(), '\n'), 36);

  test::writeFile(truth + "NOISY.txt", "SIMULATOR\nTRUTH.txt\nMAKEHIST\nNOISE 0.1 1000 0.02 1 P.txt /\nH.txt /\n/\nEND\n");
  EXPECT_EXIT(run({"kova", truth + "NOISY.txt"}), ::testing::ExitedWithCode(0), "finished\n\n");
  EXPECT_FALSE(test::readFile(truth + "H.txt").empty());

  test::writeFile(truth + "SHORT.txt", "MAKENOISE\nP.txt * TRUTH.txt 2 /\nEND\n");
  EXPECT_EXIT(run({"kova", truth + "SHORT.txt"}), ::testing::ExitedWithCode(0), "finished");
  EXPECT_EXIT(run({"kova", truth + "NOISY.txt"}), ::testing::ExitedWithCode(1),
              "Error: file .*P.txt contains less than 36 elements!");
}

// SAT 1 2 writes every cell's saturations for control steps 1 and 2 only,
// after the production blocks; noise keeps each cell's oil and water
// saturations within [0, 1] and adding up to 1; the dead-oil deck's GAS
// records carry no cells. (The draws follow the clock's seed, so no cell's
// value is compared with another's.)
TEST_F(TwinExperimentTest, SaturationDataForTheListedControlSteps) {
  test::ScratchFolder folder;
  const std::string truth = copyExample(folder, "twin_truth");
  test::writeFile(truth + "SAT.txt",
                  "SIMULATOR\nTRUTH.txt\nMAKEHIST\nSAT 1 2 /\nNOISESAT 0.02 0.05 SIMPLE NO * NO /\nH.txt /\n/\nEND\n");
  EXPECT_EXIT(run({"kova", truth + "SAT.txt"}), ::testing::ExitedWithCode(0), "finished\n\n");
  const std::string text = test::readFile(truth + "H.txt");
  EXPECT_EQ(text.find("-- SAT data for control step #0"), std::string::npos);
  const std::size_t one = text.find("-- SAT data for control step #1"), two = text.find("-- SAT data for control step #2");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  EXPECT_GT(one, text.find("-- PROD data for control step #2"));
  for (const std::size_t at : {one, two}) {
    const std::string step = at == one ? "1" : "2";
    SCOPED_TRACE(step);
    EXPECT_NE(text.find("SAT   " + step + "   GAS   25 /\n", at), std::string::npos);
    std::vector<std::vector<double>> phase;
    for (const std::string word : {"OIL", "WATER"}) {
      const std::size_t start = text.find("SAT   " + step + "   " + word + "   25   \n", at);
      ASSERT_NE(start, std::string::npos);
      std::istringstream in(text.substr(text.find('\n', start) + 1));
      std::vector<double> s;
      for (int i = 0; i < 25; ++i) {
        double cell = 0, value = 0, sigma = 0;
        ASSERT_TRUE(in >> cell >> value >> sigma);
        EXPECT_EQ(cell, i);
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
        EXPECT_EQ(sigma, 0.05);
        s.push_back(value);
      }
      std::string slash;
      in >> slash;
      EXPECT_EQ(slash, "/");
      phase.push_back(s);
    }
    for (int i = 0; i < 25; ++i) EXPECT_NEAR(phase[0][i] + phase[1][i], 1.0, 1e-11);
  }
}

}  // namespace
}  // namespace kova
