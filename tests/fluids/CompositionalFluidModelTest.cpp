// The compositional fluid model: phase state and split of a cell, the
// implicit-function derivatives of the split against central differences of
// a re-flash, the single-phase row, the K-value reuse, and the EOS
// conditions the phase-state calls leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fluids/CompositionalFixture.hpp"
#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/csat/CSATTabulation.hpp"
#include "fluids/flash/EosFlash.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
constexpr int kGas = 0, kOil = 1;

struct Cell {
  test::OneCellCompositional f;
  std::unique_ptr<CompositionalFluidModel> model;
  std::vector<ADScalar> row;
  CellFlashState state;
  std::int32_t status = -1;

  Cell(std::vector<int> components) : f(std::move(components)), model(f.model()), row(f.row()), state(f.flashState()) {}

  const CellPropertyLayout& l() const { return f.layout; }
  // Sets p, T and z as independent variables 0, 1 and 2 + c (the last
  // fraction closes the sum) and evaluates the cell from scratch.
  void evaluate(double p, double T, const std::vector<double>& z, bool seeded) {
    const std::int32_t nc = f.nc;
    row.assign(row.size(), ADScalar(0.0));
    row[static_cast<std::size_t>(l().PRES)] = ADScalar(p);
    row[static_cast<std::size_t>(l().TEMP)] = ADScalar(T);
    if (seeded) {
      row[static_cast<std::size_t>(l().PRES)].seed(0);
      row[static_cast<std::size_t>(l().TEMP)].seed(1);
    }
    ADScalar& last = row[static_cast<std::size_t>(l().ZC + nc - 1)];
    last = 1.0;
    for (std::int32_t c = 0; c < nc - 1; ++c) {
      ADScalar& zc = row[static_cast<std::size_t>(l().ZC + c)];
      zc = z[static_cast<std::size_t>(c)];
      if (seeded) zc.seed(static_cast<std::uint64_t>(2 + c));
      last -= zc;
    }
    state = f.flashState();
    status = -1;
    model->computeCellProperties(row, state, 0, status);
  }
  double x(int phase, int c) const { return row[static_cast<std::size_t>(l().XCP + phase * f.nc + c)].value(); }
  const ADScalar& at(std::int32_t position) const { return row[static_cast<std::size_t>(position)]; }
};

// The split's derivatives (compositions, fractions, densities, saturations)
// equal central differences of a complete re-evaluation (stability test and
// Newton flash) at perturbed p, T and z, for three and four components.
TEST(CompositionalFluidModelTest, SplitDerivativesMatchCentralDifferencesOfAReflash) {
  struct Case {
    std::vector<int> components;
    double p, T;
    std::vector<double> z;  // all but the last
  };
  const Case cases[] = {
      {{0, 3, 5}, 90.0, 344.26, {0.55, 0.30}},
      {{0, 1, 2, 3}, 60.0, 320.0, {0.62, 0.08, 0.12}},
  };
  for (const Case& c : cases) {
    Cell cell(c.components);
    const std::int32_t nc = cell.f.nc;
    SCOPED_TRACE(nc);
    cell.evaluate(c.p, c.T, c.z, true);
    ASSERT_EQ(cell.status, 2);
    const CellPropertyLayout& l = cell.l();
    ASSERT_GT(cell.at(l.NU + kGas).value(), 0.05);
    ASSERT_GT(cell.at(l.NU + kOil).value(), 0.05);
    std::vector<std::int32_t> outputs;
    for (std::int32_t j = 0; j < 2; ++j) {
      for (std::int32_t k = 0; k < nc; ++k) outputs.push_back(l.XCP + j * nc + k);
      outputs.push_back(l.NU + j);
      outputs.push_back(l.DENSITY + j);
      outputs.push_back(l.MASS_DENSITY + j);
      outputs.push_back(l.SAT + j);
    }
    std::vector<ADScalar> ad;
    for (const std::int32_t o : outputs) ad.push_back(cell.at(o));
    EXPECT_NE(ad[0].derivative(0), 0.0);  // the gas's C1 fraction moves with p
    EXPECT_NE(ad[0].derivative(2), 0.0);
    // Fraction sum of the last phase closes exactly.
    EXPECT_NEAR(cell.at(l.NU + kGas).value() + cell.at(l.NU + kOil).value(), 1.0, 1e-14);
    for (std::int32_t v = 0; v < nc + 1; ++v) {
      SCOPED_TRACE(v);
      const double h = v == 0 ? 1e-3 : v == 1 ? 1e-3 : 1e-5;
      std::vector<std::vector<double>> sides;
      for (const double sign : {1.0, -1.0}) {
        double p = c.p, T = c.T;
        std::vector<double> z = c.z;
        if (v == 0) p += sign * h;
        if (v == 1) T += sign * h;
        if (v >= 2) z[static_cast<std::size_t>(v - 2)] += sign * h;
        cell.evaluate(p, T, z, false);
        ASSERT_EQ(cell.status, 2);
        std::vector<double> values;
        for (const std::int32_t o : outputs) values.push_back(cell.at(o).value());
        sides.push_back(values);
      }
      for (std::size_t k = 0; k < outputs.size(); ++k) {
        const double fd = (sides[0][k] - sides[1][k]) / (2.0 * h);
        const double derivative = ad[k].derivative(static_cast<std::uint64_t>(v));
        EXPECT_NEAR(derivative, fd, 1e-5 * (1.0 + std::abs(fd))) << "output " << k << " at " << outputs[k];
      }
    }
  }
}

