// The example decks run as whole simulations: every step closes each
// component's mass balance (the change of the amount in place equals the net
// well flow over the step), the 1-D waterflood follows the Buckley-Leverett
// solution of its relative permeabilities, the 2-D waterflood's producers
// switch from their oil-rate targets to bottom-hole pressure, and the program
// itself runs an example from its optimization file to "finished".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "common/TestHelpers.hpp"
#include "formulations/GammaVariableFormulation.hpp"
#include "formulations/NonlinearFormulationFactory.hpp"
#include "input/TwoPointTransmissibility.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/KovaMain.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "output/Hdf5Dataset.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "support/DeathTest.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/WellState.hpp"
#include "KovaTestPaths.hpp"
#include "support/DeckRun.hpp"
#include "support/ProgramRun.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

std::string exampleDeck(const std::string& path) {
  return test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/" + path);
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// One accepted state of the run: its time, each component's amount in place,
// each phase's net surface rate over all wells (production positive) and the
// water saturation of every cell.
struct Record {
  double time = 0.0;
  std::vector<double> amounts;
  std::vector<double> surfaceRates;
  std::vector<double> waterSaturation;
};

// The state of a block at time t.
Record recordOf(FlowTransportBlock& block, double t) {
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  Record r;
  r.time = t;
  r.amounts.assign(static_cast<std::size_t>(l.numComponents), 0.0);
  for (std::int32_t cell = 0; cell < block.reservoir().numItems(); ++cell) {
    const CellRow row = block.reservoir().row(cell);
    const auto at = [&](std::int32_t k) { return row[static_cast<std::size_t>(k)].value(); };
    for (std::int32_t p = 0; p < l.numPhases; ++p)
      for (std::int32_t c = 0; c < l.numComponents; ++c)
        r.amounts[static_cast<std::size_t>(c)] +=
            at(l.PV) * at(l.DENSITY + p) * at(l.SAT + p) * at(l.XCP + p * l.numComponents + c);
    r.waterSaturation.push_back(at(l.SAT + waterPhaseIndex));
  }
  r.surfaceRates.assign(static_cast<std::size_t>(l.numPhases), 0.0);
  for (const WellState& s : block.facilities().states())
    for (std::size_t j = 0; j < r.surfaceRates.size() && j < s.vPhaseRatesAtSC.size(); ++j)
      r.surfaceRates[j] += s.vPhaseRatesAtSC[j];
  return r;
}

class RecordingBlock : public FlowTransportBlock {
 public:
  explicit RecordingBlock(std::vector<Record>& records) : FlowTransportBlock(kova::test::processRunObjects()), m_records(records) {}
  void timeAdvanced(double t) override {
    FlowTransportBlock::timeAdvanced(t);
    m_records.push_back(recordOf(*this, t));
  }

 private:
  std::vector<Record>& m_records;
};

// The natural example and the gamma example (its CSAT record replaced by
// csat when given) over their first two years: the records of both runs,
// each run's accepted steps closing every component's balance (the run's
// observer), and the Newton iterations of each.
struct NaturalAndGammaRuns {
  std::vector<std::vector<Record>> runs;
  std::int32_t newton[2] = {0, 0};
};

class ExampleDeckRun : public test::DeckRunTest {
 protected:
  // Reads the deck text, sets the run up as the program does and runs it;
  // returns the run's result. With deckBlocks the simulator makes the blocks
  // the deck asks for (SEQ), and the records are taken of the last block,
  // which holds the state at the end of each step.
  int runDeck(const std::string& deck, bool deckBlocks = false) {
    SimulationData& d = SimulationData::instance();
    Logger::instance().setConsoleVerbosity(0);
    {
      Keywords reader(Keywords::DeckText{deck, "deck.txt"}, d);
      reader.parse();
    }
    ModelAssembly(d).setup();
    Logger::instance().setBaseName(d.solverControl.output.outputPrefix);
    Logger::instance().setFileVerbosity(0);
    Logger::instance().setConsoleVerbosity(0);
    if (!deckBlocks) {
      simulator = std::make_unique<Simulator>(test::processRunObjects(d), [this](int) { return std::make_unique<RecordingBlock>(records); });
      test::checkMassBalance(*simulator);
      return simulator->run();
    }
    simulator = std::make_unique<Simulator>(test::processRunObjects(d));
    simulator->setStepObserver([this, check = test::MassBalanceCheck{}](const Simulator& s, bool initial) mutable {
      if (checkBalance) check(s, initial);
      auto* last = dynamic_cast<FlowTransportBlock*>(s.blocks().back().get());
      ASSERT_NE(last, nullptr);
      records.push_back(recordOf(*last, s.clock().time));
    });
    return simulator->run();
  }

  // Off: a run of the deck's blocks records without checking each step's
  // balance (a loose sequential tolerance leaves the total balance open).
  bool checkBalance = true;

  // Surface density of the phase at rate position j (deck DENSITY: oil, water, gas).
  static double surfaceDensity(int j, double oil, double water, double gas) {
    if (j == oilPhaseIndex) return oil;
    if (j == waterPhaseIndex) return water;
    return gas;
  }

  // Every step: for each component, in-place change + dt x net surface mass
  // outflow = 0 within 1e-6 of the amount in place. The surface phase at a
  // rate position carries the component at the same position.
  void expectMassBalanceEveryStep(double oil, double water, double gas) const {
    ASSERT_GE(records.size(), 2u);
    for (std::size_t k = 1; k < records.size(); ++k) {
      const Record &a = records[k - 1], &b = records[k];
      const double dt = b.time - a.time;
      ASSERT_GT(dt, 0.0);
      ASSERT_EQ(b.amounts.size(), b.surfaceRates.size());
      for (std::size_t c = 0; c < b.amounts.size(); ++c) {
        const double outflow = dt * b.surfaceRates[c] * surfaceDensity(static_cast<int>(c), oil, water, gas);
        const double change = b.amounts[c] - a.amounts[c];
        EXPECT_NEAR(change + outflow, 0.0, 1e-6 * a.amounts[c])
            << "step " << k << " at t = " << b.time << ", component " << c << ": change " << change
            << ", well outflow " << outflow;
      }
    }
  }

  std::vector<Record> records;

  // The natural and the gamma example over two years (see NaturalAndGammaRuns).
  NaturalAndGammaRuns runNaturalAndGamma(const std::string& csat);
};

NaturalAndGammaRuns ExampleDeckRun::runNaturalAndGamma(const std::string& csat) {
  NaturalAndGammaRuns both;
  for (const char* path : {"gas_injection_compositional/GAS_INJECTION.txt", "gas_injection_gamma/GAS_INJECTION.txt"}) {
    SCOPED_TRACE(path);
    reset();
    records.clear();
    std::string deck = exampleDeck(path);
    replaceOnce(deck, "TSTEP\n10*365 /", "TSTEP\n2*365 /");
    if (!csat.empty() && both.runs.size() == 1)
      replaceOnce(deck, "13 100 460 1 344.26 344.26 0.001 0.01 1 5 3 3 0.1 /", csat);
    EXPECT_EQ(runDeck(deck), 1);
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 730.0);
    EXPECT_EQ(Statistics::instance().stepsWasted, 0);
    both.newton[both.runs.size()] = Statistics::instance().totalNewtonIterations;
    both.runs.push_back(records);
    simulator.reset();
  }
  return both;
}

// ---- 1-D waterflood and Buckley-Leverett ------------------------------------------

// The deck's relative permeabilities and viscosities (Corey exponents 2,
// krw end point 0.6, Swc = Sor = 0.2, water 0.5 cP, oil 2 cP).
double fractionalFlow(double s) {
  const double se = std::clamp((s - 0.2) / 0.6, 0.0, 1.0);
  const double water = 0.6 * se * se / 0.5, oil = (1.0 - se) * (1.0 - se) / 2.0;
  return water / (water + oil);
}

// Buckley-Leverett water saturation at x (m from the inlet) after injecting
// `injected` m3 into a line of cross-section `area` and porosity phi: the
// upper concave envelope of the fractional-flow curve from the initial
// saturation gives the wave speed of every saturation.
class BuckleyLeverett {
 public:
  BuckleyLeverett() {
    const int n = 6000;
    for (int i = 0; i <= n; ++i) m_s.push_back(0.2 + 0.6 * i / n);
    // Upper hull (Andrew's monotone chain on the points (s, f)).
    for (double s : m_s) {
      while (m_hull.size() >= 2) {
        const double s1 = m_hull[m_hull.size() - 2], s2 = m_hull.back();
        const double cross = (s2 - s1) * (fractionalFlow(s) - fractionalFlow(s1)) -
                             (fractionalFlow(s2) - fractionalFlow(s1)) * (s - s1);
        if (cross >= 0.0) m_hull.pop_back();
        else break;
      }
      m_hull.push_back(s);
    }
  }
  // Saturation at dimensionless distance xd = x * area * phi / injected.
  double saturation(double xd) const {
    // Along the hull from the injected end: the largest saturation whose
    // envelope slope is at least xd.
    for (std::size_t k = m_hull.size() - 1; k > 0; --k) {
      const double s1 = m_hull[k - 1], s2 = m_hull[k];
      const double slope = (fractionalFlow(s2) - fractionalFlow(s1)) / (s2 - s1);
      if (slope >= xd) return s2;
    }
    return 0.2;
  }

 private:
  std::vector<double> m_s;
  std::vector<double> m_hull;
};

// The deck with n cells of 1000/n m and a largest step proportional to the cell size,
// under the given formulation.
std::string waterflood1d(int n, const std::string& formulation = "NATURAL") {
  std::string deck = exampleDeck("waterflood_1d/WATERFLOOD_1D.txt");
  replaceOnce(deck, "NATURAL DEADOIL", formulation + " DEADOIL");
  const std::string count = std::to_string(n);
  std::ostringstream dx;
  dx << n << "*" << 1000.0 / n;
  replaceOnce(deck, "DIMENS\n100 1 1 /", "DIMENS\n" + count + " 1 1 /");
  replaceOnce(deck, "DX\n100*10 /", "DX\n" + dx.str() + " /");
  replaceOnce(deck, "DEPTH\n100*2000 /", "DEPTH\n" + count + "*2000 /");
  replaceOnce(deck, "PROD G 100 1 2000 /", "PROD G " + count + " 1 2000 /");
  replaceOnce(deck, "PROD 100 1 1 1 OPEN", "PROD " + count + " 1 1 1 OPEN");
  std::ostringstream tuning;
  tuning << "TUNING\n0.01 " << 500.0 / n << " /";
  replaceOnce(deck, "TUNING\n0.01 5 /", tuning.str());
  // Two report times before water breaks through, then the end.
  replaceOnce(deck, "TSTEP\n200 200 100 /", "TSTEP\n150 150 /");
  return deck;
}

