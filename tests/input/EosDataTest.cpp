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

// Every row of the built-in saturated-water table (Tsat K, psat bar, steam
// and water molar densities mol/L, steam and water enthalpies J/mol).
TEST(EosDataTest, SteamTableHoldsTheSaturationTable) {
  const double rows[68][6] = {
      {272.594444444444, 0.006136334, 0.000269048, 55.57245453, 45081.43557, 0.01163005},
      {273.15, 0.006136334, 0.000269048, 55.57245453, 45081.43557, 0.01163005},
      {278.705555555556, 0.009032132, 0.000391271, 55.57245453, 45247.81858, 420.5216739},
      {284.261111111111, 0.013237934, 0.000559479, 55.57245453, 45440.09053, 840.4967355},
      {289.816666666667, 0.018960583, 0.000787393, 55.57245453, 45620.73417, 1259.634433},
      {295.372222222222, 0.026751658, 0.001091887, 55.57245453, 45801.91373, 1678.269713},
      {300.927777777778, 0.037300637, 0.00149282, 55.57245453, 45985.09931, 2096.653784},
      {306.483333333333, 0.051228047, 0.002014783, 55.57245453, 46164.42992, 2514.909924},
      {312.038888888889, 0.069499153, 0.002685363, 55.57245453, 46345.70282, 2933.16839},
      {317.5944444, 0.093148171, 0.003536971, 55.57245453, 46526.57983, 3351.594329},
      {323.15, 0.123347208, 0.004608053, 55.57245453, 46701.41481, 3769.808601},
      {328.7055556, 0.161682058, 0.005940957, 55.57245453, 46878.16144, 4188.443881},
      {334.2611111, 0.209669569, 0.007585084, 55.57245453, 47053.36958, 4607.497843},
      {339.8166667, 0.26930922, 0.009593479, 55.57245453, 47225.0297, 5026.551804},
      {345.3722222, 0.342807332, 0.012028187, 55.57245453, 47397.37589, 5446.024448},
      {350.9277778, 0.432577072, 0.014955827, 55.57245453, 47565.03937, 5865.918099},
      {356.4833333, 0.541238447, 0.018450762, 52.30348662, 47732.68219, 6286.228106},
      {362.0388889, 0.672031993, 0.022592959, 52.30348662, 47896.1791, 6706.959121},
      {367.5944444, 0.828129298, 0.027470063, 52.30348662, 48055.36362, 7128.108817},
      {373.15, 1.013529322, 0.033177482, 52.30348662, 48215.45652, 7550.095877},
      {378.7055556, 1.231403652, 0.039817481, 52.30348662, 48369.73272, 7972.501619},
      {384.2611111, 1.486992305, 0.04750107, 52.30348662, 48520.72895, 8395.747051},
      {389.8166667, 1.784570029, 0.056345072, 52.30348662, 48667.32747, 8820.248528},
      {395.3722222, 2.129307894, 0.066476541, 52.30348662, 48809.67586, 9245.168687},
      {400.9277778, 2.526514861, 0.078027655, 52.30348662, 48948.08866, 9671.347217},
      {406.4833333, 2.98191358, 0.091145478, 52.30348662, 49086.5039, 10098.78179},
      {412.0388889, 3.501571437, 0.105971588, 52.30348662, 49216.40781, 10526.63505},
      {417.5944444, 4.092038452, 0.122680023, 52.30348662, 49342.00325, 10958.2611},
      {423.15, 4.760002538, 0.141435803, 52.30348662, 49463.74896, 11389.88714},
      {428.7055556, 5.512565296, 0.162421071, 49.39773736, 49581.12196, 11821.51319},
      {434.2611111, 6.357310959, 0.18583108, 49.39773736, 49689.87865, 12257.32838},
      {439.8166667, 7.302030603, 0.211867487, 49.39773736, 49794.59243, 12693.14357},
      {445.3722222, 8.354860041, 0.240752285, 49.39773736, 49891.3332, 13133.15023},
      {450.9277778, 9.524279825, 0.272710226, 49.39773736, 49983.47424, 13573.15689},
      {456.4833333, 10.8190463, 0.307993871, 49.39773736, 50071.25207, 14013.16355},
      {462.0388889, 12.24839843, 0.346869928, 49.39773736, 50150.82229, 14457.36168},
      {467.5944444, 13.8217131, 0.389610674, 49.39773736, 50222.18086, 14905.74895},
      {473.15, 15.54878085, 0.436505798, 46.79785645, 50285.33303, 15358.32769},
      {478.7055556, 17.43973698, 0.487906346, 46.79785645, 50339.54923, 15810.90644},
      {484.2611111, 19.50485469, 0.544142036, 46.79785645, 50389.90091, 16263.48518},
      {489.8166667, 21.75495873, 0.605589704, 46.79785645, 50427.50339, 16724.44454},
      {495.3722222, 24.20059809, 0.672676826, 46.79785645, 50457.10876, 17185.4039},
      {500.9277778, 26.85439017, 0.745807489, 46.79785645, 50477.76958, 17654.74387},
      {506.4833333, 29.72605658, 0.825480714, 46.79785645, 50490.26996, 18124.08384},
      {512.0388889, 32.82869736, 0.9122126, 44.45796362, 50490.52138, 18597.61528},
      {517.5944444, 36.17472307, 1.006626862, 44.45796362, 50477.83263, 19075.33587},
      {523.15, 39.77585481, 1.109311167, 44.45796362, 50456.81317, 19561.43939},
      {528.7055556, 43.64588207, 1.221011758, 44.45796362, 50419.33534, 20051.73206},
      {534.2611111, 47.79652596, 1.342478483, 44.45796362, 50373.2288, 20546.2162},
      {539.8166667, 52.24295494, 1.474724108, 42.34091774, 50310.19297, 21049.08096},
      {545.3722222, 56.99826904, 1.618843179, 42.34091774, 50230.29543, 21556.13485},
      {550.9277778, 62.07625778, 1.775684875, 42.34091774, 50138.62562, 22075.76316},
      {556.4833333, 67.49277911, 1.947058862, 40.41633057, 50025.28212, 22599.58061},
      {562.0388889, 73.26300149, 2.134370854, 40.41633057, 49895.009, 23131.77868},
      {567.5944444, 79.40209338, 2.339143291, 40.41633057, 49740.02188, 23676.54883},
      {573.15, 85.9266022, 2.563772929, 40.41633057, 49564.22215, 24233.89106},
      {578.7055556, 92.85169642, 2.811241358, 38.6590988, 49367.13987, 24799.61391},
      {584.2611111, 100.2015077, 3.084624159, 38.6590988, 49140.41066, 25382.09799},
      {589.8166667, 107.9925834, 3.387281298, 37.04830302, 48881.07097, 25981.34562},
      {595.3722222, 116.2525027, 3.725221688, 37.04830302, 48592.26459, 26601.54595},
      {600.9277778, 124.9881602, 4.107295707, 35.5663709, 48256.03424, 27238.5075},
      {606.4833333, 134.2409244, 4.540377908, 35.5663709, 47866.51265, 27904.80237},
      {612.0388889, 144.024585, 5.038833991, 34.19843356, 47414.44047, 28600.43288},
      {617.5944444, 154.3874052, 5.622482716, 32.93182491, 46881.22198, 29333.77731},
      {623.15, 165.3500693, 6.308961504, 31.7556883, 46261.19953, 30121.59923},
      {628.7055556, 176.9608406, 7.157485817, 30.66066457, 45506.63697, 31018.37377},
      {634.2611111, 189.2679824, 8.239945092, 28.68255718, 44572.57614, 31986.38935},
      {639.8166667, 202.3266527, 9.761397476, 26.94422038, 43314.77048, 33126.21566},
  };
  EosData eos(1);
  eos.loadComponentLibrary({"H2O"});
  for (std::size_t r = 0; r < 68; ++r)
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(eos.steamTable[c][r], rows[r][c]) << "row " << r << " column " << c;
  EXPECT_EQ(eos.steamTable[1][19], 1.013529322);  // 373.15 K
  EXPECT_EQ(eos.steamTable[3][19], 52.30348662);
}

