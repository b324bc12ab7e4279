// Economic limits through whole runs: a water injector pushes water towards
// a producer until the producer's water cut breaks its WECON limit. With
// SHUT (the default) the well produces to the end of that step and is shut
// from then on; HALT shuts it until the next schedule period; STOP stops it
// during the step and keeps it shut. WECONINJ shuts the injector once its
// rate falls below the minimum. Every accepted step must balance: the change
// of each component's amount in place equals what the wells moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/SimulationClock.hpp"
#include "input/InputRegionData.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "simulator/MassRecordingBlock.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

// Three unequal, anisotropic cells along X with mobile water. P1 produces
// from cell 1 on ORAT 200 (BHP limit 100); I1 injects water into cell 3 at a
// BHP of 220 (rate limit 400). Without limits P1's water cut passes 0.3
// between day 40 and day 50 and reaches about 0.6 by day 80.
// Placeholders: @ACTION@ the WELSPECS shut-in word of P1, @LIMITS@ the
// WECON / WECONINJ keywords, @SCHEDULE@ the TSTEP part.
const std::string kDeck = test::kThreeCellReservoir + R"(LINEAR
SUPERLU /
/
OUTPUT
ASCII REPORT ECON /
WELSPECS
P1 G 1 1 1000 @ACTION@/
I1 G 3 1 1000 /
/
COMPDAT
P1 1 1 1 1 /
I1 3 1 1 1 /
/
WCONPROD
P1 OPEN ORAT 200 * * * * 100 /
/
WCONINJE
I1 WATER OPEN BHP 400 * 220 /
/
@LIMITS@@SCHEDULE@END
)";

std::string deckWith(const std::string& action, const std::string& limits, const std::string& schedule) {
  std::string deck = kDeck;
  for (const auto& [key, text] : {std::pair<std::string, std::string>{"@ACTION@", action},
                                  {"@LIMITS@", limits},
                                  {"@SCHEDULE@", schedule}})
    deck.replace(deck.find(key), key.size(), text);
  return deck;
}

// What a well did in one accepted step.
struct WellStep {
  bool open = false;          // has open perforations
  bool shutControl = false;   // on its shut control
  double oil = 0.0, water = 0.0;  // surface rates; injection negative
};

// Per accepted state (the initial one first): the component amounts in
// place, the net component flow of all wells (production positive), the time
// and each well's rates.
class EconomicRecordingBlock : public test::WellFlowRecordingBlock {
 public:
  struct Record {
    std::vector<std::vector<double>> totals, flows;
    std::vector<double> times;
    std::vector<std::map<std::string, WellStep>> wells;
  };
  explicit EconomicRecordingBlock(Record& record)
      : WellFlowRecordingBlock(record.totals, record.flows, record.times), m_record(record) {}
  void timeAdvanced(double t) override {
    WellFlowRecordingBlock::timeAdvanced(t);
    std::map<std::string, WellStep> wells;
    for (const auto& well : this->wells()) {
      WellStep& s = wells[well->name];
      s.open = !well->cells().empty();
      if (!s.open) continue;
      s.shutControl = well->currentControl().isShut();
      s.oil = well->wellPhaseRates[static_cast<std::size_t>(oilPhaseIndex)].value();
      s.water = well->wellPhaseRates[static_cast<std::size_t>(waterPhaseIndex)].value();
    }
    m_record.wells.push_back(std::move(wells));
  }

 private:
  Record& m_record;
};

class EconomicLimitsRunTest : public test::DeckRunTest {
 protected:
  int run(const std::string& deck) {
    std::string setup;
    simulator = test::prepareDeck(deck, setup, [this](int) { return std::make_unique<EconomicRecordingBlock>(rec); });
    const int result = test::runCaptured(*simulator, log);
    log = setup + log;
    return result;
  }

