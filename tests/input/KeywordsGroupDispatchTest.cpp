// Keyword dispatch of the fluid, thermal, geomechanics and reaction groups:
// walks each group's keyword list in its comparison order and checks that the
// group itself takes every name (running its handler on a small valid record)
// while every other group leaves it alone, so the deck reader, which tries the
// groups in turn, reaches the right handler.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "input/GeomechanicsInput.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

using Group = bool (Keywords::*)(const std::string&);

// The eight groups in the order the deck reader tries them.
const Group kGroups[] = {&Keywords::gridKeyword,         &Keywords::cellGeometryKeyword, &Keywords::fluidKeyword,
                         &Keywords::wellKeyword,         &Keywords::runControlKeyword,   &Keywords::thermalKeyword,
                         &Keywords::geomechanicsKeyword, &Keywords::reactionKeyword};
// These are positions in kGroups, counted from 0. Reordering that table without changing them
// would make walk() test the wrong group as owner.
constexpr int kFluid = 2;
constexpr int kThermal = 5;
constexpr int kGeomechanics = 6;
constexpr int kReactions = 7;

// One row of a dispatch test: the keyword, the text its handler reads and the state that handler
// needs beforehand. Rows may leave out the last two fields, as the defaults mean no preparation
// and no grid.
struct Named {
  const char* name;
  std::string data;  // the record(s) after the keyword line
  // Runs on the reader's current region after the optional DIMENS and before the groups are tried;
  // left null, it is skipped.
  std::function<void(InputRegionData&)> prepare = nullptr;
  bool perCell = false;  // a per-cell keyword: a one-cell DIMENS is read first
};

// Handlers change phase indices, run-wide data and the logger, which outlive a single reader, so
// the fixture restores them around each test.
class KeywordsGroupDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { resetPhaseIndices(); }
  void TearDown() override {
    resetPhaseIndices();
    SimulationData::resetForTests();
    Logger::instance().resetForTests();
  }

  // Every name is refused by the other groups and taken by its own.
  static void walk(int owner, const std::vector<Named>& names) {
    // For each name the foreign groups are tried first, then the owner. The order matters: the
    // record must still be unread when the owner's handler runs, so a refusal may not consume deck
    // text.
    for (const Named& n : names) {
      SCOPED_TRACE(n.name);
      // A new region list and reader for each name keep one handler's results from helping or
      // hindering the next.
      Keywords::RegionList regions;
      // The text starts with the data and holds no keyword line, because the test passes the name
      // to the group directly. END after the record gives handlers something to stop at.
      Keywords reader(Keywords::DeckText{(n.perCell ? "1 1 1 /\n" : "") + n.data + "\nEND\n", "deck.txt"},
                      regions);
      // Consumes the 1 1 1 record at the front of the text, so the keyword's own data comes next
      // and the cell count is 1.
      if (n.perCell) reader.processKeyword("DIMENS");
      if (n.prepare) n.prepare(reader.currentRegion());
      for (int g = 0; g < 8; ++g) {
        if (g == owner) continue;
        // Calls the group through its member pointer; a true result means that the group claimed
        // the name as its own.
        const bool taken = (reader.*kGroups[g])(n.name);
        EXPECT_FALSE(taken) << "group " << g;
      }
      const Group own = kGroups[owner];
      // Here the handler really runs, so the record has to be valid: a true result shows that the
      // name was matched and its data read without ending the program.
      EXPECT_TRUE((reader.*own)(n.name));
      // A keyword is compared by exact (upper-case) text.
      const bool longer = (reader.*own)(std::string(n.name) + "X");
      // With one letter added, as in PVTOX, the name must be refused by the same group. The check
      // relies on no listed name plus X being a keyword of that group.
      EXPECT_FALSE(longer);
    }
  }
};

