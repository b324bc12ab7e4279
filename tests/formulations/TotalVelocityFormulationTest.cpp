// The total-velocity formulations: the coupled classes (one total-rate unknown
// per connection with its own row) and the sequential flow and transport
// classes, on two cells of a black-oil (gas 0, oil 1, water 2) or dead-oil
// (water 0, oil 1) fluid joined by a connection with gravity and a
// multiplier other than one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "formulations/ConnectionFlux.hpp"
#include "formulations/ConnectionSamples.hpp"
#include "formulations/FluxTestModel.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "formulations/NaturalVariableFormulationTotalVelocity.hpp"
#include "formulations/TotalVelocityFormulationFT.hpp"
#include "formulations/TotalVelocityFormulationFlow.hpp"
#include "formulations/TotalVelocityFormulationTransport.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "support/DeathTest.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// Two cells of one fluid under formulation Form, joined by one two-point
// connection (multiplier 0.85) whose second cell lies 8.5 m deeper.
template <class Form>
struct CellPair {
  test::OneCellFluid f;
  std::unique_ptr<Form> form;
  std::unique_ptr<BlackOilFluidModel> model;
  std::vector<ADScalar> row;
  std::int32_t statuses[2] = {0, 0};
  std::vector<double> bases[2];
  std::vector<std::int32_t> unknowns[2];
  std::vector<InputConnection> connection;
  std::vector<ADScalar> gravities;
  std::vector<ADScalar> store, extra;
  std::vector<std::int32_t> status;
  std::vector<std::uint8_t> presence;

  // code 1: black oil, 2: dead oil; variants off: every component in every
  // phase (any phase set is a status with unknowns).
  explicit CellPair(std::int32_t code, bool variants = true, double multiplier = 0.85, bool thermal = false)
      : f(code) {
    SimulationData::resetForTests();
    SimulationData::instance().solverControl.model.thermal = thermal;
    SimulationData::instance().solverControl.model.fluidType =
        !variants ? FluidType::KValue : (code == 1 ? FluidType::BlackOil : FluidType::DeadOil);
    gasPhaseIndex = f.gas;
    oilPhaseIndex = f.oil;
    waterPhaseIndex = f.water;
    SimulationData::instance().phases = currentPhaseIndices();
    form = std::make_unique<Form>(FormulationInputs{SimulationData::instance(), f.layout, f.phaseStatus});
    model = f.model();
    row = f.row();
    connection = {test::makeConnection(TwoPointConnection, {0, 1}, {}, {-3.5, 3.5})};
    connection[0].multiplier = multiplier;
    setDepths(2003.0, 2011.5);
    store.assign(2 * at(L().propertyCount), ADScalar(0.0));
    extra.assign(at(L().extraItemWidth), ADScalar(0.0));
    presence = phasePresenceTable(f.phaseStatus, L().numPhases);
  }
  ~CellPair() {
    SimulationData::resetForTests();
    resetPhaseIndices();
  }
  CellPair(const CellPair&) = delete;
  CellPair& operator=(const CellPair&) = delete;

  const CellPropertyLayout& L() const { return f.layout; }
  void setDepths(double first, double second) {
    const double depths[2] = {first, second};
    ADScalar g;
    computeFlux(connection[0], g, -test::kGravity, [&](std::int32_t c) { return depths[c]; });
    gravities = {g};
  }
  // Gas, oil and water in the first cell (a trace of oil in the gas), oil and
  // water in the second (black oil).
  void setThreePhasePair() {
    setCell(1, 5, 157.0, {0.0, 0.6, 0.4}, 0.05);
    setCell(0, 6, 143.0, {0.2, 0.5, 0.3}, 0.1);
    bases[0][at(L().XCP + 1)] = 0.02;
    bases[0][at(L().XCP)] = 0.98;
  }
  ADScalar& x(std::int32_t p, std::int32_t c) { return row[at(L().XCP + p * L().numComponents + c)]; }