// A gas cell: nu = (1, 0), S = (1, 0), the oil's densities 1 and 0, and the
// gas composition is z with the gradients of z.
TEST(CompositionalFluidModelTest, SinglePhaseGasCellRow) {
  Cell cell({0, 1, 2});
  cell.evaluate(40.0, 344.26, {0.9, 0.08}, true);
  const CellPropertyLayout& l = cell.l();
  ASSERT_EQ(cell.status, 0);
  EXPECT_EQ(cell.at(l.NU + kGas).value(), 1.0);
  EXPECT_EQ(cell.at(l.NU + kOil).value(), 0.0);
  EXPECT_EQ(cell.at(l.SAT + kGas).value(), 1.0);
  EXPECT_EQ(cell.at(l.SAT + kOil).value(), 0.0);
  EXPECT_EQ(cell.at(l.DENSITY + kOil).value(), 1.0);
  EXPECT_EQ(cell.at(l.MASS_DENSITY + kOil).value(), 0.0);
  EXPECT_TRUE(cell.at(l.NU + kGas).isConstant());
  for (std::int32_t c = 0; c < 3; ++c) {
    const ADScalar& x = cell.at(l.XCP + kGas * 3 + c);
    EXPECT_DOUBLE_EQ(x.value(), cell.at(l.ZC + c).value());
    for (std::uint64_t v = 0; v < 4; ++v) EXPECT_EQ(x.derivative(v), cell.at(l.ZC + c).derivative(v));
  }
  EXPECT_EQ(cell.at(l.ZC + 2).derivative(2), -1.0);
  EXPECT_GT(cell.at(l.DENSITY + kGas).derivative(0), 0.0);  // a gas compresses
}

// K-values stay in use while the pressure has not risen by the window since
// the last stability test; a rise of exactly the window recomputes them.
// Either way the EOS coefficients are the cell's when the call returns.
TEST(CompositionalFluidModelTest, KValueReuseAndTheCellsEosConditions) {
  Cell cell({0, 3, 5});
  CompositionalFluidModel& model = *cell.model;
  const CellPropertyLayout& l = cell.l();
  std::vector<ADScalar> row = cell.f.row();
  CellFlashState state = cell.f.flashState();
  const auto phaseState = [&](double p) {
    row[static_cast<std::size_t>(l.PRES)] = p;
    row[static_cast<std::size_t>(l.TEMP)] = 344.26;
    for (std::int32_t c = 0; c < 3; ++c) row[static_cast<std::size_t>(l.ZC + c)] = std::vector{0.5, 0.3, 0.2}[c];
    std::int32_t status = 1;
    double work = 0.0;
    // Another cell's conditions were set last.
    model.setEosConditions(400.0, 300.0);
    model.computePhaseState(row, state, 0, status, work);
    return status;
  };
  const auto reused = [&] { return cell.f.statistics.usingPreviousK; };
  // The reservoir cells start at +window: the first test computes Wilson K.
  ASSERT_EQ(state.m_refPressure, 50.0);
  EXPECT_EQ(phaseState(120.0), 2);
  EXPECT_EQ(reused(), 0);
  ASSERT_DOUBLE_EQ(state.m_refPressure, 120.0);  // a stationary point decided
  phaseState(100.0);                               // a fall
  EXPECT_EQ(reused(), 1);
  state.m_refPressure = 100.0;
  phaseState(149.999);
  EXPECT_EQ(reused(), 2);
  state.m_refPressure = 100.0;
  phaseState(150.0);  // exactly the window
  EXPECT_EQ(reused(), 2);
  // The coefficients are those of this cell, whatever the flash skipped.
  EosData expected = *model.getEosData();
  expected.setConditions(150.0, 344.26);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(model.getEosData()->aI[i].value(), expected.aI[i].value());
    EXPECT_DOUBLE_EQ(model.getEosData()->bI[i].value(), expected.bI[i].value());
  }
  const double rho = model.computeCellDensity(row, kOil);
  model.setEosConditions(150.0, 344.26);
  EXPECT_DOUBLE_EQ(model.computeCellDensity(row, kOil), rho);
}