TEST(BuckleyLeverettTest, FrontSaturationSatisfiesTheTangentCondition) {
  const BuckleyLeverett bl;
  // Behind the shock the envelope follows the curve; the shock saturation sf
  // satisfies f(sf) / (sf - 0.2) = f'(sf); for these curves sf is near 0.5.
  double front = 0.0;
  for (double xd = 0.0; xd < 10.0; xd += 1e-3)
    if (bl.saturation(xd) > 0.2) front = xd;
  const double sf = bl.saturation(front);
  const double h = 1e-6;
  const double slope = (fractionalFlow(sf + h) - fractionalFlow(sf - h)) / (2 * h);
  EXPECT_NEAR(fractionalFlow(sf) / (sf - 0.2), slope, 2e-3 * slope);
  EXPECT_NEAR(front, slope, 1e-3 + 2e-3 * slope);
  EXPECT_DOUBLE_EQ(bl.saturation(front + 1e-3), 0.2);
  EXPECT_GT(sf, 0.45);
  EXPECT_LT(sf, 0.6);
}

class WaterfloodOneDimensionTest : public ExampleDeckRun {
 protected:
  // L1 error (mean absolute difference over the line) of the saturation
  // profile at time t against Buckley-Leverett for the injected volume.
  double l1Error(int n, double t) const {
    const auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return std::abs(r.time - t) < 1e-9; });
    EXPECT_NE(it, records.end()) << "no state at t = " << t;
    if (it == records.end()) return 1.0;
    const BuckleyLeverett bl;
    const double dx = 1000.0 / n, area = 100.0 * 20.0, phi = 0.2, injected = 400.0 * t;
    double error = 0.0;
    for (int i = 0; i < n; ++i) {
      const double xd = (i + 0.5) * dx * area * phi / injected;
      error += std::abs(it->waterSaturation[static_cast<std::size_t>(i)] - bl.saturation(xd)) * dx;
    }
    return error / 1000.0;
  }
};

// The formulations the 1-D waterflood runs under (MODEL word 1, and the
// sequential scheme SEQ FLOW TRANSPORT), each through the same
// Buckley-Leverett table; the first is the reference of the others, which
// agree with it to the nonlinear tolerance (coupled) or to what SEQCONV
// leaves (sequential).
struct WaterfloodModel {
  const char* model;
  bool sequential;
  double saturationTolerance;
  double rateTolerance;  // relative
};
const WaterfloodModel kWaterfloodModels[] = {
    {"NATURAL", false, 0.0, 0.0},
    {"MOLAR", false, 1e-4, 1e-4},
    {"TOTAL_VELOCITY", false, 1e-4, 1e-4},
    {"TOTAL_VELOCITY_FT", false, 1e-4, 1e-4},
    {"TOTAL_VELOCITY", true, 1e-4, 1e-4},
    // The dead-oil transport step moves water alone under the flow step's
    // potentials: at SEQCONV 1e-4 its front cells sit within 1e-3 of the
    // coupled run's (5e-4 and 7e-4 at the two report times).
    {"DEAD_OIL", true, 1e-3, 1e-4},
};

std::string withModel(std::string deck, const WaterfloodModel& m) {
  std::string line = std::string(m.model) + " DEADOIL ISOTHERMAL /";
  if (m.sequential) line += "\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n20 1e-4 1e-4 /";
  replaceOnce(deck, "NATURAL DEADOIL ISOTHERMAL /", line);
  return deck;
}

std::string nameOf(const WaterfloodModel& m) { return std::string(m.model) + (m.sequential ? " (SEQ)" : ""); }

TEST_F(WaterfloodOneDimensionTest, FrontFollowsBuckleyLeverettAndConvergesUnderRefinement) {
  // The states at the two report times of the 100-cell run of each
  // formulation, against the first formulation's.
  std::vector<std::vector<Record>> reports;
  for (const WaterfloodModel& model : kWaterfloodModels) {
    SCOPED_TRACE(nameOf(model));
    std::vector<double> errors150, errors300;
    for (int n : {50, 100, 200}) {
      reset();
      records.clear();
      ASSERT_EQ(runDeck(withModel(waterflood1d(n), model), model.sequential), 1) << n << " cells";
      EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 300.0);
      expectMassBalanceEveryStep(800.0, 1000.0, 1.0);
      errors150.push_back(l1Error(n, 150.0));
      errors300.push_back(l1Error(n, 300.0));
      if (n == 100) {
        reports.emplace_back();
        for (const Record& r : records)
          if (std::abs(r.time - 150.0) < 1e-9 || std::abs(r.time - 300.0) < 1e-9) reports.back().push_back(r);
      }
      simulator.reset();
    }
    for (std::size_t k = 0; k < errors150.size(); ++k) {
      SCOPED_TRACE("refinement " + std::to_string(k));
      EXPECT_LT(errors150[k], 0.05);
      EXPECT_LT(errors300[k], 0.05);
    }
    for (std::size_t k = 1; k < errors150.size(); ++k) {
      EXPECT_LT(errors150[k], errors150[k - 1]);
      EXPECT_LT(errors300[k], errors300[k - 1]);
    }
    std::cout << nameOf(model) << ": L1 error at 150 / 300 days, 50 100 200 cells:";
    for (std::size_t k = 0; k < errors150.size(); ++k) std::cout << " " << errors150[k] << " / " << errors300[k];
    std::cout << "\n";
  }
  // Every formulation solves the same equations to the same tolerance: the
  // saturations and the well rates at the report times agree with the
  // reference formulation's to what the residual tolerance leaves.
  ASSERT_EQ(reports.size(), std::size(kWaterfloodModels));
  for (std::size_t m = 1; m < reports.size(); ++m) {
    const WaterfloodModel& model = kWaterfloodModels[m];
    SCOPED_TRACE(nameOf(model));
    ASSERT_EQ(reports[m].size(), 2u);
    ASSERT_EQ(reports[0].size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
      const Record &a = reports[0][t], &b = reports[m][t];
      double largest = 0.0;
      for (std::size_t i = 0; i < a.waterSaturation.size(); ++i)
        largest = std::max(largest, std::abs(a.waterSaturation[i] - b.waterSaturation[i]));
      EXPECT_LT(largest, model.saturationTolerance) << "t = " << a.time;
      for (std::size_t j = 0; j < a.surfaceRates.size(); ++j)
        EXPECT_NEAR(b.surfaceRates[j], a.surfaceRates[j], model.rateTolerance * std::abs(a.surfaceRates[j]) + 1e-6)
            << "t = " << a.time << ", phase " << j;
      std::cout << nameOf(model) << " at t = " << a.time << ": largest saturation difference " << largest
                << "\n";
    }
  }
}

std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

using test::lines;

// ---- Dead-oil waterflood under the sequential scheme -----------------------------

// The two halves of the sequential dead-oil scheme are in this build.
bool sequentialDeadOilBuilt() {
  const FormulationMaker* flow = findFormulationMaker(FormulationBlock::Flow, 4, 0);
  const FormulationMaker* transport = findFormulationMaker(FormulationBlock::Transport, 4, 0);
  return flow != nullptr && flow->make != nullptr && transport != nullptr && transport->make != nullptr;
}

// deadoil.txt under the sequential scheme (with SEQCONV tolerance tol when
// tol > 0), or coupled: the natural formulation with the dead-oil fluid; the
// Newton tolerance tightened to newton when that is > 0.
std::string deadOilDeck(bool sequential, double tol, double newton) {
  std::string deck = exampleDeck("deadoil.txt");
  const std::string seq = "SEQ\nFLOW TRANSPORT /\nSEQCONV\n40 1e-5 1e-5 /\n";
  if (!sequential) {
    replaceOnce(deck, "DEAD_OIL DEADOIL", "NATURAL DEADOIL");
    replaceOnce(deck, seq, "");
  } else if (tol > 0.0) {
    std::ostringstream seqconv;
    seqconv << "SEQ\nFLOW TRANSPORT /\nSEQCONV\n40 " << tol << " " << tol << " /\n";
    replaceOnce(deck, seq, seqconv.str());
  }
  if (newton > 0.0) {
    std::ostringstream nonlinear;
    nonlinear << "NONLINEAR\nAPPL " << newton << " 20 /";
    replaceOnce(deck, "NONLINEAR\nAPPL 1e-6 12 /", nonlinear.str());
  }
  return deck;
}

// Largest difference of the producer's oil and water rates at the report
// times (every 30 days) between two runs, relative to the largest rate.
double reportRateDifference(const std::vector<Record>& a, const std::vector<Record>& b) {
  const auto atReports = [](const std::vector<Record>& records) {
    std::vector<const Record*> reports;
    for (const Record& r : records)
      if (r.time > 0.0 && std::abs(r.time / 30.0 - std::round(r.time / 30.0)) < 1e-9) reports.push_back(&r);
    return reports;
  };
  const auto ra = atReports(a), rb = atReports(b);
  EXPECT_EQ(ra.size(), 10u);
  EXPECT_EQ(rb.size(), ra.size());
  double largest = 0.0, difference = 0.0;
  for (std::size_t k = 0; k < ra.size() && k < rb.size(); ++k)
    for (int p : {oilPhaseIndex, waterPhaseIndex}) {
      const auto j = static_cast<std::size_t>(p);
      largest = std::max(largest, std::abs(ra[k]->surfaceRates[j]));
      difference = std::max(difference, std::abs(ra[k]->surfaceRates[j] - rb[k]->surfaceRates[j]));
    }
  return largest > 0.0 ? difference / largest : difference;
}

// The sequential dead-oil scheme runs deadoil.txt to its end, closes each
// component's balance on every step, and its producer rates at the report
// times agree with the coupled natural run's; with a tight Newton tolerance
// the difference falls as SEQCONV tightens.
TEST_F(ExampleDeckRun, DeadOilSequentialSchemeApproachesTheCoupledRun) {
  if (!sequentialDeadOilBuilt()) GTEST_SKIP() << "the sequential dead-oil formulations are not in this build";
  const auto runOnce = [this](const std::string& what, const std::string& deck, bool deckBlocks, bool balance) {
    reset();
    records.clear();
    checkBalance = balance;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runDeck(deck, deckBlocks), 1) << what;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Statistics& stats = Statistics::instance();
    std::cout << what << ": " << seconds << " s, " << stats.stepsPerformed << " steps, "
              << stats.totalNewtonIterations << " Newton, " << stats.totalLinearIterations << " linear iterations\n";
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 300.0) << what;
    if (balance) expectMassBalanceEveryStep(850.0, 1025.0, 1.0);
    simulator.reset();
    return records;
  };
  // The example as it stands, coupled and sequential.
  const std::vector<Record> coupled = runOnce("coupled NATURAL DEADOIL", deadOilDeck(false, 0.0, 0.0), false, true);
  const std::vector<Record> sequential =
      runOnce("sequential DEAD_OIL", deadOilDeck(true, 0.0, 0.0), true, true);
  const double exampleDifference = reportRateDifference(sequential, coupled);
  std::cout << "example: largest report rate difference " << exampleDifference << " of the largest rate\n";
  EXPECT_LT(exampleDifference, 1e-3);
  // The difference at three SEQCONV tolerances with Newton converged to 1e-10.
  const std::vector<Record> tight = runOnce("coupled, Newton 1e-10", deadOilDeck(false, 0.0, 1e-10), false, false);
  std::vector<double> differences;
  for (double tol : {1e-1, 1e-3, 1e-5}) {
    std::ostringstream what;
    what << "sequential, SEQCONV " << tol << ", Newton 1e-10";
    differences.push_back(reportRateDifference(runOnce(what.str(), deadOilDeck(true, tol, 1e-10), true, false), tight));
    std::cout << what.str() << ": largest report rate difference " << differences.back() << " of the largest rate\n";
  }
  for (std::size_t k = 1; k < differences.size(); ++k) EXPECT_LT(differences[k], differences[k - 1]);
}