TEST_F(KeywordsGroupDispatchTest, FluidGroupTakesItsFortyFourKeywords) {
  // GASLIQKV and LIQLIQKV fill a table over pressure and temperature, so both axes must exist
  // first. With one point on each, the three values 1 2 3 make a complete table.
  auto axes = [](InputRegionData& r) {
    r.fluid.np = 2;
    r.fluid.kValues.pressureGrid = {100};
    r.fluid.kValues.temperatureGrid = {300};
  };
  // Records are the smallest that the handlers accept. BIC, for example, gives three values, one
  // for each pair of three components, and ZCRIT first gets critical temperatures and pressures
  // for those three.
  const std::vector<Named> names = {
      {"COMPS", "A /"},
      {"PROPERTIESDVE", "9*0 /"},
      {"COMPID", "1 /"},
      {"COREY", "2 2 0 0 1 5 /"},
      {"JFUNC", "WATER /\n0.5 /\n/"},
      {"WOSYS", ""},
      {"DENSITY", "/"},
      {"ENTPVT", "/"},
      {"STONEII", ""},
      {"SGOF", "0 0 1 0\n1 1 0 0 /"},
      {"SWOF", "0 0 1 0\n1 1 0 0 /"},
      {"PVDO", "100 1.2 1.0\n200 1.1 1.2 /"},
      {"PVTO", "10 100 1.2 1.0\n20 150 1.3 0.9 /"},
      {"PVTG", "100 0.001 0.01 0.02 /"},
      {"PVDG", "100 0.01 0.02 /"},
      {"PVTW", "200 1.02 4e-5 0.5 0 /"},
      {"SCOND", "/"},
      {"CSAT", "10 1 200 5 300 400 0.02 0.02 1 20 10 3 /"},
      {"ACSP_SIMPLEXES", "1 2 /"},
      {"GASLIQKV", "1 2 3 /", axes},
      {"LIQLIQKV", "1 2 3 /", axes},
      {"KVTABLIM", "1 1 100 100 300 300 /"},
      {"GENKVALUE", "2 1 100 200 300 300 0.3 0.3 0.4 /"},
      {"EOS", "PR /"},
      {"PCRIT", "1 /"},
      {"TCRIT", "1 /"},
      {"ACF", "1 /"},
      {"MW", "1 /"},
      {"ZCRIT", "0.3 /", [](InputRegionData& r) { r.fluid.eos.tc = r.fluid.eos.pc = {1, 2, 3}; }},
      {"VCRIT", "1 /"},
      {"BIC", "0.1 0.2 0.3 /"},
      {"VO", "1 /"},
      {"ALPHALBC", ""},
      {"DIFFUSE", "/"},
      {"SSHIFT", "1 /"},
      {"HFORM", "1 /"},
      {"GFORM", "1 /"},
      {"TM", "1 /"},
      {"OILVISC", "/"},
      {"GASVISC", "/"},
      {"WATERVISC", "/"},
      {"GASVISCCMG", ""},
      {"MOLDENCMG", "6*1 /"},
      {"BYPASS", "1 /"},
  };
  // Guards the list itself: a row dropped by mistake would otherwise go unnoticed, as walk() only
  // checks the names it is given. A new keyword needs a row and a higher count.
  EXPECT_EQ(names.size(), 44u);
  walk(kFluid, names);
}

TEST_F(KeywordsGroupDispatchTest, ThermalGroupTakesItsNineteenKeywords) {
  std::vector<Named> names;
  // The names share one record, except that TEMR gets a bare 300 with no closing slash.
  for (const char* k : {"ENTHA", "ENTHB", "ENTHC", "ENTHD", "ENTHE", "ENTHF", "TEMR", "HVR", "EV", "CPG1", "CPG2",
                        "CPG3", "CPG4", "CPL1", "CPL2", "CPL3", "CPL4", "HVAPR", "TB"})
    names.push_back({k, std::string(k) == "TEMR" ? "300" : "1 /"});
  EXPECT_EQ(names.size(), 19u);
  walk(kThermal, names);
}