// Saturation pressure of IAPWS-IF97 (region 4) [bar] at T [K].
double iapwsSaturationPressure(double T) {
  const double n[11] = {0.0,
                        0.11670521452767e4,
                        -0.72421316703206e6,
                        -0.17073846940092e2,
                        0.12020824702470e5,
                        -0.32325550322333e7,
                        0.14915108613530e2,
                        -0.48232657361591e4,
                        0.40511340542057e6,
                        -0.23855557567849,
                        0.65017534844798e3};
  const double theta = T + n[9] / (T - n[10]);
  const double A = theta * theta + n[1] * theta + n[2];
  const double B = n[3] * theta * theta + n[4] * theta + n[5];
  const double C = n[6] * theta * theta + n[7] * theta + n[8];
  return 10.0 * std::pow(2.0 * C / (-B + std::sqrt(B * B - 4.0 * A * C)), 4.0);
}

// Independent check of the table: its saturation pressures against IF97.
TEST(EosDataTest, SteamTablePressuresFollowIapws) {
  EXPECT_NEAR(iapwsSaturationPressure(373.15), 1.014180, 1e-6);
  EXPECT_NEAR(iapwsSaturationPressure(473.15), 15.54672, 1e-5);
  EosData eos(1);
  eos.loadComponentLibrary({"H2O"});
  for (std::size_t r = 1; r < 68; ++r) {
    const double T = eos.steamTable[0][r];
    EXPECT_NEAR(eos.steamTable[1][r] / iapwsSaturationPressure(T), 1.0, 0.0042) << "row " << r << " T " << T;
  }
}

}  // namespace
}  // namespace kova