// ---- Gas injection in the benchmark layout ------------------------------------------

// The whole ten years with the default solver (GMRES with the CPR
// preconditioner), through gas breakthrough at the producer.
TEST_F(ExampleDeckRun, GasInjectionClosesEveryComponentsMassBalance) {
  std::string deck = exampleDeck("gas_injection_10x10x3/GAS_INJECTION.txt");
  ASSERT_EQ(deck.find("\nLINEAR\n"), std::string::npos);
  ASSERT_EQ(runDeck(deck), 1);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 3650.0);
  expectMassBalanceEveryStep(786.5, 1037.8, 0.97);
  // Gas went in and the producer held its oil rate for a while; at the end
  // free gas reaches the producer, whose gas rate then exceeds what its oil
  // can hold in solution (Rs at most 165 sm3/sm3).
  const auto oil = static_cast<std::size_t>(oilPhaseIndex);
  const auto gas = static_cast<std::size_t>(gasPhaseIndex);
  EXPECT_NEAR(records[records.size() / 4].surfaceRates[oil], 3180.0, 1e-6 * 3180.0);
  const Record& last = records.back();
  EXPECT_GT(last.surfaceRates[oil], 0.0);
  EXPECT_NE(last.surfaceRates[gas], 0.0);
  const std::vector<std::string> table = lines(test::readFile("GAS_INJECTION.rates.txt"));
  ASSERT_GE(table.size(), 3u);
  const std::vector<std::string> header = [&] {
    std::istringstream in(table[0]);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }();
  const std::vector<double> end = numbers(table.back());
  ASSERT_EQ(end.size(), header.size());
  const auto value = [&](const std::string& name) {
    const auto it = std::find(header.begin(), header.end(), name);
    EXPECT_NE(it, header.end()) << name;
    return it == header.end() ? 0.0 : end[static_cast<std::size_t>(it - header.begin())];
  };
  EXPECT_DOUBLE_EQ(value("Day"), 3650.0);
  EXPECT_GT(value("PROD:GPR") / value("PROD:OPR"), 165.0);
  EXPECT_NEAR(value("PROD:BHP"), 68.9, 1e-9);  // on its pressure limit
  // No step was cut: the step lengths double from the first to the report
  // times without a failure, with the standard gas-oil table (krog still
  // 0.05 at Sg = 0.5) as the gas front sweeps the top layer.
  EXPECT_EQ(Statistics::instance().stepsWasted, 0);
  const std::string rates = test::readFile("GAS_INJECTION.rates.txt");
  const std::string fips = test::readFile("GAS_INJECTION.FIPS.txt");
  EXPECT_NE(rates.find("PROD:OPR"), std::string::npos);
  EXPECT_NE(fips.find("R1:MOL3"), std::string::npos);
}

// ---- The molar formulation against the natural one ----------------------------------