  // Properties that are unknowns of the status, in unknown order.
  std::vector<std::int32_t> unknownsOf(std::int32_t s) {
    std::vector<std::int32_t> table(at(L().statusCount * L().propertyCount), -1);
    form->fillIndicatorTable(table);
    std::vector<std::int32_t> properties;
    for (std::int32_t n = 0;; ++n) {
      const std::size_t before = properties.size();
      for (std::int32_t i = 0; i < L().propertyCount; ++i)
        if (table[at(s * L().propertyCount + i)] == n) properties.push_back(i);
      if (properties.size() == before) return properties;
    }
  }
  // Cell k at pressure p, saturations s, pure phases (oil holding gas
  // fraction xg), temperature 350 K; its unknowns in that status.
  void setCell(int k, std::int32_t s, double p, std::vector<double> sat, double xg = 0.0) {
    for (ADScalar& e : row) e = 0.0;
    row[at(L().PRES)] = p;
    row[at(L().TEMP)] = 350.0;
    for (std::int32_t j = 0; j < L().numPhases; ++j) {
      row[at(L().SAT + j)] = sat[at(j)];
      for (std::int32_t c = 0; c < L().numComponents; ++c) x(j, c) = j == c ? 1.0 : 0.0;
    }
    if (f.gas >= 0) {
      x(f.oil, f.gas) = xg;
      x(f.oil, f.oil) = 1.0 - xg;
    }
    statuses[k] = s;
    bases[k].clear();
    for (const ADScalar& e : row) bases[k].push_back(e.value());
    unknowns[k] = unknownsOf(s);
  }
  // The cells' unknowns, then the connection's rate.
  std::vector<double> start(double rate) const {
    std::vector<double> x0;
    for (int k = 0; k < 2; ++k)
      for (const std::int32_t u : unknowns[k]) x0.push_back(bases[k][at(u)]);
    x0.push_back(rate);
    return x0;
  }
  // Properties of both cells from the unknowns in x (their last entry the
  // connection's rate) into the view's store; the cell rows of cell k
  // (accumulation and local rows) are appended to cellRows when given.
  ReservoirView view(const std::vector<ADScalar>& x, std::vector<ADScalar>* cellRows = nullptr) {
    const CellPropertyLayout& l = L();
    std::size_t offset = 0;
    for (int k = 0; k < 2; ++k) {
      for (std::size_t i = 0; i < bases[k].size(); ++i) row[i] = bases[k][i];
      for (const std::int32_t u : unknowns[k]) row[at(u)] = x[offset++];
      row[at(l.PV)] = (0.3 + 0.05 * k) * (1.0 + 4e-5 * (row[at(l.PRES)] - 100.0));
      form->computeProperties(row, k, ADScalar(1.2), statuses[k], *model);
      model->computeMobilities(row, form->statusPhases(statuses[k]));
      std::copy(row.begin(), row.end(), store.begin() + k * l.propertyCount);
      if (cellRows != nullptr) {
        std::vector<ADScalar> rows(at(l.updateStride));
        std::vector<double> values(rows.size(), 0.0), old(bases[k].size(), 0.0);
        for (std::int32_t c = 0; c < l.numComponents; ++c) old[at(l.COMP_MOLES + c)] = 0.1 * (c + 1) + 0.07 * k;
        form->computeAccumulation(rows, values, row, old);
        form->assembleLocalEquations(rows, row, statuses[k], values, k, old);
        cellRows->insert(cellRows->end(), rows.begin(), rows.end());
      }
    }
    extra[at(l.connectionRateIndex)] = x.back();
    status.assign(statuses, statuses + 2);
    ReservoirView v;
    v.properties = store;
    v.propertyCount = l.propertyCount;
    v.cellCount = 2;
    v.status = status;
    v.phasePresence = presence;
    v.numPhases = l.numPhases;
    v.connections = connection;
    v.gravity = gravities;
    v.extraItemProperties = extra;
    v.extraItemCount = 1;
    return v;
  }
  // The connection's flux rows, then its connection row (cell rows and the
  // connection row of a block of two cells), for dt = 0.5.
  std::vector<ADScalar> fluxAndRow(const std::vector<ADScalar>& x, double* rowValue = nullptr) {
    const ReservoirView v = view(x);
    const CellPropertyLayout& l = L();
    std::vector<ADScalar> flux(at(l.unknownsPerCell));
    std::vector<ADScalar> residual(2 * at(l.updateStride) + 1, ADScalar(0.0));
    std::vector<double> values(residual.size(), 0.0);
    form->computeConnectionFlux(v, flux, 0, 0.5, residual, values);
    flux.push_back(residual.back());
    if (rowValue != nullptr) *rowValue = values.back();
    return flux;
  }
};

test::FDJacobianOptions fluxOptions() {
  test::FDJacobianOptions options;
  options.stepFloor = 1e-2;
  options.relativeTolerance = 1e-5;
  options.absoluteTolerance = 1e-7;
  return options;
}

// Both coupled classes, black oil and dead oil: every flux row and the
// connection row against finite differences in both cells' unknowns and the
// connection's rate, with gravity and a multiplier of 0.85. Black oil: free
// gas in the upper cell only (it appears there first), in the lower cell only
// (it rises into a cell without it), and in both with the pressure between
// the gas and oil heads, gas rising against the oil and water with a small
// total rate of either sign.
template <class Form>
void expectFluxDerivatives(const char* name) {
  SCOPED_TRACE(name);
  const struct {
    const char* label;
    std::int32_t statusA, statusB;
    double pA, pB;
    std::vector<double> satA, satB;
    double rate;
  } blackOil[] = {
      {"gas in the upper cell", 6, 5, 143.0, 157.0, {0.2, 0.5, 0.3}, {0.0, 0.6, 0.4}, -37.0},
      {"gas in the lower cell", 5, 6, 151.0, 149.5, {0.0, 0.55, 0.45}, {0.15, 0.5, 0.35}, 23.0},
      {"counter-current, u > 0", 6, 6, 146.3, 146.65, {0.1, 0.55, 0.35}, {0.25, 0.45, 0.3}, 0.8},
      {"counter-current, u < 0", 6, 6, 146.3, 146.65, {0.1, 0.55, 0.35}, {0.25, 0.45, 0.3}, -1.1},
  };
  for (const auto& c : blackOil) {
    SCOPED_TRACE(std::string("black oil, ") + c.label);
    CellPair<Form> pair(1);
    pair.setCell(1, c.statusB, c.pB, c.satB, 0.05);
    pair.setCell(0, c.statusA, c.pA, c.satA, 0.1);
    if (c.statusA == 6) {
      pair.bases[0][at(pair.L().XCP + 1)] = 0.02;  // a trace of oil in the gas
      pair.bases[0][at(pair.L().XCP)] = 0.98;
    }
    ASSERT_EQ(pair.unknowns[0].size(), c.statusA == 6 ? 5u : 3u);
    ASSERT_EQ(pair.unknowns[1].size(), c.statusB == 6 ? 5u : 3u);
    const std::vector<double> x0 = pair.start(c.rate);
    test::expectJacobianMatches([&](const std::vector<ADScalar>& x) { return pair.fluxAndRow(x); }, x0,
                                fluxOptions());
  }
  {
    SCOPED_TRACE("dead oil");
    CellPair<Form> pair(2);
    pair.setCell(0, 2, 231.0, {0.35, 0.65});
    pair.setCell(1, 2, 226.0, {0.6, 0.4});
    ASSERT_EQ(pair.unknowns[0].size(), 2u);
    const std::vector<double> x0 = pair.start(12.5);
    test::expectJacobianMatches([&](const std::vector<ADScalar>& x) { return pair.fluxAndRow(x); }, x0,
                                fluxOptions());
  }
}

