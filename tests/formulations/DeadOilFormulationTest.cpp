// The dead-oil formulations (coupled two-row form and the flow and transport
// halves of the sequential scheme): unknown numbering, closure and chop,
// validity, the connection flux against the component fluxes of the base
// kernel for every connection kind, well sources, and the Jacobian of a
// 3-cell column against finite differences with gravity and connection
// multipliers other than one.
#include "formulations/DeadOilFormulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "formulations/ConnectionSamples.hpp"
#include "formulations/FluxTestModel.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "formulations/NonlinearFormulationFactory.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "support/DeathTest.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

enum class Kind { Coupled, Flow, Transport };

const char* nameOf(Kind k) {
  return k == Kind::Coupled ? "DeadOilFormulation" : k == Kind::Flow ? "DeadOilFormulationFlow"
                                                                      : "DeadOilFormulationTransport";
}

std::unique_ptr<DeadOilFormulation> makeFormulation(Kind k, const FormulationInputs& inputs) {
  if (k == Kind::Flow) return std::make_unique<DeadOilFormulationFlow>(inputs);
  if (k == Kind::Transport) return std::make_unique<DeadOilFormulationTransport>(inputs);
  return std::make_unique<DeadOilFormulation>(inputs);
}

std::size_t at(std::int32_t block, std::int32_t i = 0) { return static_cast<std::size_t>(block + i); }

// The DEADOIL fluid (water 0, oil 1) of the one-cell fixture, a formulation
// of the given kind on its layout and phase table, and property rows for a
// few cells.
struct DeadOilCells {
  test::OneCellFluid f{2};
  std::unique_ptr<DeadOilFormulation> form;
  std::unique_ptr<BlackOilFluidModel> model;

  explicit DeadOilCells(Kind kind) {
    SimulationData::resetForTests();
    SimulationData::instance().solverControl.model.fluidType = FluidType::DeadOil;
    gasPhaseIndex = -1;
    oilPhaseIndex = f.oil;
    waterPhaseIndex = f.water;
    SimulationData::instance().phases = currentPhaseIndices();
    form = makeFormulation(kind, FormulationInputs{SimulationData::instance(), f.layout, f.phaseStatus});
    model = f.model();
  }
  ~DeadOilCells() {
    SimulationData::resetForTests();
    resetPhaseIndices();
  }
  DeadOilCells(const DeadOilCells&) = delete;
  DeadOilCells& operator=(const DeadOilCells&) = delete;

  const CellPropertyLayout& L() const { return f.layout; }
  // A row with pure phases at p and water saturation sw.
  std::vector<ADScalar> row(double p, double sw) const {
    std::vector<ADScalar> r = f.row();
    r[at(L().PRES)] = p;
    r[at(L().TEMP)] = 350.0;
    r[at(L().SAT)] = sw;
    r[at(L().SAT, 1)] = 1.0 - sw;
    for (std::int32_t j = 0; j < 2; ++j)
      for (std::int32_t c = 0; c < 2; ++c) r[at(L().XCP, j * 2 + c)] = j == c ? 1.0 : 0.0;
    return r;
  }
  std::vector<std::int32_t> indicator() {
    std::vector<std::int32_t> table(static_cast<std::size_t>(L().statusCount * L().propertyCount), -1);
    form->fillIndicatorTable(table);
    return table;
  }
};

// ---- layout and unknowns ------------------------------------------------------------------

