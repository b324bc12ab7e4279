// Reservoir block: Newton update (increment layout, failing cells, status
// changes), largest changes, assembly of cell terms and fluxes, throughput.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "formulations/AllocationCounter.hpp"
#include "reservoir/ReservoirFixture.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using test::ReservoirFixture;

std::string captureAt(int level, const std::function<void()>& f) { return test::captureConsoleAt(level, f); }

// Three cells: water only, both phases, oil only; pressures 210, 220, 230.
struct UpdateTest : ::testing::Test {
  UpdateTest() : f(test::line(3), {1.0, 0.4, 0.0}, {210.0, 220.0, 230.0}) { f.build(); }
  double pres(int c) { return f.value(c, f.layout().PRES); }
  double z0(int c) { return f.value(c, f.layout().ZC); }
  double z1(int c) { return f.value(c, f.layout().ZC + 1); }
  ReservoirFixture f;
  // Stride 3 per cell: entry 0 is the PRES change, entry 1 the ZC_0 change,
  // entry 2 belongs to no unknown.
  std::vector<double> increment = std::vector<double>(9, 0.0);
};

TEST_F(UpdateTest, ZeroIncrementChangesNothing) {
  const double work = f.fluidData.statistics.equilibriumIterations;
  std::fill(increment.begin(), increment.end(), 0.0);
  increment[2] = increment[5] = increment[8] = 77.0;  // not an unknown's slot
  EXPECT_EQ(f.block->updateVariables(increment), 0);
  EXPECT_EQ(pres(0), 210.0);
  EXPECT_EQ(pres(2), 230.0);
  EXPECT_DOUBLE_EQ(z0(1), 0.4);
  EXPECT_EQ(f.value(1, f.layout().TEMP), 350.0);
  EXPECT_EQ(f.statuses, (std::vector<std::int32_t>{0, 2, 1}));
  EXPECT_DOUBLE_EQ(f.fluidData.statistics.equilibriumIterations, work + 3 * 0.7);
}

TEST_F(UpdateTest, EachCellTakesItsSliceAndTheClosure) {
  increment = {5.0, 0.0, 0.0, -3.0, 0.1, 0.0, 0.0, -0.2, 0.0};
  // The values move, the derivatives of the rows stay as numbered.
  EXPECT_EQ(f.block->updateVariables(increment), 0);
  EXPECT_EQ(pres(0), 205.0);
  EXPECT_EQ(pres(1), 223.0);
  EXPECT_DOUBLE_EQ(z0(1), 0.3);
  EXPECT_DOUBLE_EQ(z1(1), 0.7);
  EXPECT_NEAR(z0(2), 0.2, 1e-9);  // the oil cell gains water: a status change
  EXPECT_EQ(f.statuses, (std::vector<std::int32_t>{0, 2, 2}));
  EXPECT_EQ(f.block->row(1)[static_cast<std::size_t>(f.layout().PRES)].derivative(2), 1.0);
}

