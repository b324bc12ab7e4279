// Grid block: defaults and dump, allocation, value copies, pseudo-well cells
// and the removal of inactive cells on small grids with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "input/GridData.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using I = std::vector<std::int32_t>;
using D = std::vector<double>;

class GridDataTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
};

std::vector<double> values(const std::vector<tanglo::ADScalar>& list) {
  std::vector<double> v;
  for (const auto& a : list) v.push_back(a.value());
  return v;
}

TEST_F(GridDataTest, Defaults) {
  const GridData g;
  EXPECT_EQ(g.nx, 1);
  EXPECT_EQ(g.ny, 1);
  EXPECT_EQ(g.nz, 1);
  EXPECT_EQ(g.nb, 1);
  EXPECT_EQ(g.nconns, 0);
  EXPECT_EQ(g.connsBase, 0);
  EXPECT_TRUE(g.conns.empty());
  EXPECT_TRUE(g.volume.empty());
  EXPECT_TRUE(g.zi.empty());
  EXPECT_TRUE(g.actnum.empty());
  EXPECT_TRUE(g.cellMap.empty());
  EXPECT_TRUE(g.partitionFile.empty());
  EXPECT_TRUE(g.partitionFile2.empty());
  EXPECT_FALSE(g.initByEquil);
  EXPECT_FALSE(g.minpvFix);
  EXPECT_FALSE(g.minpvGiven);
  EXPECT_EQ(g.depth_in, 0.0);
  EXPECT_EQ(g.minpv, 1e-10);
  // The rock law before ROCK.
  EXPECT_EQ(g.rock.referencePressure(), 1.0132);
  EXPECT_EQ(g.rock.compressibility(), 1.0);
  EXPECT_EQ(g.rock.referenceTemperature(), 1.0);
  EXPECT_EQ(g.rock.heatCoefficient(), 0.0);
  EXPECT_EQ(g.rock.multiplier(), 1.0);
}

TEST_F(GridDataTest, PrintWritesOneLinePerValueAtLevel2) {
  GridData g;
  g.nx = 3;
  g.ny = 2;
  g.nz = 4;
  g.nb = 24;
  g.nconns = 5;
  g.depth_in = 2500.5;
  Logger::instance().setConsoleVerbosity(1);
  testing::internal::CaptureStdout();
  g.print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  Logger::instance().setConsoleVerbosity(2);
  testing::internal::CaptureStdout();
  g.print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "nx = 3\nny = 2\nnz = 4\nnb = 24\nnconns = 5\ndepth_in = 2500.5\n");
}

TEST_F(GridDataTest, AllocateFillsMissingArraysOnly) {
  GridData g;
  g.nx = 2;
  g.ny = 1;
  g.nz = 2;
  g.nb = 4;
  g.allocate();
  EXPECT_EQ(g.temperature, D(4, 373.15));
  EXPECT_EQ(g.actnum, I(4, 1));
  EXPECT_EQ(g.fipnum, I(4, 1));
  EXPECT_EQ(g.maxFipnum, 1);

  GridData h;
  h.nb = 3;
  h.fipnum = {2, 7, 3};
  h.temperature = {300.0, 301.0, 302.0};
  h.allocate();
  EXPECT_EQ(h.fipnum, (I{2, 7, 3}));
  EXPECT_EQ(h.temperature, (D{300.0, 301.0, 302.0}));
  EXPECT_EQ(h.maxFipnum, 7);
}

using GridDataDeathTest = GridDataTest;

TEST_F(GridDataDeathTest, AllocateRefusesMissingOrEmptyGrid) {
  GridData g;
  g.nb = -1;
  KOVA_EXPECT_EXIT(g.allocate(), 1, "Number of grid blocks is not specified");
  g.nb = 0;
  KOVA_EXPECT_EXIT(g.allocate(), 1, "Number of grid blocks is not specified");
}

TEST_F(GridDataTest, IdentityCellMap) {
  GridData g;
  g.nb = 4;
  g.cellMap = {9, 9};
  g.setIdentityCellMap();
  EXPECT_EQ(g.cellMap, (I{0, 1, 2, 3}));
}