TEST(DeadOilFormulationTest, EachClassNumbersItsUnknownsAndSizesItsRows) {
  const struct {
    Kind kind;
    std::int32_t pressure, saturation;  // unknown numbers (-1: none)
    std::int32_t unknowns, stride, totalRow, componentRow, sequential;  // sequential: 0 PRES, 1 SAT
  } cases[] = {
      {Kind::Coupled, 0, 1, 2, 2, 0, 1, 0},
      {Kind::Flow, 0, -1, 1, 1, 0, -1, 0},
      {Kind::Transport, -1, 0, 1, 1, -1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.kind));
    DeadOilCells cells(c.kind);
    const CellPropertyLayout& l = cells.L();
    EXPECT_EQ(cells.form->name, nameOf(c.kind));
    EXPECT_EQ(l.unknownsPerCell, c.unknowns);
    EXPECT_EQ(l.updateStride, c.stride);
    EXPECT_EQ(cells.form->totalRow(), c.totalRow);
    EXPECT_EQ(cells.form->componentRow(), c.componentRow);
    EXPECT_EQ(cells.form->sequentialUnknown(), c.sequential == 0 ? l.PRES : l.SAT);
    EXPECT_FALSE(cells.form->hasLocalConnectionFlux());
    EXPECT_EQ(cells.form->localCellEntryCount(), 0);
    ASSERT_EQ(l.statusCount, 4);
    const std::vector<std::int32_t> table = cells.indicator();
    for (std::int32_t s = 0; s < l.statusCount; ++s) {
      for (std::int32_t i = 0; i < l.propertyCount; ++i) {
        std::int32_t expected = -1;
        // Only the two-phase status (2) is admissible.
        if (s == 2 && i == l.PRES) expected = c.pressure;
        if (s == 2 && i == l.SAT) expected = c.saturation;
        EXPECT_EQ(table[static_cast<std::size_t>(s * l.propertyCount + i)], expected) << "status " << s << " entry " << i;
      }
    }
  }
}

TEST(DeadOilFormulationTest, FactoryBuildsTheSequentialHalvesOnly) {
  test::RunSettings run(2, 2, false, FluidType::DeadOil);
  const auto flow = createFormulation(FormulationBlock::Flow, 4, 0, run.inputs());
  EXPECT_EQ(flow->name, "DeadOilFormulationFlow");
  const auto transport = createFormulation(FormulationBlock::Transport, 4, 0, run.inputs());
  EXPECT_EQ(transport->name, "DeadOilFormulationTransport");
  EXPECT_EQ(CellPropertyLayout::instance().unknownsPerCell, 1);
  EXPECT_EQ(CellPropertyLayout::instance().updateStride, 1);
}

TEST(DeadOilFormulationDeathTest, ThermalRunsAndOtherFluidsAreRefusedAtSetUp) {
  {
    test::RunSettings run(2, 2, true, FluidType::DeadOil);
    KOVA_EXPECT_EXIT(DeadOilFormulationFlow f(run.inputs()), 255,
                     "DEAD_OIL formulations solve no energy balance: thermal runs need a coupled formulation");
  }
  {
    test::RunSettings run(3, 3, false, FluidType::BlackOil);
    KOVA_EXPECT_EXIT(DeadOilFormulationTransport f(run.inputs()), 255,
                     "DEAD_OIL formulations need the DEADOIL fluid \\(two phases, each holding its own component\\); "
                     "the run has 3 components and 3 phases");
  }
  {
    // Two components in two phases, but both components in both phases.
    test::RunSettings run(2, 2, false, FluidType::KValue);
    KOVA_EXPECT_EXIT(DeadOilFormulation f(run.inputs()), 255, "need the DEADOIL fluid");
  }
}

// ---- closure, chop, validity, status --------------------------------------------------------

TEST(DeadOilFormulationTest, ClosureFloorsSaturationsAndFlowKeepsThemFrozen) {
  DeadOilCells cells(Kind::Coupled);
  const CellPropertyLayout& l = cells.L();
  std::vector<ADScalar> row = cells.row(200.0, 0.5);
  row[at(l.SAT)] = ADScalar(5e-11, 3);
  cells.form->computeClosure(row, 2);
  EXPECT_DOUBLE_EQ(row[at(l.SAT)].value(), 1e-10);
  EXPECT_DOUBLE_EQ(row[at(l.SAT, 1)].value(), 1.0 - 1e-10);
  EXPECT_DOUBLE_EQ(row[at(l.SAT, 1)].derivative(3), -1.0);
  // The other side of the floor.
  row[at(l.SAT)] = 1.0 - 2e-11;
  cells.form->computeClosure(row, 2);
  EXPECT_DOUBLE_EQ(row[at(l.SAT, 1)].value(), 1e-10);
  EXPECT_DOUBLE_EQ(row[at(l.SAT)].value(), 1.0 - 1e-10);

  // Flow: saturations as the transport step left them, also through a chop.
  DeadOilCells flow(Kind::Flow);
  std::vector<ADScalar> next = flow.row(210.0, 0.3);
  next[at(l.SAT, 1)] = 0.65;  // not 1 - S_0: the closure must not touch it
  std::vector<double> old(next.size());
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = next[i].value();
  old[at(l.PRES)] = 180.0;
  flow.form->chopAppleyard(next, old, 2);
  EXPECT_DOUBLE_EQ(next[at(l.SAT)].value(), 0.3);
  EXPECT_DOUBLE_EQ(next[at(l.SAT, 1)].value(), 0.65);
  EXPECT_DOUBLE_EQ(next[at(l.PRES)].value(), 210.0);
}