TEST_F(UpdateTest, AnInvalidTrialStateKeepsThatCellOnly) {
  increment = {260.0, 0.0, 0.0, -3.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  std::int32_t result = 0;
  const std::string out = captureAt(2, [&] { result = f.block->updateVariables(increment); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out, "   P[0] = -50 and T[0] = 350\n");
  EXPECT_EQ(pres(0), 210.0);
  EXPECT_EQ(f.statuses[0], 0);
  EXPECT_EQ(pres(1), 223.0);  // the others still move
}

TEST_F(UpdateTest, AFailedStatusRestoresTheStatusWithTheValues) {
  f.formulation->failingPressure = 1000.0;
  increment = {0.0, 0.0, 0.0, -900.0, 0.5, 0.0, 0.0, 0.0, 0.0};
  std::int32_t result = 0;
  const std::string out = captureAt(3, [&] { result = f.block->updateVariables(increment); });
  EXPECT_EQ(result, -1);
  EXPECT_NE(out.find("   Status changed at cell [  1] 2 -> -1 at p = 1120; t = 350; double zc[]={ "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("FAIL to define status for cell 1, pres = 1120, temp = 350\n"), std::string::npos) << out;
  // The cell keeps its values and the status that belongs to them.
  EXPECT_EQ(pres(1), 220.0);
  EXPECT_DOUBLE_EQ(z0(1), 0.4);
  EXPECT_EQ(f.statuses[1], 2);
}

TEST_F(UpdateTest, LargestChangesAgainstTheStepStart) {
  f.block->maxChange().setLimits(0.01, 0.05, 0.02);
  increment = {5.0, 0.0, 0.0, -3.0, 0.1, 0.0, 0.0, -0.05, 0.0};
  f.block->updateVariables(increment);
  // -5 at cell 0 is the largest change in magnitude; +3 at cell 1 does not replace it.
  EXPECT_EQ(f.block->maxChange().maxDp, -5.0);
  EXPECT_EQ(f.block->maxChange().dpCell, 0);
  EXPECT_EQ(f.block->maxChange().updateCount, 3);
  f.block->computeAllCellProperties();
  const std::string out = captureAt(2, [&] { f.block->reportMaxChanges(); });
  EXPECT_EQ(out, "-- Max(dP) =  5, Max(dT) = 0, Max(dS) = 0.1, Max(dX) = 0\n");
  EXPECT_EQ(f.block->maxPressureChange(), 5.0);
  EXPECT_NEAR(f.block->maxSaturationChange(), 0.1, 1e-15);
  EXPECT_EQ(f.block->maxTemperatureChange(), 0.0);
  EXPECT_EQ(f.block->maxCompositionChange(), 0.0);
}

// Residual rows of the block: 3 per cell.
struct Rows {
  explicit Rows(std::size_t n) : residual(n), accumulation(n, 0.0) {}
  std::vector<tanglo::ADScalar> residual;
  std::vector<double> accumulation;
};

// The residual rows of one assembly (cell terms and fluxes, dt 1.5) of the
// fixture's block, with the dense two-cell flux pass on or off.
template <class Fixture>
std::vector<tanglo::ADScalar> assembledRows(Fixture& f, bool dense) {
  Rows r(static_cast<std::size_t>(f.grid().nb) * static_cast<std::size_t>(f.layout().updateStride));
  f.block->setDenseFluxes(dense);
  f.block->assembleCellTerms(r.residual, r.accumulation);
  f.block->assembleFluxes(r.residual, r.accumulation, 1.5);
  return r.residual;
}

TEST_F(UpdateTest, ConnectionFluxGoesToTheOwnedCellsRowsThroughTheMap) {
  const std::vector<tanglo::ADScalar> flux = {tanglo::ADScalar(2.0, 40), tanglo::ADScalar(-7.0, 41)};
  const struct {
    bool first, second;
    std::vector<double> expected;
  } cases[] = {
      // Connection 1 joins cells 1 and 2; row map {1, 0}: component 0 in row 1.
      {true, true, {0, 0, 0, -7, 2, 0, 7, -2, 0}},
      {true, false, {0, 0, 0, -7, 2, 0, 0, 0, 0}},
      {false, true, {0, 0, 0, 0, 0, 0, 7, -2, 0}},
  };
  for (const auto& c : cases) {
    Rows r(9);
    f.block->addConnectionFlux(flux, 1, r.residual, c.first, c.second);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(r.residual[i].value(), c.expected[i]) << i;
    EXPECT_EQ(r.residual[4].derivative(40), c.first ? 1.0 : 0.0);
    EXPECT_EQ(r.residual[7].derivative(40), c.second ? -1.0 : 0.0);
  }
}

TEST_F(UpdateTest, FluxesCancelOverTheCellsInValueAndGradient) {
  Rows r(9);
  f.block->assembleFluxes(r.residual, r.accumulation, 0.5);
  // Pressure rises along the line: flow from cell 2 towards cell 0.
  EXPECT_GT(r.residual[1].value(), 0.0);  // water into cell 0
  for (std::size_t row : {0u, 1u}) {
    tanglo::ADScalar sum = r.residual[row] + r.residual[3 + row];
    sum += r.residual[6 + row];
    EXPECT_NEAR(sum.value(), 0.0, 1e-12 * (1.0 + std::abs(r.residual[1].value())));
    for (std::uint64_t v = 0; v < 6; ++v) EXPECT_NEAR(sum.derivative(v), 0.0, 1e-12) << row << " " << v;
  }
  EXPECT_EQ(r.residual[2].value(), 0.0);  // the spare row of the stride
}

TEST_F(UpdateTest, AssembledRowsMatchFiniteDifferences) {
  // Unknowns PRES, ZC_0 of the three cells; the rows are accumulation plus fluxes.
  const CellPropertyLayout& l = f.layout();
  const auto rows = [&](const std::vector<tanglo::ADScalar>& x) {
    for (std::int32_t c = 0; c < 3; ++c) {
      CellRow r = f.block->row(c);
      r[static_cast<std::size_t>(l.PRES)] = x[static_cast<std::size_t>(2 * c)];
      r[static_cast<std::size_t>(l.ZC)] = x[static_cast<std::size_t>(2 * c + 1)];
    }
    f.block->computeAllCellProperties();
    Rows out(9);
    f.block->assembleCellTerms(out.residual, out.accumulation);
    f.block->assembleFluxes(out.residual, out.accumulation, 2.0);
    return out.residual;
  };
  test::FDJacobianOptions options;
  options.relativeTolerance = 1e-5;
  test::expectJacobianMatches(rows, {212.0, 0.95, 220.0, 0.4, 229.0, 0.05}, options);
}

// The connection flux (AD) and the throughput of a converged step (values)
// take the phase potential and the upstream cell from one kernel: on a
// two-cell pair with both phases in both cells and a gravity head, whichever
// way the flow goes, every component amount the throughput counts into the
// downstream cell and out of the upstream one is the connection's flux of that
// component, and nothing is counted the other way.
TEST(ReservoirAssemblyTest, ThroughputAndConnectionFluxAgreeOnPotentialAndUpstreamBothWays) {
  for (const bool secondHigher : {true, false}) {
    SCOPED_TRACE(secondHigher ? "flow into cell 0" : "flow into cell 1");
    ReservoirFixture f(test::twoCellPair(), {0.4, 0.7},
                       secondHigher ? std::vector<double>{210.0, 224.0} : std::vector<double>{224.0, 210.0});
    f.grid().depth = {1500.0, 1506.0};
    f.build();
    const CellPropertyLayout& l = f.layout();
    ASSERT_NE(f.block->gravityTerms()[0].value(), 0.0);
    const double dt = 2.5;
    Rows r(6);
    f.block->assembleFluxes(r.residual, r.accumulation, dt);
    std::vector<double> values(16, -1.0);
    f.block->computeThroughput(values, 8, dt);
    const int up = secondHigher ? 1 : 0, down = 1 - up;
    const auto slot = [&](int cell, int k) { return values[static_cast<std::size_t>(cell * 8 + k)]; };
    const std::span<const std::int32_t> map = f.formulation->primaryVariableMap();
    const int nc = l.numComponents, np = l.numPhases;
    ASSERT_EQ(nc, 2);
    for (int i = 0; i < nc; ++i) {
      // Flux into the first cell: positive when the second cell is upstream.
      const double flux = r.residual[static_cast<std::size_t>(map[static_cast<std::size_t>(i)])].value();
      EXPECT_EQ(flux > 0.0, secondHigher) << i;
      EXPECT_NEAR(slot(down, i), std::abs(flux), 1e-12 * std::abs(flux)) << i;
      EXPECT_NEAR(slot(up, nc + np + i), std::abs(flux), 1e-12 * std::abs(flux)) << i;
      EXPECT_EQ(slot(up, i), 0.0) << i;
      EXPECT_EQ(slot(down, nc + np + i), 0.0) << i;
    }
    // The phase volumes: upstream mobility times the potential, both phases.
    for (int p = 0; p < np; ++p) {
      EXPECT_GT(slot(down, nc + p), 0.0) << p;
      EXPECT_EQ(slot(down, nc + p), slot(up, 2 * nc + np + p)) << p;
    }
  }
}

TEST(ReservoirAssemblyTest, AHydrostaticColumnHasNoFlux) {
  ReservoirFixture f(test::verticalColumn(), {1.0, 1.0, 1.0}, {200.0, 200.0, 200.0});
  f.grid().initByEquil = true;
  f.grid().depth_in = 1990.0;
  f.build(false);
  f.formulation->compressibility[0] = 0.0;
  f.block->initializeState();
  f.number();
  f.block->computeAllCellProperties();
  Rows r(9);
  f.block->assembleFluxes(r.residual, r.accumulation, 1.0);
  // Against the flux that the gravity head alone would drive.
  const CellPropertyLayout& l = f.layout();
  const double scale = std::abs(f.block->gravityTerms()[0].value()) * 1000.0 * f.value(0, l.MOBILITY) *
                       f.value(0, l.DENSITY);
  ASSERT_GT(scale, 1.0);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(r.residual[i].value(), 0.0, 1e-10 * scale) << i;
  // Cell terms at the step start: no accumulation.
  allocateSnapshot(f.stepStart, f.unknowns);
  captureSnapshot(f.stepStart, f.unknowns);
  f.block->assembleCellTerms(r.residual, r.accumulation);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(r.accumulation[i], 0.0, 1e-9) << i;
  f.block->applyReactionTransform(r.residual, r.accumulation);  // no equilibrium reactions: nothing
}

TEST_F(UpdateTest, ThroughputCountsWhatEnteredAndLeftEachCell) {
  const CellPropertyLayout& l = f.layout();
  // 2 (nc + np) = 8 values per cell, one more to see that it stays 0.
  std::vector<double> values(27, -1.0);
  f.block->computeThroughput(values, 9, 2.0);
  // Connection 0: cells 0 and 1, the potential of each phase is T (p1 - p0) > 0, so cell 1 is upstream.
  const double T = f.tiny.transmissibility(0, 1);
  const double g = f.block->gravityTerms()[0].value();
  ASSERT_EQ(g, g);
  const auto at = [&](int c, int k) { return values[static_cast<std::size_t>(c * 9 + k)]; };
  const auto v = [&](int c, int k) { return f.value(c, k); };
  // Water potential of connection 0: head plus T ((p1 - Pc1) - (p0 - Pc0)),
  // the capillary pressures from the rock-fluid tables.
  const double potW = 0.5 * (v(0, l.MASS_DENSITY) + v(1, l.MASS_DENSITY)) * g +
                      T * ((220.0 - v(1, l.PC)) - (210.0 - v(0, l.PC)));
  ASSERT_GT(potW, 0.0);  // cell 1 upstream
  const double waterIn0 = potW * 2.0 * v(1, l.MOBILITY);
  // Phase volume into cell 0 (position nc + 0) and out of cell 1 (2 nc + np + 0),
  // component 0 (position 0 in, nc + np + 0 out) with the upstream molar density.
  EXPECT_NEAR(at(0, 2), waterIn0, 1e-9 * waterIn0);
  EXPECT_NEAR(at(0, 0), waterIn0 * v(1, l.DENSITY), 1e-9 * waterIn0 * v(1, l.DENSITY));
  // Oil from cell 1 enters cell 0 although cell 0 holds none; cell 1 sends it.
  const double potO = v(1, l.MASS_DENSITY + 1) * g + T * (220.0 - 210.0);
  const double oilIn0 = potO * 2.0 * v(1, l.MOBILITY + 1);
  EXPECT_NEAR(at(0, 3), oilIn0, 1e-9 * oilIn0);
  // The oil component comes with the oil phase only (x_oil,water = 0).
  EXPECT_NEAR(at(0, 1), oilIn0 * v(1, l.DENSITY + 1), 1e-9 * at(0, 1));
  // Cell 1 sends water to cell 0 only (cell 2 holds none).
  EXPECT_NEAR(at(1, 6), waterIn0, 1e-9 * waterIn0);
  EXPECT_NEAR(at(1, 7), oilIn0, 1e-9 * oilIn0);
  // Nothing leaves cell 0 and nothing enters cell 2, the highest pressure.
  for (int k = 4; k < 8; ++k) EXPECT_EQ(at(0, k), 0.0) << k;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(at(2, k), 0.0) << k;
  EXPECT_EQ(at(0, 8), 0.0);  // past the 2 (nc + np) values, cleared
  EXPECT_GT(at(1, 3), 0.0);  // oil from cell 2 into cell 1
}

TEST(ReservoirAssemblyTest, AWarmNewtonIterationAllocatesNothing) {
  const test::TinyGrid grid = test::box(10, 10, 3);
  const auto n = static_cast<std::size_t>(grid.nb());
  std::vector<double> swat(n), pressure(n);
  for (std::size_t c = 0; c < n; ++c) {
    swat[c] = 0.25 + 0.05 * static_cast<double>(c % 11);
    pressure[c] = 180.0 + 0.7 * static_cast<double>((c * 7) % 53);
  }
  ReservoirFixture f(grid, swat, pressure);
  f.build();
  Rows r(n * 3);
  std::vector<double> increment(n * 3, 0.0);
  for (std::size_t c = 0; c < n; ++c) increment[3 * c] = 0.01 * static_cast<double>(c % 5);
  const auto iteration = [&] {
    for (tanglo::ADScalar& x : r.residual) x = 0.0;
    f.block->assembleCellTerms(r.residual, r.accumulation);
    f.block->assembleFluxes(r.residual, r.accumulation, 1.5);
    EXPECT_EQ(f.block->updateVariables(increment), 0);
    f.block->computeAllCellProperties();
  };
  iteration();  // warm: gradient buffers reach their sizes
  const long before = test::allocationCount.load();
  iteration();
  iteration();
  EXPECT_EQ(test::allocationCount.load() - before, 0);
  const long counted = test::allocationCount.load();
  std::vector<int> probe(4, 1);  // the counter does see an allocation
  EXPECT_EQ(test::allocationCount.load() - counted, 1);
  EXPECT_EQ(f.block->numExtraItems(), 3 * (9 * 10 + 10 * 9) + 100 * 2);
}

// The dense two-cell flux pass against the AD form on the black-oil box
// (three-phase and oil-water cells, gravity, flow every way): the same
// residual rows in value (up to the order of the sums) and derivatives; with
// a connection whose multiplier carries a derivative the pass leaves that one
// to the AD form and the two mix.
TEST(ReservoirAssemblyTest, DenseFluxPassGivesTheRowsOfTheADForm) {
  const std::unique_ptr<test::NaturalBlackOilFixture> f = test::naturalBlackOilBox();
  const auto n = static_cast<std::size_t>(f->grid().nb);
  const auto stride = static_cast<std::size_t>(f->layout().updateStride);
  const auto assemble = [&](bool dense) { return assembledRows(*f, dense); };
  const auto expectSameRows = [&](const std::vector<tanglo::ADScalar>& dense,
                                  const std::vector<tanglo::ADScalar>& ad, std::uint64_t variables) {
    for (std::size_t k = 0; k < dense.size(); ++k) {
      double scale = std::abs(ad[k].value());
      for (std::uint64_t v = 0; v < variables; ++v) scale = std::max(scale, std::abs(ad[k].derivative(v)));
      EXPECT_NEAR(dense[k].value(), ad[k].value(), 1e-12 * scale) << "row " << k;
      for (const tanglo::DerivativeEntry& e : ad[k].gradient())
        for (std::uint64_t s = 0; s < 4; ++s)
          EXPECT_NEAR(dense[k].derivative(4 * e.block + s), e.slots.p_data[s], 1e-12 * scale)
              << "row " << k << " variable " << 4 * e.block + s;
      for (const tanglo::DerivativeEntry& e : dense[k].gradient())
        for (std::uint64_t s = 0; s < 4; ++s)
          EXPECT_NEAR(ad[k].derivative(4 * e.block + s), e.slots.p_data[s], 1e-12 * scale)
              << "row " << k << " variable " << 4 * e.block + s;
    }
  };
  const std::uint64_t variables = f->unknowns.numberOfVariables();
  ASSERT_GT(variables, 3 * n);
  const std::vector<tanglo::ADScalar> ad = assemble(false), dense = assemble(true);
  expectSameRows(dense, ad, variables);
  // The rows carry the neighbours' derivatives (fluxes reached them).
  std::size_t neighbourEntries = 0;
  for (const tanglo::ADScalar& x : dense) neighbourEntries += x.gradient().size() > 3 ? 1 : 0;
  EXPECT_GT(neighbourEntries, n);

  // A multiplier with a derivative by a parameter (variable past the state's).
  const std::uint64_t parameter = variables + 5;
  f->grid().conns[7].multiplier = tanglo::ADScalar(f->grid().conns[7].multiplier.value(), parameter);
  f->block->connectionsChanged();
  const std::vector<tanglo::ADScalar> adSeeded = assemble(false), denseSeeded = assemble(true);
  expectSameRows(denseSeeded, adSeeded, parameter + 1);
  const std::int32_t a = f->grid().conns[7].cells[0];
  bool seen = false;
  for (std::size_t r = 0; r < stride; ++r)
    seen = seen || denseSeeded[static_cast<std::size_t>(a) * stride + r].derivative(parameter) != 0.0;
  EXPECT_TRUE(seen);
}

// The dense pass keeps its compact connections from one assembly to the
// next: a write to the connections followed by the refresh of their gravity
// terms (what the optimization's controls and replays do) reaches the next
// assembly. Each write in turn, on the black-oil box: a coefficient pair
// scaled, a multiplier given a derivative by a parameter (that connection
// goes to the AD form), and both put back. After each, the dense rows equal
// the AD form's (which reads the connections directly), and a write that
// changes values changes the rows.
TEST(ReservoirAssemblyTest, ConnectionsWrittenAfterAnAssemblyReachTheNextOne) {
  const std::unique_ptr<test::NaturalBlackOilFixture> f = test::naturalBlackOilBox();
  const auto stride = static_cast<std::size_t>(f->layout().updateStride);
  const auto assemble = [&](bool dense) { return assembledRows(*f, dense); };
  const std::uint64_t parameter = f->unknowns.numberOfVariables() + 3;
  std::vector<InputConnection>& conns = f->grid().conns;
  const std::size_t scaled = 3, seeded = 11;
  ASSERT_GT(conns.size(), seeded);
  ASSERT_NE(conns[scaled].cells[0], conns[seeded].cells[0]);
  const InputConnection scaledBefore = conns[scaled], seededBefore = conns[seeded];
  const auto refresh = [&] { f->block->computeGravityTerms(f->block->connectionList()); };
  struct Write {
    const char* name;
    std::function<void()> apply;
    bool changesValues;
    bool derivative;  // the seeded multiplier's parameter reaches the rows
  };
  const Write writes[] = {
      {"coefficients x 1.7",
       [&] {
         for (tanglo::ADScalar& t : conns[scaled].coefficients) t = t * 1.7;
       },
       true, false},
      {"multiplier seeded",
       [&] { conns[seeded].multiplier = tanglo::ADScalar(conns[seeded].multiplier.value(), parameter); }, false,
       true},
      {"both put back",
       [&] {
         conns[scaled] = scaledBefore;
         conns[seeded] = seededBefore;
       },
       true, false},
  };
  std::vector<tanglo::ADScalar> before = assemble(true);
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    w.apply();
    refresh();
    const std::vector<tanglo::ADScalar> dense = assemble(true), ad = assemble(false);
    double largestChange = 0.0;
    for (std::size_t k = 0; k < dense.size(); ++k) {
      const double scale = 1.0 + std::abs(ad[k].value());
      EXPECT_NEAR(dense[k].value(), ad[k].value(), 1e-12 * scale) << "row " << k;
      EXPECT_NEAR(dense[k].derivative(parameter), ad[k].derivative(parameter), 1e-12 * scale) << "row " << k;
      largestChange = std::max(largestChange, std::abs(dense[k].value() - before[k].value()) / scale);
    }
    EXPECT_EQ(largestChange > 1e-9, w.changesValues) << largestChange;
    const auto a = static_cast<std::size_t>(conns[seeded].cells[0]);
    bool seen = false;
    for (std::size_t r = 0; r < stride; ++r) seen = seen || dense[a * stride + r].derivative(parameter) != 0.0;
    EXPECT_EQ(seen, w.derivative);
    before = dense;
  }
}

// Flux sums left pending for the block matrix fill: the rows then hold no
// neighbour derivatives, and merging the sums later gives the rows of an
// assembly that merged them at once, bit for bit. Sums that nobody read are
// dropped by the next assembly rather than counted twice.
TEST(ReservoirAssemblyTest, PendingFluxSumsMergedLaterGiveTheMergedRows) {
  const std::unique_ptr<test::NaturalBlackOilFixture> f = test::naturalBlackOilBox();
  const auto n = static_cast<std::size_t>(f->grid().nb);
  const auto stride = static_cast<std::size_t>(f->layout().updateStride);
  const auto assemble = [&](Rows& r) {
    f->block->assembleCellTerms(r.residual, r.accumulation);
    f->block->assembleFluxes(r.residual, r.accumulation, 1.5);
  };
  Rows merged(n * stride);
  assemble(merged);
  EXPECT_EQ(f->block->pendingFluxSums(), nullptr);

  f->block->deferFluxSums(true);
  Rows unread(n * stride), deferred(n * stride);
  assemble(unread);
  ASSERT_NE(f->block->pendingFluxSums(), nullptr);
  assemble(deferred);
  f->block->deferFluxSums(false);
  CellRowSums* sums = f->block->pendingFluxSums();
  ASSERT_NE(sums, nullptr);
  EXPECT_EQ(sums->cells(), n);
  EXPECT_EQ(sums->equationOfRow.size(), stride);
  bool anySum = false;
  for (const double x : sums->sums) anySum = anySum || x != 0.0;
  EXPECT_TRUE(anySum);
  // The values are whole already; the gradients lack the neighbours.
  std::size_t rowsWithNeighbours = 0;
  for (std::size_t k = 0; k < deferred.residual.size(); ++k) {
    EXPECT_EQ(deferred.residual[k].value(), merged.residual[k].value()) << "row " << k;
    rowsWithNeighbours += deferred.residual[k].gradient().size() > 3 ? 1 : 0;
  }
  EXPECT_EQ(rowsWithNeighbours, 0u);

  const auto expectSameBits = [&](const Rows& r) {
    for (std::size_t k = 0; k < merged.residual.size(); ++k) {
      const tanglo::DerivativeVector& a = merged.residual[k].gradient();
      const tanglo::DerivativeVector& b = r.residual[k].gradient();
      ASSERT_EQ(a.size(), b.size()) << "row " << k;
      for (std::size_t e = 0; e < a.size(); ++e) {
        EXPECT_EQ(a.p_bob[e].block, b.p_bob[e].block) << "row " << k;
        for (int slot = 0; slot < 4; ++slot)
          EXPECT_EQ(a.p_bob[e].slots.p_data[slot], b.p_bob[e].slots.p_data[slot]) << "row " << k << " entry " << e;
      }
    }
  };
  f->block->mergePendingFluxSums(deferred.residual);
  EXPECT_EQ(f->block->pendingFluxSums(), nullptr);
  expectSameBits(deferred);
  // And the next plain assembly is the merged one again (no sums left over).
  Rows again(n * stride);
  assemble(again);
  expectSameBits(again);
}

TEST(ReservoirAssemblyTest, AWarmBlackOilNaturalIterationAllocatesNothing) {
  const std::unique_ptr<test::NaturalBlackOilFixture> f = test::naturalBlackOilBox();
  const auto n = static_cast<std::size_t>(f->grid().nb);
  // The case holds both kinds of cells: 3 phases (status 6) and oil-water (status 5).
  const std::int32_t threePhase = 6, oilWater = 5;
  ASSERT_EQ(f->formulation->statusPhases(threePhase).size(), 3u);
  ASSERT_EQ(f->formulation->statusPhases(oilWater).size(), 2u);
  std::size_t counts[2] = {0, 0};
  for (std::int32_t s : f->statuses) {
    if (s == threePhase) ++counts[0];
    if (s == oilWater) ++counts[1];
  }
  EXPECT_EQ(counts[0], 200u);
  EXPECT_EQ(counts[1], 100u);
  const auto stride = static_cast<std::size_t>(f->layout().updateStride);
  Rows r(n * stride);
  std::vector<double> increment(n * stride, 0.0);
  for (std::size_t c = 0; c < n; ++c) increment[stride * c] = 0.01 * static_cast<double>(c % 5);
  const auto iteration = [&] {
    for (tanglo::ADScalar& x : r.residual) x = 0.0;
    f->block->assembleCellTerms(r.residual, r.accumulation);
    f->block->assembleFluxes(r.residual, r.accumulation, 1.5);
    EXPECT_EQ(f->block->updateVariables(increment), 0);
    f->block->computeAllCellProperties();
  };
  iteration();  // warm: gradient buffers reach their sizes
  const long before = test::allocationCount.load();
  iteration();
  iteration();
  EXPECT_EQ(test::allocationCount.load() - before, 0);
  EXPECT_EQ(f->block->numExtraItems(), 3 * (9 * 10 + 10 * 9) + 100 * 2);
}

// The three-phase cell holds dry gas: the oil component's fraction in the gas
// phase is 0, its saturated value. Its fugacity ratio (X + 1e-20) / (x + 1e-20)
// has a slope of -1e20 at x = 0 that no finite step resolves (central
// differences give about 0.01), and the formulation gives that fugacity row
// the scale 1e20 so that it does not count; the check leaves out rows of that
// scale, and only that one row. The water cell's oil sits at the floor a
// required phase keeps (1e-10), where the saturations have a kink: below the
// floor the oil saturation stays put and the water saturation with it, so a
// central difference across it gives half the derivative; the check starts
// that saturation a trace above the floor. Pressures and Rs lie off the nodes
// of the resampled tables (piecewise linear: a central difference at a node
// averages two slopes).
// The water cell's oil starts saturated at a bubble point on a node of the
// pressure grid, where the bubble-point curve changes slope: the check moves
// its own fraction off that node. Rows summing terms of 1e7 (the accumulation
// scales) round like their terms, which the tolerance allows for.
TEST(ReservoirAssemblyTest, BlackOilNaturalRowsMatchFiniteDifferences) {
  // Water (oil at the saturation floor), oil-water undersaturated, and gas-oil-water.
  test::NaturalBlackOilFixture f(test::line(3), {1.0, 0.35, 0.3}, {0.0, 0.0, 0.15}, {150.3, 160.7, 170.4});
  f.grid().rs.assign(3, 47.3);
  f.build();
  ASSERT_EQ(f.statuses, (std::vector<std::int32_t>{5, 5, 6}));
  ASSERT_LT(f.value(0, f.layout().SAT + 1), 1e-9);
  const CellPropertyLayout& l = f.layout();
  const auto width = static_cast<std::size_t>(l.propertyCount);
  std::vector<std::int32_t> table(static_cast<std::size_t>(l.statusCount) * width, -1);
  f.formulation->fillIndicatorTable(table);
  // The unknowns of each cell: the properties its status marks.
  std::vector<std::pair<std::int32_t, std::size_t>> unknowns;
  std::vector<double> x0;
  for (std::int32_t c = 0; c < 3; ++c)
    for (std::size_t k = 0; k < width; ++k)
      if (table[static_cast<std::size_t>(f.statuses[static_cast<std::size_t>(c)]) * width + k] >= 0) {
        unknowns.emplace_back(c, k);
        x0.push_back(f.value(c, static_cast<std::int32_t>(k)));
      }
  ASSERT_GE(x0.size(), 9u);
  const auto oilSaturation0 = static_cast<std::size_t>(
      std::find(unknowns.begin(), unknowns.end(), std::pair<std::int32_t, std::size_t>(0, l.SAT + f.fluidData.oil)) -
      unknowns.begin());
  ASSERT_LT(oilSaturation0, unknowns.size());
  x0[oilSaturation0] = 1e-6;  // steps of 1e-9 stay clear of the floor
  // The first cell's oil starts saturated at a bubble point of exactly 80 bar,
  // a node of the pressure grid where the slope of the bubble-point curve
  // changes; move its own fraction so the bubble point lies between nodes.
  const auto oilFraction0 = static_cast<std::size_t>(
      std::find(unknowns.begin(), unknowns.end(),
                std::pair<std::int32_t, std::size_t>(0, l.XCP + f.fluidData.oil * l.numComponents + f.fluidData.oil)) -
      unknowns.begin());
  ASSERT_LT(oilFraction0, unknowns.size());
  EXPECT_NEAR(x0[oilFraction0], 800.0 / 844.0, 1e-12);  // Rs 44: bubble point 80 bar
  x0[oilFraction0] = 0.9465;                            // Rs 45.2: bubble point 81.5 bar
  const auto rows = [&](const std::vector<tanglo::ADScalar>& x) {
    for (std::size_t i = 0; i < x.size(); ++i) f.block->row(unknowns[i].first)[unknowns[i].second] = x[i];
    f.block->computeAllCellProperties();
    Rows out(3 * static_cast<std::size_t>(l.updateStride));
    f.block->assembleCellTerms(out.residual, out.accumulation);
    f.block->assembleFluxes(out.residual, out.accumulation, 2.0);
    return out.residual;
  };
  // Row scales of the starting state: the trace fugacity row is the only one of 1e20.
  std::vector<double> scale;
  {
    Rows start(3 * static_cast<std::size_t>(l.updateStride));
    f.block->assembleCellTerms(start.residual, start.accumulation);
    scale = start.accumulation;
  }
  const std::size_t traceRow = 2 * static_cast<std::size_t>(l.updateStride) + 4;
  for (std::size_t r = 0; r < scale.size(); ++r) EXPECT_EQ(scale[r] >= 1e19, r == traceRow) << "row " << r;
  ASSERT_EQ(f.value(2, l.XCP + f.fluidData.gas * l.numComponents + 1), 0.0);  // no oil in the gas
  test::FDJacobianOptions options;
  options.relativeTolerance = 1e-5;
  options.stepFloor = 1e-3;
  options.checksRow = [&](std::size_t r) { return scale[r] < 1e19; };
  options.rowScales = scale;
  const test::FDJacobianReport report = test::checkJacobian(rows, x0, options);
  EXPECT_TRUE(report.passed) << report.message;
  EXPECT_EQ(report.skippedRows, 1u);
  EXPECT_EQ(report.rows, scale.size());
}

// The trust region as the block sees it: counts what the block asks of it.
class CountingTrustRegion : public TrustRegion {
 public:
  std::span<const std::int32_t> phases() const override { return m_phases; }
  void clearCellLists() override { ++clears; }
  void setup(std::span<const tanglo::ADScalar> properties, std::span<const double> depth) override {
    ++setups;
    cellsSeen = depth.size();
    propertiesSeen = properties.size();
  }
  TrustRegionCellData* cellData(std::int32_t) override { return nullptr; }
  void processConnection(std::span<const tanglo::ADScalar>, std::span<const std::int32_t>, std::span<const double>,
                         double) override {}
  int clears = 0, setups = 0;
  std::size_t cellsSeen = 0, propertiesSeen = 0;

 private:
  std::int32_t m_phases[2] = {0, 1};
};

TEST(ReservoirTrustRegionTest, GravityNumbersAndNoDivisionByZeroSteps) {
  auto owned = std::make_unique<CountingTrustRegion>();
  CountingTrustRegion* trust = owned.get();
  ReservoirFixture f(test::line(3), {1.0, 0.4, 0.0}, {210.0, 220.0, 230.0});
  f.build(true, std::move(owned));
  EXPECT_EQ(trust->setups, 1);
  EXPECT_EQ(trust->cellsSeen, 3u);
  EXPECT_EQ(trust->propertiesSeen, 3u * static_cast<std::size_t>(f.layout().propertyCount));
  Rows r(9);
  f.block->assembleFluxes(r.residual, r.accumulation, 1.0);
  EXPECT_EQ(trust->clears, 1);

  std::vector<double> none;
  const std::string out = captureAt(2, [&] { f.block->computeThroughput(none, 0, 1.0); });
  EXPECT_EQ(out, "CC interfaces = 0\n");  // both phases flow the same way on both connections
  // Connection 1 (cells 1, 2): Ng = (G_oil - G_water) / sum of F_p x upstream mobility.
  EXPECT_TRUE(std::isfinite(f.block->minNgSum()));
  EXPECT_TRUE(std::isfinite(f.block->maxNgSum()));
  EXPECT_LE(f.block->minNgSum(), f.block->maxNgSum());

  // No step performed yet: the averages print as 0, not as a division by zero.
  ASSERT_EQ(f.fluidData.statistics.stepsPerformed, 0);
  const std::string closing = captureAt(2, [&] { f.block.reset(); });
  EXPECT_EQ(closing, "minimum Ng averaged by timestep = 0\nmaximum Ng averaged by timestep = 0\n");
}

TEST(ReservoirTrustRegionTest, ANonFlowingConnectionGivesZeroThroughputAndNoGravityNumber) {
  // Two water cells at one depth and one pressure: no potential difference.
  ReservoirFixture f(test::twoCellPair(), {1.0, 1.0}, {200.0, 200.0});
  f.grid().depth = {1500.0, 1500.0};
  f.build(true, std::make_unique<CountingTrustRegion>());
  ASSERT_EQ(f.block->gravityTerms()[0].value(), 0.0);
  std::vector<double> values(16, 5.0);
  const std::string out = captureAt(2, [&] { f.block->computeThroughput(values, 8, 1.0); });
  for (double v : values) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(out, "CC interfaces = 0\n");
  // The step's extremes stay at their start values instead of becoming 0 / 0.
  EXPECT_EQ(f.block->minNgSum(), 1e10);
  EXPECT_EQ(f.block->maxNgSum(), -1e10);
}

}  // namespace
}  // namespace kova