TEST_F(GridDataTest, CopiesShareNothing) {
  GridData source;
  source.nb = 2;
  source.volume = {1.0, 2.0};
  source.cellMap = {0, 1};
  source.partitionFile = "part.txt";
  source.rock.setParameters(100.0, 1e-5, 350.0, 2.0, 0.9);
  source.conns.push_back(InputConnection::twoPoint(0, 1, -3.0, 3.0));
  source.conns[0].multiplier = tanglo::ADScalar(2.0, 5);
  source.nconns = 1;

  GridData copy(source);
  GridData assigned;
  assigned = source;
  for (GridData* g : {&copy, &assigned}) {
    EXPECT_EQ(g->volume, source.volume);
    EXPECT_EQ(g->partitionFile, "part.txt");
    EXPECT_EQ(g->rock.compressibility(), 1e-5);
    EXPECT_EQ(g->rock.multiplier(), 0.9);
    ASSERT_EQ(g->conns.size(), 1u);
    EXPECT_EQ(g->conns[0].multiplier.derivative(5), 1.0);
    g->volume[0] = 50.0;
    g->cellMap[1] = -1;
    g->conns[0].coefficients[0] = 8.0;
    g->conns[0].multiplier = 1.0;
    g->rock.setParameters(1.0, 0.0, 0.0, 0.0, 1.0);
  }
  EXPECT_EQ(source.volume[0], 1.0);
  EXPECT_EQ(source.cellMap[1], 1);
  EXPECT_EQ(source.conns[0].coefficients[0].value(), -3.0);
  EXPECT_EQ(source.conns[0].multiplier.derivative(5), 1.0);
  EXPECT_EQ(source.rock.compressibility(), 1e-5);

  GridData& alias = source;
  source = alias;
  EXPECT_EQ(source.conns[0].multiplier.derivative(5), 1.0);
  EXPECT_EQ(source.volume.size(), 2u);
}

// ---- pseudo-well cells -------------------------------------------------------