TEST(DeadOilFormulationTest, NewtonChopLimitsSaturationsWithOneFactorAndCompositionsPerPhase) {
  DeadOilCells cells(Kind::Transport);
  const CellPropertyLayout& l = cells.L();
  // S_0 from 0.1 to 0.9: allowed changes 0.315 (S_0) and 0.2 (S_1): f = 0.25.
  std::vector<ADScalar> next = cells.row(200.0, 0.9);
  std::vector<double> old(next.size());
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = next[i].value();
  old[at(l.SAT)] = 0.1;
  old[at(l.SAT, 1)] = 0.9;
  cells.form->chopAppleyard(next, old, 2);
  EXPECT_NEAR(next[at(l.SAT)].value(), 0.3, 1e-15);
  EXPECT_NEAR(next[at(l.SAT, 1)].value(), 0.7, 1e-15);
  // Damping scales the saturation step; compositions: a change of 0.2 in
  // phase 1 halves that phase's step only; a change of exactly 1e-4 does not
  // limit phase 0.
  next = cells.row(200.0, 0.35 + 5e-5);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = next[i].value();
  old[at(l.SAT)] = 0.35;
  old[at(l.SAT, 1)] = 0.65;
  next[at(l.XCP, 2)] = 0.2;  // x_10 from 0
  next[at(l.XCP, 3)] = 0.8;
  next[at(l.XCP, 1)] = old[at(l.XCP, 1)] + 1e-4;
  cells.form->dampingFactor = 0.6;
  cells.form->chopAppleyard(next, old, 2);
  EXPECT_NEAR(next[at(l.SAT)].value(), 0.35 + 3e-5, 1e-15);
  EXPECT_NEAR(next[at(l.SAT, 1)].value(), 0.65 - 3e-5, 1e-15);
  EXPECT_NEAR(next[at(l.XCP, 2)].value(), 0.1, 1e-15);
  EXPECT_NEAR(next[at(l.XCP, 3)].value(), 0.9, 1e-15);
  EXPECT_DOUBLE_EQ(next[at(l.XCP, 1)].value(), old[at(l.XCP, 1)] + 1e-4);
}

TEST(DeadOilFormulationTest, CheckVariablesRefusesNonFiniteOrNegativeStatesAndClampsFractions) {
  DeadOilCells cells(Kind::Coupled);
  const CellPropertyLayout& l = cells.L();
  const std::int32_t unused = l.ENTHALPY;  // a property the formulation never reads
  std::vector<ADScalar> row = cells.row(200.0, 0.4);
  row[at(unused)] = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStdout();
  EXPECT_EQ(cells.form->checkVariables(row), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vars[" + std::to_string(unused) + "] = nan\n");
  for (const double p : {-1e-300, std::numeric_limits<double>::infinity()}) {
    row = cells.row(p, 0.4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cells.form->checkVariables(row), -1) << p;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.empty(), p < 0.0) << out;
  }
  row = cells.row(0.0, 5e-13);
  EXPECT_EQ(cells.form->checkVariables(row), 0);
  EXPECT_EQ(row[at(l.SAT)].value(), 0.0);
  EXPECT_EQ(row[at(l.SAT, 1)].value(), 1.0);
}