TEST(TotalVelocityFormulationTest, CoupledFluxesAndConnectionRowsMatchFiniteDifferences) {
  expectFluxDerivatives<NaturalVariableFormulationTotalVelocity>("TOTAL_VELOCITY");
  expectFluxDerivatives<TotalVelocityFormulationFT>("TOTAL_VELOCITY_FT");
}

// Gas in both cells, the lower one 0.35 bar higher in pressure: between the
// gas and the oil heads. Without a total rate the gas still rises into the
// upper cell and the oil and water sink, the moles adding up to nothing
// (FT: the total-moles flux is zero); once the rate is restarted to the
// connection row's total, every component flux is the natural formulation's.
template <class Form>
void expectCounterCurrentGravity(const char* name) {
  SCOPED_TRACE(name);
  CellPair<Form> pair(1);
  pair.setCell(1, 6, 146.65, {0.25, 0.45, 0.3}, 0.05);
  pair.setCell(0, 6, 146.3, {0.1, 0.55, 0.35}, 0.1);
  const CellPropertyLayout& l = pair.L();
  const std::vector<double> x0 = pair.start(0.0);
  std::vector<ADScalar> x(x0.begin(), x0.end());
  const std::vector<ADScalar> still = pair.fluxAndRow(x);
  const bool totalRow = std::string(name) == "TOTAL_VELOCITY_FT";
  ASSERT_EQ(pair.f.gas, 0);  // FT: row 0 holds the total moles, gas their remainder
  const double oil = still[at(pair.f.oil)].value(), water = still[at(pair.f.water)].value();
  const double gas = totalRow ? still[0].value() - oil - water : still[0].value();
  if (totalRow) EXPECT_EQ(still[0].value(), 0.0);
  EXPECT_GT(gas, 0.0) << "gas rises into the upper cell";
  EXPECT_LT(water, 0.0) << "water sinks";
  EXPECT_LT(oil, 0.0) << "oil sinks";
  // The restart (after a phase change next to the connection) sets u = T:
  // the connection row holds and the rates are the potentials' (the base
  // flux of the same state).
  ReservoirView v = pair.view(x);
  pair.form->restartConnectionUnknowns(v, 0);
  x.back() = pair.extra[at(l.connectionRateIndex)].value();
  EXPECT_NE(x.back().value(), 0.0);
  const std::vector<ADScalar> rows = pair.fluxAndRow(x);
  EXPECT_NEAR(rows.back().value(), 0.0, 1e-12 * std::abs(x.back().value()));
  test::BareFormulation base(FormulationInputs{SimulationData::instance(), pair.f.layout, pair.f.phaseStatus});
  std::vector<ADScalar> flux(at(l.unknownsPerCell));
  base.computeConnectionFlux(pair.view(x), flux, 0, 0.5, {}, {});
  double total = 0.0;
  for (std::int32_t c = 0; c < l.numComponents; ++c) {
    total += flux[at(c)].value();
    if (c > 0 || !totalRow) EXPECT_NEAR(rows[at(c)].value(), flux[at(c)].value(), 1e-9 * std::abs(flux[at(c)].value())) << c;
  }
  if (totalRow) EXPECT_NEAR(rows[0].value(), total, 1e-9 * std::abs(flux[0].value()));
}

TEST(TotalVelocityFormulationTest, GravityMovesGasAgainstOilAndTheConvergedRatesAreThePotentials) {
  expectCounterCurrentGravity<NaturalVariableFormulationTotalVelocity>("TOTAL_VELOCITY");
  expectCounterCurrentGravity<TotalVelocityFormulationFT>("TOTAL_VELOCITY_FT");
}