// The molar formulation solves the same balances with the overall composition
// as unknowns, the total-velocity ones with one total rate per connection
// (under gravity on the three-phase gas-injection deck): their runs of the
// example decks close every step's mass balance
// and, at every report time both runs reach, agree with the natural
// formulation's amounts in place, well rates and saturations within what the
// Newton tolerance leaves open. Prints the run time and the Newton and linear
// iterations of both.
TEST_F(ExampleDeckRun, MolarFormulationAgreesWithNaturalOnTheExampleDecks) {
  const struct {
    const char* deck;
    const char* fluid;
    double oil, water, gas;  // surface densities
    const char* formulation;
    bool direct;  // LINEAR SUPERLU (the connection unknowns need a direct solver)
  } cases[] = {
      {"waterflood_1d/WATERFLOOD_1D.txt", "DEADOIL", 800.0, 1000.0, 1.0, "MOLAR", false},
      {"waterflood_2d/WATERFLOOD_2D.txt", "DEADOIL", 850.0, 1020.0, 1.0, "MOLAR", false},
      {"gas_injection_10x10x3/GAS_INJECTION.txt", "BLACKOIL", 786.5, 1037.8, 0.97, "MOLAR", false},
      {"waterflood_2d/WATERFLOOD_2D.txt", "DEADOIL", 850.0, 1020.0, 1.0, "TOTAL_VELOCITY", true},
      // Gravity on three phases: gas rises against the oil in the vertical
      // connections while the total rate stays small.
      {"gas_injection_10x10x3/GAS_INJECTION.txt", "BLACKOIL", 786.5, 1037.8, 0.97, "TOTAL_VELOCITY", true},
      {"gas_injection_10x10x3/GAS_INJECTION.txt", "BLACKOIL", 786.5, 1037.8, 0.97, "TOTAL_VELOCITY_FT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.deck) + " " + c.formulation);
    std::vector<Record> runs[2];
    const char* formulations[2] = {"NATURAL", c.formulation};
    for (int k = 0; k < 2; ++k) {
      reset();
      records.clear();
      std::string deck = exampleDeck(c.deck);
      replaceOnce(deck, std::string("NATURAL ") + c.fluid, std::string(formulations[k]) + " " + c.fluid);
      if (c.direct && k == 1 && deck.find("\nLINEAR\n") == std::string::npos)
        replaceOnce(deck, "\nOUTPUT\n", "\nLINEAR\nSUPERLU /\n/\nOUTPUT\n");
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(runDeck(deck), 1) << formulations[k];
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      const Statistics& statistics = Statistics::instance();
      std::cout << c.deck << " " << formulations[k] << ": " << elapsed.count() << " s, "
                << statistics.stepsPerformed << " steps (" << statistics.stepsWasted << " cut), "
                << statistics.totalNewtonIterations << " Newton iterations ("
                << statistics.wastedNewtonIterations << " wasted), " << statistics.totalLinearIterations
                << " linear iterations\n";
      {
        SCOPED_TRACE(formulations[k]);
        expectMassBalanceEveryStep(c.oil, c.water, c.gas);
      }
      runs[k] = records;
      simulator.reset();
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_DOUBLE_EQ(runs[1].back().time, runs[0].back().time);
    std::size_t compared = 0;
    double worstAmount = 0.0, worstRate = 0.0, worstSaturation = 0.0;
    for (const Record& a : runs[0]) {
      const auto it = std::find_if(runs[1].begin(), runs[1].end(),
                                   [&](const Record& r) { return std::abs(r.time - a.time) < 1e-9; });
      if (it == runs[1].end()) continue;
      ++compared;
      for (std::size_t j = 0; j < a.amounts.size(); ++j)
        worstAmount = std::max(worstAmount, std::abs(it->amounts[j] - a.amounts[j]) / a.amounts[j]);
      double scale = 0.0;
      for (const double q : a.surfaceRates) scale = std::max(scale, std::abs(q));
      for (std::size_t j = 0; j < a.surfaceRates.size(); ++j)
        worstRate = std::max(worstRate, std::abs(it->surfaceRates[j] - a.surfaceRates[j]) / scale);
      for (std::size_t i = 0; i < a.waterSaturation.size(); ++i)
        worstSaturation = std::max(worstSaturation, std::abs(it->waterSaturation[i] - a.waterSaturation[i]));
    }
    std::cout << c.deck << ": " << compared << " common times, largest relative amount difference " << worstAmount
              << ", rate difference " << worstRate << ", water saturation difference " << worstSaturation << "\n";
    EXPECT_GE(compared, 3u);
    // Amounts within the Newton tolerance on the balances (1e-4 of the
    // amounts); rates, as differences of pressures, and saturations within
    // 1e-3.
    EXPECT_LT(worstAmount, 1e-4);
    EXPECT_LT(worstRate, 1e-3);
    EXPECT_LT(worstSaturation, 1e-3);
  }
}

// The block (Krylov) linear solvers hold cell and well rows only: a
// total-velocity formulation (one unknown per connection) under one of them
// stops at set-up naming LINEAR and the formulation, instead of losing its
// connection rows (or reading past the cell blocks in the CPR set-up).
class TotalVelocityLinearDeathTest : public WaterfloodOneDimensionTest {};

TEST_F(TotalVelocityLinearDeathTest, BlockSolversRefuseTheConnectionUnknowns) {
  const struct {
    const char* formulation;
    const char* name;
    const char* solver;
  } cases[] = {
      {"TOTAL_VELOCITY", "NaturalVariableFormulationTotalVelocity", "GMRES_CPR0"},
      {"TOTAL_VELOCITY_FT", "TotalVelocityFormulationFT", "GMRES_BILU0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formulation);
    std::string deck = waterflood1d(20, c.formulation);
    replaceOnce(deck, "LINEAR\nSUPERLU /", std::string("LINEAR\n") + c.solver + " /");
    KOVA_EXPECT_EXIT(runDeck(deck), 255,
                     std::string("linear solvers of LINEAR do not take the 19 connection unknowns of ") + c.name);
  }
}

// ---- Compositional gas injection ----------------------------------------------------

// The oil of the fifth comparative solution project under lean-gas injection
// in the same layout (cubic equation of state, stability test and Newton
// flash per cell), and the three-component deck: both run to their end
// without a cut step, every accepted step closing each component's balance
// through the perforations' molar rates (the run's observer checks it), the
// injected gas forming a gas phase around the injector.
TEST_F(ExampleDeckRun, CompositionalDecksRunToTheEndClosingEveryComponentsBalance) {
  const struct {
    const char* path;
    double end;
    std::int32_t components;
  } cases[] = {{"gas_injection_compositional/GAS_INJECTION.txt", 3650.0, 6}, {"compositional_eos.txt", 300.0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reset();
    records.clear();
    ASSERT_EQ(runDeck(exampleDeck(c.path)), 1);
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, c.end);
    EXPECT_EQ(Statistics::instance().stepsWasted, 0);
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    ASSERT_EQ(l.numComponents, c.components);
    ASSERT_EQ(l.numPhases, 2);
    ASSERT_GE(records.size(), 10u);
    // The producer takes the heavy end away; the injected gas brings none.
    EXPECT_LT(records.back().amounts.back(), records.front().amounts.back());
    auto* block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
    ASSERT_NE(block, nullptr);
    const CellRow injector = block->reservoir().row(0);
    EXPECT_GT(injector[static_cast<std::size_t>(l.SAT + gasPhaseIndex)].value(), 0.05);
    simulator.reset();
  }
}

// The same deck with the tabulated phase status (CSAT: 41 pressures 50 ..
// 450 bar at the reservoir temperature): most single-phase cells are
// answered from the tie-line tables instead of a stability test, and the
// run gives the rates of the run without tables within the deck's flash
// tolerance (1e-8) on every record. Both runs close every component's
// balance on every accepted step (the run's observer). The EOS keyword's
// iteration limit is raised from 100 to 200: in the step after day 485 the
// injection cell (about 242 bar) lies near its critical point, where it
// splits into gas and 2.8 % oil (the split's Gibbs energy is lower by 5.6e-7
// RT per mole; tangent-plane distance of the oil -4.1e-5). The liquid-like
// trial of the stability test needs about 130 substitutions to find that,
// from Wilson's K-values as from the cell's; at 100 the search stops and
// counts as trivial, the cell stays gas, and the run parts from the one
// with tables, which meets the split through the tabulated tie-line.
TEST_F(ExampleDeckRun, CompositionalCsatGivesTheRatesOfTheStabilityTest) {
  std::string deck = exampleDeck("gas_injection_compositional/GAS_INJECTION.txt");
  replaceOnce(deck, "PR 1e-8 1e-4 100 1e-5 /", "PR 1e-8 1e-4 200 1e-5 /");
  std::vector<std::vector<Record>> runs;
  std::int32_t flashCalls[2] = {0, 0};
  double seconds[2] = {0.0, 0.0};
  for (const bool csat : {false, true}) {
    SCOPED_TRACE(csat ? "CSAT" : "stability test");
    reset();
    records.clear();
    std::string text = deck;
    if (csat) replaceOnce(text, "SWAT\n0 /\n", "SWAT\n0 /\nCSAT\n41 50 450 1 344.26 344.26 0.02 0.02 10 20 10 2 0.1 /\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runDeck(text), 1);
    seconds[csat] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 3650.0);
    const Statistics& stats = Statistics::instance();
    flashCalls[csat] = stats.flashCounterA;
    if (csat) {
      EXPECT_GT(stats.csatTieLines, 0);
      EXPECT_GT(stats.csatComputedPhaseStatuses, 0);
      std::cout << "CSAT: " << stats.csatTieLines << " tables, " << stats.csatComputedPhaseStatuses
                << " statuses from the tables, stability tests " << flashCalls[0] << " -> " << flashCalls[1]
                << ", run time " << seconds[0] << " s -> " << seconds[1] << " s\n";
    }
    runs.push_back(records);
    simulator.reset();
  }
  // Stability tests avoided.
  EXPECT_LT(flashCalls[1], flashCalls[0] / 2);
  // The same steps, and the same surface rates within the flash tolerance.
  ASSERT_EQ(runs[0].size(), runs[1].size());
  EXPECT_GE(runs[0].size(), 60u);
  for (std::size_t k = 0; k < runs[0].size(); ++k) {
    const Record& a = runs[0][k];
    const Record& b = runs[1][k];
    ASSERT_EQ(b.time, a.time) << k;
    for (std::size_t j = 0; j < a.surfaceRates.size(); ++j)
      EXPECT_NEAR(b.surfaceRates[j], a.surfaceRates[j], 1e-8 * std::abs(a.surfaceRates[j]) + 1e-9)
          << "t = " << a.time << " phase " << j;
  }
}

// The surface rates of the two runs at each time both hold (at least 20)
// agree within the relative tolerance.
void expectSameRates(const NaturalAndGammaRuns& both, double relative) {
  ASSERT_EQ(both.runs.size(), 2u);
  std::size_t common = 0;
  for (const Record& a : both.runs[0])
    for (const Record& b : both.runs[1]) {
      if (a.time != b.time) continue;
      ++common;
      for (std::size_t j = 0; j < a.surfaceRates.size(); ++j)
        EXPECT_NEAR(b.surfaceRates[j], a.surfaceRates[j], relative * std::abs(a.surfaceRates[j]) + 1e-9)
            << "t = " << a.time << " phase " << j;
    }
  EXPECT_GE(common, 20u);
}

// The same deck in gamma variables (examples/gas_injection_gamma: tie-lines
// tabulated at the vertices of the gamma space, 13 pressures 100 .. 460 bar,
// octree precision 0.1), over its first two years: every accepted step
// closes each component's balance (the run's observer), and the surface
// rates follow those of the natural formulation within the tie-line
// interpolation error (a few percent at this precision).
TEST_F(ExampleDeckRun, GammaVariablesFollowTheNaturalFormulation) {
  const NaturalAndGammaRuns both = runNaturalAndGamma("");
  std::cout << "Newton iterations: natural " << both.newton[0] << ", gamma " << both.newton[1] << "\n";
  expectSameRates(both, 0.03);
}

// At octree precision 0.05 with 25 pressure nodes the gamma run gives the
// natural run's rates over the first two years to 1e-4: the injector's cell
// turns two-phase at day 282 in both (in molar variables in the gamma run,
// within 15 bar of its tie-line's critical pressure), and the tie-lines the
// gas front meets are interpolated closely enough.
TEST_F(ExampleDeckRun, GammaVariablesGiveTheNaturalRatesAtFinePrecision) {
  expectSameRates(runNaturalAndGamma("25 100 460 1 344.26 344.26 0.001 0.01 1 5 3 3 0.05 /"), 1e-4);
}

// The gamma deck at OCTREE_PRECISION 0.025 (99 vertices), all ten years.
// There, cells next to the injector lie two-phase within 15 bar of their
// tie-lines' critical pressure; moved to molar variables (one phase) their
// amounts jumped, Newton answered with a pressure drop to the table's end,
// they came back and the step was cut until it was too small. Now the run
// reaches its end without a cut step, every accepted step closing each
// component's balance (the run's observer).
TEST_F(ExampleDeckRun, GammaVariablesRunTheFinePrecisionDeckToTheEnd) {
  std::string deck = exampleDeck("gas_injection_gamma/GAS_INJECTION.txt");
  replaceOnce(deck, "1 5 3 3 0.1 /", "1 5 3 3 0.025 /");
  ASSERT_EQ(runDeck(deck), 1);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 3650.0);
  EXPECT_EQ(Statistics::instance().stepsWasted, 0);
  EXPECT_GE(records.size(), 70u);
}

namespace {

// The cell records (pressures, temperatures and compositions, the restart
// columns, then the statuses) of one results file after a time, by time.
std::map<double, std::vector<std::vector<double>>> cellRecordsFrom(const std::string& fileName, double after) {
  std::map<double, std::vector<std::vector<double>>> out;
  Hid file = openFile(fileName, false);
  EXPECT_TRUE(file.valid());
  if (!file.valid()) return out;
  std::vector<double> times;
  EXPECT_TRUE(readAllDoubles(file.get(), "RESTART/TIMES", H5T_NATIVE_DOUBLE, times));
  for (std::size_t k = 0; k < times.size(); ++k) {
    if (times[k] <= after) continue;
    std::vector<std::vector<double>>& record = out[times[k]];
    for (const char* name : {"FLOW_TRANSPORT/PTZ", "FLOW_TRANSPORT/UNKNOWNS"}) {
      std::vector<hsize_t> dims;
      EXPECT_TRUE(datasetDimensions(file.get(), name, dims) && dims.size() == 3) << name;
      if (dims.size() != 3) return out;
      std::vector<double> slab(dims[0] * dims[1]);
      EXPECT_TRUE(readHyperslab(file.get(), name, H5T_NATIVE_DOUBLE, {0, 0, k}, {dims[0], dims[1], 1}, slab.data()));
      record.push_back(std::move(slab));
    }
    std::vector<int> statuses;
    EXPECT_TRUE(readIntColumn(file.get(), "FLOW_TRANSPORT/STATUS_PTZ", H5T_NATIVE_INT, k, statuses));
    record.emplace_back(statuses.begin(), statuses.end());
  }
  return out;
}

}  // namespace

// The gamma deck restarted at day 365 from its own results file continues
// the run: the record holds the cells' gamma coordinates beside their phase
// fractions and compositions, the gamma space's vertices built anew hold the
// same tie-lines, and a two-phase molar cell flashes from the K-values of its
// stored split. The first step after the restart ends on the uninterrupted
// run's cell values to round-off (without the stored gamma coordinates the
// rates differ by 4e-5 there); round-off grows through the near-critical steps that
// follow, to within 1e-6 in cell values, rates and amounts (1e-4 before),
// with the same statuses everywhere. Every step of both runs closes each
// component's balance (the run's observer).
TEST_F(ExampleDeckRun, AGammaRunRestartedAtMidRunContinuesTheRun) {
  std::string deck = exampleDeck("gas_injection_gamma/GAS_INJECTION.txt");
  replaceOnce(deck, "TSTEP\n10*365 /", "TSTEP\n2*365 /");
  replaceOnce(deck, "ASCII REPORT GAS_INJECTION_GAMMA /", "HDF5 TIME GAMMA_RST_FULL /");
  ASSERT_EQ(runDeck(deck), 1);
  EXPECT_EQ(Statistics::instance().stepsWasted, 0);
  const std::vector<Record> full = records;
  simulator.reset();
  reset();
  records.clear();
  ASSERT_TRUE(closeHeldFiles());
  // The record restarted from holds a molar cell with two phases (the
  // injector's, from day 282 to 485) and cells in gamma variables.
  {
    Hid file = openFile("GAMMA_RST_FULL.vars.h5", false);
    ASSERT_TRUE(file.valid());
    std::vector<double> times;
    ASSERT_TRUE(readAllDoubles(file.get(), "RESTART/TIMES", H5T_NATIVE_DOUBLE, times));
    const auto at = std::find(times.begin(), times.end(), 365.0);
    ASSERT_NE(at, times.end());
    std::vector<int> statuses;
    ASSERT_TRUE(readIntColumn(file.get(), "FLOW_TRANSPORT/STATUS_PTZ", H5T_NATIVE_INT,
                              static_cast<hsize_t>(at - times.begin()), statuses));
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), GammaVariableFormulation::kMolarTwoPhase), 1);
    EXPECT_GE(std::count_if(statuses.begin(), statuses.end(),
                            [](int s) { return s >= 0 && s < GammaVariableFormulation::kMolarGas; }),
              10);
  }
  const auto before = cellRecordsFrom("GAMMA_RST_FULL.vars.h5", 365.0);
  ASSERT_TRUE(closeHeldFiles());
  replaceOnce(deck, "HDF5 TIME GAMMA_RST_FULL /", "HDF5 TIME GAMMA_RST_MID /");
  replaceOnce(deck, "TUNING\n", "RESTART\nGAMMA_RST_FULL.vars.h5 365 /\nTUNING\n");
  ASSERT_EQ(runDeck(deck), 1);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 730.0);
  std::size_t compared = 0;
  for (const Record& b : records)
    for (const Record& a : full) {
      if (a.time != b.time || a.time <= 365.0) continue;
      ++compared;
      for (std::size_t j = 0; j < a.surfaceRates.size(); ++j)
        EXPECT_NEAR(b.surfaceRates[j], a.surfaceRates[j], 1e-6 * std::abs(a.surfaceRates[j]) + 1e-9)
            << "t = " << a.time << " phase " << j;
      for (std::size_t c = 0; c < a.amounts.size(); ++c)
        EXPECT_NEAR(b.amounts[c], a.amounts[c], 1e-6 * a.amounts[c]) << "t = " << a.time << " component " << c;
    }
  EXPECT_GE(compared, 5u);
  ASSERT_TRUE(closeHeldFiles());
  const auto after = cellRecordsFrom("GAMMA_RST_MID.vars.h5", 365.0);
  ASSERT_EQ(after.size(), before.size());
  ASSERT_GE(after.size(), 5u);
  // The first step after the restart: its pressures, temperatures and
  // compositions to round-off, its statuses equal; then every record's
  // statuses equal and its cell values within 1e-6.
  bool first = true;
  for (const auto& [time, record] : before) {
    const auto it = after.find(time);
    ASSERT_NE(it, after.end()) << "t = " << time;
    ASSERT_EQ(it->second.size(), 3u);
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(it->second[2], record[2]) << "statuses, t = " << time;
    const std::vector<double>& ptz = record[0];
    ASSERT_EQ(it->second[0].size(), ptz.size());
    for (std::size_t q = 0; q < ptz.size(); ++q)
      EXPECT_NEAR(it->second[0][q], ptz[q], (first ? 1e-12 : 1e-6) * std::abs(ptz[q])) << "t = " << time << " " << q;
    first = false;
  }
}