TEST_F(GridDataTest, ThreePseudoWellsOnHundredCells) {
  GridData g;
  g.nx = 10;
  g.ny = 10;
  g.nb = 100;
  g.allocate();
  g.volume.assign(100, 1000.0);
  g.poro.assign(100, 0.2);
  g.depth.resize(100);
  g.pressure.resize(100);
  for (int i = 0; i < 100; ++i) {
    g.depth[i] = 2000.0 + i;
    g.pressure[i] = 200.0 + 0.5 * i;
  }
  g.fipnum[42] = 3;
  g.gridnum.assign(100, 5);
  // Two components, component-major: component 0 = 0.1*i, component 1 = 1 - 0.1*i.
  const int nc = 2;
  g.zi.resize(200);
  for (int i = 0; i < 100; ++i) {
    g.zi[i] = 0.001 * i;
    g.zi[i + 100] = 1.0 - 0.001 * i;
  }
  g.conns.push_back(InputConnection::twoPoint(0, 1, -1.0, 1.0));
  g.conns.push_back(InputConnection::twoPoint(1, 2, -1.0, 1.0));
  g.nconns = 2;

  const std::vector<PseudoWell> pwells = {
      {0.2, 10.0, 42, 50.0}, {0.2, 20.0, 43, 60.0}, {0.4, 30.0, 44, 70.0}};
  Logger::instance().setConsoleVerbosity(1);
  testing::internal::CaptureStdout();
  g.appendPwellCells(nc, pwells);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\nGrid PWELL processing...\nNumber of Original Cells: 100\nNumber of New Cells: 103\n"
            "Number of Original Connections: 2\nNumber of New Connections: 7\n\n");

  EXPECT_EQ(g.nb, 103);
  EXPECT_EQ(g.nconns, 7);
  ASSERT_EQ(g.conns.size(), 7u);
  ASSERT_EQ(g.volume.size(), 103u);
  const double quarterPi = 0.7853981633974483;
  EXPECT_DOUBLE_EQ(g.volume[100], quarterPi * 0.04 * 10.0);
  EXPECT_DOUBLE_EQ(g.volume[102], quarterPi * 0.16 * 30.0);
  EXPECT_EQ(g.poro[101], 1.0);
  EXPECT_EQ(g.actnum[102], 1);
  EXPECT_EQ(g.depth[100], 2042.0);
  EXPECT_EQ(g.depth[101], 2043.0);
  EXPECT_EQ(g.pressure[102], 222.0);
  EXPECT_EQ(g.temperature[100], 373.15);
  EXPECT_EQ(g.fipnum[100], 3);
  EXPECT_EQ(g.gridnum[100], 0);
  EXPECT_TRUE(g.swat.empty());  // not given: still not given
  EXPECT_TRUE(g.thcrock.empty());
  // zi re-laid with the new nb: component j of cell i at i + 103 j.
  ASSERT_EQ(g.zi.size(), 206u);
  EXPECT_DOUBLE_EQ(g.zi[99], 0.099);
  EXPECT_DOUBLE_EQ(g.zi[103 + 99], 1.0 - 0.099);
  EXPECT_DOUBLE_EQ(g.zi[100], 0.042);
  EXPECT_DOUBLE_EQ(g.zi[103 + 101], 1.0 - 0.043);

  // Connections in order: host of 100; link 100-101, host of 101; link 101-102, host of 102.
  const InputConnection& host0 = g.conns[2];
  EXPECT_EQ(host0.cells, (I{100, 42}));
  EXPECT_EQ(values(host0.coefficients), (D{-50.0, 50.0}));
  EXPECT_EQ(values(host0.geomCoefficients), (D{0.0, 0.0}));
  EXPECT_EQ(host0.kind, 0);
  EXPECT_EQ(host0.ncells, 2);
  EXPECT_EQ(host0.area, 0.0);
  EXPECT_EQ(host0.multiplier.value(), 1.0);
  EXPECT_TRUE(host0.coefficients[0].isConstant());

  // Hagen-Poiseuille between the two cell centres, two half pipes in series:
  // g_k = pi r_k^4 / (8 L_k / 2), D = C g0 g1 / (g0 + g1), C = 8.64e12 turns
  // m3/(Pa s) into m3 cP/(day bar), the units of the host couplings.
  const double pi = 3.141592653589793, C = 86400.0 * 1e5 / 1e-3;
  const auto half = [&](double d, double L) { return pi * std::pow(0.5 * d, 4) / (4.0 * L); };
  const auto series = [](double a, double b) { return a * b / (a + b); };
  const double d1 = C * series(half(0.2, 10.0), half(0.2, 20.0));
  const InputConnection& link1 = g.conns[3];
  EXPECT_EQ(link1.cells, (I{100, 101}));
  ASSERT_EQ(link1.coefficients.size(), 2u);
  EXPECT_DOUBLE_EQ(std::abs(link1.coefficients[0].value()), d1);
  // Equal diameters: pi r^4 / (8 x 15 m), 15 m between the centres.
  EXPECT_DOUBLE_EQ(d1, C * pi * 1e-4 / (8.0 * 15.0));
  EXPECT_EQ(link1.coefficients[0].value(), -link1.coefficients[1].value());
  // Flow along the well runs from high to low potential, as on every two-point record.
  EXPECT_LT(link1.coefficients[0].value(), 0.0);
  EXPECT_EQ(g.conns[4].cells, (I{101, 43}));
  const double d2 = C * series(half(0.2, 20.0), half(0.4, 30.0));
  EXPECT_EQ(g.conns[5].cells, (I{101, 102}));
  EXPECT_DOUBLE_EQ(g.conns[5].coefficients[1].value(), d2);
  EXPECT_EQ(g.conns[6].cells, (I{102, 44}));
  EXPECT_EQ(values(g.conns[6].coefficients), (D{-70.0, 70.0}));
}

TEST_F(GridDataTest, PseudoWellLinkIsAPipeBetweenTheCellCentres) {
  // A pipe conductance falls as the distance grows: doubling every length
  // halves the link, and the diameter enters as r^4.
  const auto linkOf = [](double d0, double l0, double d1, double l1) {
    GridData g;
    g.nb = 3;
    g.volume = {1.0, 2.0, 3.0};
    Logger::instance().setConsoleVerbosity(0);
    g.appendPwellCells(1, {{d0, l0, 0, 5.0}, {d1, l1, 2, 7.0}});
    Logger::instance().setConsoleVerbosity(1);
    return g.conns[1].coefficients[1].value();
  };
  const double base = linkOf(0.1, 4.0, 0.15, 6.0);
  EXPECT_NEAR(linkOf(0.1, 8.0, 0.15, 12.0), 0.5 * base, 1e-12 * base);
  EXPECT_NEAR(linkOf(0.2, 4.0, 0.2, 6.0), 16.0 * linkOf(0.1, 4.0, 0.1, 6.0), 1e-9 * base);
  // In the units of the grid transmissibilities (m3 cP / (day bar)).
  const double pipe = linkOf(0.1, 5.0, 0.1, 5.0);
  EXPECT_DOUBLE_EQ(pipe, 8.64e12 * 3.141592653589793 * std::pow(0.05, 4) / (8.0 * 5.0));
}

