// The formulation's connection flux: phase potentials with gravity over every
// stencil kind, upstream weighting, conservation, hydrostatic balance and
// heat; and the accumulation, energy and diffusion terms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formulations/AllocationCounter.hpp"
#include "formulations/ConnectionSamples.hpp"
#include "formulations/FluxTestModel.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "support/DeathTest.hpp"
#include "support/FDJacobianCheck.hpp"
#include "support/TinyGrids.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Pressure, saturation and temperature of four cells.
const std::vector<double> kState = {205.0, 0.35, 350.0, 188.0, 0.6, 362.0, 214.0, 0.45, 341.0, 179.0, 0.7, 371.0};
const std::vector<double> kDepths = {2003.0, 2011.5, 1998.0, 2021.0};

std::vector<ADScalar> fluxRows(test::BareFormulation& f, test::FluxTestModel& m, const std::vector<ADScalar>& x,
                               std::int32_t connection, double dt) {
  m.evaluate(x);
  std::vector<ADScalar> flux(static_cast<std::size_t>(m.l.unknownsPerCell));
  f.computeConnectionFlux(m.view(), flux, connection, dt, {}, {});
  return flux;
}

TEST(ConnectionFluxFormulationTest, JacobianOfEveryKindWithGravityMatchesFiniteDifferences) {
  for (const bool thermal : {false, true}) {
    SCOPED_TRACE(thermal ? "thermal" : "isothermal");
    test::RunSettings run(2, 2, thermal);
    test::BareFormulation f(run.inputs());
    std::vector<InputConnection> conns;
    std::vector<const char*> names;
    for (const test::SampleConnection& s : test::sampleConnections(0, 1, 2, 3)) {
      // Kinds 4 and 5 carry half of their weights' derivatives (see the
      // kernel tests); here they enter with empty lists.
      if (s.connection.kind == NMPFA_B || s.connection.kind == NMPFA_A) continue;
      conns.push_back(s.connection);
      names.push_back(s.name);
    }
    conns.push_back(test::makeConnection(NMPFA_B, {0, 1, 2}, {{}, {}}, {2.7, 1.9}));
    names.push_back("NMPFA-B, no lists");
    conns.push_back(test::makeConnection(NMPFA_A, {0, 1, 2}, {{}, {}}, {3.3}));
    names.push_back("NMPFA-A, no lists");
    for (InputConnection& c : conns) {
      c.geomCoefficients = c.coefficients;  // conduction coefficients
      c.multiplier = 0.85;
    }
    test::FluxTestModel model(CellPropertyLayout::instance(), kDepths, conns);
    if (thermal) model.conductivity = {2.1, 1.6, 2.4, 1.9};
    model.status = {2, 2, 1, 2};  // phase 0 absent from cell 2
    for (std::size_t i = 0; i < conns.size(); ++i) {
      SCOPED_TRACE(names[i]);
      ASSERT_GT(std::abs(model.gravity[i].value()), 1e-6) << "gravity enters";
      test::FDJacobianOptions options;
      options.relativeTolerance = 1e-5;
      test::expectJacobianMatches(
          [&](const std::vector<ADScalar>& x) { return fluxRows(f, model, x, static_cast<std::int32_t>(i), 0.5); },
          kState, options);
    }
  }
}

// The sample connection of every kind over the four cells, with conduction
// coefficients and a transmissibility multiplier of its own (none of them 1),
// evaluated at kState (variables numbered in state order).
std::unique_ptr<test::FluxTestModel> sampleModel(std::vector<InputConnection>& conns) {
  for (const test::SampleConnection& s : test::sampleConnections(0, 1, 2, 3)) conns.push_back(s.connection);
  double multiplier = 0.45;
  for (InputConnection& c : conns) {
    c.geomCoefficients = c.coefficients;
    c.multiplier = multiplier;
    multiplier += 0.35;
  }
  auto model = std::make_unique<test::FluxTestModel>(CellPropertyLayout::instance(), kDepths, conns);
  model->conductivity = {2.1, 1.6, 2.4, 1.9};
  std::vector<ADScalar> x;
  for (std::size_t i = 0; i < kState.size(); ++i) x.emplace_back(kState[i], i);
  model->evaluate(x);
  return model;
}

TEST(ConnectionFluxFormulationTest, FluxOfEveryKindAllocatesNothingOnceWarm) {
  test::RunSettings run(2, 2, true);
  test::BareFormulation f(run.inputs());
  std::vector<InputConnection> conns;
  const std::unique_ptr<test::FluxTestModel> model = sampleModel(conns);
  const ReservoirView view = model->view();
  std::vector<ADScalar> flux(3);
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(conns.size()); ++k)
    f.computeConnectionFlux(view, flux, k, 0.5, {}, {});  // warm-up: scratch and rows reach their size
  const long before = test::allocationCount.load();
  for (int repeat = 0; repeat < 3; ++repeat)
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(conns.size()); ++k)
      f.computeConnectionFlux(view, flux, k, 0.5, {}, {});
  EXPECT_EQ(test::allocationCount.load() - before, 0);
  // The counter sees allocations.
  auto probe = std::make_unique<std::vector<double>>(16);
  EXPECT_GE(test::allocationCount.load() - before, 2);
}