TEST(DeadOilFormulationTest, StatusNeverChangesAndTheFlashStateGivesSaturationsOfTheComposition) {
  DeadOilCells cells(Kind::Coupled);
  const CellPropertyLayout& l = cells.L();
  std::vector<ADScalar> row = cells.row(215.0, 0.999999);
  std::int32_t status = 2;
  EXPECT_EQ(cells.form->updatePhaseStatus(row, test::unusedFlashState(), 0, status, *cells.model, true), 0.0);
  EXPECT_EQ(status, 2);
  // A cell of overall composition z (mass of water 0.3): the densities give
  // the saturations, and the composition comes back from the properties.
  row = cells.row(215.0, 0.5);
  row[at(l.ZC)] = 0.3;
  row[at(l.ZC, 1)] = 0.7;
  row[at(l.PV)] = 0.27;
  status = 0;  // not admissible: both phases are kept
  CellFlashState flash = cells.f.flashState();
  cells.form->setStateAfterFlash(row, flash, 0, status, *cells.model);
  EXPECT_EQ(status, 2);
  const double rw = row[at(l.DENSITY)].value(), ro = row[at(l.DENSITY, 1)].value();
  EXPECT_NEAR(row[at(l.SAT)].value(), (0.3 / rw) / (0.3 / rw + 0.7 / ro), 1e-14);
  cells.form->computeProperties(row, 0, ADScalar(1.0), status, *cells.model);
  EXPECT_NEAR(row[at(l.ZC)].value(), 0.3, 1e-14);
  EXPECT_NEAR(row[at(l.ZC, 1)].value(), 0.7, 1e-14);
}

// ---- properties: explicit mass densities --------------------------------------------------

// The molar densities follow the pressure with their derivatives (the flow
// step's Jacobian needs the fluid's compressibility); the mass densities of
// the gravity head are values, refreshed from the fluid at every evaluation.
TEST(DeadOilFormulationTest, PropertiesRefreshTheMassDensitiesAsValues) {
  DeadOilCells cells(Kind::Coupled);
  const CellPropertyLayout& l = cells.L();
  std::vector<ADScalar> row = cells.row(230.0, 0.4);
  row[at(l.PRES)] = ADScalar(230.0, 0);
  row[at(l.SAT)] = ADScalar(0.4, 1);
  row[at(l.PV)] = 0.3 * (1.0 + 4e-5 * (row[at(l.PRES)] - 100.0));
  row[at(l.MASS_DENSITY)] = 1.0;  // stale values the gravity term must not see
  row[at(l.MASS_DENSITY, 1)] = 1.0;
  cells.form->computeProperties(row, 0, ADScalar(1.0), 2, *cells.model);
  std::vector<ADScalar> reference = row;
  for (std::int32_t p = 0; p < 2; ++p) cells.model->computeDensitiesAD(reference, p);
  double xi[2], dxi[2];
  for (std::int32_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    xi[p] = reference[at(l.DENSITY, p)].value();
    dxi[p] = reference[at(l.DENSITY, p)].derivative(0);
    ASSERT_NE(dxi[p], 0.0) << "the fluid is compressible";
    EXPECT_DOUBLE_EQ(row[at(l.DENSITY, p)].value(), xi[p]);
    EXPECT_DOUBLE_EQ(row[at(l.DENSITY, p)].derivative(0), dxi[p]);
    EXPECT_DOUBLE_EQ(row[at(l.MASS_DENSITY, p)].value(), reference[at(l.MASS_DENSITY, p)].value());
    EXPECT_GT(row[at(l.MASS_DENSITY, p)].value(), 500.0);
    EXPECT_TRUE(row[at(l.MASS_DENSITY, p)].isConstant());
  }
  // Amounts PV xi_c S_c.
  const double pv = row[at(l.PV)].value(), dpv = 0.3 * 4e-5, s[2] = {0.4, 0.6};
  for (std::int32_t c = 0; c < 2; ++c) {
    const ADScalar& n = row[at(l.COMP_MOLES, c)];
    EXPECT_NEAR(n.value(), pv * xi[c] * s[c], 1e-12 * n.value());
    EXPECT_NEAR(n.derivative(0), (dpv * xi[c] + pv * dxi[c]) * s[c], 1e-12 * n.value());
    EXPECT_NEAR(n.derivative(1), (c == 0 ? 1.0 : -1.0) * pv * xi[c], 1e-12 * n.value());
  }
  EXPECT_NEAR(row[at(l.DENSITY_TOT)].value(), xi[0] * 0.4 + xi[1] * 0.6, 1e-12 * xi[1]);
}

// ---- connection flux ------------------------------------------------------------------------

// Four cells of the flux test model (pressure, saturation, temperature).
const std::vector<double> kState = {205.0, 0.35, 350.0, 188.0, 0.6, 362.0, 214.0, 0.45, 341.0, 179.0, 0.7, 371.0};
const std::vector<double> kDepths = {2003.0, 2011.5, 1998.0, 2021.0};