// The implicit-function step leaves the split alone when p, T and z carry
// no derivative; with one phase it copies dz into x.
TEST(CompositionalFluidModelTest, PhaseSplitWithoutDerivativesChangesNothing) {
  Cell cell({0, 3, 5});
  cell.evaluate(90.0, 344.26, {0.55, 0.30}, false);
  ASSERT_EQ(cell.status, 2);
  const CellPropertyLayout& l = cell.l();
  for (std::int32_t k = 0; k < 6; ++k) EXPECT_TRUE(cell.at(l.XCP + k).isConstant()) << k;
  EXPECT_TRUE(cell.at(l.NU + kGas).isConstant());
  EXPECT_NEAR(cell.at(l.NU + kGas).value() + cell.at(l.NU + kOil).value(), 1.0, 1e-15);
}

// The copy of the wells evaluates like the original, without by-pass.
TEST(CompositionalFluidModelTest, CopyEvaluatesLikeTheOriginal) {
  Cell cell({0, 3, 5});
  cell.evaluate(90.0, 344.26, {0.55, 0.30}, false);
  const std::unique_ptr<FluidModel> copy = createFluidCopy(*cell.model, 3);
  auto* c = dynamic_cast<CompositionalFluidModel*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->modelKind(), FluidModel::kCompositional);
  EXPECT_FALSE(c->reusesFlashResults());
  std::vector<ADScalar> row = cell.row;
  CellFlashState state = cell.f.flashState();
  std::int32_t status = -1;
  c->computeCellProperties(row, state, 0, status);
  EXPECT_EQ(status, 2);
  for (std::size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(row[i].value(), cell.row[i].value(), 1e-10) << i;
}

// A model whose flash fails in the stability mode.
class FailingFlashModel : public CompositionalFluidModel {
 public:
  using CompositionalFluidModel::CompositionalFluidModel;
  std::int32_t computePhaseState(CellRow, CellFlashState&, std::int32_t, std::int32_t& status, double&) override {
    status = -1;
    return -1;
  }
};

// The cell's status when the flash decides nothing: a split that finds one
// phase (a two-phase status coming into the one-phase region) gives that
// phase; a failed flash keeps the incoming status for the properties, or
// labels the mixture when it had none.
TEST(CompositionalFluidModelTest, StatusWhenTheFlashDecidesNothing) {
  Cell cell({0, 1, 2, 3});
  const CellPropertyLayout& l = cell.l();
  const std::vector<double> oil = {0.35, 0.10, 0.20, 0.35};
  for (std::int32_t c = 0; c < 4; ++c) cell.row[static_cast<std::size_t>(l.ZC + c)] = oil[static_cast<std::size_t>(c)];
  cell.row[static_cast<std::size_t>(l.PRES)] = 200.0;
  cell.row[static_cast<std::size_t>(l.TEMP)] = 330.0;
  std::int32_t status = 2;
  cell.model->computeCellProperties(cell.row, cell.state, 0, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(cell.at(l.SAT + kOil).value(), 1.0);
  EXPECT_DOUBLE_EQ(cell.x(kOil, 3), cell.at(l.ZC + 3).value());

  FailingFlashModel failing(cell.f.inputs());
  for (const auto& [incoming, expected] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{-1, 1}}) {
    SCOPED_TRACE(incoming);
    std::int32_t s = incoming;
    failing.computeCellProperties(cell.row, cell.state, 0, s);
    EXPECT_EQ(s, expected);  // -1: the oil-like mixture is labelled oil
    EXPECT_EQ(cell.at(l.NU + expected).value(), 1.0);
  }
}