TEST_F(GridDataTest, PseudoWellWithoutSizeIsRefused) {
  GridData g;
  g.nb = 3;
  KOVA_EXPECT_EXIT(g.appendPwellCells(1, {{0.1, 0.0, 0, 1.0}}), 1,
                   "PWELLS: pseudo well 1 has diameter 0.100000 and length 0.000000; both must be positive");
  KOVA_EXPECT_EXIT(g.appendPwellCells(1, {{0.1, 1.0, 0, 1.0}, {-0.1, 1.0, 1, 1.0}}), 1, "pseudo well 2 has diameter");
}

TEST_F(GridDataTest, NoPseudoWellsChangesNothingAndLogsNothing) {
  GridData g;
  g.nb = 3;
  g.volume = {1.0, 2.0, 3.0};
  testing::internal::CaptureStdout();
  g.appendPwellCells(1, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g.nb, 3);
  EXPECT_EQ(g.volume.size(), 3u);
}

TEST_F(GridDataDeathTest, PseudoWellHostOutsideGridIsRefused) {
  GridData g;
  g.nb = 4;
  g.volume.assign(4, 1.0);
  KOVA_EXPECT_EXIT(g.appendPwellCells(1, {{0.1, 1.0, 4, 1.0}}), 1,
              "PWELLS.*outside the grid");
  KOVA_EXPECT_EXIT(g.appendPwellCells(1, {{0.1, 1.0, -1, 1.0}}), 1,
              "PWELLS.*outside the grid");
}

// ---- inactive cells ----------------------------------------------------------

// Four cells in a row; cell 1 inactive by actnum. Connections:
//  0: (0,1) two-point              -> removed (end cell inactive)
//  1: (2,3) with stencil cell 1    -> kept as (1,2), cell 1's coefficient folded into coefficient 0
//  2: (0,2) with stencil cell 3    -> kept as (0,1,2)
//  3: NTPFA-B (0,3), stencil 0,3,1,2; group 1 positions {2,3}, group 2 {2}
//                                  -> position 2 (cell 1) dropped from both groups
GridData fourCellGrid() {
  GridData g;
  g.nx = 4;
  g.nb = 4;
  g.allocate();
  g.actnum = {1, 0, 1, 1};
  g.volume = {10.0, 20.0, 30.0, 40.0};
  g.poro = {0.1, 0.2, 0.3, 0.4};
  g.depth = {100.0, 101.0, 102.0, 103.0};
  g.pressure = {200.0, 201.0, 202.0, 203.0};
  g.temperature = {340.0, 341.0, 342.0, 343.0};
  g.swat = {0.11, 0.12, 0.13, 0.14};
  g.sgas = {0.21, 0.22, 0.23, 0.24};
  g.pbub = {150.0, 151.0, 152.0, 153.0};
  g.rs = {60.0, 61.0, 62.0, 63.0};
  g.thcwater = {0.51, 0.52, 0.53, 0.54};
  g.thcrock = {2.1, 2.2, 2.3, 2.4};
  g.thcoil = {0.31, 0.32, 0.33, 0.34};
  g.thcgas = {0.041, 0.042, 0.043, 0.044};
  g.effectiveThermalConductivity = {1.1, 1.2, 1.3, 1.4};
  g.fipnum = {1, 2, 3, 4};
  g.gridnum = {7, 8};  // shorter than the grid: only what it holds is carried
  g.zi = {0.1, 0.2, 0.3, 0.4, 0.9, 0.8, 0.7, 0.6};

  g.conns.push_back(InputConnection::twoPoint(0, 1, -1.0, 1.0));

  InputConnection c1;
  c1.ncells = 3;
  c1.cells = {2, 3, 1};
  c1.coefficients = {tanglo::ADScalar(-5.0, 5), tanglo::ADScalar(4.0),
                     tanglo::ADScalar(1.0, 5)};
  c1.coefficients[2] *= 2.0;  // value 2, derivative 2 w.r.t. variable 5
  c1.geomCoefficients = {tanglo::ADScalar(-0.5), tanglo::ADScalar(0.4), tanglo::ADScalar(0.1)};
  c1.direction = 0;
  c1.area = 6.0;
  c1.multiplier = tanglo::ADScalar(0.5, 2);
  g.conns.push_back(c1);

  InputConnection c2;
  c2.ncells = 3;
  c2.cells = {0, 2, 3};
  c2.coefficients = {tanglo::ADScalar(-3.0), tanglo::ADScalar(2.0), tanglo::ADScalar(1.0)};
  c2.geomCoefficients.resize(3);
  g.conns.push_back(c2);

  InputConnection c3;
  c3.kind = NTPFA_B;
  c3.ncells = 4;
  c3.cells = {0, 3, 1, 2, /*counts*/ 2, 1, /*group 1*/ 2, 3, /*group 2*/ 2};
  c3.coefficients = {tanglo::ADScalar(10.0), tanglo::ADScalar(11.0), tanglo::ADScalar(12.0),
                     tanglo::ADScalar(13.0), tanglo::ADScalar(1.0, 1), tanglo::ADScalar(2.0),
                     tanglo::ADScalar(3.0)};
  c3.geomCoefficients = {tanglo::ADScalar(0.0), tanglo::ADScalar(1.0), tanglo::ADScalar(0.0),
                         tanglo::ADScalar(1.0), tanglo::ADScalar(0.5), tanglo::ADScalar(0.0),
                         tanglo::ADScalar(0.25)};
  g.conns.push_back(c3);
  g.nconns = 4;
  return g;
}

