// What a forward run and a replayed step write: with SCHED, every simulation
// appends its schedule under its number; the per-step dumps of a replayed
// step, read back from their files: the
// Jacobian over the state unknowns ("J_step_"), the residual's derivatives
// along the seeded controls ("U_step_", PERM and CWIN lines) and the
// derivatives of the cells' component amounts ("A_step_"), these against
// central differences of the amounts in every cell unknown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

// The three unequal, anisotropic cells with their own permeability values;
// I1 injects water into cell 1 at a rate (given well index), P1 produces
// from cell 3 on BHP 80, then 70 (Peaceman index); report steps 0.5 and 3
// days, then 10.
const std::string kDeck = test::kDeadOilThreeCellGrid + "MULTPERM\n1.3 0.8 1.1 /\n" + test::deadOilFluid("250") +
                          R"(WELSPECS
I1 IG 1 1 1004 /
P1 PG 3 1 1004.75 /
/
COMPDAT
I1 1 1 1 1 OPEN 1* 40 /
P1 3 1 1 1 OPEN /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 30 * 300 /
/
WCONPROD
P1 OPEN BHP * * * * * 80 /
/
TSTEP
0.5 3 /
COMPDAT
I1 1 1 1 1 OPEN 1* 40 /
P1 3 1 1 1 OPEN /
/
WCONINJE
I1 WATER OPEN RATE 45 * 300 /
/
WCONPROD
P1 OPEN BHP * * * * * 70 /
/
TSTEP
10 /
END
)";

template <typename T>
std::vector<T> readValues(std::ifstream& in, std::size_t count) {
  std::vector<T> out(count);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(T)));
  return out;
}

template <typename T>
T readValue(std::ifstream& in) {
  return readValues<T>(in, 1).at(0);
}

class OptimizationProblemOutputTest : public ::testing::Test {
 protected:
  void TearDown() override {
    problem.reset();
    simulator.reset();
    test::resetRunState();
  }

  // One OPTPARS entry of `kind` over `wells` (every well or cell for "*"),
  // run forward with one record per time step.
  void run(std::int32_t kind, std::int32_t optimizationType, const std::string& wells = "*") {
    test::resetRunState();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{kDeck, "dumps.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    OptimizationSettings& s = OptimizationSettings::instance();
    test::addControlEntry(kind, wells, 0.0, 1e4);
    s.optimizationType = optimizationType;
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*simulator);
    problem = std::make_unique<OptimizationProblem>(*simulator, d);
    Logger::instance().setBaseName(folder.file("DUMPS"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    ASSERT_EQ(problem->simulate(), 1);
    ASSERT_GE(problem->numTimeSteps, 3);
    block = &problem->flowBlock();
  }

  // The lines of "U_step_<k>.dat", split into their fields.
  static std::vector<std::vector<std::string>> controlLines(std::int32_t k) {
    std::ifstream in("U_step_" + std::to_string(k) + ".dat");
    EXPECT_TRUE(in.good());
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string w; fields >> w;) words.push_back(w);
      lines.push_back(words);
    }
    return lines;
  }

  test::ScratchFolder folder;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  FlowTransportBlock* block = nullptr;
};

// With SCHED every simulation appends the schedule of its controls under its
// number to the run's ".opt.sched" file: the controls' values, not the deck's.
TEST_F(OptimizationProblemOutputTest, EverySimulationAppendsItsScheduleWithSched) {
  run(kControlWBHP, 1, "P1");
  OptimizationSettings& s = OptimizationSettings::instance();
  s.setOutputFlag(OutputFlag::Sched, true);
  s.runBaseName = folder.file("RUN");
  const std::string file = s.runBaseName + ".opt.sched";
  ASSERT_EQ(problem->controls.size(), 1u);  // P1's BHP, in both control steps
  ASSERT_EQ(problem->controls[0].values, (std::vector<double>{80.0, 70.0}));
  problem->setControls({75.5, 81.25});
  ASSERT_EQ(problem->simulate(), 1);
  const std::string first = test::readFile(file);
  const std::string head = "--Simulation #" + std::to_string(s.simulationCount - 1) + "\n----------------\nWELSPECS\n";
  EXPECT_EQ(first.rfind(head, 0), 0u) << first;
  EXPECT_NE(first.find("WCONPROD\nP1 OPEN BHP 5* 75.5 /\n/\n"), std::string::npos) << first;
  EXPECT_NE(first.find("WCONPROD\nP1 OPEN BHP 5* 81.25 /\n/\n"), std::string::npos) << first;
  ASSERT_EQ(problem->simulate(), 1);
  const std::string both = test::readFile(file);
  ASSERT_EQ(both.size(), 2 * first.size());  // the same controls, a number of the same width
  EXPECT_EQ(both.substr(first.size()).rfind("--Simulation #" + std::to_string(s.simulationCount - 1), 0), 0u);
}

