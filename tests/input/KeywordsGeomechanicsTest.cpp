// Geomechanics keywords: the alias table (every name fills its data kind the
// same way), dimensions, per-cell arrays, stiffness matrices, fracture tables
// and the Newton settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeckTestSupport.hpp"
#include "input/SimulationData.hpp"
#include "KovaTestPaths.hpp"

namespace kova {
namespace {

using testing::captureDeckOutput;
using testing::readRegion;

class KeywordsGeomechanicsTest : public ::testing::Test {
 protected:
  void TearDown() override { Logger::instance().resetForTests(); }
};
using KeywordsGeomechanicsDeathTest = KeywordsGeomechanicsTest;

const std::string kDims = "GMDIMS\n27 8 /\n";

std::vector<double> kind(const InputRegionData& r, int k) { return r.geomechanicsInput.data.at(k); }

std::string cij(double first, int count = 36) {
  std::string s = std::to_string(first);
  for (int i = 1; i < count; ++i) s += " " + std::to_string(i);
  return s + " /\n";
}

TEST_F(KeywordsGeomechanicsTest, DimensionsInBothOrders) {
  EXPECT_EQ(kind(*readRegion("GMDIMENS\n8 27 /\n"), 2), (std::vector<double>{27, 8}));
  auto r = readRegion(kDims);
  EXPECT_EQ(kind(*r, 2), (std::vector<double>{27, 8}));
  EXPECT_EQ(r->geomechanicsInput.nodeCount(), 27);
  EXPECT_EQ(r->geomechanicsInput.cellCount(), 8);
}

// Every name with the kind it fills and the way it fills it; aliases must
// behave identically.
TEST_F(KeywordsGeomechanicsTest, AliasTable) {
  struct Case {
    const char* name;
    int kind;
  };
  // Replace: the array holds exactly the last record.
  const Case replace[] = {
      {"GMEQCONSTRAINT", 49},      {"GMCOORDINATES", 3},     {"GMNODE_COORDS", 3},  {"GMCELL_NODES", 8},
      {"GMCELL_TYPE", 9},          {"GMCELL_TO_FLOWCELLS", 10}, {"GMFACE_NODES", 12}, {"GMFACE_TYPE", 13},
      {"GMFACE_GMCELLS", 14},      {"GMBCFORCEFACES", 15},   {"GMFACE_TRACTION_N", 15}, {"GMFACE_TRACTION_TXYZ", 16},
      {"GMBCNODESX", 17},          {"GMNODE_BCDISPX", 17},   {"GMBCNODESY", 18},    {"GMNODE_BCDISPY", 18},
      {"GMBCNODESZ", 19},          {"GMNODE_BCDISPZ", 19},   {"GMFACE_FRACTURE", 41}, {"GMBCDISPFACES", 52},
      {"GMBCSTRESSFACES", 50},     {"GMBCDISPNODES", 51},
  };
  for (const Case& c : replace) {
    const std::string n = c.name;
    auto r = readRegion(n + "\n1 2 3 /\n" + n + "\n4 5 /\n");
    EXPECT_EQ(kind(*r, c.kind), (std::vector<double>{4, 5})) << n;
  }
  // Overwrite: the shorter second record keeps the tail of the first.
  const Case overwrite[] = {
      {"GMUPDATETRANS", 6}, {"GMTRAN_UPDATE2", 6}, {"GMELEMENTS", 7},    {"GMFACES", 11},
      {"GMATOMS", 4},       {"GMCONTACTMODEL", 48}, {"GMCONTACT_MODEL", 48}, {"GMINITDISP", 40},
      {"GMNODE_INITDISP", 40}, {"GMREFSTRESS", 34},
  };
  for (const Case& c : overwrite) {
    const std::string n = c.name;
    auto r = readRegion(n + "\n1 2 3 /\n" + n + "\n4 5 /\n");
    EXPECT_EQ(kind(*r, c.kind), (std::vector<double>{4, 5, 3})) << n;
  }
  // Per cell: one value reaches the eight cells.
  const Case perCell[] = {
      {"GMDENSITY", 26},             {"GMCELL_DENSITY", 26},
      {"GMBIOTC", 23},          {"GMCELL_BIOT", 23},           {"GMBIOTFLOW", 24},
      {"GMCELL_BIOT_FLOW", 24}, {"GMYOUNGMOD", 21},            {"GMCELL_YOUNG", 21},
      {"GMPOISSONR", 22},       {"GMCELL_POISSON", 22},        {"GMCOHESION", 27},
      {"GMCELL_COHESION", 27},  {"GMFRICTION", 28},            {"GMCELL_FRICTION", 28},
      {"GMTHERMAL_EXPANSION", 31}, {"GMCELL_THERMAL_EXPANSION", 31}, {"GMCELL_PLASTIC_BETA", 25},
      {"GMCELL_DILATION", 29},  {"GMCELL_PERM_PORO_POW_N", 53}, {"GMCELL_PORE_THERMAL_EXPANSION", 32},
      {"GMCELL_ISO_HARD_MODULUS", 33}, {"GMREF_PRESSURE", 35}, {"GMREF_VOLSTRESS", 37},
      {"GMREF_TEMPERATURE", 36},
  };
  for (const Case& c : perCell) {
    const std::string n = c.name;
    auto r = readRegion(kDims + n + "\n1 2 3 4 5 6 7 8 /\n" + n + "\n1e9 /\n");
    EXPECT_EQ(kind(*r, c.kind), std::vector<double>(8, 1e9)) << n;
  }
  // Per cell, overwriting: a first record of one value reaches the eight
  // cells; a later shorter record changes the leading cells only (no refusal,
  // the earlier tail stays).
  const Case perCellOverwrite[] = {{"GMMODEL", 0}, {"GMCELL_MODEL", 0}, {"GMREGION", 20}, {"GMCELL_REGION", 20}};
  for (const Case& c : perCellOverwrite) {
    const std::string n = c.name;
    auto r = readRegion(kDims + n + "\n2 /\n");
    EXPECT_EQ(kind(*r, c.kind), std::vector<double>(8, 2)) << n;
    r = readRegion(kDims + n + "\n1 2 3 4 5 6 7 8 /\n" + n + "\n9 /\n" + n + "\n7 7 7 /\n");
    EXPECT_EQ(kind(*r, c.kind), (std::vector<double>{7, 7, 7, 4, 5, 6, 7, 8})) << n;
  }
  // Collapse level: first value only.
  for (const char* n : {"GMCOLLAPSEVRTX", "GMNODE_COLLAPSE"}) {
    EXPECT_EQ(kind(*readRegion(std::string(n) + "\n2 7 /\n"), 5), std::vector<double>{2}) << n;
  }
  // Default collapse level without the keyword.
  EXPECT_EQ(kind(*readRegion(""), 5), std::vector<double>{0});
}

TEST_F(KeywordsGeomechanicsTest, StiffnessMatricesAccumulate) {
  auto r = readRegion("GMCIJ\n" + cij(100) + "GMREGION_CIJ\n" + cij(200));
  const std::vector<double> c = kind(*r, 30);
  ASSERT_EQ(c.size(), 72u);
  EXPECT_EQ(c[0], 100);
  EXPECT_EQ(c[35], 35);
  EXPECT_EQ(c[36], 200);
}

TEST_F(KeywordsGeomechanicsTest, FractureTablesAppendCountsAndValues) {
  auto r = readRegion("GMBCFRACTURE\n1 2 3 /\nGMBCFRACTURE\n4 5 /\n");
  EXPECT_EQ(kind(*r, 42), (std::vector<double>{3, 2}));
  EXPECT_EQ(kind(*r, 43), (std::vector<double>{1, 2, 3, 4, 5}));

  r = readRegion("GMFRACTURESHEARPROPS\n1 2 /\nGMCONTACT_TANGENT_PROPS\n3 4 5 /\n");
  EXPECT_EQ(kind(*r, 46), (std::vector<double>{2, 3}));
  EXPECT_EQ(kind(*r, 47), (std::vector<double>{1, 2, 3, 4, 5}));

  // Both table forms share kind 44 and kind 45 in keyword order: each count is
  // in five-value rows, and only the four-value tables are widened (a row
  // a b c d as a b c d d) and their counts scaled. The raw four-value rows
  // and each table's width are kept.
  r = readRegion(
      "GMBCFRACTURETABLE\n1 2 3 4 /\nGM_FRAC_NORMAL_DEFORMATION\n1 2 3 4 5 /\n"
      "GMCONTACT_TANGENT_PROPS4\n5 6 7 8 9 10 11 12 /\nGMCONTACT_TANGENT_PROPS5\n6 7 8 9 10 /\n");
  EXPECT_EQ(kind(*r, 44), (std::vector<double>{5, 5, 10, 5}));
  EXPECT_EQ(kind(*r, 45), (std::vector<double>{1, 2, 3, 4, 4, 1, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 12, 12, 6,
                                               7, 8, 9, 10}));
  EXPECT_EQ(r->geomechanicsInput.contactTableWidths, (std::vector<int>{4, 5, 4, 5}));
  EXPECT_EQ(r->geomechanicsInput.fourValueRows, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // Twenty values read as four-value rows are five rows, as five-value rows four.
  r = readRegion("GMBCFRACTURETABLE\n20*1 /\nGM_FRAC_NORMAL_DEFORMATION\n20*2 /\n");
  EXPECT_EQ(kind(*r, 44), (std::vector<double>{25, 20}));
  EXPECT_EQ(kind(*r, 45).size(), 45u);
}

TEST_F(KeywordsGeomechanicsTest, NewtonSettings) {
  auto r = readRegion("GMTUNING\n2 30 /\n");
  const GeomechanicsInput& gm = r->geomechanicsInput;
  EXPECT_EQ(gm.gmMinNewtonIterations, 2);
  EXPECT_EQ(gm.gmMaxNewtonIterations, 30);
  EXPECT_EQ(gm.gmPenaltyModel, 0);
  EXPECT_EQ(gm.gmPenaltyMax, 1e24);
  EXPECT_EQ(gm.gmBracketLeft, -1.0);
  EXPECT_EQ(gm.gmPenaltyMultiplier, 1.0);
  EXPECT_TRUE(gm.gmTuningGiven);

  r = readRegion("GMTUNING\n1 25 0 1 1e24 0.1 0.9 2 /\n");
  EXPECT_EQ(r->geomechanicsInput.gmBracketLeft, 0.1);
  EXPECT_EQ(r->geomechanicsInput.gmBracketRight, 0.9);
  EXPECT_EQ(r->geomechanicsInput.gmPenaltyMultiplier, 2);

  r = readRegion("GMTUNING\n1 25 0 1 1e24 0.1 0.9 2 /\nGMNONLINEAR\n3 40 7 7 1 7 10 1e20 0.2 0.8 /\n");
  const GeomechanicsInput& g2 = r->geomechanicsInput;
  EXPECT_EQ(g2.gmMinNewtonIterations, 3);
  EXPECT_EQ(g2.gmMaxNewtonIterations, 40);
  EXPECT_EQ(g2.gmPenaltyModel, 1);
  EXPECT_EQ(g2.gmPenaltyMin, 10);
  EXPECT_EQ(g2.gmPenaltyMax, 1e20);
  EXPECT_EQ(g2.gmBracketLeft, -1.0);
  EXPECT_EQ(g2.gmBracketRight, -1.0);
  EXPECT_EQ(g2.gmPenaltyMultiplier, 2);  // untouched by this form
  EXPECT_TRUE(g2.gmTuningGiven);
  EXPECT_FALSE(readRegion("")->geomechanicsInput.gmTuningGiven);
}

TEST_F(KeywordsGeomechanicsTest, ShorterOverwriteKeepsTailWithWarning) {
  std::unique_ptr<InputRegionData> r;
  const std::string out = captureDeckOutput("GMINITDISP\n1 2 3 4 5 6 7 8 9 /\nGMINITDISP\n0 0 0 0 0 0 /\n", &r);
  EXPECT_EQ(kind(*r, 40), (std::vector<double>{0, 0, 0, 0, 0, 0, 7, 8, 9}));
  EXPECT_NE(out.find("GMINITDISP keyword: 6 values given over 9 earlier ones; entries 7 to 9 keep"), std::string::npos)
      << out;
}

TEST_F(KeywordsGeomechanicsDeathTest, Refusals) {
  KOVA_EXPECT_EXIT(readRegion(kDims + "GMCELL_YOUNG\n1 2 3 /\n"), 1,
                   "Number of elements for the current keyword must be either 1 or 8");
  KOVA_EXPECT_EXIT(readRegion("GMCELL_YOUNG\n1e9 /\n"), 255, "cells amount must be defined before geometry\n");
  // The overwriting per-cell arrays follow the same rules on a fresh array.
  KOVA_EXPECT_EXIT(readRegion(kDims + "GMREGION\n1 2 3 /\n"), 1,
                   "Number of elements for the current keyword must be either 1 or 8");
  KOVA_EXPECT_EXIT(readRegion("GMCELL_MODEL\n1 /\n"), 255, "cells amount must be defined before geometry\n");
  KOVA_EXPECT_EXIT(readRegion("GMCIJ\n" + cij(1, 35)), 1,
                   "CIJKL matrix is specified incorrectly: 36 values MUST be entered "
                   "\\(deck.txt:2, keyword GMCIJ\\)\n");
  KOVA_EXPECT_EXIT(readRegion("GMREGION_CIJ\n" + cij(1, 37)), 1, "CIJKL matrix is specified incorrectly");
  KOVA_EXPECT_EXIT(readRegion("GMDIMENS\n8 /\n"), 1,
                   "GMDIMENS keyword: the node count and the cell count have to be specified. You have specified 1");
  KOVA_EXPECT_EXIT(readRegion("GMBCFRACTURETABLE\n1 2 3 4 5 /\n"), 1,
                   "GMBCFRACTURETABLE keyword: 5 values are not whole rows of 4");
  KOVA_EXPECT_EXIT(readRegion("GMCONTACT_TANGENT_PROPS5\n1 2 3 4 /\n"), 1,
                   "GMCONTACT_TANGENT_PROPS5 keyword: 4 values are not whole rows of 5");
  KOVA_EXPECT_EXIT(readRegion("GMDIMS\n/\n"), 1, "GMDIMS keyword: the node count and the cell count have to be");
  KOVA_EXPECT_EXIT(readRegion("GMDIMS\n27 -8 /\n"), 1,
                   "GMDIMS keyword: the node and cell counts must be whole numbers");
  KOVA_EXPECT_EXIT(readRegion("GMCOLLAPSEVRTX\n/\n"), 1, "GMCOLLAPSEVRTX keyword: the collapse level has to be");
  KOVA_EXPECT_EXIT(readRegion("GMNODE_COLLAPSE\n/\n"), 1, "GMNODE_COLLAPSE keyword: the collapse level has to be");
}

// Each segment fills its own block; only what it gives is there.
TEST_F(KeywordsGeomechanicsTest, SegmentsFillTheirOwnBlocks) {
  Keywords::RegionList regions;
  {
    Keywords reader(KOVA_SOURCE_DIR "/tests/data/deck_gm_two_segments.txt", regions);
    reader.parse();
  }
  ASSERT_EQ(regions.size(), 2u);
  const InputRegionData& r0 = *regions[0];
  const InputRegionData& r1 = *regions[1];
  EXPECT_EQ(kind(r0, 2), (std::vector<double>{12, 2, 0}));
  EXPECT_EQ(kind(r0, 8).size(), 18u);
  EXPECT_EQ(kind(r0, 9), (std::vector<double>{12, 12}));
  EXPECT_EQ(kind(r0, 21), (std::vector<double>{1e4, 2e4}));
  EXPECT_EQ(kind(r0, 20), (std::vector<double>{1, 1}));
  EXPECT_EQ(kind(r0, 30), std::vector<double>(36, 1.0));
  EXPECT_TRUE(kind(r0, 42).empty());

  EXPECT_EQ(kind(r1, 21), (std::vector<double>{5e4, 5e4}));
  EXPECT_EQ(kind(r1, 30), std::vector<double>(36, 2.0));  // a new block: no matrix from segment 1
  EXPECT_EQ(kind(r1, 42), std::vector<double>{3});
  EXPECT_TRUE(kind(r1, 8).empty());
  EXPECT_TRUE(kind(r1, 20).empty());
}

TEST_F(KeywordsGeomechanicsTest, GeomechanicsExampleDeck) {
  SimulationData data;
  const std::string out = testing::readDeckFileCaptured(KOVA_SOURCE_DIR "/examples/geomechanics.txt", data);
  const Keywords::RegionList& regions = data.inputRegions;
  EXPECT_EQ(out.find("Keyword not found"), std::string::npos) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  EXPECT_TRUE(data.withGeomechanics);
  SimulationData::resetForTests();
  ASSERT_EQ(regions.size(), 1u);
  const InputRegionData& r = *regions[0];
  EXPECT_EQ(r.geomechanicsInput.nodeCount(), 8);
  EXPECT_EQ(r.geomechanicsInput.cellCount(), 1);
  EXPECT_EQ(kind(r, 3).size(), 24u);
  EXPECT_EQ(kind(r, 8), (std::vector<double>{8, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(kind(r, 10), (std::vector<double>{1, 1}));
  EXPECT_EQ(kind(r, 12).size(), 30u);
  EXPECT_EQ(kind(r, 13), std::vector<double>(6, 9));
  EXPECT_EQ(kind(r, 14), (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(kind(r, 2), (std::vector<double>{8, 1, 6}));
  EXPECT_EQ(kind(r, 9), std::vector<double>{12});
  EXPECT_EQ(kind(r, 21), std::vector<double>{1e4});
  EXPECT_EQ(kind(r, 22), std::vector<double>{0.25});
  ASSERT_EQ(kind(r, 30).size(), 36u);
  EXPECT_EQ(kind(r, 30)[7], 12000);
  EXPECT_EQ(kind(r, 19), (std::vector<double>{1, 0, 2, 0, 3, 0, 4, 0}));
  EXPECT_EQ(kind(r, 15), (std::vector<double>{2, 100}));
  EXPECT_EQ(kind(r, 40), std::vector<double>(24, 0.0));
  EXPECT_EQ(r.geomechanicsInput.gmMaxNewtonIterations, 20);
  EXPECT_TRUE(r.geomechanicsInput.gmTuningGiven);
}

}  // namespace
}  // namespace kova