TEST_F(GridDataTest, RemovesInactiveCellAndRebuildsConnections) {
  GridData g = fourCellGrid();
  std::vector<std::int32_t> activeCells = {55};
  Logger::instance().setConsoleVerbosity(1);
  testing::internal::CaptureStdout();
  g.removeInactiveCells(2, -1, activeCells);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(g.cellMap, (I{0, -1, 1, 2}));
  EXPECT_EQ(activeCells, (I{0, 2, 3}));
  EXPECT_EQ(g.nb, 3);
  EXPECT_EQ(g.volume, (D{10.0, 30.0, 40.0}));
  EXPECT_EQ(g.poro, (D{0.1, 0.3, 0.4}));
  EXPECT_EQ(g.depth, (D{100.0, 102.0, 103.0}));
  EXPECT_EQ(g.pressure, (D{200.0, 202.0, 203.0}));
  EXPECT_EQ(g.temperature, (D{340.0, 342.0, 343.0}));
  EXPECT_EQ(g.swat, (D{0.11, 0.13, 0.14}));
  EXPECT_EQ(g.sgas, (D{0.21, 0.23, 0.24}));
  EXPECT_EQ(g.pbub, (D{150.0, 152.0, 153.0}));
  EXPECT_EQ(g.rs, (D{60.0, 62.0, 63.0}));
  EXPECT_EQ(g.thcwater, (D{0.51, 0.53, 0.54}));
  EXPECT_EQ(g.thcrock, (D{2.1, 2.3, 2.4}));
  EXPECT_EQ(g.thcoil, (D{0.31, 0.33, 0.34}));
  EXPECT_EQ(g.thcgas, (D{0.041, 0.043, 0.044}));
  EXPECT_EQ(g.effectiveThermalConductivity, (D{1.1, 1.3, 1.4}));
  EXPECT_EQ(g.fipnum, (I{1, 3, 4}));
  EXPECT_EQ(g.gridnum, (I{7, 0, 0}));
  EXPECT_EQ(g.actnum, (I{1, 0, 1, 1}));  // left on the full grid
  EXPECT_EQ(g.zi, (D{0.1, 0.3, 0.4, 0.9, 0.7, 0.6}));

  ASSERT_EQ(g.nconns, 3);
  ASSERT_EQ(g.conns.size(), 3u);

  // Old connection 1: cell 1 dropped, its coefficient (2, d5 = 2) added to coefficient 0 (-5, d5 = 1).
  const InputConnection& a = g.conns[0];
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(a.ncells, 2);
  EXPECT_EQ(a.cells, (I{1, 2}));
  ASSERT_EQ(a.coefficients.size(), 2u);
  EXPECT_EQ(a.coefficients[0].value(), -3.0);
  EXPECT_EQ(a.coefficients[0].derivative(5), 3.0);
  EXPECT_EQ(a.coefficients[1].value(), 4.0);
  ASSERT_EQ(a.geomCoefficients.size(), 2u);
  EXPECT_DOUBLE_EQ(a.geomCoefficients[0].value(), -0.4);
  EXPECT_EQ(a.direction, 0);
  EXPECT_EQ(a.area, 6.0);
  EXPECT_EQ(a.multiplier.value(), 0.5);
  EXPECT_EQ(a.multiplier.derivative(2), 1.0);

  // Old connection 2: all cells active, renumbered.
  const InputConnection& b = g.conns[1];
  EXPECT_EQ(b.cells, (I{0, 1, 2}));
  EXPECT_EQ(values(b.coefficients), (D{-3.0, 2.0, 1.0}));
  EXPECT_EQ(b.geomCoefficients.size(), 3u);

  // Old connection 3 (NTPFA-B): stencil (0,3,2) -> new cells 0,2,1; group 1
  // keeps position 3 -> 2 and loses position 2 (coefficient 1 subtracted from
  // header 1); group 2 loses its only entry (3 subtracted from header 3).
  const InputConnection& c = g.conns[2];
  EXPECT_EQ(c.kind, 2);
  EXPECT_EQ(c.ncells, 3);
  EXPECT_EQ(c.cells, (I{0, 2, 1, /*counts*/ 1, 0, /*group 1*/ 2}));
  EXPECT_EQ(values(c.coefficients), (D{10.0, 10.0, 12.0, 10.0, 2.0}));
  EXPECT_EQ(c.coefficients[1].derivative(1), -1.0);
  EXPECT_EQ(values(c.geomCoefficients), (D{0.0, 0.5, 0.0, 0.75, 0.0}));
  EXPECT_EQ(c.expectedCellListSize(), 6);
  EXPECT_EQ(c.expectedCoefficientListSize(), 5);

  EXPECT_NE(out.find("inactive connection in active flux adding "), std::string::npos);
  EXPECT_NE(out.find("inactive connection in active transverse flux\n"), std::string::npos);
  EXPECT_NE(out.find("\nGrid Dimension: 4  1  1\nNumber of Cells: 4\nNumber of Active Cells: 3\n"
                     "Number of Connections: 4\nNumber of Active Connections: 3\n\n"),
            std::string::npos);
}