// The J_step file holds the rows of the residual that have derivatives, in
// order, each with every non-zero derivative along a state unknown (columns
// below the row count), and nothing else; its size is exactly the layout's.
// The U_step file has one line per non-zero derivative of a PERM control's
// cell rows, with the control's cell as deck numbers.
TEST_F(OptimizationProblemOutputTest, JacobianAndControlFilesHoldTheReplayedResidualsDerivatives) {
  run(kControlPERM, 2);
  for (const std::int32_t k : {problem->numTimeSteps - 1, 0}) {
    SCOPED_TRACE("time step " + std::to_string(k));
    const tanglo::ADVector& r = problem->restoreTimeStep(k);
    problem->printJacobian(k);
    const std::string name = "J_step_" + std::to_string(k) + ".dat";
    std::ifstream in(name, std::ios::binary);
    ASSERT_TRUE(in.good());
    const auto nnz = static_cast<std::size_t>(readValue<std::int32_t>(in));
    const auto rows = static_cast<std::size_t>(readValue<std::int32_t>(in));
    EXPECT_EQ(std::filesystem::file_size(name), 8 + 4 * nnz + 4 * rows + 8 * nnz);
    const std::vector<std::int32_t> columns = readValues<std::int32_t>(in, nnz);
    const std::vector<std::int32_t> ends = readValues<std::int32_t>(in, rows);
    const std::vector<double> values = readValues<double>(in, nnz);
    ASSERT_TRUE(in.good());
    std::vector<std::size_t> withDerivatives;
    for (std::size_t i = 0; i < r.size(); ++i)
      if (!r[i].gradient().empty()) withDerivatives.push_back(i);
    ASSERT_EQ(rows, withDerivatives.size());
    ASSERT_GT(rows, 6u);
    ASSERT_EQ(static_cast<std::size_t>(ends.back()), nnz);
    std::size_t begin = 0;
    for (std::size_t row = 0; row < rows; ++row) {
      const tanglo::ADScalar& x = r[withDerivatives[row]];
      const auto end = static_cast<std::size_t>(ends[row]);
      ASSERT_LE(begin, end);
      std::map<std::int32_t, double> written;
      for (std::size_t e = begin; e < end; ++e) written[columns[e]] = values[e];
      std::map<std::int32_t, double> expected;
      for (std::size_t col = 0; col < rows; ++col)
        if (x.derivative(col) != 0.0) expected[static_cast<std::int32_t>(col)] = x.derivative(col);
      EXPECT_EQ(written, expected) << "row " << row;
      begin = end;
    }

    // Every (row, control) pair with a non-zero derivative over the
    // controls' cells, once, with the control's deck cell.
    std::map<std::pair<std::int64_t, std::int64_t>, double> expected;
    const std::int64_t base = problem->controls.front().adIndex;
    ASSERT_GE(base, 0);
    const tanglo::ADLevel& level = block->unknowns.levels.at(0);
    const std::size_t stride = static_cast<std::size_t>(simulator->layout().updateStride);
    for (const OptimizationControl& c : problem->controls)
      for (const std::int32_t cell : c.cells) {
        const std::size_t count = level.record.count(static_cast<std::size_t>(level.statuses[cell]));
        for (std::size_t row = cell * stride; row < cell * stride + count; ++row) {
          const double v = r[row].derivative(static_cast<std::uint64_t>(c.adIndex));
          if (v != 0.0) expected[{static_cast<std::int64_t>(row), c.adIndex - base}] = v;
        }
      }
    ASSERT_FALSE(expected.empty());
    const auto lines = controlLines(k);
    std::size_t matched = 0;
    for (const auto& words : lines) {
      ASSERT_EQ(words.size(), 6u);
      const std::pair<std::int64_t, std::int64_t> key{std::stoll(words[0]), std::stoll(words[1])};
      ASSERT_EQ(expected.count(key), 1u) << words[0] << " " << words[1];
      EXPECT_EQ(std::stod(words[2]), expected[key]);
      const OptimizationControl& c = problem->controls.at(static_cast<std::size_t>(key.second));
      EXPECT_EQ(std::stoi(words[3]), kControlPERM);
      EXPECT_EQ(words[4], std::to_string(c.cells.front()));  // the cells are all active
      EXPECT_EQ(words[5], words[4]);
      ++matched;
    }
    EXPECT_EQ(matched, expected.size());
    problem->clearControlSeeds();
  }
}