  // Every accepted step balances.
  void expectMassBalance() const {
    ASSERT_EQ(rec.totals.size(), rec.times.size());
    ASSERT_GE(rec.times.size(), 2u);
    for (std::size_t k = 1; k < rec.times.size(); ++k) {
      const double dt = rec.times[k] - rec.times[k - 1];
      for (std::size_t c = 0; c < rec.totals[k].size(); ++c) {
        const double change = rec.totals[k][c] - rec.totals[k - 1][c];
        const double net = -rec.flows[k][c] * dt;
        EXPECT_NEAR(change, net, 1e-6 * std::max(std::abs(net), 1e-6 * rec.totals[k][c]))
            << "step " << k << " (day " << rec.times[k] << ") component " << c;
      }
    }
  }

  const WellStep& well(std::size_t k, const std::string& name) const { return rec.wells.at(k).at(name); }
  static double waterCut(const WellStep& s) { return s.water / (s.oil + s.water + 1e-12); }
  static bool producing(const WellStep& s) { return s.open && !s.shutControl && s.oil + s.water > 1e-6; }

  EconomicRecordingBlock::Record rec;
  std::string log;
};

// The steps of a run in which name produced (flowed, for an injector).
std::vector<std::size_t> stepsWithFlow(const EconomicRecordingBlock::Record& rec, const std::string& name) {
  std::vector<std::size_t> out;
  for (std::size_t k = 1; k < rec.wells.size(); ++k) {
    const WellStep& s = rec.wells[k].at(name);
    if (s.open && !s.shutControl && std::abs(s.oil) + std::abs(s.water) > 1e-6) out.push_back(k);
  }
  return out;
}

// SHUT, the default: P1 produces through the step whose end breaks the
// water-cut limit, the schedule is split at the end of that step, and P1
// stays shut to the end. The injector, left alone against a closed box,
// loses rate until WECONINJ shuts it the same way.
TEST_F(EconomicLimitsRunTest, ShutLimitsCloseTheWellFromTheEndOfTheBreakingStepToTheEnd) {
  ASSERT_EQ(run(deckWith("", "WECON\nP1 * * 0.3 * * /\n/\nWECONINJ\nI1 20 /\n/\n", "TSTEP\n8*10 /\n")), 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 80.0);
  const SimulationData& d = SimulationData::instance();
  const WellSpecification& spec = d.inputRegions.front()->wellModel.wellSpecs.at("P1");
  EXPECT_TRUE(spec.economicLimitsGiven);
  EXPECT_EQ(spec.shutInAction, 0);
  EXPECT_DOUBLE_EQ(spec.maxWaterCut, 0.3);

  // P1: every producing step but the last ends within the limit, the last
  // ends above it, and P1 never flows again.
  const std::vector<std::size_t> p1 = stepsWithFlow(rec, "P1");
  ASSERT_FALSE(p1.empty());
  const std::size_t last = p1.back();
  ASSERT_LT(last + 1, rec.times.size()) << "P1 produced to the end\n" << log;
  EXPECT_EQ(p1.size(), last) << "P1 stopped before its last step\n" << log;
  for (std::size_t k = 1; k < last; ++k) EXPECT_LE(waterCut(well(k, "P1")), 0.3) << "day " << rec.times[k];
  EXPECT_GT(waterCut(well(last, "P1")), 0.3);
  for (std::size_t k = last + 1; k < rec.times.size(); ++k) EXPECT_FALSE(well(k, "P1").open) << "day " << rec.times[k];
  EXPECT_NE(log.find("WECON: Maximum water cut in well P1 = "), std::string::npos) << log;

  // The schedule was split at the end of P1's last step: a region ends there.
  double end = 0.0;
  bool regionEndsThere = false;
  for (const auto& region : d.inputRegions) {
    end += region->solverControl.segment.duration;
    regionEndsThere = regionEndsThere || std::abs(end - rec.times[last]) < 1e-9;
  }
  EXPECT_TRUE(regionEndsThere) << rec.times[last];

  // I1 injects until its rate falls below 20 m3/day, then never again.
  const std::vector<std::size_t> i1 = stepsWithFlow(rec, "I1");
  ASSERT_FALSE(i1.empty());
  ASSERT_LT(i1.back() + 1, rec.times.size()) << "I1 injected to the end\n" << log;
  EXPECT_LT(std::abs(well(i1.back(), "I1").water), 20.0);
  for (std::size_t k = i1.front(); k < i1.back(); ++k) EXPECT_GE(std::abs(well(k, "I1").water), 20.0) << k;
  for (std::size_t k = i1.back() + 1; k < rec.times.size(); ++k) EXPECT_FALSE(well(k, "I1").open) << k;
  EXPECT_NE(log.find("WECONINJ: Minimum injection rate in well I1 = "), std::string::npos) << log;
  expectMassBalance();
}