// Two-phase KVALUE: the K-value flash splits the cell by the tables and the
// K-value model's fugacities carry the split's derivatives.
struct KValueCell {
  test::OneCellCompositional f;
  std::unique_ptr<CompositionalFluidModel> model;
  std::vector<ADScalar> row;
  CellFlashState state{3, 2, -50.0};
  std::int32_t status = -1;

  KValueCell(std::vector<double> pressures, std::vector<double> temperatures, KValueTables::Table table)
      : f({0, 2, 3}, 3) {
    f.fluid.kvTabLimGiven = true;
    f.fluid.eosTolerance = 1e-13;  // the split converged far below the checks
    f.fluid.kValues.pressureGrid = std::move(pressures);
    f.fluid.kValues.temperatureGrid = std::move(temperatures);
    f.fluid.kValues.kvTable = std::move(table);
    model = f.model();
    row = f.row();
    state = f.flashState();
  }
  const CellPropertyLayout& l() const { return f.layout; }
  const ADScalar& at(std::int32_t position) const { return row[static_cast<std::size_t>(position)]; }
  // p, T and z_0, z_1 as variables 0 .. 3 (z_2 closes the sum).
  void evaluate(double p, double T, double z0, double z1) {
    row.assign(row.size(), ADScalar(0.0));
    row[static_cast<std::size_t>(l().PRES)] = ADScalar(p, 0);
    row[static_cast<std::size_t>(l().TEMP)] = ADScalar(T, 1);
    row[static_cast<std::size_t>(l().ZC)] = ADScalar(z0, 2);
    row[static_cast<std::size_t>(l().ZC + 1)] = ADScalar(z1, 3);
    row[static_cast<std::size_t>(l().ZC + 2)] = 1.0 - row[static_cast<std::size_t>(l().ZC)] -
                                                row[static_cast<std::size_t>(l().ZC + 1)];
    state = f.flashState();
    status = -1;
    model->computeCellProperties(row, state, 0, status);
  }
};

TEST(CompositionalFluidModelTest, TwoPhaseKValueRunSplitsByTheTables) {
  // Constant K = (2.5, 0.8, 0.1): z = (0.5, 0.3, 0.2) splits at V = 0.5368070111.
  KValueCell constant({100.0}, {350.0}, {{{2.5, 0.8, 0.1}}});
  constant.evaluate(100.0, 350.0, 0.5, 0.3);
  const CellPropertyLayout& l = constant.l();
  ASSERT_EQ(constant.status, 2);
  // The flash splits the feed shifted by 1e-6 per component,
  // (z + 1e-6) / (1 + 3e-6): its Rachford-Rice root by bisection.
  const double K[3] = {2.5, 0.8, 0.1};
  double z[3] = {0.5, 0.3, 0.2};
  for (double& zc : z) zc = (zc + 1e-6) / (1.0 + 3e-6);
  const auto rr = [&](double v) {
    double r = 0.0;
    for (int c = 0; c < 3; ++c) r += z[c] * (K[c] - 1.0) / (1.0 + v * (K[c] - 1.0));
    return r;
  };
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 100; ++i) (rr(0.5 * (lo + hi)) > 0.0 ? lo : hi) = 0.5 * (lo + hi);
  const double V = constant.at(l.NU + kGas).value();
  EXPECT_NEAR(V, lo, 1e-10);
  EXPECT_NEAR(V, 0.5368070111, 2e-6);  // the unshifted feed's root
  EXPECT_NEAR(constant.at(l.NU + kOil).value(), 1.0 - V, 1e-12);
  for (int c = 0; c < 3; ++c) {
    const double x = z[c] / (1.0 + V * (K[c] - 1.0));
    EXPECT_NEAR(constant.at(l.XCP + 3 * kOil + c).value(), x, 1e-10) << c;
    EXPECT_NEAR(constant.at(l.XCP + 3 * kGas + c).value(), K[c] * x, 1e-10) << c;
  }
  // The derivatives of the split against central differences of a re-flash
  // (K depends on p and T through the table of the example deck).
  const double co2[2][3] = {{4.0, 2.2, 1.6}, {4.6, 2.6, 1.9}};
  const double c4[2][3] = {{0.40, 0.25, 0.20}, {0.55, 0.33, 0.26}};
  const double c10[2][3] = {{0.002, 0.0015, 0.0012}, {0.004, 0.0030, 0.0025}};
  KValueTables::Table t(3, std::vector<std::vector<double>>(2, std::vector<double>(3)));
  for (std::size_t ip = 0; ip < 3; ++ip)
    for (std::size_t it = 0; it < 2; ++it) t[ip][it] = {co2[it][ip], c4[it][ip], c10[it][ip]};
  KValueCell deck({50.0, 100.0, 150.0}, {330.0, 370.0}, t);
  // Its initial state is liquid.
  deck.evaluate(100.0, 350.0, 0.1, 0.4);
  EXPECT_EQ(deck.status, 1);
  EXPECT_EQ(deck.at(l.NU + kOil).value(), 1.0);
  const double x0[4] = {82.0, 352.0, 0.62, 0.2};
  deck.evaluate(x0[0], x0[1], x0[2], x0[3]);
  ASSERT_EQ(deck.status, 2);
  std::vector<ADScalar> base = deck.row;
  const std::vector<std::int32_t> outputs = {l.NU + kGas, l.XCP + 0, l.XCP + 4, l.XCP + 3 * kOil + 2,
                                             l.SAT + kGas};
  for (std::uint64_t v = 0; v < 4; ++v) {
    const double h = 1e-6 * std::max(1.0, std::abs(x0[v]));
    double xp[4] = {x0[0], x0[1], x0[2], x0[3]}, xm[4] = {x0[0], x0[1], x0[2], x0[3]};
    xp[v] += h;
    xm[v] -= h;
    deck.evaluate(xp[0], xp[1], xp[2], xp[3]);
    const std::vector<ADScalar> plus = deck.row;
    deck.evaluate(xm[0], xm[1], xm[2], xm[3]);
    for (const std::int32_t o : outputs) {
      const double fd = (plus[static_cast<std::size_t>(o)].value() - deck.at(o).value()) / (2.0 * h);
      // The split is that of the shifted feed while the derivatives hold the
      // cell's own balance: they agree to a few 1e-5.
      EXPECT_NEAR(base[static_cast<std::size_t>(o)].derivative(v), fd, 5e-5 * (1.0 + std::abs(fd)))
          << "output " << o << " variable " << v;
    }
  }
}