// Cell rows of TOTAL_VELOCITY_FT: the first row is the balance of the total
// moles (the sum of every component's), with its derivatives.
TEST(TotalVelocityFormulationTest, FTCellRowsHoldTheTotalMolesAndMatchFiniteDifferences) {
  CellPair<TotalVelocityFormulationFT> pair(1);
  pair.setThreePhasePair();
  const CellPropertyLayout& l = pair.L();
  const std::vector<double> x0 = pair.start(0.0);
  const auto cells = [&](const std::vector<ADScalar>& x) {
    std::vector<ADScalar> rows;
    pair.view(x, &rows);
    return rows;
  };
  test::FDJacobianOptions options = fluxOptions();
  options.absoluteTolerance = 1e-5;
  test::expectJacobianMatches(cells, x0, options);
  // Against the natural formulation's rows of the same state: total = sum.
  std::vector<ADScalar> plain(x0.begin(), x0.end()), rows;
  pair.view(plain, &rows);
  const std::span<const std::int32_t> map = pair.form->primaryVariableMap();
  const std::size_t stride = at(l.updateStride);
  for (int k = 0; k < 2; ++k) {
    const std::span<const ADScalar> cell = pair.store;
    double total = 0.0;
    for (std::int32_t c = 0; c < l.numComponents; ++c)
      total += 0.1 * (c + 1) + 0.07 * k - cell[at(k * l.propertyCount + l.COMP_MOLES + c)].value();
    EXPECT_NEAR(rows[at(k) * stride + at(map[0])].value(), total, 1e-12 * std::abs(total) + 1e-14) << "cell " << k;
    for (std::int32_t c = 1; c < l.numComponents; ++c) {
      const double own = 0.1 * (c + 1) + 0.07 * k - cell[at(k * l.propertyCount + l.COMP_MOLES + c)].value();
      EXPECT_NEAR(rows[at(k) * stride + at(map[at(c)])].value(), own, 1e-12) << "cell " << k << " component " << c;
    }
  }
}

// One phase (water) in both cells: TOTAL_VELOCITY moves u dt xi_U x_U,c,
// TOTAL_VELOCITY_FT moves u dt as total moles and u dt x_U,c of the other
// components; the connection rows are u - lambda Phi and u - lambda xi Phi
// with row values PRES_A and (sum of S_p xi_p over A's phases) PRES_A.
TEST(TotalVelocityFormulationTest, SinglePhaseConnectionCarriesTheRateAsItIs) {
  const double u = 21.0, dt = 0.5;
  const auto setUp = [](auto& pair) {
    pair.setCell(0, 3, 180.0, {0.0, 0.0, 1.0});
    pair.setCell(1, 3, 185.0, {0.0, 0.0, 1.0});
    // A trace of the oil component in the water of the upstream cell.
    for (int k = 0; k < 2; ++k) {
      pair.bases[k][at(pair.L().XCP + 2 * 3 + 1)] = 0.03 + 0.01 * k;
      pair.bases[k][at(pair.L().XCP + 2 * 3 + 2)] = 0.97 - 0.01 * k;
    }
  };
  CellPair<NaturalVariableFormulationTotalVelocity> tv(1, false);
  setUp(tv);
  CellPair<TotalVelocityFormulationFT> ft(1, false);
  setUp(ft);
  const std::vector<double> x0 = tv.start(u);
  const std::vector<ADScalar> x(x0.begin(), x0.end());
  double tvValue = 0.0, ftValue = 0.0;
  const std::vector<ADScalar> a = tv.fluxAndRow(x, &tvValue), b = ft.fluxAndRow(x, &ftValue);
  const CellPropertyLayout& l = tv.L();
  // Water potential: B is higher in pressure by 5 bar and 8.5 m deeper.
  const std::span<const ADScalar> A = std::span<const ADScalar>(tv.store).first(at(l.propertyCount));
  const std::span<const ADScalar> B = std::span<const ADScalar>(tv.store).subspan(at(l.propertyCount));
  const double G = tv.gravities[0].value();
  const double phi = 0.5 * G * (A[at(l.MASS_DENSITY + 2)].value() + B[at(l.MASS_DENSITY + 2)].value()) +
                     0.85 * 3.5 * (B[at(l.PRES)].value() - A[at(l.PRES)].value());
  const auto& U = phi > 0.0 ? B : A;
  const double lambda = U[at(l.MOBILITY + 2)].value(), xi = U[at(l.DENSITY + 2)].value();
  for (std::int32_t c = 0; c < 3; ++c) {
    const double xc = U[at(l.XCP + 6 + c)].value();
    EXPECT_NEAR(a[at(c)].value(), u * dt * xi * xc, 1e-10 * u * xi) << c;
    if (c > 0) {
      EXPECT_NEAR(b[at(c)].value(), u * dt * xc, 1e-12 * u) << c;
    }
  }
  EXPECT_DOUBLE_EQ(b[0].value(), u * dt);
  EXPECT_NEAR(a.back().value(), u - lambda * phi, 1e-10 * std::abs(lambda * phi));
  EXPECT_NEAR(b.back().value(), u - lambda * xi * phi, 1e-10 * std::abs(lambda * xi * phi));
  EXPECT_DOUBLE_EQ(tvValue, 180.0);
  // The FT row's scale: the first cell's molar density over the phases it
  // holds (water alone) times its pressure (the gas slot it lacks is not read).
  EXPECT_DOUBLE_EQ(ftValue, A[at(l.DENSITY + 2)].value() * 180.0);
  EXPECT_EQ(tv.form->connectionUnknownCount(), 1);
  EXPECT_EQ(ft.form->connectionUnknownCount(), 1);
  EXPECT_EQ(tv.form->name, "NaturalVariableFormulationTotalVelocity");
  EXPECT_EQ(ft.form->name, "TotalVelocityFormulationFT");
}