// Over a pass of many connections the phase pressures of the cells are
// formed once; the fluxes are those formed connection by connection, value and
// every derivative, for every stencil kind.
TEST(ConnectionFluxFormulationTest, PhasePressuresFormedOnceGiveTheSameFluxes) {
  test::RunSettings run(2, 2, true);
  test::BareFormulation f(run.inputs());
  std::vector<InputConnection> conns;
  const std::unique_ptr<test::FluxTestModel> model = sampleModel(conns);
  const ReservoirView view = model->view();
  const std::size_t rows = static_cast<std::size_t>(model->l.unknownsPerCell);
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(conns.size()); ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(conns[static_cast<std::size_t>(k)].multiplier.value(), 1.0) << "a dropped multiplier shows";
    std::vector<ADScalar> each(rows), once(rows);
    f.computeConnectionFlux(view, each, k, 0.5, {}, {});
    f.beginConnectionFluxes(view);
    f.computeConnectionFlux(view, once, k, 0.5, {}, {});
    f.endConnectionFluxes();
    for (std::size_t r = 0; r < rows; ++r) {
      EXPECT_EQ(once[r].value(), each[r].value()) << r;
      ASSERT_NE(each[r].value(), 0.0);
      for (std::uint64_t v = 0; v < kState.size(); ++v) EXPECT_EQ(once[r].derivative(v), each[r].derivative(v)) << r;
    }
  }
}

// Residual rows of every cell: each connection's flux added to its first
// cell and subtracted from its second.
std::vector<ADScalar> scatter(test::BareFormulation& f, test::FluxTestModel& m, const std::vector<ADScalar>& x) {
  const std::size_t neq = static_cast<std::size_t>(m.l.unknownsPerCell);
  std::vector<ADScalar> rows(neq * static_cast<std::size_t>(m.cells), ADScalar(0.0));
  for (std::size_t k = 0; k < m.connections.size(); ++k) {
    const std::vector<ADScalar> flux = fluxRows(f, m, x, static_cast<std::int32_t>(k), 1.5);
    const std::size_t a = static_cast<std::size_t>(m.connections[k].cells[0]);
    const std::size_t b = static_cast<std::size_t>(m.connections[k].cells[1]);
    for (std::size_t r = 0; r < neq; ++r) {
      rows[a * neq + r] += flux[r];
      rows[b * neq + r] -= flux[r];
    }
  }
  return rows;
}

TEST(ConnectionFluxFormulationTest, FluxesCancelOverTheColumnAndFlipWhenTheCellsSwap) {
  test::RunSettings run(2, 2, true);
  test::BareFormulation f(run.inputs());
  const test::TinyGrid column = test::verticalColumn();
  test::FluxTestModel model(CellPropertyLayout::instance(), column.depth, column.grid.conns);
  model.conductivity = {2.1, 1.6, 2.4};
  model.status = {2, 0, 2};
  std::vector<ADScalar> x;
  for (std::size_t i = 0; i < 9; ++i) x.emplace_back(kState[i], i);
  const std::vector<ADScalar> rows = scatter(f, model, x);
  for (std::size_t r = 0; r < 3; ++r) {
    ADScalar total(0.0);
    for (std::size_t cell = 0; cell < 3; ++cell) total += rows[cell * 3 + r];
    EXPECT_NEAR(total.value(), 0.0, 1e-9) << "row " << r;
    for (std::uint64_t v = 0; v < 9; ++v) EXPECT_NEAR(total.derivative(v), 0.0, 1e-9) << "row " << r;
    EXPECT_GT(std::abs(rows[r].value()), 1e-6) << "row " << r << " carries a flux";
  }

  // The same connections with their two cells swapped (coefficients (-T, +T)
  // now on the other cells, the gravity terms computed again).
  std::vector<InputConnection> reversed = column.grid.conns;
  for (InputConnection& c : reversed) std::swap(c.cells[0], c.cells[1]);
  test::FluxTestModel swapped(CellPropertyLayout::instance(), column.depth, reversed);
  swapped.conductivity = model.conductivity;
  swapped.status = model.status;
  for (std::int32_t k = 0; k < 2; ++k) {
    const std::vector<ADScalar> there = fluxRows(f, model, x, k, 1.5);
    const std::vector<ADScalar> back = fluxRows(f, swapped, x, k, 1.5);
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_NEAR(back[r].value(), -there[r].value(), 1e-9 * std::abs(there[r].value()));
      for (std::uint64_t v = 0; v < 9; ++v)
        EXPECT_NEAR(back[r].derivative(v), -there[r].derivative(v), 1e-9 * (1.0 + std::abs(there[r].derivative(v))));
    }
  }
}