TEST_F(GridDataTest, DroppedEntriesOfOtherKindsFollowTheirHeaderRules) {
  // Three cells, cell 2 inactive and used as stencil position 2 in group 1 and
  // group 2 (kinds 1, 3, 4, 5).
  struct Case {
    int kind;
    std::vector<double> headersAfter;
  };
  const std::vector<Case> cases = {
      {NTPFA_C, {0, -1, 0, -2, 0, 0, 0, 0}},  // group 1 -> header 1, group 2 -> header 3
      {NTPFA_A, {0, 0, -1, 0, -2}},           // group 1 -> header 2, group 2 -> header 4
      {NMPFA_B, {0, 0}},                      // dropped without adjustment
      {NMPFA_A, {0}},
  };
  for (const Case& tc : cases) {
    GridData g;
    g.nb = 3;
    g.volume = {1.0, 1.0, 1.0};
    g.poro = {1.0, 1.0, 1.0};
    g.actnum = {1, 1, 0};
    InputConnection c;
    c.kind = tc.kind;
    c.ncells = 3;
    const int groups = InputConnection::groupCountNumber(tc.kind);
    const int headers = InputConnection::headerCount(tc.kind);
    c.cells = {0, 1, 2};
    // Group 1: positions 2, 1; group 2: position 2; further groups empty.
    c.cells.push_back(2);
    c.cells.push_back(1);
    for (int k = 2; k < groups; ++k) c.cells.push_back(0);
    c.cells.insert(c.cells.end(), {2, 1, 2});
    c.coefficients.assign(static_cast<std::size_t>(headers), tanglo::ADScalar(0.0));
    c.coefficients.insert(c.coefficients.end(),
                          {tanglo::ADScalar(1.0), tanglo::ADScalar(5.0), tanglo::ADScalar(2.0)});
    c.geomCoefficients.resize(c.coefficients.size());
    g.conns.push_back(c);
    g.nconns = 1;
    std::vector<std::int32_t> active;
    testing::internal::CaptureStdout();
    g.removeInactiveCells(1, -1, active);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(g.conns.size(), 1u) << tc.kind;
    const InputConnection& r = g.conns[0];
    EXPECT_EQ(r.ncells, 2) << tc.kind;
    std::vector<std::int32_t> cells = {0, 1, 1, 0};
    for (int k = 2; k < groups; ++k) cells.push_back(0);
    cells.push_back(1);
    EXPECT_EQ(r.cells, cells) << tc.kind;
    std::vector<double> coefficients = tc.headersAfter;
    coefficients.push_back(5.0);
    EXPECT_EQ(values(r.coefficients), coefficients) << tc.kind;
    EXPECT_EQ(r.geomCoefficients.size(), r.coefficients.size()) << tc.kind;
  }
}