// Gas only in the first cell, water only in the second, the second cell
// 40 m deeper and 2.5 bar higher: gravity drives gas up from the second cell
// and water down from the first, each from a cell without it. The connection moves no component (no
// division by zero) and its derivatives stay finite.
TEST(TotalVelocityFormulationTest, PhasesAbsentUpstreamMoveNothingWithFiniteDerivatives) {
  const auto check = [](auto& pair, bool ft) {
    pair.setDepths(2000.0, 2040.0);
    pair.setCell(0, 0, 150.0, {1.0, 0.0, 0.0});
    pair.setCell(1, 3, 152.5, {0.0, 0.0, 1.0});
    const std::vector<double> x0 = pair.start(3.0);
    std::vector<ADScalar> x;
    for (std::size_t i = 0; i < x0.size(); ++i) x.emplace_back(x0[i], i);
    const std::vector<ADScalar> rows = pair.fluxAndRow(x);
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
      const double expected = ft && r == 0 ? 3.0 * 0.5 : 0.0;
      EXPECT_DOUBLE_EQ(rows[r].value(), expected) << r;
      for (std::size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(std::isfinite(rows[r].derivative(i))) << r << " " << i;
    }
    // The connection row takes each phase's upstream mobility, zero in a
    // cell without the phase: u - 0.
    EXPECT_DOUBLE_EQ(rows.back().value(), 3.0);
    test::expectJacobianMatches([&](const std::vector<ADScalar>& y) { return pair.fluxAndRow(y); }, x0,
                                fluxOptions());
  };
  {
    CellPair<NaturalVariableFormulationTotalVelocity> pair(1, false);
    check(pair, false);
  }
  {
    CellPair<TotalVelocityFormulationFT> pair(1, false);
    check(pair, true);
  }
}

// Oil and water in both cells, free gas in neither (the gas-injection deck
// before gas forms): the gas slots of both cells hold no defined density
// (NaN). The start rate and the connection row read only the phases that
// flow, so the rate starts finite (FT: the connection row balanced), and
// every flux row and the connection row stay finite.
TEST(TotalVelocityFormulationTest, GasAbsentFromBothCellsLeavesTheStartRateAndRowsFinite) {
  const auto check = [](auto& pair, bool ft) {
    pair.setCell(0, 5, 157.0, {0.0, 0.6, 0.4});
    pair.setCell(1, 5, 143.0, {0.0, 0.3, 0.7});
    std::vector<ADScalar> x;
    for (const double v : pair.start(0.0)) x.emplace_back(v);
    ReservoirView v = pair.view(x);
    const CellPropertyLayout& l = pair.L();
    const double undefined = std::numeric_limits<double>::quiet_NaN();
    for (std::int32_t k = 0; k < 2; ++k) {
      pair.store[at(k * l.propertyCount + l.DENSITY + pair.f.gas)] = undefined;
      pair.store[at(k * l.propertyCount + l.MASS_DENSITY + pair.f.gas)] = undefined;
    }
    pair.form->updateConnectionUnknowns(v, 0);
    const double rate = pair.extra[at(l.connectionRateIndex)].value();
    ASSERT_TRUE(std::isfinite(rate));
    EXPECT_NE(rate, 0.0);  // 14 bar drive the oil and water from the first cell
    std::vector<ADScalar> flux(at(l.unknownsPerCell));
    std::vector<ADScalar> residual(2 * at(l.updateStride) + 1, ADScalar(0.0));
    std::vector<double> values(residual.size(), 0.0);
    pair.form->computeConnectionFlux(v, flux, 0, 0.5, residual, values);
    double moved = 0.0;
    for (std::size_t r = 0; r < flux.size(); ++r) {
      EXPECT_TRUE(std::isfinite(flux[r].value())) << r;
      moved += flux[r].value();
    }
    EXPECT_TRUE(std::isfinite(residual.back().value()));
    if (ft) EXPECT_NEAR(residual.back().value(), 0.0, 1e-12 * std::abs(rate));
    EXPECT_GT(moved * rate, 0.0);  // the fluids move along the rate
  };
  {
    CellPair<NaturalVariableFormulationTotalVelocity> pair(1);
    check(pair, false);
  }
  {
    CellPair<TotalVelocityFormulationFT> pair(1);
    check(pair, true);
  }
}

// ---- sequential flow and transport ------------------------------------------

// The dead-oil pair (water 0, oil 1) of the sequential tests: the first cell
// drier and higher in pressure.
template <class Form>
void setDeadOilPair(CellPair<Form>& pair) {
  pair.setCell(0, 2, 231.0, {0.35, 0.65});
  pair.setCell(1, 2, 226.0, {0.6, 0.4});
}