// The dead-oil rows are sums of the base kernel's component rows: total =
// component 0 + component 1, component-0 row = component 0. The base kernel
// applies the gravity term (which carries the multiplier) once and takes
// every connection kind through the stencil, so this holds with M != 1 and
// gravity, for every kind, values and derivatives alike.
TEST(DeadOilFormulationTest, FluxRowsAreTheBaseComponentFluxesForEveryConnectionKind) {
  test::RunSettings run(2, 2, false, FluidType::DeadOil);
  test::BareFormulation base(run.inputs());
  std::unique_ptr<DeadOilFormulation> forms[3];
  const Kind kinds[3] = {Kind::Coupled, Kind::Flow, Kind::Transport};
  for (int k = 0; k < 3; ++k) forms[k] = makeFormulation(kinds[k], run.inputs());
  std::vector<InputConnection> conns;
  std::vector<const char*> names;
  double multiplier = 0.45;
  for (const test::SampleConnection& s : test::sampleConnections(0, 1, 2, 3)) {
    conns.push_back(s.connection);
    conns.back().multiplier = multiplier;
    multiplier += 0.35;
    names.push_back(s.name);
  }
  test::FluxTestModel model(CellPropertyLayout::instance(), kDepths, conns);
  model.status = {2, 2, 1, 2};  // phase 0 absent from cell 2
  std::vector<ADScalar> x;
  for (std::size_t i = 0; i < kState.size(); ++i) x.emplace_back(kState[i], i);
  model.evaluate(x);
  const ReservoirView view = model.view();
  const double dt = 0.5;
  for (std::size_t i = 0; i < conns.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_GT(std::abs(model.gravity[i].value()), 1e-6) << "gravity enters";
    std::vector<ADScalar> components(2);
    base.computeConnectionFlux(view, components, static_cast<std::int32_t>(i), dt, {}, {});
    ASSERT_NE(components[0].value(), 0.0);
    ASSERT_NE(components[1].value(), 0.0);
    const ADScalar total = components[0] + components[1];
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(nameOf(kinds[k]));
      std::vector<ADScalar> rows(2, ADScalar(99.0));
      forms[k]->computeConnectionFlux(view, rows, static_cast<std::int32_t>(i), dt, {}, {});
      const auto expectSame = [&](const ADScalar& got, const ADScalar& want) {
        EXPECT_NEAR(got.value(), want.value(), 1e-12 * std::abs(want.value()));
        for (std::uint64_t v = 0; v < kState.size(); ++v)
          EXPECT_NEAR(got.derivative(v), want.derivative(v), 1e-11 * (1.0 + std::abs(want.derivative(v))))
              << "variable " << v;
      };
      if (forms[k]->totalRow() >= 0) expectSame(rows[static_cast<std::size_t>(forms[k]->totalRow())], total);
      if (forms[k]->componentRow() >= 0)
        expectSame(rows[static_cast<std::size_t>(forms[k]->componentRow())], components[0]);
    }
  }
}

// A known answer on a two-point pair: per phase
// Phi = G rho_mean + M T ((p - Pc)_B - (p - Pc)_A) with G = -g M T (d_B - d_A),
// upstream B when positive, F = Phi dt lambda_U xi_U; with M = 0.85 a
// doubled multiplier on the gravity term would be off by 15 % of the head.
TEST(DeadOilFormulationTest, TwoPointFluxMatchesTheHandComputedPhaseFluxes) {
  test::RunSettings run(2, 2, false, FluidType::DeadOil);
  DeadOilFormulation form(run.inputs());
  std::vector<InputConnection> conns = {test::makeConnection(TwoPointConnection, {0, 1}, {}, {-3.5, 3.5})};
  conns[0].multiplier = 0.85;
  test::FluxTestModel model(CellPropertyLayout::instance(), {2003.0, 2041.5}, conns);
  std::vector<ADScalar> x = {205.0, 0.35, 350.0, 206.5, 0.6, 362.0};
  model.evaluate(x);
  const ReservoirView view = model.view();
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  const double G = -test::kGravity * 0.85 * 3.5 * (2041.5 - 2003.0), dt = 0.25;
  ASSERT_NEAR(model.gravity[0].value(), G, 1e-15);
  double expected[2] = {0.0, 0.0};
  int upstreamB = 0;
  for (std::int32_t p = 0; p < 2; ++p) {
    const auto v = [&](int cell, std::int32_t prop) { return model.at(cell, prop).value(); };
    const double phi = G * 0.5 * (v(0, l.MASS_DENSITY + p) + v(1, l.MASS_DENSITY + p)) +
                       0.85 * 3.5 * ((v(1, l.PRES) - v(1, l.PC + p)) - (v(0, l.PRES) - v(0, l.PC + p)));
    const int u = phi > 0.0 ? 1 : 0;
    upstreamB += u;
    const double F = phi * dt * v(u, l.MOBILITY + p) * v(u, l.DENSITY + p);
    expected[0] += F * (v(u, l.XCP + 2 * p) + v(u, l.XCP + 2 * p + 1));
    expected[1] += F * v(u, l.XCP + 2 * p);
  }
  ASSERT_EQ(upstreamB, 1) << "counter-current: one phase from each cell";
  std::vector<ADScalar> rows(2);
  form.computeConnectionFlux(view, rows, 0, dt, {}, {});
  EXPECT_NEAR(rows[0].value(), expected[0], 1e-12 * std::abs(expected[0]));
  EXPECT_NEAR(rows[1].value(), expected[1], 1e-12 * std::abs(expected[1]));
}