TEST(ConnectionFluxFormulationTest, HydrostaticColumnHasNoFlux) {
  test::RunSettings run(2, 2, false);
  test::BareFormulation f(run.inputs());
  const test::TinyGrid column = test::verticalColumn();
  test::FluxTestModel model(CellPropertyLayout::instance(), column.depth, column.grid.conns);
  model.status = {1, 1, 1};  // phase 1 only
  // Pressures in equilibrium: p_k+1 - p_k = g (rho(p_k) + rho(p_k+1)) / 2 (d_k+1 - d_k),
  // the density compressible, solved by fixed-point iteration.
  std::vector<double> x = {230.0, 0.3, 350.0, 0.0, 0.3, 350.0, 0.0, 0.3, 350.0};
  const auto rho = [](double p) { return 52.0 * (1.0 + 0.0007 * (p - 200.0)) * 15.2; };
  for (std::size_t k = 0; k < 2; ++k) {
    const double dd = column.depth[k + 1] - column.depth[k];
    double next = x[3 * k];
    for (int it = 0; it < 60; ++it) next = x[3 * k] + test::kGravity * 0.5 * (rho(x[3 * k]) + rho(next)) * dd;
    x[3 * k + 3] = next;
  }
  EXPECT_GT(x[6] - x[0], 1.0) << "the column holds a pressure gradient";
  std::vector<ADScalar> xa(x.begin(), x.end());
  for (std::int32_t k = 0; k < 2; ++k) {
    const std::vector<ADScalar> flux = fluxRows(f, model, xa, k, 1.0);
    for (const ADScalar& r : flux) EXPECT_NEAR(r.value(), 0.0, 1e-10);
  }
  // Without gravity the same pressures drive a flow upwards (into cell 0).
  model.gravity.assign(2, ADScalar(0.0));
  EXPECT_GT(fluxRows(f, model, xa, 0, 1.0)[1].value(), 1e-3);
}

// Records what the trust-region hook receives.
struct HookRecord : TrustRegionHook {
  int calls = 0;
  std::vector<double> gravity;
  double upstreamSum = 0.0;
  void processConnection(std::span<const ADScalar>, std::span<const std::int32_t>, std::span<const double> g,
                         double s) override {
    ++calls;
    gravity.assign(g.begin(), g.end());
    upstreamSum = s;
  }
};