TEST(TotalVelocityFormulationTest, SequentialClassesNumberTheirUnknownsAndRows) {
  CellPair<TotalVelocityFormulationFlow> flow(2);
  EXPECT_EQ(flow.form->name, "TotalVelocityFormulationFlow");
  EXPECT_EQ(flow.L().unknownsPerCell, 1);
  EXPECT_EQ(flow.L().updateStride, 1);
  EXPECT_EQ(flow.form->connectionUnknownCount(), 1);
  EXPECT_EQ(flow.unknownsOf(2), (std::vector<std::int32_t>{flow.L().PRES}));
  EXPECT_TRUE(flow.unknownsOf(0).empty());  // water alone: not admissible

  CellPair<TotalVelocityFormulationTransport> transport(2);
  EXPECT_EQ(transport.form->name, "TotalVelocityFormulationTransport");
  EXPECT_EQ(transport.L().unknownsPerCell, 1);
  EXPECT_EQ(transport.L().updateStride, 1);
  EXPECT_EQ(transport.form->connectionUnknownCount(), 0);
  EXPECT_EQ(transport.unknownsOf(2), (std::vector<std::int32_t>{transport.L().SAT}));
  std::vector<std::int32_t> indicator;
  EXPECT_EQ(transport.form->connectionIndicator(indicator), 1);
  EXPECT_EQ(indicator, std::vector<std::int32_t>(static_cast<std::size_t>(transport.L().extraItemWidth), -1));
  // No local rows: a row the cell terms do not own keeps its value.
  std::vector<ADScalar> rows(2, ADScalar(7.0));
  std::vector<double> values(2, 0.0);
  transport.form->assembleLocalEquations(rows, transport.row, 2, values, 0, {});
  flow.form->assembleLocalEquations(rows, flow.row, 2, values, 0, {});
  EXPECT_EQ(rows[0].value(), 7.0);
  EXPECT_EQ(rows[1].value(), 7.0);
}

// The flow class's cell row (total moles), flux and connection row against
// finite differences in both pressures and the rate; the cell row receives
// dt u whatever the potentials.
TEST(TotalVelocityFormulationTest, FlowRowsMatchFiniteDifferences) {
  CellPair<TotalVelocityFormulationFlow> pair(2);
  setDeadOilPair(pair);
  const CellPropertyLayout& l = pair.L();
  const std::vector<double> x0 = pair.start(12.5);
  ASSERT_EQ(x0.size(), 3u);
  const auto rows = [&](const std::vector<ADScalar>& x) {
    std::vector<ADScalar> cells;
    pair.view(x, &cells);
    const std::vector<ADScalar> flux = pair.fluxAndRow(x);
    cells.insert(cells.end(), flux.begin(), flux.end());
    return cells;
  };
  test::FDJacobianOptions options = fluxOptions();
  options.absoluteTolerance = 1e-5;
  test::expectJacobianMatches(rows, x0, options);
  std::vector<ADScalar> plain(x0.begin(), x0.end());
  const std::vector<ADScalar> r = rows(plain);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_DOUBLE_EQ(r[2].value(), 12.5 * 0.5);
  // Cell rows: total moles.
  for (int k = 0; k < 2; ++k) {
    double total = 0.0;
    for (std::int32_t c = 0; c < 2; ++c)
      total += 0.1 * (c + 1) + 0.07 * k - pair.store[at(k * l.propertyCount + l.COMP_MOLES + c)].value();
    EXPECT_NEAR(r[at(k)].value(), total, 1e-12);
  }
  // The connection row against the coupled FT class of the same state.
  CellPair<TotalVelocityFormulationFT> ft(2);
  setDeadOilPair(ft);
  double flowValue = 0.0, ftValue = 0.0;
  pair.fluxAndRow(plain, &flowValue);
  const std::vector<double> y0 = ft.start(12.5);
  const std::vector<ADScalar> coupled = ft.fluxAndRow(std::vector<ADScalar>(y0.begin(), y0.end()), &ftValue);
  EXPECT_NEAR(r[3].value(), coupled.back().value(), 1e-12 * std::abs(coupled.back().value()) + 1e-12);
  EXPECT_DOUBLE_EQ(flowValue, ftValue);
}