TEST_F(GridDataTest, PoreVolumeEqualToMinpvStaysActive) {
  GridData g;
  g.nb = 3;
  g.volume = {10.0, 10.0, 10.0};
  g.poro = {0.1, 0.05, 0.2};
  g.actnum = {1, 1, 1};
  g.minpv = 1.0;  // cell 0 exactly at the limit, cell 1 below
  std::vector<std::int32_t> active;
  testing::internal::CaptureStdout();
  g.removeInactiveCells(1, -1, active);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.cellMap, (I{0, -1, 1}));
  EXPECT_EQ(g.nb, 2);
  EXPECT_EQ(g.volume, (D{10.0, 10.0}));
  EXPECT_EQ(g.poro, (D{0.1, 0.2}));
}

TEST_F(GridDataTest, MinpvFixRaisesSmallCellsInsteadOfRemovingThem) {
  GridData g;
  g.nb = 3;
  g.volume = {10.0, 10.0, 10.0};
  g.poro = {0.1, 0.05, 0.2};
  g.actnum = {1, 1, 0};
  g.minpv = 1.0;
  g.minpvFix = true;
  std::vector<std::int32_t> active;
  testing::internal::CaptureStdout();
  g.removeInactiveCells(1, -1, active);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.cellMap, (I{0, 1, -1}));
  EXPECT_EQ(active, (I{0, 1}));
  EXPECT_EQ(g.poro, (D{0.1, 1.0}));
  EXPECT_EQ(g.volume, (D{10.0, 1.0 + 1e-10}));
}

TEST_F(GridDataTest, AllActiveLeavesArraysAndConnectionsUnchanged) {
  GridData g;
  g.nx = 3;
  g.nb = 3;
  g.allocate();
  g.volume = {1.0, 2.0, 3.0};
  g.poro = {0.2, 0.2, 0.2};
  g.conns.push_back(InputConnection::twoPoint(0, 1, -1.0, 1.0));
  g.conns.push_back(InputConnection::twoPoint(1, 2, -2.0, 2.0));
  g.nconns = 2;
  std::vector<std::int32_t> active;
  testing::internal::CaptureStdout();
  g.removeInactiveCells(1, 1, active);  // the window sums are not applied either
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.cellMap, (I{0, 1, 2}));
  EXPECT_EQ(active, (I{0, 1, 2}));
  EXPECT_EQ(g.volume, (D{1.0, 2.0, 3.0}));
  EXPECT_EQ(g.poro, (D{0.2, 0.2, 0.2}));
  EXPECT_EQ(g.nconns, 2);
  EXPECT_EQ(g.conns[1].cells, (I{1, 2}));
  EXPECT_EQ(out,
            "\nGrid Dimension: 3  1  1\nNumber of Cells: 3\nNumber of Active Cells: 3\n"
            "Number of Connections: 2\nNumber of Active Connections: 2\n\n");
}

TEST_F(GridDataTest, ActiveWindowSumsRowsFromTheWindowColumn) {
  // 3 x 1 x 2; cell 2 inactive; window column 1. Row w of nx cells starts at
  // w*nx: entry 1 gets the sums over entries 1..2, entry 4 over 4..5.
  GridData g;
  g.nx = 3;
  g.nz = 2;
  g.nb = 6;
  g.volume = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  g.poro = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  g.actnum = {1, 1, 0, 1, 1, 1};
  std::vector<std::int32_t> active;
  testing::internal::CaptureStdout();
  g.removeInactiveCells(1, 1, active);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.cellMap, (I{0, 1, -1, 2, 3, 4}));
  ASSERT_EQ(g.volume.size(), 5u);
  EXPECT_EQ(g.volume, (D{1.0, 5.0, 4.0, 11.0, 6.0}));
  EXPECT_DOUBLE_EQ(g.poro[1], 0.5);
  EXPECT_DOUBLE_EQ(g.poro[3], 1.1);
}