// Phase 0 only in cell A, phase 1 only in cell B, each flowing from the cell
// that lacks it: no phase has an upstream cell that holds it. The flux is
// zero with finite (no) derivatives, and so is a flux between equal cells
// without gravity and capillary differences.
TEST(DeadOilFormulationTest, NoFluxWithoutAnUpstreamPhaseOrAPotential) {
  test::RunSettings run(2, 2, false, FluidType::DeadOil);
  DeadOilFormulation form(run.inputs());
  std::vector<InputConnection> conns = {test::makeConnection(TwoPointConnection, {0, 1}, {}, {-3.5, 3.5})};
  conns[0].multiplier = 1.3;
  test::FluxTestModel model(CellPropertyLayout::instance(), {2003.0, 2003.0}, conns);
  model.status = {0, 1};
  std::vector<ADScalar> x;
  const std::vector<double> state = {205.0, 0.0, 350.0, 205.5, 1.0, 350.0};
  for (std::size_t i = 0; i < state.size(); ++i) x.emplace_back(state[i], i);
  model.evaluate(x);
  std::vector<ADScalar> rows(2, ADScalar(7.0, 3));
  form.computeConnectionFlux(model.view(), rows, 0, 0.5, {}, {});
  for (const ADScalar& r : rows) {
    EXPECT_EQ(r.value(), 0.0);
    for (std::uint64_t v = 0; v < state.size(); ++v) EXPECT_EQ(r.derivative(v), 0.0);
  }
  // Equal cells, both phases, no head: Phi = 0 for each phase.
  model.status = {2, 2};
  const std::vector<double> equal = {205.0, 0.4, 350.0, 205.0, 0.4, 350.0};
  for (std::size_t i = 0; i < equal.size(); ++i) x[i] = ADScalar(equal[i], i);
  model.evaluate(x);
  form.computeConnectionFlux(model.view(), rows, 0, 0.5, {}, {});
  for (const ADScalar& r : rows) EXPECT_EQ(r.value(), 0.0);
}

// ---- well sources -------------------------------------------------------------------------

// No source is lost: the total row takes both component rates, the
// component-0 row the rate of component 0; nothing reaches the rows after
// the cell's block (the next cell's).
TEST(DeadOilFormulationTest, WellSourcesGoToTheRowsEachClassKeeps) {
  const struct {
    Kind kind;
    std::vector<double> rows;  // expected cell rows, then the next cell's first row
  } cases[] = {
      {Kind::Coupled, {1.0 - 0.5 * (3.0 - 7.0), 2.0 - 0.5 * 3.0, 4.0}},
      {Kind::Flow, {1.0 - 0.5 * (3.0 - 7.0), 2.0}},
      {Kind::Transport, {1.0 - 0.5 * 3.0, 2.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.kind));
    DeadOilCells cells(c.kind);
    const auto stride = static_cast<std::size_t>(cells.L().updateStride);
    std::vector<ADScalar> residual = {1.0, 2.0, 4.0};
    residual.resize(stride + 1);
    const std::vector<ADScalar> sources = {ADScalar(3.0, 5), ADScalar(-7.0, 6)};
    cells.form->addWellSources(std::span<ADScalar>(residual).first(stride), sources, 0.5);
    ASSERT_EQ(residual.size(), c.rows.size());
    for (std::size_t r = 0; r < residual.size(); ++r) EXPECT_DOUBLE_EQ(residual[r].value(), c.rows[r]) << "row " << r;
    const double d6 = c.kind == Kind::Transport ? 0.0 : -0.5;
    EXPECT_DOUBLE_EQ(residual[0].derivative(5), -0.5);
    EXPECT_DOUBLE_EQ(residual[0].derivative(6), d6);
    EXPECT_TRUE(residual[stride].isConstant());
  }
}