// The transport class: the component-1 (oil) flux against finite differences
// in both water saturations, the pressures frozen and the rate a value read
// from the state (or handed over by the block).
TEST(TotalVelocityFormulationTest, TransportFluxMatchesFiniteDifferencesAndFollowsTheFrozenRate) {
  CellPair<TotalVelocityFormulationTransport> pair(2);
  setDeadOilPair(pair);
  const CellPropertyLayout& l = pair.L();
  const double dt = 0.5;
  std::vector<double> x0 = pair.start(0.0);
  x0.pop_back();
  ASSERT_EQ(x0.size(), 2u);
  const auto fluxAt = [&](double rate) {
    return [&pair, rate](const std::vector<ADScalar>& x) {
      std::vector<ADScalar> y = x;
      y.emplace_back(rate);
      std::vector<ADScalar> flux = pair.fluxAndRow(y);
      flux.pop_back();  // no connection row
      return flux;
    };
  };
  for (const double rate : {9.0, -4.0}) {
    SCOPED_TRACE(rate);
    test::expectJacobianMatches(fluxAt(rate), x0, fluxOptions());
  }
  // Known answer: each phase moves m_p (Phi_p + g) dt moles, m_p = lambda xi
  // of its upstream cell, g = (u - sum m_p Phi_p) / sum m_p, the upstream
  // cell following the sign of Phi_p + g; the rates add up to u, and with
  // u = 0 gravity still moves oil and water against each other.
  std::vector<ADScalar> plain(x0.begin(), x0.end());
  const auto cell = [&](int k, std::int32_t property) { return pair.store[at(k * l.propertyCount + property)].value(); };
  const double G = pair.gravities[0].value();
  const auto expected = [&](double u) {
    fluxAt(u)(plain);  // properties of the state
    double phi[2], g = 0.0, moved = 0.0, oil = 0.0;
    for (std::int32_t p = 0; p < 2; ++p)
      phi[p] = 0.5 * G * (cell(0, l.MASS_DENSITY + p) + cell(1, l.MASS_DENSITY + p)) +
               0.85 * 3.5 * ((cell(1, l.PRES) - cell(1, l.PC + p)) - (cell(0, l.PRES) - cell(0, l.PC + p)));
    for (int round = 0; round < 3; ++round) {
      double T = 0.0, L = 0.0;
      for (std::int32_t p = 0; p < 2; ++p) {
        const int up = phi[p] + g > 0.0 ? 1 : 0;
        const double m = cell(up, l.MOBILITY + p) * cell(up, l.DENSITY + p);
        T += m * phi[p];
        L += m;
      }
      g = (u - T) / L;
    }
    for (std::int32_t p = 0; p < 2; ++p) {
      const int up = phi[p] + g > 0.0 ? 1 : 0;
      const double rate = cell(up, l.MOBILITY + p) * cell(up, l.DENSITY + p) * (phi[p] + g) * dt;
      moved += rate;
      oil += rate * cell(up, l.XCP + p * 2 + 1);
    }
    EXPECT_NEAR(moved, u * dt, 1e-9 * (1.0 + std::abs(oil)));
    return oil;
  };
  const std::vector<ADScalar> flux = fluxAt(9.0)(plain);
  ASSERT_EQ(flux.size(), 1u);
  for (const double u : {9.0, 0.0, -9.0}) {
    SCOPED_TRACE(u);
    const double oil = fluxAt(u)(plain)[0].value();
    EXPECT_NEAR(oil, expected(u), 1e-10 * (1.0 + std::abs(oil)));
  }
  EXPECT_GT(std::abs(fluxAt(0.0)(plain)[0].value()), 1e-6) << "gravity moves oil without a total rate";
  // The rates handed over by the block, when the state holds none.
  const std::vector<double> rates = {9.0};
  pair.form->setConnectionRates(rates);
  std::vector<ADScalar> y = plain;
  y.emplace_back(0.0);
  ReservoirView v = pair.view(y);
  v.extraItemProperties = {};
  v.extraItemCount = 0;
  std::vector<ADScalar> handed(1);
  pair.form->computeConnectionFlux(v, handed, 0, dt, {}, {});
  EXPECT_DOUBLE_EQ(handed[0].value(), flux[0].value());
  // Transport cell rows: the balance of component 1 only.
  std::vector<ADScalar> rows;
  pair.view(y, &rows);
  ASSERT_EQ(rows.size(), 2u);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(rows[at(k)].value(), 0.2 + 0.07 * k - cell(k, l.COMP_MOLES + 1), 1e-12);
}

// Well sources: no component's source is lost. The FT class takes every
// component's source off the total-moles row and each component's own row
// (black oil: rows reversed, gas in row 2); the flow class takes their sum
// off its one row; the transport class takes component 1's off its row.
TEST(TotalVelocityFormulationTest, WellSourcesReachTheTotalAndComponentRows) {
  const double dt = 0.25;
  const auto sources = [](std::size_t n) {
    std::vector<ADScalar> q;
    for (std::size_t k = 0; k < n; ++k) q.emplace_back(3.0 + 2.0 * static_cast<double>(k), k);
    return q;
  };
  const auto check = [&](auto& pair, std::size_t rowCount, const std::vector<std::vector<double>>& weights) {
    const std::vector<ADScalar> q = sources(static_cast<std::size_t>(pair.L().numComponents));
    std::vector<ADScalar> rows(rowCount, ADScalar(1.0));
    pair.form->addWellSources(rows, q, dt);
    for (std::size_t r = 0; r < rowCount; ++r) {
      double expected = 1.0;
      for (std::size_t k = 0; k < q.size(); ++k) {
        expected -= dt * weights[r][k] * q[k].value();
        EXPECT_DOUBLE_EQ(rows[r].derivative(k), -dt * weights[r][k]) << "row " << r << " source " << k;
      }
      EXPECT_DOUBLE_EQ(rows[r].value(), expected) << "row " << r;
    }
  };
  {
    CellPair<TotalVelocityFormulationFT> ft(1);
    ASSERT_EQ(ft.form->primaryVariableMap()[0], 2);
    check(ft, 5, {{0, 0, 1}, {0, 1, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}});
  }
  {
    CellPair<TotalVelocityFormulationFT> ft(2);
    check(ft, 2, {{1, 1}, {0, 1}});
  }
  {
    CellPair<TotalVelocityFormulationFlow> flow(2);
    check(flow, 1, {{1, 1}});
  }
  {
    CellPair<TotalVelocityFormulationTransport> transport(2);
    check(transport, 1, {{0, 1}});
  }
}

// ---- every connection kind ---------------------------------------------------

// Pressure, saturation and temperature of four cells, and their depths.
const std::vector<double> kFourCells = {205.0, 0.35, 350.0, 188.0, 0.6, 362.0, 214.0, 0.45, 341.0, 179.0, 0.7, 371.0};
const std::vector<double> kFourDepths = {2003.0, 2011.5, 1998.0, 2021.0};