TEST(ConnectionFluxFormulationTest, UpwindingFollowsThePhasePotential) {
  test::RunSettings run(2, 2, false);
  test::BareFormulation f(run.inputs());
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  const test::TinyGrid pair = test::twoCellPair();
  const double T = pair.transmissibility(0, 1);
  std::vector<InputConnection> multiplied = pair.grid.conns;
  const double multiplier = 0.7;  // MULTX-like: scales the flow, not the potentials
  multiplied[0].multiplier = multiplier;
  test::FluxTestModel model(l, {1500.0, 1500.0}, multiplied);
  const double dt = 2.0;

  // Horizontal, B at the higher pressure: both phases flow from B (upstream
  // B); the phase pressures formed per connection or once for a pass.
  for (const bool bHigher : {true, false})
    for (const bool formedOnce : {false, true}) {
      SCOPED_TRACE(testing::Message() << (bHigher ? "B higher" : "A higher") << (formedOnce ? ", formed once" : ""));
      const std::vector<double> x = bHigher ? std::vector<double>{190.0, 0.3, 350.0, 204.0, 0.65, 350.0}
                                            : std::vector<double>{204.0, 0.3, 350.0, 190.0, 0.65, 350.0};
      if (formedOnce) {
        model.evaluate(std::vector<ADScalar>(x.begin(), x.end()));
        f.beginConnectionFluxes(model.view());
      }
      const std::vector<ADScalar> flux = fluxRows(f, model, std::vector<ADScalar>(x.begin(), x.end()), 0, dt);
      f.endConnectionFluxes();
      const int up = bHigher ? 1 : 0;
      double expected[2] = {0.0, 0.0};
      for (int p = 0; p < 2; ++p) {
        const double phiB = model.at(1, l.PRES).value() - model.at(1, l.PC + p).value();
        const double phiA = model.at(0, l.PRES).value() - model.at(0, l.PC + p).value();
        const double phi = multiplier * T * (phiB - phiA);
        EXPECT_EQ(phi > 0.0, bHigher);
        const double F = dt * phi * model.at(up, l.MOBILITY + p).value() * model.at(up, l.DENSITY + p).value();
        for (int c = 0; c < 2; ++c) expected[c] += F * model.at(up, l.XCP + 2 * p + c).value();
      }
      for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(flux[static_cast<std::size_t>(c)].value(), expected[c], 1e-9 * std::abs(expected[c]));
      EXPECT_EQ(flux[0].value() > 0.0, bHigher) << "inflow into A when B is upstream";
    }

  // Vertical pair at equal phase pressures: gravity alone; the heavy phase
  // sinks from the upper cell A, which is upstream.
  test::FluxTestModel vertical(l, {1500.0, 1510.0}, pair.grid.conns);
  HookRecord hook;
  const std::vector<double> x = {200.0, 0.5, 350.0, 200.0, 0.5, 350.0};
  vertical.evaluate(std::vector<ADScalar>(x.begin(), x.end()));
  vertical.status = {1, 2};  // phase 0 only in B
  ReservoirView v = vertical.view();
  v.trustRegion = &hook;
  std::vector<ADScalar> flux(2);
  f.computeConnectionFlux(v, flux, 0, dt, {}, {});
  const double G = -test::kGravity * T * 10.0;
  const double rho1 = 0.5 * (vertical.at(0, l.MASS_DENSITY + 1).value() + vertical.at(1, l.MASS_DENSITY + 1).value());
  const double phi1 = G * rho1;
  const double F1 = dt * phi1 * vertical.at(0, l.MOBILITY + 1).value() * vertical.at(0, l.DENSITY + 1).value();
  // Phase 0 is only in B (gravity from B's density alone, potential < 0, so A
  // upstream, where phase 0 is absent: no flux, but it still counts in S).
  const double phi0 = G * vertical.at(1, l.MASS_DENSITY).value();
  EXPECT_NEAR(flux[1].value(), F1 * vertical.at(0, l.XCP + 3).value(), 1e-9 * std::abs(F1));
  EXPECT_NEAR(flux[0].value(), F1 * vertical.at(0, l.XCP + 2).value(), 1e-9 * std::abs(F1));
  EXPECT_LT(flux[1].value(), 0.0);
  ASSERT_EQ(hook.calls, 1);
  ASSERT_EQ(hook.gravity.size(), 2u) << "one gravity value per phase";
  EXPECT_NEAR(hook.gravity[0], phi0, 1e-12);
  EXPECT_NEAR(hook.gravity[1], phi1, 1e-12);
  EXPECT_NEAR(hook.upstreamSum,
              vertical.at(0, l.MOBILITY).value() * phi0 + vertical.at(0, l.MOBILITY + 1).value() * phi1, 1e-12);

  // A horizontal connection does not call the hook.
  model.evaluate(std::vector<ADScalar>(x.begin(), x.end()));
  ReservoirView h = model.view();
  h.trustRegion = &hook;
  f.computeConnectionFlux(h, flux, 0, dt, {}, {});
  EXPECT_EQ(hook.calls, 1);
}