// ---- Three-phase K-value injection ---------------------------------------------------

// CO2 into oil and water under the natural formulation with the flash fluid
// model (K-value flash on the tables, water the last component): the run
// reaches its end without a cut step, every accepted step closes each
// component's balance (the run's observer), the injected CO2 forms a gas
// phase at the injector and the water phase stays everywhere.
TEST_F(ExampleDeckRun, ThreePhaseKValueInjectionRunsToTheEnd) {
  ASSERT_EQ(runDeck(exampleDeck("kvalue_injection_3p/KVALUE_INJECTION_3P.txt")), 1);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 300.0);
  EXPECT_EQ(Statistics::instance().stepsWasted, 0);
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  ASSERT_EQ(l.numComponents, 3);
  ASSERT_EQ(l.numPhases, 3);
  ASSERT_GE(records.size(), 10u);
  // The producer takes oil away; the injector brings none.
  EXPECT_LT(records.back().amounts[1], records.front().amounts[1]);
  EXPECT_GT(records.back().amounts[0], records.front().amounts[0]);
  auto* block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
  ASSERT_NE(block, nullptr);
  const auto sat = [&](std::int32_t cell, int phase) {
    return block->reservoir().row(cell)[static_cast<std::size_t>(l.SAT + phase)].value();
  };
  EXPECT_GT(sat(0, gasPhaseIndex), 0.05);
  for (std::int32_t cell = 0; cell < block->reservoir().numItems(); ++cell)
    EXPECT_GT(sat(cell, waterPhaseIndex), 0.05) << cell;
}

// ---- Terzaghi column -------------------------------------------------------------------

// The consolidation column with flow and mechanics in one Newton system: the
// run reaches 10 days after the load without a cut step, every accepted step
// closes the water balance, the well drains water, and at the end the bottom
// cell's excess pressure follows Terzaghi's solution within 0.03 p0 (the
// settlement is checked on the same column in the simulator's tests).
TEST_F(ExampleDeckRun, TerzaghiColumnConsolidatesAsTheAnalyticSolution) {
  ASSERT_EQ(runDeck(exampleDeck("terzaghi_column/TERZAGHI_COLUMN.txt")), 1);
  EXPECT_NEAR(SimulationClock::instance().time, 10.001, 1e-9);
  EXPECT_EQ(Statistics::instance().stepsWasted, 0);
  auto* block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->mechanics(), nullptr);
  // K_v = 12000 bar, 1/M = 0.2 x 1e-4, b = 1, q = 10 bar, k = 1 mD, mu = 1 cP;
  // drained 0.5 m below the top (the top cell's centre), 39.5 m to the base.
  const double Kv = 12000.0, invM = 2e-5, q = 10.0, H = 39.5, t = 10.0;
  const double p0 = q / (Kv * invM + 1.0), cv = kDarcyFactor / (invM + 1.0 / Kv);
  double p = 0.0;
  for (int m = 0; m < 100; ++m) {
    const double N = (2 * m + 1) * 3.14159265358979323846 / 2.0, decay = std::exp(-N * N * cv * t / (H * H));
    p += 2.0 / N * std::sin(N) * decay;
  }
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  const double bottom = block->reservoir().row(39)[static_cast<std::size_t>(l.PRES)].value() - 100.0;
  EXPECT_NEAR(bottom, p0 * p, 0.03 * p0);
  ASSERT_GE(records.size(), 2u);
  EXPECT_GT(records.front().amounts[1], records.back().amounts[1]) << "the well drains water";
}

// ---- 2-D heterogeneous waterflood with rate-to-BHP switches -------------------------

// ---- Multisegment producer ----------------------------------------------------------

// The cross-section with a five-node multisegment producer (friction and
// acceleration terms) and a water injector: the whole run under the direct
// solver and under GMRES with CPR gives the same rates, and every step closes
// each component's mass balance through the well's outside connection.
TEST_F(ExampleDeckRun, MultisegmentProducerClosesMassBalanceUnderBothSolvers) {
  const std::string deck = exampleDeck("msw_well.txt");
  std::vector<std::vector<Record>> runs;
  int oilIndex = -1;  // the phase indices are cleared with the run state
  for (const char* solver : {"SUPERLU", "GMRES_CPR0"}) {
    SCOPED_TRACE(solver);
    std::string text = deck;
    replaceOnce(text, "\nTSTEP", std::string("\nLINEAR\n") + solver + " 1e-8 200 200 /\n/\nTSTEP");
    records.clear();
    ASSERT_EQ(runDeck(text), 1);
    oilIndex = oilPhaseIndex;
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 100.0);
    expectMassBalanceEveryStep(850.0, 1025.0, 1.0);
    const Statistics& st = Statistics::instance();
    std::cout << solver << ": " << st.totalNewtonIterations << " Newton and " << st.totalLinearIterations
              << " linear iterations, " << records.size() - 1 << " steps\n";
    runs.push_back(records);
    simulator.reset();
    reset();
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (std::size_t k = 1; k < runs[0].size(); ++k)
    for (std::size_t p = 0; p < runs[0][k].surfaceRates.size(); ++p)
      EXPECT_NEAR(runs[0][k].surfaceRates[p], runs[1][k].surfaceRates[p], 1e-4 * std::abs(runs[0][k].surfaceRates[p]) + 1e-6)
          << "step " << k << ", phase " << p;
  // The producer drains the column: oil comes out at every step.
  ASSERT_GE(oilIndex, 0);
  const auto oil = static_cast<std::size_t>(oilIndex);
  for (std::size_t k = 1; k < runs[0].size(); ++k) {
    ASSERT_LT(oil, runs[0][k].surfaceRates.size());
    EXPECT_GT(runs[0][k].surfaceRates[oil], 0.0) << "step " << k;
  }
}

TEST_F(ExampleDeckRun, HeterogeneousWaterfloodProducersSwitchFromRateToPressure) {
  std::string deck = exampleDeck("waterflood_2d/WATERFLOOD_2D.txt");
  ASSERT_EQ(runDeck(deck), 1);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 1000.0);
  expectMassBalanceEveryStep(850.0, 1020.0, 1.0);

  // Columns: TS, Day, Newton, then per well (INJ, P1..P4) BHP and two phase rates.
  const std::vector<std::string> table = lines(test::readFile("WATERFLOOD_2D.rates.txt"));
  ASSERT_GE(table.size(), 4u);
  const std::string& header = table[0];
  const auto column = [&](const std::string& name) {
    std::istringstream in(header);
    std::size_t k = 0;
    for (std::string word; in >> word; ++k)
      if (word == name) return k;
    ADD_FAILURE() << name << " not in " << header;
    return std::size_t{0};
  };
  const std::vector<double> first = numbers(table[2]), last = numbers(table.back());
  for (const char* well : {"P1", "P2", "P3", "P4"}) {
    SCOPED_TRACE(well);
    const std::size_t bhp = column(std::string(well) + ":BHP"), opr = column(std::string(well) + ":OPR");
    ASSERT_LT(opr, first.size());
    // On the oil-rate target at the start, above the pressure limit ...
    EXPECT_NEAR(first[opr], 15.0, 1e-4);
    EXPECT_GT(first[bhp], 100.0);
    // ... and on the pressure limit at the end, no longer able to hold the rate.
    EXPECT_NEAR(last[bhp], 100.0, 1e-6);
    EXPECT_LT(last[opr], 15.0);
  }
  // The injector held its water rate below its pressure limit.
  EXPECT_NEAR(last[column("INJ:WIR")], -60.0, 1e-4);
  EXPECT_LT(last[column("INJ:BHP")], 260.0);
}

// ---- The NPV example: a waterflood whose every segment carries its controls ----------

// The whole year on bottom-hole pressure targets: the injector's water
// reaches the producers in the last segments.
TEST_F(ExampleDeckRun, NpvWaterfloodClosesMassBalanceThroughEverySegment) {
  ASSERT_EQ(runDeck(exampleDeck("npv_waterflood/NPV_WATERFLOOD.txt")), 1);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 360.0);
  expectMassBalanceEveryStep(850.0, 1025.0, 1.0);
  const auto water = static_cast<std::size_t>(waterPhaseIndex), oil = static_cast<std::size_t>(oilPhaseIndex);
  // Net rates: the injected water exceeds the produced water, oil is produced.
  EXPECT_LT(records.back().surfaceRates[water], 0.0);
  EXPECT_GT(records.back().surfaceRates[oil], 0.0);
}

// The optimization file and the deck as the program reads them: each of the
// four segments repeats the wells' completions and targets, so every well's
// bottom-hole pressure has one value per segment, with the file's bounds.
TEST_F(ExampleDeckRun, NpvExampleGivesEveryWellAControlValueInEverySegment) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.reset();
  Regularization::instance().reset();
  ControlSpaceReduction::instance().reset();
  Logger::instance().setConsoleVerbosity(0);
  {
    OptimizationFileReader reader;
    reader.open(std::string(KOVA_SOURCE_DIR) + "/examples/npv_waterflood/OPT.txt");
    reader.parse();
  }
  EXPECT_EQ(s.objectiveNames, (std::vector<std::string>{"FNPV"}));
  EXPECT_EQ(s.optimizer, "IPOPT");
  EXPECT_EQ(s.gradientMethod, "FINITE_DIFFERENCES");
  EXPECT_GT(s.maxIterations, 0);
  EXPECT_TRUE(s.outputFlag(OutputFlag::ObjDetails));
  SimulationData& d = SimulationData::instance();
  {
    Keywords reader(s.simulatorFile.c_str(), d);
    reader.parse();
  }
  ModelAssembly(d).setup();
  Simulator run{test::processRunObjects(d)};
  OptimizationProblem problem(run, d);
  ASSERT_EQ(problem.numControlSteps, 4);
  EXPECT_EQ(problem.controlStepEndTimes, (std::vector<double>{90.0, 180.0, 270.0, 360.0}));
  struct Expected {
    std::string name;
    std::vector<double> values;
    double lower, upper;
  };
  const std::vector<Expected> expected = {
      {"WBHP:I1", {260.0, 260.0, 270.0, 270.0}, 210.0, 300.0},
      {"WBHP:P1", {150.0, 150.0, 140.0, 140.0}, 100.0, 190.0},
      {"WBHP:P2", {160.0, 160.0, 150.0, 150.0}, 100.0, 190.0},
  };
  ASSERT_EQ(problem.controls.size(), expected.size());
  EXPECT_EQ(problem.numControlValues, 12);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const auto it = std::find_if(problem.controls.begin(), problem.controls.end(),
                                 [&](const OptimizationControl& c) { return c.name == e.name; });
    ASSERT_NE(it, problem.controls.end());
    EXPECT_EQ(it->values, e.values);
    EXPECT_EQ(it->valueSteps, (std::vector<std::vector<std::int32_t>>{{0}, {1}, {2}, {3}}));
    EXPECT_EQ(it->lowerBounds, std::vector<double>(4, e.lower));
    EXPECT_EQ(it->upperBounds, std::vector<double>(4, e.upper));
  }
  s.reset();
}