// ---- Jacobian of a 3-cell column --------------------------------------------------------

// A column of three cells (distinct volumes, depths, pressures and
// saturations) joined by two two-point connections with multipliers 0.85 and
// 1.3 and gravity, with a producing well in the bottom cell. The residual of
// each class: accumulation, the connection fluxes (added to the first cell's
// rows and taken from the second's) and the well source. The unknowns are
// the class's (PRES and SAT_0, PRES, or SAT_0); the frozen ones keep their
// values. The mass densities of the gravity head are values: the finite
// differences hold them out too (their values at the base state), so the
// check compares exactly what the Jacobian carries.
struct Column {
  static constexpr int kCells = 3;
  DeadOilCells cells;
  const double depth[kCells] = {2003.0, 2011.5, 2026.0};
  const double volume[kCells] = {1.2, 0.8, 1.5};
  const double pressure[kCells] = {205.0, 213.0, 224.0};
  const double water[kCells] = {0.35, 0.62, 0.72};
  const double oldMoles[kCells][2] = {{95.0, 160.0}, {130.0, 61.0}, {290.0, 105.0}};
  std::vector<InputConnection> connections;
  std::vector<ADScalar> gravity;
  std::vector<std::int32_t> status = std::vector<std::int32_t>(kCells, 2);
  std::vector<std::uint8_t> presence;
  std::vector<ADScalar> store;

  explicit Column(Kind kind) : cells(kind) {
    connections = {test::makeConnection(TwoPointConnection, {0, 1}, {}, {-3.5, 3.5}),
                   test::makeConnection(TwoPointConnection, {1, 2}, {}, {-2.2, 2.2})};
    connections[0].multiplier = 0.85;
    connections[1].multiplier = 1.3;
    for (const InputConnection& c : connections) {
      ADScalar G;
      computeFlux(c, G, -test::kGravity, [&](std::int32_t cell) { return depth[cell]; });
      gravity.push_back(G);
    }
    presence = phasePresenceTable(cells.f.phaseStatus, 2);
    store.resize(kCells * static_cast<std::size_t>(cells.L().propertyCount));
    const CellPropertyLayout& l = cells.L();
    for (int i = 0; i < kCells; ++i) {
      std::vector<ADScalar> row = cells.row(pressure[i], water[i]);
      cells.form->computeProperties(row, i, ADScalar(volume[i]), 2, *cells.model);
      for (std::int32_t p = 0; p < 2; ++p) massDensity[i][p] = row[at(l.MASS_DENSITY, p)].value();
    }
  }
  double massDensity[kCells][2] = {};

  bool hasPressure() const { return cells.form->name != std::string("DeadOilFormulationTransport"); }
  bool hasSaturation() const { return cells.form->name != std::string("DeadOilFormulationFlow"); }

  std::vector<double> unknowns() const {
    std::vector<double> x;
    for (int i = 0; i < kCells; ++i) {
      if (hasPressure()) x.push_back(pressure[i]);
      if (hasSaturation()) x.push_back(water[i]);
    }
    return x;
  }

