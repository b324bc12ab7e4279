#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/ComponentLibrary.hpp"
#include "input/EosData.hpp"

namespace kova {
namespace {

struct LibraryRow {
  const char* name;
  double tc, pc, acentric, mw, vc, tb, hvr, cpg1;
  int compId;
};

TEST(EosDataTest, LibraryTellingRows) {
  const LibraryRow rows[] = {
      {"CO2", 304.7, 73.865925, 0.225, 44.01, 0.094, 194.7, 2282, 19.795, 13},
      {"N2", 126.2, 33.943875, 0.04, 28.013, 0.09, 77.4, 1274, 31.15, 2},
      {"H2O", 647.3, 220.4832, 0.344, 18.015, 0.056, 373.2, 4820, 32.243, 150},
      {"C1", 190.6, 46.04208, 0.013, 16.043, 0.098, 111.7, 1556, 19.251, 6},
      {"C7", 548.0, 29.38425, 0.3, 96.0, 0.392, 371.6, 4520, -5.146, 75},
      {"C39", 940.153, 9.255, 1.268, 542.909, 2.5798, 0, 0, 0, 140},
  };
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name);
  EosData eos(static_cast<int>(names.size()));
  ASSERT_EQ(eos.loadComponentLibrary(names), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_DOUBLE_EQ(eos.tc[i], rows[i].tc);
    EXPECT_DOUBLE_EQ(eos.pc[i], rows[i].pc);
    EXPECT_DOUBLE_EQ(eos.acentric[i], rows[i].acentric);
    EXPECT_DOUBLE_EQ(eos.mw[i], rows[i].mw);
    EXPECT_DOUBLE_EQ(eos.vc[i], rows[i].vc);
    EXPECT_DOUBLE_EQ(eos.tb[i], rows[i].tb);
    EXPECT_DOUBLE_EQ(eos.hvr[i], rows[i].hvr);
    EXPECT_DOUBLE_EQ(eos.cpg1[i], rows[i].cpg1);
    EXPECT_EQ(eos.compId[i], rows[i].compId);
    EXPECT_DOUBLE_EQ(eos.ev[i], 0.38);
    EXPECT_DOUBLE_EQ(eos.vo[i], -1.0);
  }
  // Pseudo-component: no thermal coefficients.
  EXPECT_EQ(eos.cpg2[5], 0.0);
  const int n = 6;
  EXPECT_DOUBLE_EQ(eos.bic[0 * n + 2], 0.2);     // CO2-H2O
  EXPECT_DOUBLE_EQ(eos.bic[0 * n + 3], 0.1);     // CO2-C1
  EXPECT_DOUBLE_EQ(eos.bic[3 * n + 2], 0.4907);  // C1-H2O
  EXPECT_DOUBLE_EQ(eos.bic[3 * n + 4], 0.03392); // C1-C7
  for (int i = 0; i < n; ++i) EXPECT_EQ(eos.bic[i * n + i], 0.0);
  EXPECT_DOUBLE_EQ(eos.alphaLbc, 1.0);
  const double lbc[5] = {0.1023, 0.023364, 0.058533, -0.040758, 0.0093324};
  for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(eos.lbcCoefficients[k], lbc[k]);
}

TEST(EosDataTest, EveryLibraryNameLoadsAndHasSaneCriticalData) {
  const auto& lib = componentLibrary();
  std::vector<std::string> names;
  for (const auto& c : lib) names.push_back(c.name);
  ASSERT_EQ(names.size(), 29u);
  EosData eos(29);
  ASSERT_EQ(eos.loadComponentLibrary(names), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_GT(eos.tc[i], 100.0);
    EXPECT_GT(eos.pc[i], 5.0);
    EXPECT_GT(eos.mw[i], 10.0);
    EXPECT_GT(eos.vc[i], 0.0);
    EXPECT_EQ(eos.bic[i * 29 + i], 0.0);
  }
}

TEST(EosDataTest, SteamTableRows) {
  EosData eos(1);
  eos.loadComponentLibrary({"H2O"});
  for (const auto& col : eos.steamTable) ASSERT_EQ(col.size(), 68u);
  const double first[6] = {273.15, 0.006136334, 0.000269048, 55.57245453, 45081.43557, 0.01163005};
  const double last[6] = {639.8166667, 202.3266527, 9.761397476, 26.94422038, 43314.77048, 33126.21566};
  for (int c = 0; c < 6; ++c) {
    EXPECT_DOUBLE_EQ(eos.steamTable[c][1], first[c]);
    EXPECT_DOUBLE_EQ(eos.steamTable[c][67], last[c]);
    if (c > 0) {
      EXPECT_DOUBLE_EQ(eos.steamTable[c][0], first[c]);
    }
  }
  EXPECT_DOUBLE_EQ(eos.steamTable[0][0], 272.594444444444);
  for (int r = 1; r < 68; ++r) {
    EXPECT_NEAR(eos.steamTable[0][r] - eos.steamTable[0][r - 1], r == 1 ? 0.5555555 : 50.0 / 9.0, 1e-5);
    if (r > 1) {
      EXPECT_GT(eos.steamTable[1][r], eos.steamTable[1][r - 1]);  // psat rises
    }
  }
}

TEST(EosDataTest, UnknownOrWrongCaseNameKeepsDeckValuesAndReportsMinusOne) {
  EosData eos(2);
  eos.tc[1] = 123.0;
  eos.bic[1 * 2 + 0] = 0.7;
  EXPECT_EQ(eos.loadComponentLibrary({"C1", "c1"}), -1);
  EXPECT_DOUBLE_EQ(eos.tc[0], 190.6);
  EXPECT_DOUBLE_EQ(eos.tc[1], 123.0);
  // Pair (0,0) set before the stop at (0,1); later pairs untouched.
  EXPECT_DOUBLE_EQ(eos.bic[0], 0.0);
  EXPECT_DOUBLE_EQ(eos.bic[2], 0.7);
}

TEST(EosDataTest, MoreThan29ComponentsAreLookedUp) {
  std::vector<std::string> names(40, "C1");
  names[35] = "CO2";
  EosData eos(40);
  EXPECT_EQ(eos.loadComponentLibrary(names), 0);
  EXPECT_DOUBLE_EQ(eos.tc[35], 304.7);
  EXPECT_DOUBLE_EQ(eos.bic[35 * 40 + 0], 0.1);
}

TEST(EosDataTest, ConstantsTable) {
  const double s2 = std::sqrt(2.0);
  struct Case { int type; double d1, d2, oa, ob; int mKind; };
  const Case cases[] = {
      {0, 0, 1, 0.4274802, 0.08664035, 0}, {1, 0, 1, 0.4274802, 0.08664035, 1},
      {10, 0, 1, 0.4274802, 0.08664035, 1}, {2, 1 + s2, 1 - s2, 0.4572355, 0.07779607, 2},
      {3, 0, 1, 0.4274802, 0.0, 0}, {4, 1 + s2, 1 - s2, 0.457235529, 0.07796074, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EosData eos(2);
    eos.type = c.type;
    eos.acentric = {0.1, 0.5};
    eos.tc = {300, 400};
    eos.pc = {50, 40};
    eos.mw = {16, 100};
    ASSERT_EQ(eos.setEosConstants(), 0);
    EXPECT_DOUBLE_EQ(eos.delta1, c.d1);
    EXPECT_DOUBLE_EQ(eos.delta2, c.d2);
    EXPECT_DOUBLE_EQ(eos.omegaA, c.oa);
    EXPECT_DOUBLE_EQ(eos.omegaB, c.ob);
    EXPECT_DOUBLE_EQ(eos.deltaProduct, -(c.d1 * c.d2));
    EXPECT_DOUBLE_EQ(eos.deltaSum, c.d1 + c.d2);
    EXPECT_DOUBLE_EQ(eos.deltaDiff, c.d1 - c.d2);
    const double w = 0.5;
    const double m = c.mKind == 1 ? 0.48 + 1.574 * w - 0.176 * w * w
                   : c.mKind == 2 ? 0.37464 + 1.54226 * w - 0.26992 * w * w : 0.0;
    EXPECT_DOUBLE_EQ(eos.mFactor[1], m);
    EXPECT_NEAR(eos.lbcFactor[1], std::pow(400.0, 1.0 / 6) / std::sqrt(100.0) * std::pow(40.0, -2.0 / 3), 1e-15);
  }
}

TEST(EosDataTest, UnknownTypeChangesNothing) {
  for (int type : {-1, 5, 9, 11}) {
    EosData eos(1);
    eos.type = type;
    eos.acentric = {0.3};
    eos.omegaA = 7.0;
    EXPECT_EQ(eos.setEosConstants(), -1);
    EXPECT_EQ(eos.omegaA, 7.0);
    EXPECT_EQ(eos.delta2, 0.0);
    EXPECT_EQ(eos.mFactor[0], 0.0);
  }
}

TEST(EosDataTest, UpdateOverlaysAndDerivesVcFromZc) {
  EosData eos(2);
  eos.loadComponentLibrary({"C1", "C7"});
  EosData deck;
  deck.type = EosData::kPR;
  deck.tc = {300, 400};
  deck.pc = {50, 40};
  deck.zc = {0.3, 0.3};
  eos.update(deck);
  EXPECT_EQ(eos.type, EosData::kPR);
  EXPECT_DOUBLE_EQ(eos.mw[1], 96.0);  // not given: library value kept
  EXPECT_NEAR(eos.vc[0], 0.3 * 0.08314299886 * 300 / 50, 1e-15);
  EXPECT_NEAR(eos.vc[0], 0.149657, 1e-6);
  EXPECT_NEAR(eos.vc[1], 0.249429, 1e-6);
  EosData unset;
  eos.update(unset);
  EXPECT_EQ(eos.type, EosData::kPR);
  // A ZCRIT list shorter than the components recomputes only what it covers
  // and never drops the critical volumes of the others.
  EosData shortZc;
  shortZc.zc = {0.25};
  const double vc1 = eos.vc[1];
  eos.update(shortZc);
  ASSERT_EQ(eos.vc.size(), 2u);
  EXPECT_NEAR(eos.vc[0], 0.25 * 0.08314299886 * 300 / 50, 1e-15);
  EXPECT_DOUBLE_EQ(eos.vc[1], vc1);
}

TEST(EosDataTest, SwapComponentsExchangesArraysAndBicRowsAndColumns) {
  EosData eos(3);
  eos.loadComponentLibrary({"CO2", "C1", "H2O"});
  eos.bic[0 * 3 + 1] = 0.11;  // make it asymmetric
  const EosData before = eos;
  eos.swapComponents(0, 2);
  EXPECT_EQ(eos.names, before.names);  // names empty strings, swapped in place
  EXPECT_DOUBLE_EQ(eos.tc[0], before.tc[2]);
  EXPECT_DOUBLE_EQ(eos.tc[2], before.tc[0]);
  EXPECT_EQ(eos.compId[0], 150);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      auto p = [](int k) { return k == 0 ? 2 : k == 2 ? 0 : k; };
      EXPECT_DOUBLE_EQ(eos.bic[i * 3 + j], before.bic[p(i) * 3 + p(j)]);
    }
  eos.swapComponents(0, 2);
  EXPECT_EQ(eos.bic, before.bic);
  eos.swapComponents(1, 1);
  EXPECT_EQ(eos.tc, before.tc);
}

TEST(EosDataTest, CopyIsIndependentAndRecomputesDeltas) {
  EosData eos(2);
  eos.type = EosData::kPR;
  eos.acentric = {0.1, 0.2};
  eos.setEosConstants();
  eos.aI[0] = tanglo::ADScalar(2.5, 6);
  EosData copy(eos);
  EXPECT_DOUBLE_EQ(copy.deltaSum, 2.0);
  EXPECT_DOUBLE_EQ(copy.aI[0].derivative(6), 1.0);
  copy.tc[0] = 999;
  copy.aI[0] = tanglo::ADScalar(1.0);
  EXPECT_EQ(eos.tc[0], 0.0);
  EXPECT_DOUBLE_EQ(eos.aI[0].value(), 2.5);
  eos = eos;
  EXPECT_DOUBLE_EQ(eos.aI[0].derivative(6), 1.0);
}

// The hydrocarbon-pair interaction coefficients follow the Chueh-Prausnitz
// correlation of the library's own critical volumes, and the lumped groups are
// equimolar means of their constituents: a critical volume edited without the
// dependent entries shows up here.
TEST(EosDataTest, LibraryDerivedEntriesMatchTheirConstituents) {
  const auto& lib = componentLibrary();
  auto at = [](const char* name) { return static_cast<std::size_t>(componentLibraryIndex(name)); };
  auto chueh = [](double vi, double vj) {
    const double a = std::cbrt(vi), b = std::cbrt(vj);
    return 1.0 - std::pow(2.0 * std::pow(vi * vj, 1.0 / 6.0) / (a + b), 1.2);
  };
  const char* hc[] = {"C2", "C3", "IC4", "NC4", "IC5", "NC5", "C6", "C8", "C9", "C10", "NC10",
                      "C16", "C15", "C20", "C4", "C2-3", "C4-7", "C8-26", "SPE3_2", "SPE3_4", "C39"};
  for (const char* a : hc) {
    for (const char* b : hc) {
      if (a == b) continue;
      SCOPED_TRACE(std::string(a) + "-" + b);
      EXPECT_NEAR(libraryBic(at(a), at(b)), chueh(lib[at(a)].vc, lib[at(b)].vc), 1e-9);
    }
  }
  struct Lump { const char* name; std::vector<const char*> parts; };
  const Lump lumps[] = {{"C4", {"IC4", "NC4"}},
                        {"C8-26", {"C8", "C9", "C10", "C15", "C16", "C20"}},
                        {"SPE3_4", {"C7", "C8", "C9", "C10"}}};
  for (const Lump& l : lumps) {
    SCOPED_TRACE(l.name);
    double tc = 0, vc = 0;
    for (const char* p : l.parts) {
      tc += lib[at(p)].tc / l.parts.size();
      vc += lib[at(p)].vc / l.parts.size();
    }
    EXPECT_NEAR(lib[at(l.name)].tc, tc, 1e-6);
    EXPECT_NEAR(lib[at(l.name)].vc, vc, 1e-9);
  }
  // Heat of vaporization at the normal boiling point, kJ/mol (n-nonane,
  // n-decane, n-eicosane).
  const struct { const char* name; double dhvb; } hv[] = {{"C9", 37.18}, {"NC10", 39.58}, {"C20", 58.49}};
  for (const auto& h : hv) {
    const auto& c = lib[at(h.name)];
    EXPECT_NEAR(c.hvr * std::pow(c.tc - c.tb, c.ev) / 1000.0, h.dhvb, 0.01) << h.name;
  }
}

}  // namespace
}  // namespace kova