// ---- The program on an example's optimization file --------------------------------

class ExampleProgramDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  // kovaMain in the child, with standard output joined to standard error.
  static void run(std::vector<std::string> args) { test::runProgramInChild(std::move(args)); }
};

// An optimization file without OPTDIMS, MAKEHIST or MAKESMPL runs one forward
// simulation in the consistency-check mode and writes its results under the
// run name; without objectives only the derivative-norm check remains, which
// replays the stored steps and compares nothing (its step is 0).
TEST_F(ExampleProgramDeathTest, ConsistencyCheckModeRunsTheForwardSimulation) {
  const std::string base = "WATERFLOOD_1D_gradient_with_DISCRETE";
  for (const char* suffix : {".rates.txt", ".FIPS.txt", ".vars.h5", ".sim.log"}) fs::remove(base + suffix);
  EXPECT_EXIT(run({"kova", std::string(KOVA_SOURCE_DIR) + "/examples/waterflood_1d/OPT.txt"}),
              ::testing::ExitedWithCode(0),
              "Consistency check started(.|\n)*finished\n\n$");
  for (const char* suffix : {".rates.txt", ".FIPS.txt", ".vars.h5", ".sim.log"})
    EXPECT_TRUE(fs::exists(base + suffix)) << base + suffix;
  const std::vector<std::string> rates = lines(test::readFile(base + ".rates.txt"));
  ASSERT_GE(rates.size(), 3u);
  EXPECT_EQ(numbers(rates.back()).at(1), 500.0);  // the run reached the end of its schedule
  const std::string log = test::readFile(base + ".sim.log");
  EXPECT_EQ(log.find("not available"), std::string::npos) << log;
  EXPECT_EQ(log.find("||_inf"), std::string::npos) << log;
}

// The per-well files of a run from an optimization file (OUTPUT ... WELLS)
// hold the tables of its forward run, one block per report time from day 0
// to the end, for the multisegment producer (node, connection and
// perforation tables) and the standard injector (perforation table): the
// rebuilds around the gradient's replay after the run leave them in place.
TEST_F(ExampleProgramDeathTest, PerWellFilesHoldTheForwardRunsTables) {
  test::ScratchFolder folder;
  std::string deck = exampleDeck("msw_well.txt");
  replaceOnce(deck, "WELSPECS\n", "OUTPUT\nASCII REPORT MSWTABLES WELLS /\nWELSPECS\n");
  test::writeFile(folder.file("msw_well.txt"), deck);
  test::writeFile(folder.file("OPT.txt"),
                  test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/msw_producer/OPT.txt"));
  const std::string base = "MSWTABLES_gradient_with_DISCRETE.WELLS.";
  for (const char* well : {"GenWell_MSW.txt", "StdWell_INJ.txt"}) fs::remove(base + well);
  // The example's file names the deck one folder up.
  fs::create_directory(folder.file("run"));
  fs::rename(folder.file("OPT.txt"), folder.file("run/OPT.txt"));
  EXPECT_EXIT(run({"kova", folder.file("run/OPT.txt")}), ::testing::ExitedWithCode(0),
              "Consistency check started(.|\n)*finished\n\n$");
  struct Expected {
    const char* file;
    std::vector<std::string> headers;  // the first words of the table headers of one report
    std::size_t rowsPerReport;         // data rows of one report
  };
  const Expected cases[] = {
      {"GenWell_MSW.txt", {"NODE", "NODE0", "PERF_NB"}, 5 + 5 + 4},
      {"StdWell_INJ.txt", {"PERF_NB"}, 5},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> text = lines(test::readFile(base + c.file));
    std::vector<double> times;
    std::vector<std::string> headers;
    std::size_t rows = 0;
    for (const std::string& line : text) {
      std::istringstream in(line);
      std::string first;
      in >> first;
      if (first == "Time") {
        std::string equals;
        double t = -1.0;
        in >> equals >> t;
        times.push_back(t);
      } else if (!first.empty() && (std::isalpha(static_cast<unsigned char>(first[0])) != 0)) {
        headers.push_back(first);
      } else if (!first.empty()) {
        ++rows;
      }
    }
    ASSERT_GE(times.size(), 11u);  // day 0 and at least the ten report steps
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_EQ(times.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(headers.size(), c.headers.size() * times.size());
    for (std::size_t k = 0; k < headers.size(); ++k) EXPECT_EQ(headers[k], c.headers[k % c.headers.size()]) << k;
    EXPECT_EQ(rows, c.rowsPerReport * times.size());
  }
}

// The sequential dead-oil example runs from its optimization file to the end
// of its schedule; the derivative-norm check, which replays steps on the
// coupled block, is skipped for the sequential scheme. Its well table has one
// row per accepted step (and the initial state's), though both blocks of the
// scheme write to it.
TEST_F(ExampleProgramDeathTest, SequentialDeadOilExampleRunsToTheEnd) {
  if (!sequentialDeadOilBuilt()) GTEST_SKIP() << "the sequential dead-oil formulations are not in this build";
  const std::string rates = "_gradient_with_DISCRETE.rates.txt";
  fs::remove(rates);
  EXPECT_EXIT(run({"kova", std::string(KOVA_SOURCE_DIR) + "/examples/deadoil_seq/OPT.txt"}),
              ::testing::ExitedWithCode(0),
              "Consistency check started(.|\n)*sequential scheme \\(SEQ\\) of this deck has none: check "
              "skipped(.|\n)*finished\n\n$");
  const std::vector<std::string> table = lines(test::readFile(rates));
  ASSERT_GE(table.size(), 3u);
  EXPECT_EQ(numbers(table.back()).at(1), 300.0);  // the end of the schedule
  for (std::size_t k = 1; k < table.size(); ++k) {
    const std::vector<double> row = numbers(table[k]);
    ASSERT_GE(row.size(), 2u) << table[k];
    EXPECT_EQ(row[0], static_cast<double>(k - 1)) << table[k];  // the accepted-step count
    if (k > 1) EXPECT_GT(row[1], numbers(table[k - 1]).at(1)) << table[k];
  }
}

// A forward run that stops at the smallest step (TERMINATION after a failed
// Newton solve) is a failed run: the mode logs it, the tables written so far
// stay complete, and the program ends with status 1 without "finished".
TEST_F(ExampleProgramDeathTest, FailedForwardRunEndsWithStatusOne) {
  test::ScratchFolder folder;
  std::string deck = exampleDeck("waterflood_1d/WATERFLOOD_1D.txt");
  replaceOnce(deck, "TSTEP\n", "NONLINEAR\nAPPL 1e-14 1 /\nTERMINATION\n1000 1 /\nTSTEP\n");
  test::writeFile(folder.file("deck.txt"), deck);
  test::writeFile(folder.file("OPT.txt"), "SIMULATOR\ndeck.txt\nOPTPARS\nWWIR INJ -2000 -10 /\n/\nEND\n");
  const std::string rates = "WATERFLOOD_1D_gradient_with_DISCRETE.rates.txt";
  fs::remove(rates);
  EXPECT_EXIT(run({"kova", folder.file("OPT.txt")}), ::testing::ExitedWithCode(1),
              "Simulation failed to converge\\. Exiting consistency check\\.\\.\\.\n(.|\n)*Totals:");
  const std::string table = test::readFile(rates);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back(), '\n');
}

// The optimization mode (OPTDIMS above 0) names its files after the first
// objective: a file without OPTFUNC ends the run with status 1 after the set-up.
TEST_F(ExampleProgramDeathTest, OptimizationWithoutObjectiveEndsWithStatusOne) {
  test::ScratchFolder folder;
  const std::string optFile = folder.file("OPT.txt");
  test::writeFile(optFile, "SIMULATOR\n" + std::string(KOVA_SOURCE_DIR) +
                               "/examples/waterflood_1d/WATERFLOOD_1D.txt\nOPTPARS\nWWIR INJ -2000 -10 /\n/\n"
                               "OPTDIMS\n5 10 /\nEND\n");
  EXPECT_EXIT(run({"kova", optFile}), ::testing::ExitedWithCode(1),
              "an optimization needs an objective function \\(OPTFUNC\\)");
}

using test::ControlsBlock;
using test::controlsBlocks;

// The NPV example runs whole (fewer iterations than its file asks for): the
// optimizer raises the NPV from the first simulation's, every simulated point
// keeps the wells' pressures within their bounds, and the controls file,
// the optimizer's print file, the objective file and the run log are written.
TEST_F(ExampleProgramDeathTest, NpvExampleRaisesTheNetPresentValue) {
  test::ScratchFolder folder;
  const std::string source = std::string(KOVA_SOURCE_DIR) + "/examples/npv_waterflood/";
  std::string opt = test::readFile(source + "OPT.txt");
  replaceOnce(opt, "OPTDIMS\n20 300 /", "OPTDIMS\n3 60 /");
  test::writeFile(folder.file("OPT.txt"), opt);
  fs::copy_file(source + "NPV_WATERFLOOD.txt", folder.file("NPV_WATERFLOOD.txt"));
  const std::string base = "NPV_WATERFLOOD_FNPV_with_IPOPT_FINITE_DIFFERENCES";
  for (const char* suffix : {".opt.pars", ".opt.prnt", ".opt.obj", ".sim.log"}) fs::remove(base + suffix);
  EXPECT_EXIT(run({"kova", folder.file("OPT.txt")}), ::testing::ExitedWithCode(0), "Optimizing using IPOPT(.|\n)*finished\n\n$");
  for (const char* suffix : {".opt.pars", ".opt.prnt", ".opt.obj", ".sim.log"})
    EXPECT_TRUE(fs::exists(base + suffix)) << base + suffix;

  const std::vector<ControlsBlock> blocks = controlsBlocks(test::readFile(base + ".opt.pars"));
  ASSERT_GE(blocks.size(), 2u);
  // One block per simulation of a new point, numbered in order.
  for (std::size_t k = 0; k < blocks.size(); ++k) EXPECT_EQ(blocks[k].simulation, static_cast<int>(k)) << k;
  const auto bounds = [](const std::string& name) {
    return name.find("I1") != std::string::npos ? std::pair{210.0, 300.0} : std::pair{100.0, 190.0};
  };
  // The interior-point method relaxes the bounds by a relative 1e-8; the
  // simulated controls stay within them.
  for (const ControlsBlock& b : blocks) {
    SCOPED_TRACE("simulation " + std::to_string(b.simulation));
    ASSERT_EQ(b.controls.size(), 12u);
    for (const auto& [name, value] : b.controls) {
      const auto [lower, upper] = bounds(name);
      EXPECT_GE(value, lower) << name;
      EXPECT_LE(value, upper) << name;
    }
  }
  // The first simulation is the deck's own schedule.
  const std::vector<std::pair<std::string, double>> schedule = {
      {"WBHP:P1", 150.0}, {"WBHP:P1", 150.0}, {"WBHP:P1", 140.0}, {"WBHP:P1", 140.0},
      {"WBHP:P2", 160.0}, {"WBHP:P2", 160.0}, {"WBHP:P2", 150.0}, {"WBHP:P2", 150.0},
      {"WBHP:I1", 260.0}, {"WBHP:I1", 260.0}, {"WBHP:I1", 270.0}, {"WBHP:I1", 270.0}};
  EXPECT_EQ(blocks.front().controls, schedule);
  EXPECT_GT(blocks.front().objective, 0.0);
  EXPECT_GT(blocks.back().objective, blocks.front().objective);
  // IPOPT's own counts: one block per objective evaluation at a new point,
  // and every simulation (the points' and the twelve perturbed runs of each
  // forward-difference gradient) one line of the objective file.
  const std::string print = test::readFile(base + ".opt.prnt");
  const auto count = [&](const std::string& label) {
    const std::size_t at = print.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return at == std::string::npos ? -1 : std::stoi(print.substr(print.find('=', at) + 1));
  };
  const int evaluations = count("Number of objective function evaluations");
  const int gradients = count("Number of objective gradient evaluations");
  EXPECT_EQ(static_cast<int>(blocks.size()), evaluations);
  const std::vector<std::string> objectiveLines = lines(test::readFile(base + ".opt.obj"));
  ASSERT_FALSE(objectiveLines.empty());
  EXPECT_EQ(objectiveLines.size() - 1, static_cast<std::size_t>(evaluations + 12 * gradients));
  std::cout << "NPV " << blocks.front().objective << " -> " << blocks.back().objective << " in " << blocks.size()
            << " points\n";
}

// The numbers of a report line whose fields are separated by "|" (the
// label field, which does not start with a number, is skipped).
std::vector<double> fieldNumbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '|');) {
    const std::vector<double> n = numbers(field);
    if (n.size() == 1) v.push_back(n.front());
  }
  return v;
}