// The dense two-cell form of the flux: from the gathered rows of the two
// cells it gives the values of the AD flux bit for bit and its derivatives by
// the two cells' variables, for every pair (phase 0 absent from cell 2, flow
// both ways, horizontal and inclined connections); where it does not apply it
// declines and the caller takes the AD form.
TEST(ConnectionFluxFormulationTest, DenseTwoCellFluxGivesTheADFlux) {
  test::RunSettings run(2, 2, false);
  test::BareFormulation f(run.inputs());
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  ASSERT_EQ(l.unknownsPerCell, 2);
  ASSERT_EQ(f.localCellEntryCount(), 2 * (4 + 2));
  const std::vector<std::pair<std::int32_t, std::int32_t>> pairs = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 0}, {1, 3}};
  std::vector<InputConnection> conns;
  double t = 2.3;
  for (const auto& [a, b] : pairs) {
    conns.push_back(test::makeConnection(TwoPointConnection, {a, b}, {}, {-t, t}));
    conns.back().multiplier = 0.35 + 0.1 * t;
    t += 0.9;
  }
  test::FluxTestModel model(l, kDepths, conns);
  model.status = {2, 2, 1, 2};
  // Variables: p, s, T of cell i are 3i .. 3i+2 (nv = 3), or p, s of cell i
  // 2i .. 2i+1 with T a constant (nv = 2); the rows are gathered with
  // `width` derivatives per entry (at least nv).
  constexpr std::int32_t width = 3;
  const std::size_t step = static_cast<std::size_t>(f.localCellEntryCount()) * (width + 1);
  std::vector<double> rows(4 * step);
  std::uint64_t nv = 3;
  std::int32_t gathered = width;
  const auto evaluateWith = [&](std::uint64_t variables, std::int32_t w) {
    nv = variables;
    gathered = w;
    std::vector<ADScalar> x;
    for (std::size_t i = 0; i < kState.size(); ++i)
      x.push_back(i % 3 < variables ? ADScalar(kState[i], (i / 3) * variables + i % 3) : ADScalar(kState[i]));
    model.evaluate(x);
    const std::size_t s = static_cast<std::size_t>(f.localCellEntryCount()) * static_cast<std::size_t>(w + 1);
    for (std::int32_t c = 0; c < 4; ++c)
      ASSERT_TRUE(f.gatherLocalCellValues(model.view().cell(c), static_cast<std::uint64_t>(c) * variables, variables,
                                          w, std::span<double>(rows).subspan(static_cast<std::size_t>(c) * s, s)));
  };
  const auto rowOf = [&](std::int32_t c) {
    const std::size_t s = static_cast<std::size_t>(f.localCellEntryCount()) * static_cast<std::size_t>(gathered + 1);
    return std::span<const double>(rows).subspan(static_cast<std::size_t>(c) * s, s);
  };
  // Every width of the form: slots 0 .. half by the first cell, half .. by the second.
  const auto compare = [&](auto form) {
    using Local = decltype(form);
    constexpr std::size_t half = Local::size / 2;
    const ReservoirView view = model.view();
    std::vector<ADScalar> ad(2);
    std::vector<Local> dense(2);
    int inflows = 0;
    for (std::size_t k = 0; k < conns.size(); ++k) {
      const auto [a, b] = pairs[k];
      SCOPED_TRACE(std::to_string(Local::size) + " slots, " + std::to_string(nv) + " variables, " + std::to_string(a) +
                   "-" + std::to_string(b));
      const auto connection = static_cast<std::int32_t>(k);
      f.computeConnectionFlux(view, ad, connection, 0.5, {}, {});
      TwoPointStencil stencil;
      ASSERT_TRUE(TwoPointStencil::of(conns[k], stencil));
      ASSERT_TRUE(f.computeLocalConnectionFlux<static_cast<int>(Local::size)>(
          view, std::span<Local>(dense), stencil, model.gravity[k].value(), 0.5, rowOf(a), rowOf(b), gathered));
      for (std::size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(dense[r].value(), ad[r].value()) << r;
        double scale = 0.0;
        for (std::uint64_t v = 0; v < 4 * nv; ++v) scale = std::max(scale, std::abs(ad[r].derivative(v)));
        ASSERT_GT(scale, 0.0);
        for (std::uint64_t v = 0; v < 4 * nv; ++v) {
          const std::uint64_t cell = v / nv, j = v % nv;
          const double expected = ad[r].derivative(v);
          const double got = cell == static_cast<std::uint64_t>(a)   ? dense[r].d[j]
                             : cell == static_cast<std::uint64_t>(b) ? dense[r].d[half + j]
                                                                     : 0.0;
          EXPECT_NEAR(got, expected, 1e-13 * scale) << r << " variable " << v;
        }
        for (std::size_t j = nv; j < half; ++j) EXPECT_EQ(dense[r].d[j] + dense[r].d[half + j], 0.0) << j;
      }
      inflows += ad[0].value() > 0.0 ? 1 : 0;
    }
    EXPECT_GT(inflows, 0);
    EXPECT_LT(inflows, static_cast<int>(conns.size()));
  };
  // Rows gathered at the form's own half width take the fixed-size copy,
  // narrower ones the general one.
  evaluateWith(3, width);
  compare(LocalFlux{});
  compare(MediumLocalFlux{});
  compare(NarrowLocalFlux{});
  evaluateWith(2, 2);
  compare(PairLocalFlux{});
  evaluateWith(2, 3);
  compare(NarrowLocalFlux{});
  evaluateWith(3, width);
  const ReservoirView view = model.view();

  // Where the form declines.
  std::vector<LocalFlux> dense(2);
  {
    SCOPED_TRACE("a value of cell 1 differentiating by a variable of cell 3");
    model.at(1, l.MOBILITY + 1) += ADScalar(0.0, 10) * 0.25;
    EXPECT_FALSE(f.gatherLocalCellValues(model.view().cell(1), 3, 3, width,
                                         std::span<double>(rows).subspan(step, step)));
  }
  {
    SCOPED_TRACE("more variables than the width");
    EXPECT_FALSE(f.gatherLocalCellValues(view.cell(0), 0, 4, width, std::span<double>(rows).subspan(0, step)));
  }
  // Connections without a compact two-point form.
  TwoPointStencil stencil;
  InputConnection seeded = conns[0];
  seeded.coefficients[1] = ADScalar(seeded.coefficients[1].value(), 40);
  EXPECT_FALSE(TwoPointStencil::of(seeded, stencil)) << "a transmissibility with derivatives";
  seeded = conns[0];
  seeded.multiplier = ADScalar(0.7, 41);
  EXPECT_FALSE(TwoPointStencil::of(seeded, stencil)) << "a multiplier with derivatives";
  EXPECT_FALSE(TwoPointStencil::of(test::makeConnection(TwoPointConnection, {0, 1, 2}, {}, {-3.0, 2.5, 0.5}), stencil))
      << "a multipoint stencil";
  EXPECT_FALSE(TwoPointStencil::of(test::makeConnection(TwoPointConnection, {2, 2}, {}, {-3.0, 3.0}), stencil))
      << "one cell twice";
  EXPECT_FALSE(TwoPointStencil::of(test::makeConnection(NTPFA_B, {0, 1, 2, 3}, {{2}, {3}}, {1.0, 2.0, 1.5, 0.5, 0.3, 0.2}),
                                   stencil))
      << "a nonlinear kind";
}