// HALT: P1 is shut for the rest of the first schedule period only; the
// second period, which raises the limit, opens it again.
TEST_F(EconomicLimitsRunTest, HaltLimitsCloseTheWellUntilTheNextSchedulePeriod) {
  ASSERT_EQ(run(deckWith("* * * HALT ", "WECON\nP1 * * 0.3 * * /\n/\n",
                         "TSTEP\n6*10 /\nWECON\nP1 * * 0.9 * * /\n/\nTSTEP\n2*10 /\n")),
            1)
      << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 80.0);
  EXPECT_EQ(SimulationData::instance().inputRegions.front()->wellModel.wellSpecs.at("P1").shutInAction, 1);
  const std::vector<std::size_t> p1 = stepsWithFlow(rec, "P1");
  ASSERT_FALSE(p1.empty());
  // The first gap in P1's production starts after the breaking step and
  // ends at day 60.
  std::size_t broke = 0;
  for (std::size_t i = 1; i < p1.size() && broke == 0; ++i)
    if (p1[i] != p1[i - 1] + 1) broke = p1[i - 1];
  ASSERT_NE(broke, 0u) << "P1 was never shut\n" << log;
  EXPECT_GT(waterCut(well(broke, "P1")), 0.3);
  EXPECT_LT(rec.times[broke], 60.0);
  for (std::size_t k = broke + 1; k < rec.times.size(); ++k) {
    SCOPED_TRACE(rec.times[k]);
    const bool afterPeriod = rec.times[k] > 60.0 + 1e-9;
    EXPECT_EQ(producing(well(k, "P1")), afterPeriod);
  }
  expectMassBalance();
}

// STOP: control selection stops P1 during the step in which the limit
// breaks (that step already ends without production) and keeps it stopped:
// no switch back to a producing control, no step cut, shut to the end.
// (A stopped well's own rate model can pass the water-cut test again; the
// well used to reopen on it, switch back and forth and cut the step.)
TEST_F(EconomicLimitsRunTest, StopLimitsStopTheWellDuringTheStepAndNeverReopenIt) {
  ASSERT_EQ(run(deckWith("* * * STOP ", "WECON\nP1 * * 0.32 * * /\n/\n", "TSTEP\n8*10 /\n")), 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 80.0);
  EXPECT_EQ(SimulationData::instance().inputRegions.front()->wellModel.wellSpecs.at("P1").shutInAction, 2);
  const std::vector<std::size_t> p1 = stepsWithFlow(rec, "P1");
  ASSERT_FALSE(p1.empty());
  const std::size_t last = p1.back();
  ASSERT_LT(last + 1, rec.times.size()) << "P1 produced to the end\n" << log;
  EXPECT_EQ(p1.size(), last) << "P1 stopped and produced again\n" << log;
  for (std::size_t k = 1; k <= last; ++k) EXPECT_LE(waterCut(well(k, "P1")), 0.32) << "day " << rec.times[k];
  for (std::size_t k = last + 1; k < rec.times.size(); ++k) EXPECT_FALSE(producing(well(k, "P1"))) << rec.times[k];

  const std::string stopped = "Well P1 switched to shut-down mode";
  const std::size_t first = log.find(stopped);
  ASSERT_NE(first, std::string::npos) << log;
  const std::string after = log.substr(first + stopped.size());
  EXPECT_EQ(after.find("Well P1 switched to"), std::string::npos) << after;
  EXPECT_EQ(after.find("Not converged!"), std::string::npos) << after;
  expectMassBalance();
}

}  // namespace
}  // namespace kova