// The adjoint gradient of the NPV example against central differences
// (OPT_CHECK.txt): the component-wise check over all twelve controls and the
// directional check each agree to below 1e-4 and end with status 0; the same
// gradient with one entry made wrong by 1 % fails either check with
// "CONSISTENCY TEST FAILED" after its report and status 1.
TEST_F(ExampleProgramDeathTest, NpvExampleAdjointGradientPassesTheConsistencyChecks) {
  struct Case {
    const char* name;
    bool directional;
    std::int64_t broken;  // gradient entry made wrong (-1 none)
  };
  const std::string source = std::string(KOVA_SOURCE_DIR) + "/examples/npv_waterflood/";
  const std::string log = "NPV_WATERFLOOD_gradient_with_DISCRETE.sim.log";
  for (const Case& c : {Case{"component-wise", false, -1}, Case{"directional", true, -1},
                        Case{"component-wise, broken", false, 5}, Case{"directional, broken", true, 8}}) {
    SCOPED_TRACE(c.name);
    test::ScratchFolder folder;
    std::string opt = test::readFile(source + "OPT_CHECK.txt");
    if (c.directional) replaceOnce(opt, "OPTCHCK\n12 1 1e-6", "OPTCHCK\n1 1 1e-6");
    test::writeFile(folder.file("OPT.txt"), opt);
    fs::copy_file(source + "NPV_WATERFLOOD.txt", folder.file("NPV_WATERFLOOD.txt"));
    fs::remove(log);
    OptimizationSettings::instance().reset();
    OptimizationSettings::instance().brokenGradientEntry = c.broken;
    if (c.broken < 0) {
      EXPECT_EXIT(run({"kova", folder.file("OPT.txt")}), ::testing::ExitedWithCode(0), "finished\n\n$");
    } else {
      EXPECT_EXIT(run({"kova", folder.file("OPT.txt")}), ::testing::ExitedWithCode(1),
                  c.directional ? "J\\(u \\+ h\\) - J\\(u\\)(.|\n)*CONSISTENCY TEST FAILED"
                                : "Maximum relative error = (.|\n)*CONSISTENCY TEST FAILED");
    }
    OptimizationSettings::instance().reset();
    const std::vector<std::string> report = lines(test::readFile(log));
    std::vector<double> errors;
    for (std::size_t k = 0; k < report.size(); ++k) {
      if (c.directional && report[k].find("J(u + h) - J(u)") != std::string::npos && k + 2 < report.size()) {
        const std::vector<double> row = numbers(report[k + 2]);  // actual, predicted, error, ratio
        ASSERT_EQ(row.size(), 4u) << report[k + 2];
        EXPECT_NE(row[0], 0.0);
        errors.push_back(row[2]);
      }
      if (!c.directional && report[k].rfind("WBHP:", 0) == 0) {
        const std::vector<double> row = fieldNumbers(report[k]);  // adjoint, difference, errors
        ASSERT_EQ(row.size(), 4u) << report[k];
        EXPECT_NE(row[0], 0.0);
        errors.push_back(row[3]);
      }
    }
    ASSERT_EQ(errors.size(), c.directional ? 1u : 12u);
    const double largest = *std::max_element(errors.begin(), errors.end());
    if (c.broken < 0) {
      EXPECT_LT(largest, 1e-4);
    } else {
      EXPECT_GT(largest, 1e-3);
    }
    std::cout << c.name << ": largest relative error " << largest << "\n";
  }
}

// A run whose last work is an adjoint gradient (the check mode without
// OPTCHCK writes the gradient file after one forward run): the closing totals
// still report that forward run's time, steps and Newton iterations, not the
// empty statistics of the simulator made ready for a next run.
TEST_F(ExampleProgramDeathTest, RunTotalsAfterAGradientReportTheLastForwardRun) {
  const std::string source = std::string(KOVA_SOURCE_DIR) + "/examples/npv_waterflood/";
  test::ScratchFolder folder;
  std::string opt = test::readFile(source + "OPT_CHECK.txt");
  replaceOnce(opt, "OPTCHCK\n12 1 1e-6 1e-4 C /\n", "OPTFOUT\nGRAD /\n");
  test::writeFile(folder.file("OPT.txt"), opt);
  fs::copy_file(source + "NPV_WATERFLOOD.txt", folder.file("NPV_WATERFLOOD.txt"));
  OptimizationSettings::instance().reset();
  EXPECT_EXIT(run({"kova", folder.file("OPT.txt")}), ::testing::ExitedWithCode(0),
              "\nTotals: [0-9]+\\.[0-9], [1-9][0-9]*\\(0\\), [1-9][0-9]*\\(");
  OptimizationSettings::instance().reset();
}

// The multilevel schedule (IPOPT_ML) on the example's four segments, cut to
// ten days each: one optimization per level, the levels grouping the schedule
// into 1, 2 and 4 control steps, so the controls file's blocks carry 3, then
// 6, then 12 controls, and every file carries the multilevel run name.
// The NPV example with NLopt's SLSQP and with the SQP driver: both reach the
// interior-point optimizer's final NPV, 5.2463601e6, within 1 % (the
// optimum puts every well on a bound).
TEST_F(ExampleProgramDeathTest, SlsqpAndTheSqpDriverReachTheInteriorPointNpv) {
  const std::string source = std::string(KOVA_SOURCE_DIR) + "/examples/npv_waterflood/";
  for (const char* file : {"OPT_SLSQP.txt", "OPT_SQP.txt"}) {
    SCOPED_TRACE(file);
    test::ScratchFolder folder;
    fs::copy_file(source + file, folder.file(file));
    fs::copy_file(source + "NPV_WATERFLOOD.txt", folder.file("NPV_WATERFLOOD.txt"));
    EXPECT_EXIT(run({"kova", folder.file(file)}), ::testing::ExitedWithCode(0),
                "Optimal objective value: 5\\.2[2-7][0-9]*e\\+06");
  }
}

TEST_F(ExampleProgramDeathTest, MultilevelRunsOneOptimizationPerLevel) {
  test::ScratchFolder folder;
  const std::string source = std::string(KOVA_SOURCE_DIR) + "/examples/npv_waterflood/";
  std::string opt = test::readFile(source + "OPT.txt");
  replaceOnce(opt, "OPTDIMS\n20 300 /", "OPTDIMS\n1 200 /");
  replaceOnce(opt, "OPTIMIZER\nIPOPT /", "OPTIMIZER\nIPOPT_ML /");
  test::writeFile(folder.file("OPT.txt"), opt);
  std::string deck = test::readFile(source + "NPV_WATERFLOOD.txt");
  for (int k = 0; k < 4; ++k) replaceOnce(deck, "TSTEP\n90 /", "TSTEP\n10 /");
  test::writeFile(folder.file("NPV_WATERFLOOD.txt"), deck);
  const std::string base = "NPV_WATERFLOOD_FNPV_with_IPOPT_ML_FINITE_DIFFERENCES";
  fs::remove(base + ".opt.pars");
  EXPECT_EXIT(run({"kova", folder.file("OPT.txt")}), ::testing::ExitedWithCode(0), "finished\n\n$");
  const std::vector<ControlsBlock> blocks = controlsBlocks(test::readFile(base + ".opt.pars"));
  std::vector<std::size_t> levels;
  for (const ControlsBlock& b : blocks)
    if (levels.empty() || levels.back() != b.controls.size()) levels.push_back(b.controls.size());
  EXPECT_EQ(levels, (std::vector<std::size_t>{3, 6, 12}));
  const std::string log = test::readFile(base + ".sim.log");
  std::size_t runs = 0;
  for (std::size_t at = log.find("Optimizing using IPOPT"); at != std::string::npos;
       at = log.find("Optimizing using IPOPT", at + 1))
    ++runs;
  EXPECT_EQ(runs, 3u);
}

// ---- 2-D waterflood under the sequential scheme ---------------------------------

// The heterogeneous waterflood, whose producers switch from their oil-rate
// targets to bottom-hole pressure, under SEQ FLOW TRANSPORT with the given
// formulation at several SEQCONV tolerances: each run reaches the end cutting
// at most a few steps, its rates at the report times (every 50 days) come
// closer to the coupled natural run's as the tolerance tightens, and at the
// tightest tolerance it closes both components' balances on every step (a
// loose one leaves the total balance open by what the last sequential
// iteration changed). Prints run time, steps, cuts and iterations.
class WaterfloodTwoDimensionsSequentialRun : public ExampleDeckRun {
 protected:
  // maxStep: the largest time step (TUNING) of both runs; newton: their
  // Newton tolerance (none: the deck's); the balance is checked at the last
  // (tightest) tolerance.
  void expectApproachesTheCoupledRun(const std::string& model, const std::string& maxStep, const std::string& newton,
                                     const std::vector<double>& tolerances);
};

TEST_F(WaterfloodTwoDimensionsSequentialRun, DeadOilApproachesTheCoupledRun) {
  if (!sequentialDeadOilBuilt()) GTEST_SKIP() << "the sequential dead-oil formulations are not in this build";
  expectApproachesTheCoupledRun("DEAD_OIL", "20", "", {1e-1, 1e-2, 1e-3});
}