TEST(ConnectionFluxFormulationTest, DenseTwoCellFluxDoesNotApplyToThermalRuns) {
  test::RunSettings run(2, 2, true);
  test::BareFormulation f(run.inputs());
  EXPECT_EQ(f.localCellEntryCount(), 0);
  // Nor wider cells than the narrow form holds.
  test::RunSettings isothermal(2, 2, false);
  test::BareFormulation g(isothermal.inputs());
  const std::vector<double> row(static_cast<std::size_t>(g.localCellEntryCount()) * 5, 0.0);
  std::vector<NarrowLocalFlux> flux(2);
  const test::TinyGrid pair = test::twoCellPair();
  test::FluxTestModel model(CellPropertyLayout::instance(), {1500.0, 1500.0}, pair.grid.conns);
  TwoPointStencil stencil;
  ASSERT_TRUE(TwoPointStencil::of(pair.grid.conns[0], stencil));
  EXPECT_FALSE(g.computeLocalConnectionFlux<6>(model.view(), std::span<NarrowLocalFlux>(flux), stencil, 0.0, 1.0, row,
                                               row, 4));
}

// Mechanics whose permeability factor between any two cells is m, a
// function of variable 20 (dm/dv = 2).
struct FixedFactorMechanics : CoupledMechanics {
  void evaluateCell(int, std::span<ADScalar>) override {}
  void permeabilityFactor(int, int, ADScalar& out) const override { out = ADScalar(m, 20) * 2.0 - m; }
  double referenceVolumetricStrain(int) const override { return 0.0; }
  double drainedBulkModulus(int) const override { return 1.0; }
  double m = 0.6;
};

TEST(ConnectionFluxFormulationTest, MechanicsFactorScalesThePotentialWithItsHead) {
  test::RunSettings run(2, 2, false);
  test::BareFormulation f(run.inputs());
  const test::TinyGrid column = test::verticalColumn();
  test::FluxTestModel model(CellPropertyLayout::instance(), column.depth, column.grid.conns);
  model.status = {1, 1, 1};  // phase 1 only
  SimulationData::instance().withGeomechanics = true;
  FixedFactorMechanics mechanics;
  const auto flux = [&](const std::vector<ADScalar>& x, const CoupledMechanics* coupled) {
    model.evaluate(x);
    ReservoirView view = model.view();
    view.mechanics = coupled;
    std::vector<ADScalar> rows(static_cast<std::size_t>(model.l.unknownsPerCell));
    f.computeConnectionFlux(view, rows, 0, 1.0, {}, {});
    return rows;
  };
  // Hydrostatic pair (cells 0 and 1): no flux, whatever the factor (the head
  // is scaled with the pressure difference).
  std::vector<double> x = {230.0, 0.3, 350.0, 0.0, 0.3, 350.0, 0.0, 0.3, 350.0};
  const auto rho = [](double p) { return 52.0 * (1.0 + 0.0007 * (p - 200.0)) * 15.2; };
  const double dd = column.depth[1] - column.depth[0];
  double next = x[0];
  for (int it = 0; it < 60; ++it) next = x[0] + test::kGravity * 0.5 * (rho(x[0]) + rho(next)) * dd;
  x[3] = next;
  for (const double m : {0.6, 1.7}) {
    mechanics.m = m;
    for (const ADScalar& r : flux(std::vector<ADScalar>(x.begin(), x.end()), &mechanics))
      EXPECT_NEAR(r.value(), 0.0, 1e-10) << "factor " << m;
  }
  // Off equilibrium the flux is m times the plain one, with its derivative.
  x[3] += 2.5;
  const std::vector<ADScalar> plain = flux(std::vector<ADScalar>(x.begin(), x.end()), nullptr);
  mechanics.m = 0.6;
  const std::vector<ADScalar> scaled = flux(std::vector<ADScalar>(x.begin(), x.end()), &mechanics);
  ASSERT_GT(std::abs(plain[1].value()), 1e-6);
  for (std::size_t r = 0; r < plain.size(); ++r) {
    EXPECT_NEAR(scaled[r].value(), 0.6 * plain[r].value(), 1e-12 * (1.0 + std::abs(plain[r].value())));
    EXPECT_NEAR(scaled[r].derivative(20), 2.0 * plain[r].value(), 1e-12 * (1.0 + std::abs(plain[r].value())));
  }
  SimulationData::instance().withGeomechanics = false;
}

// Mechanics with a fracture transmissibility on connection 0 only (a
// function of variable 21, dT/dv = 3e-3) and the factor m elsewhere.
struct FracturedMechanics : FixedFactorMechanics {
  bool fractureTransmissibility(int connection, ADScalar& out) const override {
    if (connection != 0) return false;
    out = ADScalar(tf, 21) * 3e-3 - (3e-3 - 1.0) * tf;
    return true;
  }
  double tf = 0.0;
};

