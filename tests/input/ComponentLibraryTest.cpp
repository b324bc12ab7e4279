#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <set>
#include <string>

#include "input/ComponentLibrary.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using P = LibraryProperty;

// Ideal-gas heat capacity cpg1 + cpg2 T + cpg3 T^2 + cpg4 T^3 against the
// NIST-JANAF Thermochemical Tables (J/(mol K)), read through the accessor the
// thermal models use.
TEST(ComponentLibraryTest, IdealGasHeatCapacityMatchesReferenceTables) {
  const struct {
    const char* name;
    double t, cp;
  } cases[] = {
      {"C1", 300, 35.765},  {"C1", 600, 52.22},  {"H2O", 300, 33.596}, {"H2O", 600, 36.325},
      {"CO2", 300, 37.221}, {"CO2", 600, 47.32}, {"N2", 300, 29.125},  {"N2", 600, 30.11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.t));
    const double cp = requireLibraryValue(c.name, P::Cpg1) + requireLibraryValue(c.name, P::Cpg2) * c.t +
                      requireLibraryValue(c.name, P::Cpg3) * c.t * c.t +
                      requireLibraryValue(c.name, P::Cpg4) * c.t * c.t * c.t;
    EXPECT_NEAR(cp, c.cp, 0.01 * c.cp);
  }
}

// The heat of vaporization at the normal boiling point is the library's own
// Watson value at tb (so both thermal paths agree there), and it matches the
// CRC Handbook for well-known substances.
TEST(ComponentLibraryTest, HeatOfVaporizationAtTheBoilingPoint) {
  const auto& lib = componentLibrary();
  for (std::size_t k = 0; k < kLibrarySize; ++k) {
    if (!libraryHasValue(k, P::Hvapr)) continue;
    const LibraryComponent& c = lib[k];
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.hvapr, c.hvr * std::pow(c.tc - c.tb, c.ev), 1e-6 * c.hvapr);
  }
  const struct {
    const char* name;
    double hv;  // J/mol
  } known[] = {{"H2O", 40650}, {"C1", 8190}, {"N2", 5570}, {"C3", 19040}, {"NC5", 25790}};
  for (const auto& h : known) EXPECT_NEAR(requireLibraryValue(h.name, P::Hvapr), h.hv, 0.01 * h.hv) << h.name;
}

// Which entries are stand-ins, and which values the library lacks: a stored 0
// is always marked not available and a value marked not available is always
// 0 (what the equation-of-state data loads for "not given").
TEST(ComponentLibraryTest, StandInsAndValuesWithoutSource) {
  const std::set<std::string> standIns = {"C7",     "C8",     "C9",     "C15",  "C20",  "C4",    "SPE3_1",
                                          "SPE3_2", "SPE3_3", "SPE3_4", "C2-3", "C4-7", "C8-26", "C39"};
  const std::set<std::string> noThermalData = {"SPE3_1", "SPE3_2", "SPE3_3", "SPE3_4",
                                               "C2-3",   "C4-7",   "C8-26",  "C39"};
  const P neverGiven[] = {P::EnthA, P::EnthB, P::EnthC, P::EnthD, P::EnthE, P::EnthF, P::Cpl1,
                          P::Cpl2,  P::Cpl3,  P::Cpl4,  P::Tm,    P::Hform, P::Gform};
  const P constituentData[] = {P::Hvr, P::Cpg1, P::Cpg2, P::Cpg3, P::Cpg4, P::Tb};
  const auto& lib = componentLibrary();
  for (std::size_t k = 0; k < kLibrarySize; ++k) {
    const std::string name = lib[k].name;
    SCOPED_TRACE(name);
    EXPECT_EQ(lib[k].standIn, standIns.count(name) == 1);
    for (P p : neverGiven) EXPECT_FALSE(libraryHasValue(k, p)) << libraryPropertyKeyword(p);
    for (P p : constituentData) {
      EXPECT_EQ(libraryHasValue(k, p), noThermalData.count(name) == 0) << libraryPropertyKeyword(p);
    }
    EXPECT_TRUE(libraryHasValue(k, P::Ev));
    EXPECT_EQ(libraryHasValue(k, P::Hvapr), noThermalData.count(name) == 0 && name != "CO2");
  }
  // A zero in the data is never a value the library claims to have.
  for (std::size_t k = 0; k < kLibrarySize; ++k) {
    for (std::size_t q = 0; q < kLibraryPropertyCount; ++q) {
      const auto p = static_cast<P>(q);
      SCOPED_TRACE(std::string(lib[k].name) + " " + std::string(libraryPropertyKeyword(p)));
      EXPECT_EQ(libraryValue(k, p) != 0.0, libraryHasValue(k, p));
    }
  }
  EXPECT_DOUBLE_EQ(requireLibraryValue("C1", P::Tb), 111.7);
  EXPECT_DOUBLE_EQ(requireLibraryValue("C39", P::Ev), 0.38);
}

TEST(ComponentLibraryTest, MissingValueEndsTheRunNamingComponentAndProperty) {
  KOVA_EXPECT_EXIT(requireLibraryValue("C39", P::Cpg1), 1,
                   "no gas heat-capacity coefficient 1 \\(CPG1\\) for component C39, a stand-in of the library; "
                   "give it with the CPG1 keyword");
  KOVA_EXPECT_EXIT(requireLibraryValue("CO2", P::Hvapr), 1,
                   "no heat of vaporization at the normal boiling point \\(HVAPR\\) for component CO2; give it");
  KOVA_EXPECT_EXIT(requireLibraryValue("NC5", P::Cpl1), 1, "liquid heat-capacity coefficient 1 \\(CPL1\\) for "
                                                            "component NC5; give it with the CPL1 keyword");
  KOVA_EXPECT_EXIT(requireLibraryValue("c1", P::Tb), 1,
                   "Component c1 is not in the component library and the deck gives no normal boiling "
                   "temperature \\(TB\\) for it");
  // Every property is named by the keyword that gives it, in the enumeration's order.
  const char* keywords[] = {"ENTHA", "ENTHB", "ENTHC", "ENTHD", "ENTHE", "ENTHF", "HVR",
                            "EV",    "CPG1",  "CPG2",  "CPG3",  "CPG4",  "CPL1",  "CPL2",
                            "CPL3",  "CPL4",  "HVAPR", "TB",    "TM",    "HFORM", "GFORM"};
  ASSERT_EQ(std::size(keywords), kLibraryPropertyCount);
  for (std::size_t q = 0; q < kLibraryPropertyCount; ++q) {
    EXPECT_EQ(libraryPropertyKeyword(static_cast<P>(q)), keywords[q]);
  }
}

}  // namespace
}  // namespace kova