// The sample connection of every kind (the nonlinear ones through the flux
// kernel; NMPFA kinds without lists, whose weights carry half their
// derivatives), each with a multiplier of 0.85.
std::vector<InputConnection> everyKind() {
  std::vector<InputConnection> conns;
  for (const test::SampleConnection& s : test::sampleConnections(0, 1, 2, 3))
    if (s.connection.kind != NMPFA_B && s.connection.kind != NMPFA_A) conns.push_back(s.connection);
  conns.push_back(test::makeConnection(NMPFA_B, {0, 1, 2}, {{}, {}}, {2.7, 1.9}));
  conns.push_back(test::makeConnection(NMPFA_A, {0, 1, 2}, {{}, {}}, {3.3}));
  for (InputConnection& c : conns) c.multiplier = 0.85;
  return conns;
}

// Flux rows and the connection row of connection k of the model, from the
// four cells' (p, s, T) and the rate (the last entry of x).
template <class Form>
std::vector<ADScalar> everyKindRows(Form& form, test::FluxTestModel& model, const std::vector<ADScalar>& x,
                                    std::int32_t k) {
  const CellPropertyLayout& l = model.l;
  model.evaluate(x);
  std::vector<ADScalar> extra(at(l.extraItemWidth * static_cast<std::int32_t>(model.connections.size())));
  extra[at(k * l.extraItemWidth + l.connectionRateIndex)] = x.back();
  ReservoirView v = model.view();
  v.cellCount = model.cells;
  v.extraItemProperties = extra;
  v.extraItemCount = static_cast<std::int32_t>(model.connections.size());
  std::vector<ADScalar> flux(at(l.unknownsPerCell));
  std::vector<ADScalar> residual(at(model.cells * l.updateStride) + model.connections.size(), ADScalar(0.0));
  std::vector<double> values(residual.size(), 0.0);
  form.computeConnectionFlux(v, flux, k, 0.5, residual, values);
  flux.push_back(residual[at(model.cells * l.updateStride + k)]);
  return flux;
}

// Both coupled classes over every connection kind, isothermal and thermal
// (the energy flux), against finite differences; and the potentials of
// every kind are the base flux's: with u set to the total molar rate of the
// connection row, FT's total-moles flux equals the base's flux summed over
// the components.
TEST(TotalVelocityFormulationTest, EveryConnectionKindMatchesFiniteDifferencesAndTheBaseFlux) {
  for (const bool thermal : {false, true}) {
    SCOPED_TRACE(thermal ? "thermal" : "isothermal");
    test::RunSettings run(2, 2, thermal);
    NaturalVariableFormulationTotalVelocity tv(run.inputs());
    TotalVelocityFormulationFT ft(run.inputs());
    test::BareFormulation base(run.inputs());
    const std::vector<InputConnection> conns = everyKind();
    test::FluxTestModel model(CellPropertyLayout::instance(), kFourDepths, conns);
    std::vector<double> x0 = kFourCells;
    x0.push_back(17.0);
    for (std::size_t i = 0; i < conns.size(); ++i) {
      SCOPED_TRACE("connection kind " + std::to_string(conns[i].kind) + ", " + std::to_string(conns[i].ncells) +
                   " cells");
      const auto k = static_cast<std::int32_t>(i);
      ASSERT_GT(std::abs(model.gravity[i].value()), 1e-6) << "gravity enters";
      test::FDJacobianOptions options;
      options.relativeTolerance = 1e-5;
      test::expectJacobianMatches([&](const std::vector<ADScalar>& x) { return everyKindRows(tv, model, x, k); },
                                  x0, options);
      test::expectJacobianMatches([&](const std::vector<ADScalar>& x) { return everyKindRows(ft, model, x, k); },
                                  x0, options);
      std::vector<ADScalar> flux(at(CellPropertyLayout::instance().unknownsPerCell));
      std::vector<ADScalar> x(x0.begin(), x0.end());
      model.evaluate(x);
      base.computeConnectionFlux(model.view(), flux, k, 0.5, {}, {});
      const auto consistent = [&](auto& form) {
        // u -> T until the connection row holds: then every flux is the
        // base's (each phase at its own potential).
        x.back() = 0.0;
        for (int round = 0; round < 6; ++round) x.back() = x.back().value() - everyKindRows(form, model, x, k).back().value();
        return everyKindRows(form, model, x, k);
      };
      const std::vector<ADScalar> ftRows = consistent(ft), tvRows = consistent(tv);
      const double total = flux[0].value() + flux[1].value();
      EXPECT_NEAR(ftRows[0].value(), total, 1e-10 * std::abs(total));
      for (std::size_t r = 0; r < flux.size(); ++r) {
        if (r > 0) EXPECT_NEAR(ftRows[r].value(), flux[r].value(), 1e-9 * std::abs(flux[r].value())) << r;
        EXPECT_NEAR(tvRows[r].value(), flux[r].value(), 1e-9 * std::abs(flux[r].value())) << r;
      }
    }
  }
}

TEST(TotalVelocityFormulationDeathTest, SequentialClassesServeTheIsothermalDeadOilFluidOnly) {
  KOVA_EXPECT_EXIT(CellPair<TotalVelocityFormulationFlow>(1), 255,
                   "TotalVelocityFormulationFlow: the sequential TOTAL_VELOCITY scheme .* needs the isothermal "
                   "DEADOIL fluid .*fluid type 1 with 3 components and 3 phases");
  KOVA_EXPECT_EXIT(CellPair<TotalVelocityFormulationTransport>(2, true, 0.85, true), 255,
                   "TotalVelocityFormulationTransport: .*the DEADOIL fluid with 2 components and 2 phases, THERMAL");
}

}  // namespace
}  // namespace kova