// Across a fracture the connection's own transmissibility gives way to the
// fracture's: the flux is T_f / T times the plain one, with the derivative of
// T_f; a connection without one keeps the permeability factor.
TEST(ConnectionFluxFormulationTest, FractureTransmissibilityReplacesTheConnectionsOwn) {
  test::RunSettings run(2, 2, false);
  test::BareFormulation f(run.inputs());
  const test::TinyGrid column = test::verticalColumn();
  test::FluxTestModel model(CellPropertyLayout::instance(), column.depth, column.grid.conns);
  model.status = {1, 1, 1};
  SimulationData::instance().withGeomechanics = true;
  FracturedMechanics mechanics;
  const auto flux = [&](const std::vector<ADScalar>& x, const CoupledMechanics* coupled, int connection) {
    model.evaluate(x);
    ReservoirView view = model.view();
    view.mechanics = coupled;
    std::vector<ADScalar> rows(static_cast<std::size_t>(model.l.unknownsPerCell));
    f.computeConnectionFlux(view, rows, connection, 1.0, {}, {});
    return rows;
  };
  const std::vector<double> state = {230.0, 0.3, 350.0, 261.0, 0.3, 350.0, 275.0, 0.3, 350.0};  // P, S, T per cell
  const double own = std::abs(column.grid.conns[0].coefficients[0].value());
  ASSERT_GT(own, 0.0);
  mechanics.tf = 0.37 * own;
  const std::vector<ADScalar> plain = flux(std::vector<ADScalar>(state.begin(), state.end()), nullptr, 0);
  const std::vector<ADScalar> fractured = flux(std::vector<ADScalar>(state.begin(), state.end()), &mechanics, 0);
  ASSERT_GT(std::abs(plain[1].value()), 1e-6);
  for (std::size_t r = 0; r < plain.size(); ++r) {
    EXPECT_NEAR(fractured[r].value(), 0.37 * plain[r].value(), 1e-12 * (1.0 + std::abs(plain[r].value())));
    EXPECT_NEAR(fractured[r].derivative(21), 3e-3 * plain[r].value() / own, 1e-12 * (1.0 + std::abs(plain[r].value())));
    EXPECT_EQ(fractured[r].derivative(20), 0.0);  // the permeability factor is not used
  }
  const std::vector<ADScalar> other = flux(std::vector<ADScalar>(state.begin(), state.end()), &mechanics, 1);
  const std::vector<ADScalar> otherPlain = flux(std::vector<ADScalar>(state.begin(), state.end()), nullptr, 1);
  for (std::size_t r = 0; r < other.size(); ++r)
    EXPECT_NEAR(other[r].value(), 0.6 * otherPlain[r].value(), 1e-12 * (1.0 + std::abs(otherPlain[r].value())));
  SimulationData::instance().withGeomechanics = false;
}

TEST(FormulationTermsTest, AccumulationRowsFollowThePrimaryVariableMap) {
  for (const bool thermal : {false, true}) {
    SCOPED_TRACE(thermal ? "thermal" : "isothermal");
    test::RunSettings run(2, 2, thermal);
    test::BareFormulation f(run.inputs());
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    SimulationData::instance().phaseStatus.primaryVariableMap[0] = 1;  // a swapped map
    SimulationData::instance().phaseStatus.primaryVariableMap[1] = 0;
    std::vector<ADScalar> state(static_cast<std::size_t>(l.propertyCount));
    std::vector<double> old(static_cast<std::size_t>(l.propertyCount), 0.0);
    state[static_cast<std::size_t>(l.COMP_MOLES)] = ADScalar(40.0, 3);
    state[static_cast<std::size_t>(l.COMP_MOLES + 1)] = ADScalar(25.0, 6);
    state[static_cast<std::size_t>(l.ENERGY_TOT)] = ADScalar(900.0, 9);
    old[static_cast<std::size_t>(l.COMP_MOLES)] = 42.5;
    old[static_cast<std::size_t>(l.COMP_MOLES + 1)] = 25.0;
    old[static_cast<std::size_t>(l.ENERGY_TOT)] = 880.0;
    std::vector<ADScalar> rows(3, ADScalar(-7.0));
    std::vector<double> values(3, -7.0);
    f.computeAccumulation(rows, values, state, old);
    EXPECT_EQ(rows[1].value(), 2.5);
    EXPECT_EQ(rows[1].derivative(3), -1.0);
    EXPECT_EQ(values[1], 40.0);
    EXPECT_EQ(rows[0].value(), 0.0);  // equal moles: zero with the gradient of the new moles
    EXPECT_EQ(rows[0].derivative(6), -1.0);
    EXPECT_EQ(values[0], 25.0);
    if (thermal) {
      EXPECT_EQ(rows[2].value(), -20.0);
      EXPECT_EQ(rows[2].derivative(9), -1.0);
      EXPECT_EQ(values[2], 900.0);
    } else {
      EXPECT_EQ(rows[2].value(), -7.0) << "no energy row in an isothermal run";
      EXPECT_EQ(values[2], -7.0);
    }
  }
}