TEST_F(KeywordsGroupDispatchTest, GeomechanicsGroupTakesItsSeventyFiveKeywords) {
  // Puts sizes in place as if a dimensions keyword had been read earlier. Each reader starts with
  // a new region, so the sizes have to be set again for each name.
  auto dims = [](InputRegionData& r) { r.geomechanicsInput.kind(GeomechanicsInput::dimensionsKind) = {27, 8}; };
  std::vector<Named> names;
  for (const char* k :
       {"GMNONLINEAR",
        "GMTUNING",
        "GMUPDATETRANS",
        "GMTRAN_UPDATE2",
        "GMEQCONSTRAINT",
        "GMDIMENS",
        "GMCOLLAPSEVRTX",
        "GMELEMENTS",
        "GMFACES",
        "GMATOMS",
        "GMCOORDINATES",
        "GMDIMS",
        "GMNODE_COLLAPSE",
        "GMNODE_COORDS",
        "GMCELL_NODES",
        "GMCELL_TYPE",
        "GMCELL_TO_FLOWCELLS",
        "GMFACE_NODES",
        "GMFACE_TYPE",
        "GMFACE_GMCELLS",
        "GMMODEL",
        "GMCELL_MODEL",
        "GMREGION",
        "GMCIJ",
        "GMCELL_REGION",
        "GMREGION_CIJ",
        "GMBCFORCEFACES",
        "GMFACE_TRACTION_N",
        "GMFACE_TRACTION_TXYZ",
        "GMBCNODESX",
        "GMBCNODESY",
        "GMBCNODESZ",
        "GMNODE_BCDISPX",
        "GMNODE_BCDISPY",
        "GMNODE_BCDISPZ",
        "GMDENSITY",
        "GMBIOTC",
        "GMBIOTFLOW",
        "GMYOUNGMOD",
        "GMPOISSONR",
        "GMCOHESION",
        "GMFRICTION",
        "GMTHERMAL_EXPANSION",
        "GMCELL_DENSITY",
        "GMCELL_PLASTIC_BETA",
        "GMCELL_BIOT",
        "GMCELL_BIOT_FLOW",
        "GMCELL_YOUNG",
        "GMCELL_POISSON",
        "GMCELL_COHESION",
        "GMCELL_FRICTION",
        "GMCELL_DILATION",
        "GMCELL_PERM_PORO_POW_N",
        "GMCELL_THERMAL_EXPANSION",
        "GMCELL_PORE_THERMAL_EXPANSION",
        "GMCELL_ISO_HARD_MODULUS",
        "GMREF_PRESSURE",
        "GMREF_VOLSTRESS",
        "GMREF_TEMPERATURE",
        "GMBCFRACTURE",
        "GMFRACTURESHEARPROPS",
        "GMBCFRACTURETABLE",
        "GM_FRAC_NORMAL_DEFORMATION",
        "GMCONTACTMODEL",
        "GMFACE_FRACTURE",
        "GMCONTACT_TANGENT_PROPS",
        "GMCONTACT_TANGENT_PROPS4",
        "GMCONTACT_TANGENT_PROPS5",
        "GMCONTACT_MODEL",
        "GMINITDISP",
        "GMNODE_INITDISP",
        "GMBCDISPFACES",
        "GMBCSTRESSFACES",
        "GMBCDISPNODES",
        "GMREFSTRESS"}) {
    // Copied into a string so that the comparisons below look at the text and not at pointer
    // values.
    const std::string name = k;
    // The two CIJ keywords need 36 values, written as 36*1, where a single value would be too
    // short a record.
    const bool cij = name == "GMCIJ" || name == "GMREGION_CIJ";
    const bool counts = name == "GMDIMENS" || name == "GMDIMS";
    // Contact tables take whole rows of four or five values.
    const bool rows4 = name == "GMBCFRACTURETABLE" || name == "GMCONTACT_TANGENT_PROPS4";
    // The row length matters: four ones would not make a whole row for these two tables, nor five
    // for the two above.
    const bool rows5 = name == "GM_FRAC_NORMAL_DEFORMATION" || name == "GMCONTACT_TANGENT_PROPS5";
    // Picks the record by kind of keyword, with a single 1 for names in none of the groups above;
    // GMDIMENS, for example, gets 8 27. The sizes are prepared for every name, including those
    // that set them.
    names.push_back({k, cij ? "36*1 /" : counts ? "8 27 /" : rows4 ? "4*1 /" : rows5 ? "5*1 /" : "1 /", dims});
  }
  EXPECT_EQ(names.size(), 75u);
  walk(kGeomechanics, names);
}

TEST_F(KeywordsGroupDispatchTest, ReactionGroupTakesItsTwentyThreeKeywords) {
  // nc 3, np 3, no aqueous species or minerals: empty records fit.
  const std::vector<Named> names = {
      {"RXNMODEL", "GENERAL /"},
      {"NELEMENTS", "1 /"},
      {"ELEMS", "C /"},
      {"COMPELEMMATRIX", "/"},
      {"IONMOLARWEIGHT", "/"},
      {"IONCHARGE", "/"},
      {"IONELECTROLYTESIZE", "/"},
      {"IONINITMOLALITY", "/"},
      {"NKINETICS", "0 /"},
      {"KINRXNDATA", "1 ELEMENTARYRATELAW 2 0.5 /"},
      {"NEQUILIBRIUM", "0 /"},
      {"EQUILRXNDATA", "/"},
      {"REACTION_STOICHIOMETRIC_COEFF", "/"},
      {"MINERALS", "CALCITE /"},
      {"MINMOLWEIGHT", "/"},
      {"MINMOLVOLUME", "/"},
      {"INITMINCONC", "/"},
      {"MINSPECAREA", "/"},
      {"KINETICRATECUTOFF", "/"},
      {"RXNPARAMS", "0 0 0 0 1e-10 0 0 0 0 /"},
      {"COMPONENTTABLE", "9*1 /"},
      {"MODELRXNINBLOCK", "1 /", nullptr, true},
      {"LOGXCPTABLE", "3*0 /"},
  };
  EXPECT_EQ(names.size(), 23u);
  // Reactions are the last group in the table, so the deck reader gets to these names only after
  // the seven groups before it have refused them.
  walk(kReactions, names);
}

}  // namespace
}  // namespace kova