// The total-velocity transport step carries the flow step's total rates on
// the connections and at the well perforations. Steps of at most 10 days:
// at 20 days one step of the sequential run (the producers switching to BHP
// within it) is cut and its coupled twin is not, and the two time grids alone
// then differ by 2e-4 of the largest rate. The transport step's Newton
// tolerance alone leaves the water balance of an early step open by 1.6e-6
// of the water in place: Newton to 1e-8, and the balance checked at 1e-4.
TEST_F(WaterfloodTwoDimensionsSequentialRun, TotalVelocityApproachesTheCoupledRun) {
  if (!sequentialDeadOilBuilt()) GTEST_SKIP() << "the sequential formulations are not in this build";
  expectApproachesTheCoupledRun("TOTAL_VELOCITY", "10", "1e-8", {1e-1, 1e-2, 1e-3, 1e-4});
}

void WaterfloodTwoDimensionsSequentialRun::expectApproachesTheCoupledRun(const std::string& model,
                                                                          const std::string& maxStep,
                                                                          const std::string& newton,
                                                                          const std::vector<double>& tolerances) {
  std::string deck = exampleDeck("waterflood_2d/WATERFLOOD_2D.txt");
  const std::string nonlinear = newton.empty() ? "" : "NONLINEAR\nAPPL " + newton + " 20 /\n";
  replaceOnce(deck, "TUNING\n0.01 20 /", nonlinear + "TUNING\n0.01 " + maxStep + " /");
  const auto run = [this](const std::string& what, const std::string& text, bool sequential, bool balance) {
    reset();
    records.clear();
    checkBalance = balance;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runDeck(text, sequential), 1) << what;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Statistics& st = Statistics::instance();
    std::cout << "waterflood_2d " << what << ": " << seconds << " s, " << st.stepsPerformed << " steps ("
              << st.stepsWasted << " cut), " << st.totalNewtonIterations << " Newton, " << st.totalLinearIterations
              << " linear iterations\n";
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 1000.0) << what;
    if (balance) {
      SCOPED_TRACE(what);
      expectMassBalanceEveryStep(850.0, 1020.0, 1.0);
    }
    const std::int32_t cuts = st.stepsWasted;
    simulator.reset();
    return std::make_pair(records, cuts);
  };
  // Largest difference of the field's oil and water rates at the report
  // times, relative to the largest rate.
  const auto difference = [](const std::vector<Record>& a, const std::vector<Record>& b) {
    double largest = 0.0, worst = 0.0;
    std::size_t compared = 0;
    for (const Record& r : a) {
      if (r.time <= 0.0 || std::abs(r.time / 50.0 - std::round(r.time / 50.0)) > 1e-9) continue;
      const auto it = std::find_if(b.begin(), b.end(), [&](const Record& o) { return std::abs(o.time - r.time) < 1e-9; });
      if (it == b.end()) continue;
      ++compared;
      for (int p : {oilPhaseIndex, waterPhaseIndex}) {
        const auto j = static_cast<std::size_t>(p);
        largest = std::max(largest, std::abs(r.surfaceRates[j]));
        worst = std::max(worst, std::abs(r.surfaceRates[j] - it->surfaceRates[j]));
      }
    }
    EXPECT_EQ(compared, 20u);
    return largest > 0.0 ? worst / largest : worst;
  };
  const std::vector<Record> coupled = run("coupled NATURAL", deck, false, true).first;
  std::vector<double> differences;
  for (double tol : tolerances) {
    std::ostringstream what, seq;
    what << "sequential " << model << ", SEQCONV " << tol;
    seq << model << " DEADOIL ISOTHERMAL /\nSEQ\nFLOW TRANSPORT /\nSEQCONV\n40 " << tol << " " << tol << " /";
    std::string text = deck;
    replaceOnce(text, "NATURAL DEADOIL ISOTHERMAL /", seq.str());
    const auto [sequential, cuts] = run(what.str(), text, true, tol == tolerances.back());
    EXPECT_LE(cuts, 3) << what.str();
    differences.push_back(difference(sequential, coupled));
    std::cout << what.str() << ": largest report rate difference " << differences.back() << " of the largest rate\n";
  }
  for (std::size_t k = 1; k < differences.size(); ++k) EXPECT_LT(differences[k], differences[k - 1]);
  EXPECT_LT(differences.back(), 1e-4);
}

// ---- The nested-factorization pressure stage ------------------------------------------

// GMRES_CPRNF (CPR with the nested-factorization pressure stage on the 10 x 10
// x 3 grid's lines, condensed wells) runs the gas-injection deck to day 3650
// on the default solver's steps with its well rates to the Newton tolerance,
// closing every step's mass balance; also with two cells switched off (one
// inside the line of column (5, 5), one in the top layer), whose slots the
// stage leaves empty.
TEST_F(ExampleDeckRun, NestedFactorizationStageGivesTheDefaultSolversWellRates) {
  std::string withInactive = exampleDeck("gas_injection_10x10x3/GAS_INJECTION.txt");
  replaceOnce(withInactive, "PORO\n", "ACTNUM\n62*1 0 81*1 0 155*1 /\nPORO\n");
  for (const std::string& base : {exampleDeck("gas_injection_10x10x3/GAS_INJECTION.txt"), withInactive}) {
    const bool inactive = base == withInactive;
    SCOPED_TRACE(inactive ? "two inactive cells" : "the example");
    reset();
    records.clear();
    ASSERT_EQ(runDeck(base), 1);
    EXPECT_EQ(SimulationData::instance().grid.nb, inactive ? 298 : 300);
    const std::vector<Record> reference = records;
    const int referenceWasted = Statistics::instance().stepsWasted;
    simulator.reset();
    reset();
    records.clear();
    std::string deck = base;
    replaceOnce(deck, "TUNING\n", "LINEAR\nGMRES_CPRNF 1e-4 100 100 /\n/\nTUNING\n");
    testing::internal::CaptureStdout();
    const int result = runDeck(deck);
    simulator.reset();  // the pressure stage reports its iteration total
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 1);
    EXPECT_NE(out.find("Total NF iterations = "), std::string::npos);
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 3650.0);
    expectMassBalanceEveryStep(786.5, 1037.8, 0.97);
    EXPECT_EQ(Statistics::instance().stepsWasted, referenceWasted);
    ASSERT_EQ(records.size(), reference.size());
    double largest = 0.0, difference = 0.0;
    for (std::size_t k = 0; k < records.size(); ++k) {
      EXPECT_DOUBLE_EQ(records[k].time, reference[k].time) << k;
      for (std::size_t j = 0; j < records[k].surfaceRates.size(); ++j) {
        largest = std::max(largest, std::abs(reference[k].surfaceRates[j]));
        difference = std::max(difference, std::abs(records[k].surfaceRates[j] - reference[k].surfaceRates[j]));
      }
    }
    std::cout << "GMRES_CPRNF against GMRES_CPR0: largest well-rate difference " << difference / largest
              << " of the largest rate\n";
    EXPECT_LT(difference, 1e-4 * largest);
    simulator.reset();
  }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// ---- Two-phase K-value injection ----------------------------------------------------

// The deck of examples/kvalue_injection: CO2 injected into a liquid of
// CO2, C4 and C10 (K-value tables, natural formulation). It runs to its end
// without a cut step, every accepted step closing each component's balance
// through the perforations (the run's observer checks it); the initial
// liquid (z = (0.1, 0.4, 0.5) at 100 bar and 350 K lies below its bubble
// point) becomes two-phase at the injector and the gas reaches the producer.
TEST_F(ExampleDeckRun, KValueInjectionRunsToTheEndClosingEveryComponentsBalance) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runDeck(exampleDeck("kvalue.txt")), 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 300.0);
  const Statistics& stats = Statistics::instance();
  EXPECT_EQ(stats.stepsWasted, 0);
  std::cout << "K-value injection: " << stats.stepsPerformed << " steps, " << stats.totalNewtonIterations
            << " Newton iterations, " << seconds << " s\n";
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  ASSERT_EQ(l.numComponents, 3);
  ASSERT_EQ(l.numPhases, 2);
  ASSERT_GE(records.size(), 10u);
  auto* block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
  ASSERT_NE(block, nullptr);
  const CellRow injector = block->reservoir().row(0);
  const CellRow producer = block->reservoir().row(9);
  EXPECT_GT(injector[static_cast<std::size_t>(l.SAT + gasPhaseIndex)].value(), 0.3);
  EXPECT_GT(producer[static_cast<std::size_t>(l.SAT + gasPhaseIndex)].value(), 0.0);
  // Every two-phase cell holds y = K x with the tables' K at its p and T.
  for (const CellRow row : {injector, producer}) {
    if (row[static_cast<std::size_t>(l.NU + gasPhaseIndex)].value() < 1e-6) continue;
    for (std::int32_t c = 0; c < 3; ++c) {
      const double y = row[static_cast<std::size_t>(l.XCP + gasPhaseIndex * 3 + c)].value();
      const double x = row[static_cast<std::size_t>(l.XCP + oilPhaseIndex * 3 + c)].value();
      EXPECT_GT(y, 0.0);
      EXPECT_GT(x, 0.0);
      if (c == 0) EXPECT_GT(y / x, 1.0);  // CO2 goes to the gas
      if (c == 2) EXPECT_LT(y / x, 0.01);  // C10 stays in the liquid
    }
  }
  // The heavy end leaves only through the producer.
  EXPECT_LT(records.back().amounts[2], records.front().amounts[2]);
  EXPECT_GT(records.back().amounts[0], records.front().amounts[0]);
}

// The example's optimization file runs the deck from the program to the end.
TEST_F(ExampleProgramDeathTest, KValueInjectionExampleRunsToTheEnd) {
  const std::string rates = "_gradient_with_DISCRETE.rates.txt";
  fs::remove(rates);
  EXPECT_EXIT(run({"kova", std::string(KOVA_SOURCE_DIR) + "/examples/kvalue_injection/OPT.txt"}),
              ::testing::ExitedWithCode(0), "Consistency check started(.|\n)*finished\n\n$");
  const std::vector<std::string> table = lines(test::readFile(rates));
  ASSERT_GE(table.size(), 3u);
  EXPECT_EQ(numbers(table.back()).at(1), 300.0);  // the end of the schedule
  EXPECT_GT(numbers(table.back()).at(7), 0.0);     // the producer's gas rate: breakthrough
}

// The reactive CO2 example (molar formulation, GENERAL reaction model: one
// equilibrium and one kinetic reaction, calcite, a CO2 injector and a
// producer) runs from its optimization file to the end of its schedule, with
// the reaction terms' time among the run's timers.
TEST_F(ExampleProgramDeathTest, ReactiveCo2ExampleRunsToTheEnd) {
  const std::string base = "_gradient_with_DISCRETE";
  for (const char* suffix : {".rates.txt", ".sim.log"}) fs::remove(base + suffix);
  EXPECT_EXIT(run({"kova", std::string(KOVA_SOURCE_DIR) + "/examples/reactive_co2/OPT.txt"}),
              ::testing::ExitedWithCode(0), "Consistency check started(.|\n)*finished\n\n$");
  const std::vector<std::string> table = lines(test::readFile(base + ".rates.txt"));
  ASSERT_GE(table.size(), 3u);
  EXPECT_EQ(numbers(table.back()).at(1), 10.0);  // the end of the schedule
  EXPECT_LT(numbers(table.back()).at(4), 0.0);   // the injector's gas rate
  const std::string log = test::readFile(base + ".sim.log");
  EXPECT_NE(log.find("Reaction terms"), std::string::npos) << log;
}

}  // namespace
}  // namespace kova