TEST(FormulationTermsTest, EnergyOfRockAndPhases) {
  test::RunSettings run(2, 2, true);
  test::BareFormulation f(run.inputs());
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  SimulationData::instance().grid.rock.setParameters(1.0, 0.0, 290.0, 2.2, 1.0);
  const std::vector<double> x0 = {210.0, 0.4, 355.0, 0.2 * 5000.0};
  const auto energy = [&](const std::vector<ADScalar>& x) {
    test::FluxTestModel m(l, {1000.0}, {});
    m.evaluate(std::vector<ADScalar>(x.begin(), x.begin() + 3));
    m.at(0, l.PV) = x[3];
    std::span<ADScalar> state(m.properties.data(), static_cast<std::size_t>(l.propertyCount));
    const std::vector<std::int32_t> phases = {0, 1};
    f.computeEnergyTerms(state, ADScalar(5000.0), phases);
    return std::vector<ADScalar>{state[static_cast<std::size_t>(l.ENERGY_TOT)]};
  };
  std::vector<ADScalar> x(x0.begin(), x0.end());
  const double e = energy(x)[0].value();
  // Written out: rock (V - PV)(T - Tref) c, then PV xi S (h - p / xi) per phase.
  double expected = (5000.0 - 1000.0) * (355.0 - 290.0) * 2.2;
  const double xi[2] = {9.5 * (1 + 0.004 * 10.0), 52.0 * (1 + 0.0007 * 10.0)}, sat[2] = {0.4, 0.6};
  const double h[2] = {0.031 * (355.0 - 273.15) + 2.1, 0.078 * (355.0 - 273.15) + 2.1};
  for (int p = 0; p < 2; ++p) expected += 1000.0 * xi[p] * sat[p] * (h[p] - 210.0 / xi[p]);
  EXPECT_NEAR(e, expected, 1e-9 * std::abs(expected));
  test::expectJacobianMatches(energy, x0);
}

TEST(FormulationTermsTest, DiffusionOverATwoPointConnection) {
  test::RunSettings run(2, 2, false);
  test::BareFormulation f(run.inputs());
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  // D per component and phase, entry c + p nc.
  SimulationData::instance().fluid.phaseComponentTable = {0.3, 0.7, 1.1, 0.5};
  const test::TinyGrid pair = test::twoCellPair();
  test::FluxTestModel model(l, {1500.0, 1500.0}, pair.grid.conns);
  const double Tg = model.connections[0].geomCoefficients[1].value();
  ASSERT_GT(Tg, 0.0);
  const std::vector<double> x0 = {190.0, 0.3, 350.0, 204.0, 0.65, 350.0};
  const double dt = 3.0;
  const auto diffusion = [&](const std::vector<ADScalar>& x) {
    model.evaluate(x);
    std::vector<ADScalar> flux(2);
    f.computeDiffusionFlux(model.view(), flux, 0, dt);
    return flux;
  };
  const std::vector<ADScalar> flux = diffusion(std::vector<ADScalar>(x0.begin(), x0.end()));
  for (int c = 0; c < 2; ++c) {
    double expected = 0.0;
    for (int p = 0; p < 2; ++p) {
      const double m = 0.5 * (model.at(0, l.DENSITY + p).value() * model.at(0, l.SAT + p).value() +
                              model.at(1, l.DENSITY + p).value() * model.at(1, l.SAT + p).value());
      const double dx = model.at(1, l.XCP + 2 * p + c).value() - model.at(0, l.XCP + 2 * p + c).value();
      expected += dt * SimulationData::instance().fluid.phaseComponentTable[static_cast<std::size_t>(c + 2 * p)] * m *
                  Tg * dx;
    }
    EXPECT_NEAR(flux[static_cast<std::size_t>(c)].value(), expected, 1e-9 * std::abs(expected)) << c;
  }
  test::expectJacobianMatches(diffusion, x0);
  // A phase in one cell only still uses the mean over both cells; a phase in
  // neither cell adds nothing.
  model.status = {1, 1};
  const std::vector<ADScalar> onlyOne = diffusion(std::vector<ADScalar>(x0.begin(), x0.end()));
  const double m1 = 0.5 * (model.at(0, l.DENSITY + 1).value() * model.at(0, l.SAT + 1).value() +
                           model.at(1, l.DENSITY + 1).value() * model.at(1, l.SAT + 1).value());
  const double dx = model.at(1, l.XCP + 2).value() - model.at(0, l.XCP + 2).value();
  EXPECT_NEAR(onlyOne[0].value(), dt * 1.1 * m1 * Tg * dx, 1e-9);
}

}  // namespace
}  // namespace kova