// A well-index control's line ends after its kind, right-aligned in fields of 8.
TEST_F(OptimizationProblemOutputTest, WellIndexLinesEndAfterTheKind) {
  run(kControlCWIN, 1);
  const std::int32_t k = problem->numTimeSteps - 1;
  problem->restoreTimeStep(k);
  problem->printJacobian(k);
  const auto lines = controlLines(k);
  ASSERT_FALSE(lines.empty());
  for (const auto& words : lines) {
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(std::stoi(words[3]), kControlCWIN);
  }
  std::ifstream in("U_step_" + std::to_string(k) + ".dat");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.size(), 8 + 1 + 8 + 1 + 24 + 1 + 8u) << first;
  problem->clearControlSeeds();
}

// The A_step file and the returned lists hold one triplet per cell,
// component and cell unknown (no more room taken than that), each the
// derivative of the cell's component amount, equal to central differences
// of the amount in the unknown.
TEST_F(OptimizationProblemOutputTest, AccumulationTermsAreTheAmountsDerivativesPerCellComponentAndUnknown) {
  run(kControlPERM, 2);
  const std::int32_t k = 1;
  problem->restoreTimeStep(k);
  std::vector<std::int32_t> columns, rows;
  std::vector<double> values;
  problem->printAccumulationTerms(k + 1, columns, rows, values);

  const CellPropertyLayout& layout = simulator->layout();
  const tanglo::ADLevel& level = block->unknowns.levels.at(0);
  ReservoirBlock& reservoir = block->reservoir();
  const std::int32_t cells = reservoir.numItems();
  ASSERT_EQ(cells, 3);
  const std::size_t components = static_cast<std::size_t>(layout.numComponents);
  ASSERT_EQ(components, 2u);
  std::size_t expectedCount = 0;
  for (std::int32_t c = 0; c < cells; ++c)
    expectedCount += components * level.record.count(static_cast<std::size_t>(level.statuses[c]));
  ASSERT_EQ(values.size(), expectedCount);
  // The lists take exactly that room.
  EXPECT_EQ(values.capacity(), expectedCount);
  EXPECT_EQ(columns.capacity(), expectedCount);
  EXPECT_EQ(rows.capacity(), expectedCount);

  std::ifstream in("A_step_" + std::to_string(k + 1) + ".dat", std::ios::binary);
  const auto count = static_cast<std::size_t>(readValue<std::int32_t>(in));
  ASSERT_EQ(count, expectedCount);
  EXPECT_EQ(readValues<std::int32_t>(in, count), columns);
  EXPECT_EQ(readValues<std::int32_t>(in, count), rows);
  EXPECT_EQ(readValues<double>(in, count), values);
  ASSERT_TRUE(in.good());

  // Central differences of every cell's amounts in each of its unknowns.
  const FlowTransportRecord saved = block->captureState();
  const std::size_t unknowns = level.unknownsPerCell();
  const std::size_t stride = static_cast<std::size_t>(layout.updateStride);
  std::size_t compared = 0;
  for (std::size_t e = 0; e < count; ++e) {
    const std::size_t cell = static_cast<std::size_t>(rows[e]) / stride;
    const std::size_t component = static_cast<std::size_t>(rows[e]) % stride;
    ASSERT_LT(component, components);
    const std::uint64_t variable = static_cast<std::uint64_t>(columns[e]) - level.firstVariable[cell];
    ASSERT_LT(variable, level.record.count(static_cast<std::size_t>(level.statuses[cell])));
    // The unknown slot numbered `variable` in the cell's status.
    const int* slots = level.indicatorRow(cell);
    std::size_t slot = unknowns;
    for (std::size_t u = 0; u < unknowns; ++u)
      if (slots[u] == static_cast<int>(variable)) slot = u;
    ASSERT_LT(slot, unknowns);
    const double x = saved.unknowns.at(0).values[cell * unknowns + slot];
    const double h = 1e-6 * std::max(1.0, std::abs(x));
    double amount[2];
    for (const int side : {0, 1}) {
      FlowTransportRecord moved = saved;
      moved.unknowns.at(0).values[cell * unknowns + slot] = x + (side == 0 ? h : -h);
      block->loadState(moved);
      amount[side] = reservoir.row(static_cast<std::int32_t>(cell))[layout.COMP_MOLES + component].value();
    }
    const double difference = (amount[0] - amount[1]) / (2 * h);
    EXPECT_NEAR(values[e], difference, 1e-6 * std::max(1.0, std::abs(difference)))
        << "cell " << cell << " component " << component << " unknown " << variable;
    if (values[e] != 0.0) ++compared;
  }
  block->loadState(saved);
  EXPECT_GE(compared, static_cast<std::size_t>(cells) * components);
  problem->clearControlSeeds();
}

}  // namespace
}  // namespace kova