TEST(CompositionalFluidModelDeathTest, RefusedEosTypesAndCodes) {
  for (const std::int32_t type : {EosData::kGHCRK, EosData::kPRE, EosData::kSRKPlus}) {
    test::OneCellCompositional f({0, 3, 5});
    f.fluid.eos.type = type;
    KOVA_EXPECT_EXIT(f.model(), 1, std::string("EOS.*") + EosData::typeName(type));
  }
  test::OneCellCompositional f({0, 3, 5}, 6);
  KOVA_EXPECT_EXIT(f.model(), 1, "Unsupported fluid model 6");
  // KVALUE needs its tables.
  test::OneCellCompositional kvalue({0, 3, 5}, 3);
  KOVA_EXPECT_EXIT(kvalue.model(), 1, "KVALUE flash was chosen but K-Values tables were not provided\n");
}

// With CSAT the model keeps a two-phase tie-line tabulation on the CSAT grid
// and answers a cell's phase status from it: the first lookup builds a table.
TEST(CompositionalFluidModelTest, CsatBuildsTheTabulationAndAnswersFromIt) {
  test::OneCellCompositional f({0, 3, 5});
  f.fluid.isCSAT = true;
  CsatSettings& s = f.fluid.csat;
  s.np = 2;
  s.nc = 3;
  s.nPressures = 21;
  s.pMin = 50.0;
  s.pMax = 450.0;
  s.nTemperatures = 1;
  s.tMin = s.tMax = 344.26;
  s.tolDist = s.tolCheck = 0.02;
  s.flashTolMult = 10.0;
  s.shiftP = 20.0;
  s.nRefine = 10;
  auto model = f.model();
  ASSERT_NE(model->csat(), nullptr);
  EXPECT_EQ(model->csat()->pressureGrid().size(), 21u);
  std::vector<tanglo::ADScalar> z = {tanglo::ADScalar(0.5), tanglo::ADScalar(0.3), tanglo::ADScalar(0.2)};
  std::int32_t status = -5;
  model->csat()->CSATInterpolation(tanglo::ADScalar(150.0), tanglo::ADScalar(344.26), z, status);
  EXPECT_EQ(f.statistics.csatTieLines, 1);
  EXPECT_GE(status, 0);
}

}  // namespace
}  // namespace kova
