// The example decks of examples/ (dead oil, black oil, compositional with a
// cubic equation of state, K-values, thermal) are read without an unknown
// keyword, and their key tables reach the data model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeckTestSupport.hpp"
#include "common/Logger.hpp"
#include "input/PhaseIndices.hpp"
#include "KovaTestPaths.hpp"

namespace kova {
namespace {

// Phase indices are state outside the region that reading a deck can change, so they are reset on
// both sides of each test. Otherwise the phases of one example could influence how the next deck
// is read.
class KeywordsFluidExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override { resetPhaseIndices(); }
  void TearDown() override {
    resetPhaseIndices();
    Logger::instance().resetForTests();  // the decks set VERBOSE
  }

  // Reads examples/<name>; fails the test on any unknown keyword.
  Keywords::RegionList read(const std::string& name) {
    const std::string path = std::string(KOVA_SOURCE_DIR) + "/examples/" + name;
    Keywords::RegionList regions;
    ::testing::internal::CaptureStdout();
    {
      // The reader fills the caller's list, so the regions outlive it. The inner block destroys
      // the reader while stdout is still captured, so that anything it prints up to then is part
      // of the checked text.
      Keywords reader(path.c_str(), regions);
      reader.parse();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Keyword not found"), std::string::npos) << name << ":\n" << out;
    // A non-fatal check, because the fatal ASSERT macros can only be used in functions returning
    // void.
    EXPECT_EQ(regions.size(), 1u);
    return regions;
  }
};

TEST_F(KeywordsFluidExamplesTest, DeadOil) {
  const auto regions = read("deadoil.txt");
  const FluidData& f = regions[0]->fluid;
  EXPECT_EQ(f.nc, 2);
  EXPECT_EQ(f.np, 2);
  EXPECT_DOUBLE_EQ(f.oilTable.surfaceDensity(), 850);
  EXPECT_DOUBLE_EQ(f.waterTable.surfaceDensity(), 1025);
  EXPECT_EQ(f.waterOilTable.nRows, 7);
  EXPECT_DOUBLE_EQ(f.waterOilTable.connateSat, 0.2);
  EXPECT_DOUBLE_EQ(f.waterOilTable.residualSat, 0.3);  // krow = 0 first at Sw = 0.7
  EXPECT_EQ(f.oilTable.tableKind(), PVTPhase::kDeadTable);
  EXPECT_EQ(f.oilTable.column(PVTPhase::kViscosity), (std::vector<double>{2.0, 2.1, 2.2}));
  EXPECT_DOUBLE_EQ(f.waterTable.compressibility(), 4.5e-5);
  // Oil and water tables are marked as given and gas is not, which matches a two-phase deck.
  EXPECT_TRUE(f.pvtGiven[FluidData::kPvtOilSlot]);
  EXPECT_TRUE(f.pvtGiven[FluidData::kPvtWaterSlot]);
  EXPECT_FALSE(f.pvtGiven[FluidData::kPvtGasSlot]);
}

TEST_F(KeywordsFluidExamplesTest, BlackOil) {
  const auto regions = read("blackoil.txt");
  const FluidData& f = regions[0]->fluid;
  EXPECT_EQ(f.np, 3);
  EXPECT_DOUBLE_EQ(f.gasTable.surfaceDensity(), 0.97);
  EXPECT_DOUBLE_EQ(f.temp_sc, 288.7);
  EXPECT_EQ(f.gasOilTable.nRows, 6);
  EXPECT_EQ(f.waterOilTable.nRows, 6);
  EXPECT_EQ(f.oilTable.tableKind(), PVTPhase::kLiveTable);
  EXPECT_EQ(f.oilTable.rows(), 5);
  // Both columns are read at index 3 because they share rows: the ratio 113 belongs to the
  // pressure 248.
  EXPECT_DOUBLE_EQ(f.oilTable.column(PVTPhase::kRatio)[3], 113.0);
  EXPECT_DOUBLE_EQ(f.oilTable.column(PVTPhase::kPressure)[3], 248.0);
  EXPECT_EQ(f.gasTable.rows(), 5);
  // Read by slot number; slot 0 stays unset in this three-phase deck while the other three are
  // filled.
  EXPECT_EQ(f.pvtGiven, (std::array<bool, 4>{false, true, true, true}));
  EXPECT_EQ(regions[0]->grid.rs.size(), 50u);
}

TEST_F(KeywordsFluidExamplesTest, CompositionalWithCubicEos) {
  const auto regions = read("compositional_eos.txt");
  const FluidData& f = regions[0]->fluid;
  const EosData& eos = f.eos;
  EXPECT_EQ(f.compNames, (std::vector<std::string>{"C1", "NC4", "C10"}));
  EXPECT_EQ(eos.type, EosData::kPR);
  EXPECT_EQ(eos.nc, 3);
  EXPECT_DOUBLE_EQ(f.eosTolerance, 1e-8);
  ASSERT_EQ(eos.vc.size(), 3u);
  // The volume is not compared with a literal but rebuilt as Z R T / P from the third component's
  // numbers: 0.254, 617.7 and 21.1. Using the data model's own gas constant keeps the units
  // consistent.
  EXPECT_DOUBLE_EQ(eos.vc[2], 0.254 * EosData::kGasConstant * 617.7 / 21.1);
  ASSERT_EQ(eos.bic.size(), 9u);
  // The coefficients form a flat nc x nc matrix indexed row * nc + column. Entries 2 * 3 + 0 = 6
  // and 0 * 3 + 2 = 2 are the same pair of components seen from both sides and must agree.
  EXPECT_DOUBLE_EQ(eos.bic[2 * 3 + 0], 0.05);
  EXPECT_DOUBLE_EQ(eos.bic[0 * 3 + 2], 0.05);
  EXPECT_EQ(f.gasOilTable.nRows, 20);  // COREY with a gas phase
  EXPECT_DOUBLE_EQ(f.gasOilTable.residualSat, 0.2);
  EXPECT_EQ(f.waterOilTable.nRows, 0);
}

TEST_F(KeywordsFluidExamplesTest, KValues) {
  const auto regions = read("kvalue.txt");
  const FluidData& f = regions[0]->fluid;
  const KValueTables& kv = f.kValues;
  EXPECT_TRUE(f.kvTabLimGiven);
  EXPECT_EQ(kv.pressureGrid, (std::vector<double>{50, 100, 150}));
  // The table is indexed by pressure, then temperature, then component. Index [2][1] therefore
  // selects the third pressure and the second temperature of these grids.
  EXPECT_EQ(kv.temperatureGrid, (std::vector<double>{330, 370}));
  // Pressure 150, temperature 370: CO2 1.9, C4 0.26, C10 0.0025.
  EXPECT_EQ(kv.kvTable[2][1], (std::vector<double>{1.9, 0.26, 0.0025}));
  // The opposite corner, pressure 50 and temperature 330, would expose swapped axes together with
  // the check above.
  EXPECT_EQ(kv.kvTable[0][0], (std::vector<double>{4.0, 0.40, 0.002}));
}

TEST_F(KeywordsFluidExamplesTest, Thermal) {
  const auto regions = read("thermal.txt");
  const FluidData& f = regions[0]->fluid;
  const EosData& eos = f.eos;
  // The thermal switch lands in the solver control block, not in the fluid block that holds the
  // heat data.
  EXPECT_TRUE(regions[0]->solverControl.model.thermal);
  EXPECT_EQ(eos.nc, 2);
  EXPECT_EQ(eos.cpg2, (std::vector<double>{5.213e-2, 0.9609}));
  EXPECT_EQ(eos.enthF, (std::vector<double>{0, 0}));
  EXPECT_EQ(eos.ev, (std::vector<double>{0.38, 0.38}));
  EXPECT_EQ(eos.tb, (std::vector<double>{111.66, 447.3}));
  EXPECT_DOUBLE_EQ(f.temr, 273.15);
  // The full 2 x 2 matrix, row by row: zeros on the diagonal and the same 0.05 on both sides of
  // it.
  EXPECT_EQ(eos.bic, (std::vector<double>{0, 0.05, 0.05, 0}));
}

}  // namespace
}  // namespace kova