  std::vector<ADScalar> residual(const std::vector<ADScalar>& x) {
    const CellPropertyLayout& l = cells.L();
    const auto width = static_cast<std::size_t>(l.propertyCount), stride = static_cast<std::size_t>(l.updateStride);
    std::size_t k = 0;
    std::vector<ADScalar> rows(kCells * stride);
    std::vector<double> values(rows.size());
    for (int i = 0; i < kCells; ++i) {
      std::vector<ADScalar> row = cells.row(pressure[i], water[i]);
      const ADScalar p = hasPressure() ? x[k++] : ADScalar(pressure[i]);
      if (hasSaturation()) row[at(l.SAT)] = x[k++];
      row[at(l.SAT, 1)] = 1.0 - row[at(l.SAT)];  // the transport step's closure, frozen in the flow step
      row[at(l.PRES)] = p;
      row[at(l.PV)] = volume[i] * 0.3 * (1.0 + 4e-5 * (p - 100.0));
      cells.form->computeProperties(row, i, ADScalar(volume[i]), status[static_cast<std::size_t>(i)], *cells.model);
      for (std::int32_t ph = 0; ph < 2; ++ph) {
        EXPECT_TRUE(row[at(l.MASS_DENSITY, ph)].isConstant());
        row[at(l.MASS_DENSITY, ph)] = massDensity[i][ph];  // held out
      }
      cells.model->computeMobilities(row, cells.form->statusPhases(2));
      std::vector<double> old(width, 0.0);
      old[at(l.COMP_MOLES)] = oldMoles[i][0];
      old[at(l.COMP_MOLES, 1)] = oldMoles[i][1];
      const std::span<ADScalar> R = std::span<ADScalar>(rows).subspan(static_cast<std::size_t>(i) * stride, stride);
      cells.form->computeAccumulation(R, std::span<double>(values).subspan(static_cast<std::size_t>(i) * stride, stride),
                                      row, old);
      std::copy(row.begin(), row.end(), store.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * width));
    }
    ReservoirView view;
    view.properties = store;
    view.propertyCount = l.propertyCount;
    view.status = status;
    view.phasePresence = presence;
    view.numPhases = 2;
    view.connections = connections;
    view.gravity = gravity;
    const std::span<const std::int32_t> map = cells.form->primaryVariableMap();
    std::vector<ADScalar> flux(static_cast<std::size_t>(l.unknownsPerCell));
    for (std::size_t c = 0; c < connections.size(); ++c) {
      cells.form->computeConnectionFlux(view, flux, static_cast<std::int32_t>(c), 0.5, rows, values);
      for (std::size_t r = 0; r < flux.size(); ++r) {
        rows[static_cast<std::size_t>(connections[c].cells[0]) * stride + static_cast<std::size_t>(map[r])] += flux[r];
        rows[static_cast<std::size_t>(connections[c].cells[1]) * stride + static_cast<std::size_t>(map[r])] -= flux[r];
      }
    }
    // Producer in the bottom cell: q_c = WI lambda_c xi_c (p - BHP).
    const std::span<const ADScalar> bottom = view.cell(2);
    std::vector<ADScalar> sources(2);
    for (std::int32_t c = 0; c < 2; ++c)
      sources[static_cast<std::size_t>(c)] =
          1.7 * bottom[at(l.MOBILITY, c)] * bottom[at(l.DENSITY, c)] * (bottom[at(l.PRES)] - 190.0);
    cells.form->addWellSources(std::span<ADScalar>(rows).subspan(2 * stride, stride), sources, 0.5);
    return rows;
  }
};

TEST(DeadOilFormulationTest, ColumnJacobianWithGravityAndMultipliersMatchesFiniteDifferences) {
  for (const Kind kind : {Kind::Coupled, Kind::Flow, Kind::Transport}) {
    SCOPED_TRACE(nameOf(kind));
    Column column(kind);
    const std::vector<double> x0 = column.unknowns();
    std::vector<ADScalar> seeded;
    for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], i);
    const std::vector<ADScalar> rows = column.residual(seeded);
    ASSERT_EQ(rows.size(), 3u * static_cast<std::size_t>(column.cells.L().updateStride));
    // Every row carries derivatives by its own cell's unknowns and by a
    // neighbour's (the column is joined).
    const std::size_t perCell = x0.size() / 3;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::size_t cell = r / static_cast<std::size_t>(column.cells.L().updateStride);
      EXPECT_NE(rows[r].derivative(cell * perCell), 0.0) << "row " << r;
      const std::size_t neighbour = cell == 0 ? 1 : cell - 1;
      EXPECT_NE(rows[r].derivative(neighbour * perCell), 0.0) << "row " << r;
    }
    test::FDJacobianOptions options;
    options.stepFloor = 1e-2;  // saturations get steps of 1e-8
    options.relativeTolerance = 1e-5;
    // Amounts of a few hundred mass units differenced with steps of 1e-8.
    options.absoluteTolerance = 1e-5;
    test::expectJacobianMatches([&](const std::vector<ADScalar>& x) { return column.residual(x); }, x0, options);
  }
}

}  // namespace
}  // namespace kova