// Three cells, cell 0 inactive, two blocks of zi values.
GridData threeCellsCellZeroInactive() {
  GridData g;
  g.nb = 3;
  g.allocate();
  g.actnum = {0, 1, 1};
  g.volume = {1.0, 1.0, 1.0};
  g.poro = {0.2, 0.2, 0.2};
  g.zi = {0.1, 0.2, 0.3, 0.9, 0.8, 0.7};
  return g;
}

TEST_F(GridDataTest, PseudoWellCellsThenCompressionKeepZiLayout) {
  // Three cells, two components, one pseudo well on cell 2; cell 0 inactive.
  GridData g = threeCellsCellZeroInactive();
  g.conns.push_back(InputConnection::twoPoint(0, 1, -1.0, 1.0));
  g.conns.push_back(InputConnection::twoPoint(1, 2, -1.0, 1.0));
  g.nconns = 2;
  std::vector<std::int32_t> active;
  testing::internal::CaptureStdout();
  g.appendPwellCells(2, {{0.1, 5.0, 2, 9.0}});
  g.removeInactiveCells(2, -1, active);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.cellMap, (I{-1, 0, 1, 2}));
  EXPECT_EQ(active, (I{1, 2, 3}));
  EXPECT_EQ(g.nb, 3);
  EXPECT_EQ(g.zi, (D{0.2, 0.3, 0.3, 0.8, 0.7, 0.7}));
  EXPECT_TRUE(g.swat.empty());  // not given: still not given after the compression
  ASSERT_EQ(g.nconns, 2);
  EXPECT_EQ(g.conns[0].cells, (I{0, 1}));
  EXPECT_EQ(g.conns[1].cells, (I{2, 1}));
  EXPECT_EQ(values(g.conns[1].coefficients), (D{-9.0, 9.0}));
}

TEST_F(GridDataTest, AqueousSpeciesAfterTheComponentsKeepTheirZiValues) {
  // ZI/ZMF hold nc + nAq values per cell; nc = 1 here, one aqueous species.
  // Same grid as above: the aqueous block follows its cells like the others.
  GridData g = threeCellsCellZeroInactive();
  std::vector<std::int32_t> active;
  testing::internal::CaptureStdout();
  g.appendPwellCells(1, {{0.1, 5.0, 2, 9.0}});
  EXPECT_EQ(g.zi, (D{0.1, 0.2, 0.3, 0.3, 0.9, 0.8, 0.7, 0.7}));
  g.removeInactiveCells(1, -1, active);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.zi, (D{0.2, 0.3, 0.3, 0.8, 0.7, 0.7}));
}

TEST_F(GridDataDeathTest, BrokenConnectionsAreRefused) {
  auto gridWith = [](InputConnection c) {
    GridData g;
    g.nb = 3;
    g.volume = {1.0, 1.0, 1.0};
    g.poro = {1.0, 1.0, 1.0};
    g.actnum = {1, 0, 1};
    g.conns.push_back(std::move(c));
    g.nconns = 1;
    return g;
  };
  std::vector<std::int32_t> active;
  {
    InputConnection c;  // fewer than two cells
    c.ncells = 1;
    c.cells = {0};
    c.coefficients.resize(1);
    GridData g = gridWith(c);
    KOVA_EXPECT_EXIT(g.removeInactiveCells(1, -1, active), 1,
                "fewer than two cells");
  }
  {
    GridData g = gridWith(InputConnection::twoPoint(0, 7, -1.0, 1.0));  // cell outside grid
    KOVA_EXPECT_EXIT(g.removeInactiveCells(1, -1, active), 1,
                "outside the grid");
  }
  {
    InputConnection c;  // stencil position 5 of a 3-cell stencil
    c.kind = NMPFA_A;
    c.ncells = 3;
    c.cells = {0, 2, 1, 1, 0, 5};
    c.coefficients.resize(2);
    c.geomCoefficients.resize(2);
    GridData g = gridWith(c);
    KOVA_EXPECT_EXIT(g.removeInactiveCells(1, -1, active), 1,
                "stencil position 5");
  }
  {
    GridData g = gridWith(InputConnection::twoPoint(0, 2, -1.0, 1.0));
    g.poro.clear();
    KOVA_EXPECT_EXIT(g.removeInactiveCells(1, -1, active), 1,
                "volumes and porosities");
  }
}

}  // namespace
}  // namespace kova
