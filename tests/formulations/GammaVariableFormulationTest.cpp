// The gamma formulation over a scripted gamma space: tie-lines and the
// critical pressure affine in gamma and p (four components, d = 2), so the
// limiting pressure of every cell is known exactly (181.2 bar at the gamma
// point used here). The fluid's flash (C1 C3 C6 C10 by Peng-Robinson) gives
// the phases of molar cells. Checks the mode switches and their memory, the
// phases of molar cells, the Newton chop rules, the pressure check and the
// Jacobian of the cell terms in gamma and molar variables against finite
// differences.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fluids/CompositionalFixture.hpp"
#include "fluids/gamma/AffineTieLineSource.hpp"
#include "fluids/gamma/GammaSpace.hpp"
#include "formulations/GammaVariableFormulation.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using G = GammaVariableFormulation;

constexpr double kT = 300.0;
// Gamma point of the tests and its critical pressure 180 + 40 g0 - 20 g1.
constexpr double kG0 = 0.05, kG1 = 0.04;
constexpr double kPcrit = 180.0 + 40.0 * kG0 - 20.0 * kG1;
// Mixtures the fluid's flash splits at 150 - 180 bar and 300 K (vapour
// fraction about 0.35 and 0.6 at 151 bar), and one it keeps liquid.
const std::vector<double> kTwoPhaseZ = {0.7, 0.1, 0.05, 0.15};
const std::vector<double> kGasRichZ = {0.8, 0.1, 0.05, 0.05};
const std::vector<double> kLiquidZ = {0.4, 0.1, 0.2, 0.3};

struct GammaCell {
  test::OneCellCompositional f{{0, 1, 2, 3}};
  std::shared_ptr<test::AffineTieLineSource> source;
  std::unique_ptr<GammaVariableFormulation> form;
  std::unique_ptr<CompositionalFluidModel> model;
  std::vector<ADScalar> row;
  CellFlashState state;

  GammaCell() : state(f.flashState()) {
    SimulationData::resetForTests();
    SimulationData::instance().solverControl.model.fluidType = FluidType::Compositional;
    gasPhaseIndex = 0;
    oilPhaseIndex = 1;
    waterPhaseIndex = -1;
    SimulationData::instance().phases = currentPhaseIndices();
    source = std::make_shared<test::AffineTieLineSource>(std::vector<double>{100.0, 150.0, 200.0, 250.0},
                                                         std::vector<double>{kT}, 0.25);
    form = std::make_unique<GammaVariableFormulation>(
        FormulationInputs{SimulationData::instance(), f.layout, f.phaseStatus}, source);
    model = f.model();
    row = f.row();
  }
  ~GammaCell() {
    SimulationData::resetForTests();
    resetPhaseIndices();
  }
  GammaCell(const GammaCell&) = delete;
  GammaCell& operator=(const GammaCell&) = delete;

  const CellPropertyLayout& L() const { return f.layout; }
  ADScalar& at(std::int32_t block, std::int32_t i = 0) { return row[static_cast<std::size_t>(block + i)]; }
  void setGamma(double p, double nu, double g0 = kG0, double g1 = kG1) {
    at(L().PRES) = p;
    at(L().TEMP) = kT;
    at(L().NU, 0) = nu;
    at(L().NU, 1) = 1.0 - nu;
    at(L().GAMMA, 0) = g0;
    at(L().GAMMA, 1) = g1;
  }
  // Overall composition on the tie-line of (g0, g1) at p and gas fraction nu.
  void setMolar(double p, double nu, double g0 = kG0, double g1 = kG1) {
    at(L().PRES) = p;
    at(L().TEMP) = kT;
    const double g[2] = {g0, g1};
    for (int c = 0; c < 4; ++c)
      at(L().ZC, c) = nu * test::AffineTieLineSource::fraction(0, c, g, p, kT) +
                      (1.0 - nu) * test::AffineTieLineSource::fraction(1, c, g, p, kT);
    // A start far from the answer: the search has to find it.
    at(L().NU, 0) = 0.5;
    at(L().GAMMA, 0) = 0.1;
    at(L().GAMMA, 1) = 0.1;
  }
  // A molar cell of overall composition z at p (gas fraction to be found).
  void setComposition(double p, const std::vector<double>& z) {
    at(L().PRES) = p;
    at(L().TEMP) = kT;
    for (int c = 0; c < 4; ++c) at(L().ZC, c) = z[static_cast<std::size_t>(c)];
    at(L().NU, 0) = 0.5;
    at(L().NU, 1) = 0.5;
  }
  std::int32_t update(std::int32_t status) {
    form->updatePhaseStatus(row, state, 0, status, *model, false);
    return status;
  }
  std::vector<std::int32_t> unknownsOf(std::int32_t status) { return test::statusUnknowns(*form, status); }
};

TEST(GammaVariableFormulationTest, StatusTableAndUnknownsOfBothModes) {
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  EXPECT_EQ(l.statusCount, 7);
  EXPECT_EQ(l.updateStride, 4);
  const std::vector<std::vector<std::int32_t>> phases = {{0}, {1}, {0, 1}, {0}, {1}, {0, 1}, {}};
  for (std::int32_t s = 0; s < 7; ++s) {
    const auto listed = cell.form->statusPhases(s);
    EXPECT_EQ(std::vector<std::int32_t>(listed.begin(), listed.end()), phases[static_cast<std::size_t>(s)]) << s;
  }
  for (std::int32_t s = 0; s < 3; ++s)
    EXPECT_EQ(cell.unknownsOf(s), (std::vector<std::int32_t>{l.PRES, l.NU, l.GAMMA, l.GAMMA + 1})) << s;
  for (std::int32_t s = 3; s < 6; ++s)
    EXPECT_EQ(cell.unknownsOf(s), (std::vector<std::int32_t>{l.PRES, l.ZC, l.ZC + 1, l.ZC + 2})) << s;
  EXPECT_EQ(cell.unknownsOf(G::kPressureOnly), (std::vector<std::int32_t>{}));
}

// The transition table of one cell, step by step: a cell on the extension of
// its tie-line goes molar at p_lim - 15, a cell with two phases stays in
// gamma variables; hysteresis down to p_lim - 18, back to gamma after a
// successful search.
TEST(GammaVariableFormulationTest, SwitchesToMolarAtTheMarginAndBackBelowTheHysteresis) {
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  // Below p_lim - 15, and with two phases above it: stays in gamma
  // variables, status from nu.
  const struct {
    double p, nu;
    std::int32_t status;
  } stay[] = {{kPcrit - 15.1, 0.4, 2}, {kPcrit - 15.1, 1.05, 0}, {kPcrit - 20.0, -0.1, 1},
              {kPcrit - 14.9, 0.7, 2}, {kPcrit - 14.9, 0.3, 2},  {kPcrit - 5.0, 0.5, 2}};
  for (const auto& c : stay) {
    cell.setGamma(c.p, c.nu);
    EXPECT_EQ(cell.update(2), c.status) << c.p << " " << c.nu;
    EXPECT_EQ(cell.at(l.NU, 0).value(), c.nu) << c.p << " " << c.nu;
  }
  // At p_lim - 15 a one-phase cell goes molar: gas-like beyond nu = 1,
  // oil-like below 0.
  cell.setGamma(kPcrit - 14.9, 1.01);
  EXPECT_EQ(cell.update(0), G::kMolarGas);
  EXPECT_EQ(cell.at(l.NU, 0).value(), 1.0);
  EXPECT_EQ(cell.at(l.NU, 1).value(), 0.0);
  // Its overall composition is the tie-line's point at nu = 1.01.
  const double g[2] = {kG0, kG1};
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(cell.at(l.ZC, c).value(),
                1.01 * test::AffineTieLineSource::fraction(0, c, g, kPcrit - 14.9, kT) -
                    0.01 * test::AffineTieLineSource::fraction(1, c, g, kPcrit - 14.9, kT),
                1e-12)
        << c;
  cell.setGamma(kPcrit - 14.9, -0.1);
  EXPECT_EQ(cell.update(1), G::kMolarOil);
  EXPECT_EQ(cell.at(l.NU, 0).value(), 0.0);

  // Molar cell between p_lim - 18 and p_lim - 15: the search succeeds but the
  // cell stays molar (gas-like stays gas-like).
  cell.setMolar(kPcrit - 17.0, 0.7);
  EXPECT_EQ(cell.update(G::kMolarGas), G::kMolarGas);
  EXPECT_FALSE(cell.form->searchFailed(0));
  EXPECT_EQ(cell.at(l.NU, 0).value(), 1.0);
  // Below p_lim - 18: back to gamma variables with the tie-line found.
  cell.setMolar(kPcrit - 18.5, 0.7);
  EXPECT_EQ(cell.update(G::kMolarGas), G::kGammaTwoPhase);
  EXPECT_NEAR(cell.at(l.GAMMA, 0).value(), kG0, 1e-5);
  EXPECT_NEAR(cell.at(l.GAMMA, 1).value(), kG1, 1e-5);
  EXPECT_NEAR(cell.at(l.NU, 0).value(), 0.7, 1e-5);
  EXPECT_NEAR(cell.at(l.NU, 1).value(), 0.3, 1e-5);
}

// A switch at the margin leaves the cell's amounts as they are: a one-phase
// cell is the same phase of the same composition in both descriptions. Held
// in one phase, a cell with two phases would change its amounts at the same
// pressure and composition (the jump that made such cells flip between the
// modes), which is why it stays in gamma variables.
TEST(GammaVariableFormulationTest, MarginSwitchKeepsTheCellsAmounts) {
  const struct {
    double nu;
    std::int32_t gamma, molar;
  } cases[] = {{1.01, G::kGammaGas, G::kMolarGas}, {-0.1, G::kGammaOil, G::kMolarOil}};
  const auto amounts = [](GammaCell& cell, std::int32_t status) {
    const CellPropertyLayout& l = cell.L();
    cell.at(l.PV) = 0.2;
    cell.form->computeProperties(cell.row, 0, ADScalar(1.0), status, *cell.model);
    std::vector<double> n;
    for (std::int32_t c = 0; c < l.numComponents; ++c) n.push_back(cell.at(l.COMP_MOLES, c).value());
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nu);
    GammaCell cell;
    cell.setGamma(kPcrit - 14.9, c.nu);
    const std::vector<double> before = amounts(cell, c.gamma);
    ASSERT_EQ(cell.update(c.gamma), c.molar);
    const std::vector<double> after = amounts(cell, c.molar);
    for (std::size_t k = 0; k < before.size(); ++k) {
      EXPECT_GT(before[k], 0.0) << k;
      EXPECT_NEAR(after[k], before[k], 1e-12 * before[k]) << k;
    }
  }
  // Two phases at nu = 0.3 against the same mixture held as one oil phase.
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  cell.setGamma(kPcrit - 14.9, 0.3);
  const std::vector<double> twoPhase = amounts(cell, G::kGammaTwoPhase);
  EXPECT_EQ(cell.update(G::kGammaTwoPhase), G::kGammaTwoPhase);
  cell.at(l.NU, 0) = 0.0;
  const std::vector<double> heldOil = amounts(cell, G::kMolarOil);
  for (std::size_t k = 0; k < twoPhase.size(); ++k)
    EXPECT_GT(std::abs(heldOil[k] / twoPhase[k] - 1.0), 0.02) << k;
}

// A molar cell takes its phases from the flash after the mode test: a
// one-phase cell whose mixture is unstable splits (status 5), a stable one
// keeps its phase, a two-phase cell is flashed again and keeps two phases
// or loses one. Above p_lim - 18
// no cell returns to gamma variables, so the flash alone decides.
TEST(GammaVariableFormulationTest, MolarCellsTakeTheirPhasesFromTheFlash) {
  const struct {
    const char* name;
    double p;
    const std::vector<double>* z;
    std::int32_t from, to;
    double lastNu;  // gas fraction before the update
  } cases[] = {
      {"unstable oil splits", kPcrit - 10.0, &kTwoPhaseZ, G::kMolarOil, G::kMolarTwoPhase, 0.0},
      {"unstable gas splits", kPcrit - 5.0, &kGasRichZ, G::kMolarGas, G::kMolarTwoPhase, 1.0},
      {"two phases stay two", kPcrit - 12.0, &kGasRichZ, G::kMolarTwoPhase, G::kMolarTwoPhase, 0.3},
      // A stable mixture: the phase that held most of the cell stays.
      {"two phases, mostly oil", kPcrit - 10.0, &kLiquidZ, G::kMolarTwoPhase, G::kMolarOil, 0.3},
      {"two phases, mostly gas", kPcrit - 10.0, &kLiquidZ, G::kMolarTwoPhase, G::kMolarGas, 0.7},
      {"stable oil stays", kPcrit - 10.0, &kLiquidZ, G::kMolarOil, G::kMolarOil, 0.0},
      // The fluid labels this mixture oil; a stable gas cell keeps its phase.
      {"stable gas keeps its phase", kPcrit - 10.0, &kLiquidZ, G::kMolarGas, G::kMolarGas, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GammaCell cell;
    const CellPropertyLayout& l = cell.L();
    cell.setComposition(c.p, *c.z);
    cell.at(l.NU, 0) = c.lastNu;
    cell.at(l.NU, 1) = 1.0 - c.lastNu;
    ASSERT_EQ(cell.update(c.from), c.to);
    EXPECT_EQ(cell.at(l.PRES).value(), c.p);
    const double nu = cell.at(l.NU, 0).value();
    EXPECT_NEAR(cell.at(l.NU, 1).value(), 1.0 - nu, 1e-15);
    if (c.to != G::kMolarTwoPhase) {
      EXPECT_EQ(nu, c.to == G::kMolarGas ? 1.0 : 0.0);
      continue;
    }
    EXPECT_GT(nu, 0.05);
    EXPECT_LT(nu, 0.95);
    // The split holds the cell's mixture (the flash splits it with every
    // fraction raised by 1e-6 and rescaled), and the gas is the lighter phase.
    for (int k = 0; k < 4; ++k) {
      const double y = cell.at(l.XCP, k).value(), x = cell.at(l.XCP, 4 + k).value();
      EXPECT_NEAR(nu * y + (1.0 - nu) * x, (*c.z)[static_cast<std::size_t>(k)], 3e-6) << k;
    }
    EXPECT_GT(cell.at(l.XCP, 0).value(), cell.at(l.XCP, 4).value());
    // The properties: two saturations summing to one, the amounts those of z.
    cell.at(l.PV) = 0.2;
    cell.form->computeProperties(cell.row, 0, ADScalar(1.0), c.to, *cell.model);
    EXPECT_NEAR(cell.at(l.SAT, 0).value() + cell.at(l.SAT, 1).value(), 1.0, 1e-12);
    EXPECT_GT(cell.at(l.SAT, 0).value(), 0.0);
    const double total = cell.at(l.COMP_MOLES, 0).value() + cell.at(l.COMP_MOLES, 1).value() +
                         cell.at(l.COMP_MOLES, 2).value() + cell.at(l.COMP_MOLES, 3).value();
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(cell.at(l.COMP_MOLES, k).value() / total, (*c.z)[static_cast<std::size_t>(k)], 1e-12) << k;
  }
  // Under damping the modes stay: a one-phase cell is not tested, a
  // two-phase cell still takes the split of its new mixture.
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  cell.form->dampingActive = true;
  cell.setComposition(kPcrit - 10.0, kTwoPhaseZ);
  EXPECT_EQ(cell.update(G::kMolarOil), G::kMolarOil);
  EXPECT_EQ(cell.at(l.NU, 0).value(), 0.5);
  ASSERT_EQ(cell.update(G::kMolarTwoPhase), G::kMolarTwoPhase);
  const double nuTwoPhase = cell.at(l.NU, 0).value();
  cell.setComposition(kPcrit - 10.0, kGasRichZ);
  ASSERT_EQ(cell.update(G::kMolarTwoPhase), G::kMolarTwoPhase);
  EXPECT_GT(cell.at(l.NU, 0).value(), nuTwoPhase + 0.1);
}

// A molar cell 10 bar below its critical pressure, starting as oil, whose
// Newton updates bring the given mixtures.
struct SwingingCell {
  GammaCell cell;
  std::int32_t status = G::kMolarOil;
  std::int32_t iterate(const std::vector<double>& z) {
    cell.setComposition(kPcrit - 10.0, z);
    status = cell.update(status);
    return status;
  }
};

// A molar cell scripted to flip between a two-phase and a stable mixture at
// every iteration: after its second status change in one Newton solve its
// mode and phase count are held (a two-phase cell is still split), until the
// next Newton solve. Before the first Newton solve (the initial state) no
// cell is held.
TEST(GammaVariableFormulationTest, MolarCellHeldAfterItsSecondStatusChangeInANewtonSolve) {
  SwingingCell swing;
  GammaCell& cell = swing.cell;
  const CellPropertyLayout& l = cell.L();
  std::int32_t& status = swing.status;
  const auto iterate = [&](const std::vector<double>& z) { return swing.iterate(z); };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarTwoPhase) << i;
    EXPECT_EQ(iterate(kLiquidZ), G::kMolarOil) << i;
  }
  cell.form->startNewtonSolve();
  EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarTwoPhase);
  EXPECT_EQ(iterate(kLiquidZ), G::kMolarOil);
  // Held: the unstable mixture is not tested.
  EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarOil);
  EXPECT_EQ(cell.at(l.NU, 0).value(), 0.5);
  EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarOil);
  // The next Newton solve tests it again; held in two phases, the cell still
  // takes the split of its new mixture, and drops a phase when it collapses.
  cell.form->startNewtonSolve();
  EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarTwoPhase);
  EXPECT_EQ(iterate(kLiquidZ), G::kMolarOil);
  EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarOil);
  cell.form->startNewtonSolve();
  status = G::kMolarTwoPhase;
  EXPECT_EQ(iterate(kLiquidZ), G::kMolarOil);
  EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarTwoPhase);
  const double nuTwoPhase = cell.at(l.NU, 0).value();
  EXPECT_EQ(iterate(kGasRichZ), G::kMolarTwoPhase);
  EXPECT_GT(cell.at(l.NU, 0).value(), nuTwoPhase + 0.1);
  EXPECT_EQ(iterate(kLiquidZ), G::kMolarOil);
  EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarOil);
}

// When a Newton solve converges, a one-phase molar cell held in it runs the
// stability test it skipped: held at status 4 with an unstable mixture it
// splits (status 5, the flash's fractions and compositions) and the answer
// is "not confirmed", so the solve goes on; it then stays held in two phases.
// A held cell whose mixture is stable, a cell not held, a held two-phase cell
// and any cell before the first Newton solve are confirmed untouched.
TEST(GammaVariableFormulationTest, HeldOnePhaseCellIsStabilityTestedWhenTheSolveConverges) {
  SwingingCell swing;
  GammaCell& cell = swing.cell;
  const CellPropertyLayout& l = cell.L();
  std::int32_t& status = swing.status;
  const auto iterate = [&](const std::vector<double>& z) { return swing.iterate(z); };
  const auto confirm = [&] { return cell.form->confirmPhaseStatus(cell.row, cell.state, 0, status, *cell.model); };
  const auto rowValues = [&] {
    std::vector<double> v;
    for (const ADScalar& x : cell.row) v.push_back(x.value());
    return v;
  };
  // Before the first Newton solve nothing is held.
  cell.setComposition(kPcrit - 10.0, kTwoPhaseZ);
  std::vector<double> before = rowValues();
  EXPECT_TRUE(confirm());
  EXPECT_EQ(status, G::kMolarOil);
  EXPECT_EQ(rowValues(), before);
  // Not held yet (one change): confirmed untouched.
  cell.form->startNewtonSolve();
  ASSERT_EQ(iterate(kTwoPhaseZ), G::kMolarTwoPhase);
  ASSERT_EQ(iterate(kLiquidZ), G::kMolarOil);
  // Held at 4 (two changes) with a stable mixture: confirmed.
  ASSERT_EQ(iterate(kLiquidZ), G::kMolarOil);
  before = rowValues();
  EXPECT_TRUE(confirm());
  EXPECT_EQ(status, G::kMolarOil);
  EXPECT_EQ(rowValues(), before);
  // Held at 4 with an unstable mixture: split on confirmation.
  ASSERT_EQ(iterate(kTwoPhaseZ), G::kMolarOil);
  EXPECT_EQ(cell.at(l.NU, 0).value(), 0.5);
  EXPECT_FALSE(confirm());
  ASSERT_EQ(status, G::kMolarTwoPhase);
  const double nu = cell.at(l.NU, 0).value();
  EXPECT_GT(nu, 0.05);
  EXPECT_LT(nu, 0.95);
  EXPECT_NEAR(cell.at(l.NU, 1).value(), 1.0 - nu, 1e-15);
  for (std::int32_t c = 0; c < 4; ++c) {
    const double y = cell.at(l.XCP, c).value(), x = cell.at(l.XCP, 4 + c).value();
    EXPECT_NEAR(nu * y + (1.0 - nu) * x, kTwoPhaseZ[static_cast<std::size_t>(c)], 3e-6) << c;
  }
  EXPECT_GT(cell.at(l.XCP, 0).value(), cell.at(l.XCP, 4).value());  // C1 richer in the gas
  // Still held, now in two phases: a stable mixture keeps status 5 (held),
  // and the two-phase cell is not retested on confirmation.
  EXPECT_EQ(iterate(kTwoPhaseZ), G::kMolarTwoPhase);
  before = rowValues();
  EXPECT_TRUE(confirm());
  EXPECT_EQ(status, G::kMolarTwoPhase);
  EXPECT_EQ(rowValues(), before);
  // A new solve ends the hold: nothing to confirm.
  cell.form->startNewtonSolve();
  status = G::kMolarOil;
  cell.setComposition(kPcrit - 10.0, kTwoPhaseZ);
  EXPECT_TRUE(confirm());
  EXPECT_EQ(status, G::kMolarOil);
}

// The gas-fraction edge of a two-phase molar cell: a composition step that
// leaves (0, 1) from inside, measured on the cell's last tie-line, ends 0.01
// past the dew or bubble point on that tie-line; steps that stay inside or
// overshoot by less are kept, and one-phase molar cells are not limited.
TEST(GammaVariableFormulationTest, TwoPhaseMolarStepStopsPastTheDewOrBubblePoint) {
  const std::vector<double> x = {0.30, 0.15, 0.25, 0.30}, y = {0.45, 0.12, 0.22, 0.21};
  const struct {
    const char* name;
    std::int32_t status;
    double nuOld, nuTarget;  // on the tie-line before and after the Newton step
    double offLine;          // a step part across the tie-line, on z_1 (z_2 takes the opposite)
    double nuExpected;
  } cases[] = {
      {"across the dew point", G::kMolarTwoPhase, 0.9, 1.3, 0.0, 1.01},
      {"across the bubble point", G::kMolarTwoPhase, 0.2, -0.4, 0.0, -0.01},
      {"inside", G::kMolarTwoPhase, 0.9, 0.97, 0.0, 0.97},
      {"just past the dew point", G::kMolarTwoPhase, 0.9, 1.005, 0.0, 1.005},
      {"across the dew point, off the line", G::kMolarTwoPhase, 0.6, 1.2, 0.004, 1.01},
      {"one-phase gas cell", G::kMolarGas, 0.9, 1.3, 0.0, 1.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GammaCell cell;
    const CellPropertyLayout& l = cell.L();
    std::vector<double> old(cell.row.size(), 0.0);
    old[static_cast<std::size_t>(l.NU)] = c.nuOld;
    old[static_cast<std::size_t>(l.NU + 1)] = 1.0 - c.nuOld;
    for (std::size_t k = 0; k < 4; ++k) {
      old[static_cast<std::size_t>(l.XCP) + k] = y[k];
      old[static_cast<std::size_t>(l.XCP + 4) + k] = x[k];
      old[static_cast<std::size_t>(l.ZC) + k] = x[k] + c.nuOld * (y[k] - x[k]);
    }
    for (std::size_t k = 0; k < old.size(); ++k) cell.row[k] = old[k];
    for (std::int32_t k = 0; k < 4; ++k) {
      const auto u = static_cast<std::size_t>(k);
      cell.at(l.ZC, k) = x[u] + c.nuTarget * (y[u] - x[u]);
    }
    cell.at(l.ZC, 1) += c.offLine;
    cell.at(l.ZC, 2) -= c.offLine;
    const std::vector<double> zOld(old.begin() + l.ZC, old.begin() + l.ZC + 4);
    std::vector<double> step(4);
    for (std::int32_t k = 0; k < 4; ++k)
      step[static_cast<std::size_t>(k)] = cell.at(l.ZC, k).value() - zOld[static_cast<std::size_t>(k)];
    cell.form->chopAppleyard(cell.row, old, c.status);
    // The step is scaled as a whole, and its end lies on the old tie-line
    // at the expected gas fraction (for a step along it).
    const double w = (cell.at(l.ZC, 0).value() - zOld[0]) / step[0];
    EXPECT_NEAR(w, (c.nuExpected - c.nuOld) / (c.nuTarget - c.nuOld), c.offLine > 0.0 ? 0.02 : 1e-12);
    for (std::int32_t k = 0; k + 1 < 4; ++k) {
      const auto u = static_cast<std::size_t>(k);
      EXPECT_NEAR(cell.at(l.ZC, k).value(), zOld[u] + w * step[u], 1e-14) << k;
      if (c.offLine == 0.0) EXPECT_NEAR(cell.at(l.ZC, k).value(), x[u] + c.nuExpected * (y[u] - x[u]), 1e-12) << k;
    }
  }
}

// A failed search is remembered: no new search until the pressure drops by
// more than 0.1 bar or a mole fraction moves by more than 0.01.
TEST(GammaVariableFormulationTest, FailedSearchMemoryEndsOnPressureDropOrCompositionChange) {
  const struct {
    const char* name;
    double dp;   // pressure change after the failure
    double dz0;  // change of z_0 (z_3 takes the opposite)
    bool searchesAgain;
  } cases[] = {
      {"unchanged", 0.0, 0.0, false},
      {"pressure drop 0.05", -0.05, 0.0, false},
      {"pressure rise 5", 5.0, 0.0, false},
      {"composition change 0.009", 0.0, 0.009, false},
      {"pressure drop 0.2", -0.2, 0.0, true},
      {"composition change 0.011", 0.0, 0.011, true},
      {"composition change -0.011", 0.0, -0.011, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GammaCell cell;
    const CellPropertyLayout& l = cell.L();
    const double p0 = kPcrit - 30.0;
    cell.setMolar(p0, 0.6);
    // Every table lookup fails: the search fails and is remembered.
    cell.source->m_failedBandTable = 0;
    ASSERT_EQ(cell.update(G::kMolarGas), G::kMolarGas);
    ASSERT_TRUE(cell.form->searchFailed(0));
    cell.source->m_failedBandTable = -1;
    cell.setMolar(p0 + c.dp, 0.6);
    cell.at(l.ZC, 0) = cell.at(l.ZC, 0).value() + c.dz0;
    cell.at(l.ZC, 3) = cell.at(l.ZC, 3).value() - c.dz0;
    const std::int32_t status = cell.update(G::kMolarGas);
    if (c.searchesAgain) {
      EXPECT_FALSE(cell.form->searchFailed(0));
      EXPECT_EQ(status, G::kGammaTwoPhase);
    } else {
      EXPECT_TRUE(cell.form->searchFailed(0));
      EXPECT_EQ(status, G::kMolarGas);
      EXPECT_EQ(cell.at(l.NU, 0).value(), 1.0);
    }
  }
}

// A cell the gamma space cannot interpolate goes on in molar variables from
// the overall composition of its last properties (status -1 without a
// usable one), and keeps its gamma-space memory (the simplex it had and the
// committed vertex ids).
TEST(GammaVariableFormulationTest, InterpolationFailureLeavesTheGammaSpaceAndKeepsTheMemory) {
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  cell.setGamma(kPcrit - 30.0, 0.4);
  ASSERT_EQ(cell.update(2), 2);
  const std::vector<std::int32_t> ids = cell.form->gammaSpace().cellVertexIds(0);
  ASSERT_EQ(ids.size(), 3u);
  const std::vector<double> oneLast = {0.31, 0.24, 0.27, 0.18};
  const std::vector<double> unusable = {0.5, 0.5, 0.5, 0.5};
  const struct {
    const char* name;
    double p, g0;
    std::int32_t failedTable;
    const std::vector<double>* zLast;
    bool twoPhase;
  } cases[] = {{"pressure above the grid", 260.0, kG0, -1, &oneLast, false},
               {"vertex table fails", kPcrit - 30.0, kG0, ids[0], &oneLast, false},
               {"point beyond the simplex", kPcrit - 30.0, 1.5, -1, &oneLast, false},
               {"vertex table fails, two-phase mixture", kPcrit - 30.0, kG0, ids[0], &kTwoPhaseZ, true},
               {"no usable composition", kPcrit - 30.0, kG0, ids[0], &unusable, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool usable = c.zLast != &unusable;
    cell.source->m_failedBandTable = c.failedTable;
    cell.setGamma(c.p, 0.4, c.g0);
    for (int k = 0; k < 4; ++k) cell.at(l.ZC, k) = (*c.zLast)[static_cast<std::size_t>(k)];
    const std::vector<ADScalar> z(cell.row.begin() + l.ZC, cell.row.begin() + l.ZC + 4);
    // Gas or oil as the fluid labels the composition, or both phases of
    // the flash: the cell keeps its amounts instead of being held in one
    // phase.
    const std::int32_t label = c.twoPhase ? G::kMolarTwoPhase : cell.model->singlePhaseStatus(c.p, kT, z.data());
    const std::int32_t status = cell.update(2);
    EXPECT_EQ(status, usable ? label : -1);
    if (status >= 0) {
      if (!c.twoPhase) EXPECT_EQ(cell.at(l.NU, 0).value(), label == G::kMolarGas ? 1.0 : 0.0);
      if (c.twoPhase) EXPECT_NEAR(cell.at(l.NU, 0).value(), 0.35, 0.05);
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(cell.at(l.ZC, k).value(), (*c.zLast)[static_cast<std::size_t>(k)], 1e-15);
    }
    EXPECT_EQ(cell.form->gammaSpace().cellVertexIds(0), ids);
  }
  cell.source->m_failedBandTable = -1;
  cell.setGamma(kPcrit - 30.0, 0.4);
  EXPECT_EQ(cell.update(2), 2);
  EXPECT_EQ(cell.form->gammaSpace().cellVertexIds(0), ids);
}

// The initial state: the flash gives the start, the cell's own overall
// composition gives the tie-line (below the critical margin) or molar
// variables (above it); the properties then reproduce that composition.
TEST(GammaVariableFormulationTest, InitialStateReproducesTheOverallComposition) {
  const struct {
    double p, nu;
    bool gamma;
  } cases[] = {{140.0, 0.3, true}, {150.0, 1.02, true}, {kPcrit - 17.0, 0.3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    GammaCell cell;
    const CellPropertyLayout& l = cell.L();
    cell.setMolar(c.p, c.nu);
    std::vector<double> z(4);
    for (int k = 0; k < 4; ++k) z[static_cast<std::size_t>(k)] = cell.at(l.ZC, k).value();
    std::int32_t status = -1;
    cell.form->setStateAfterFlash(cell.row, cell.state, 0, status, *cell.model);
    if (c.gamma) {
      ASSERT_EQ(status, c.nu > 1.0 ? G::kGammaGas : G::kGammaTwoPhase);
      EXPECT_NEAR(cell.at(l.GAMMA, 0).value(), kG0, 1e-5);
      EXPECT_NEAR(cell.at(l.GAMMA, 1).value(), kG1, 1e-5);
      EXPECT_NEAR(cell.at(l.NU, 0).value(), c.nu, 1e-5);
    } else {
      ASSERT_GE(status, G::kMolarGas);
    }
    cell.at(l.PV) = 0.2;
    cell.form->computeProperties(cell.row, 0, ADScalar(1.0), status, *cell.model);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(cell.at(l.ZC, k).value(), z[static_cast<std::size_t>(k)], 1e-6) << k;
  }
  // Above the margin a mixture the flash splits starts molar with both
  // phases (and its restart, which sets the phases up the same way, too).
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  cell.setComposition(kPcrit - 10.0, kTwoPhaseZ);
  std::int32_t status = -1;
  cell.form->setStateAfterFlash(cell.row, cell.state, 0, status, *cell.model);
  EXPECT_EQ(status, G::kMolarTwoPhase);
  EXPECT_GT(cell.at(l.NU, 0).value(), 0.1);
  EXPECT_LT(cell.at(l.NU, 0).value(), 0.5);
}

TEST(GammaVariableFormulationTest, ChopKeepsNuWindowAndPullsGammaSumBack) {
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  const struct {
    const char* name;
    double nuOld, nuNew, nuExpected;
    double g0Old, g1Old, g0New, g1New, g0Expected, g1Expected;
  } cases[] = {
      // Edge rule: from inside (0, 1) beyond 1 or below 0.
      {"nu 0.9 -> 1.3", 0.9, 1.3, 1.00000001, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2},
      {"nu 0.05 -> -0.3", 0.05, -0.3, -1e-8, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2},
      // Outside before: only the 0.2 limit.
      {"nu 1.3 -> 1.6", 1.3, 1.6, 1.5, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2},
      {"nu 0.6 -> 0.1", 0.6, 0.1, 0.4, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2},
      // Gamma changes above 0.1 are scaled together.
      {"gamma step 0.3", 0.5, 0.5, 0.5, 0.1, 0.2, 0.4, 0.25, 0.2, 0.2 + 0.05 / 3.0},
      // Sum reaching 1.1 from 0.9: pulled back to 0.9999999999.
      {"gamma sum 1.1", 0.5, 0.5, 0.5, 0.45, 0.45, 0.55, 0.55, 0.45 + 0.0999999999 / 2.0,
       0.45 + 0.0999999999 / 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cell.setGamma(150.0, c.nuOld, c.g0Old, c.g1Old);
    std::vector<double> old(cell.row.size());
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = cell.row[i].value();
    cell.setGamma(150.0, c.nuNew, c.g0New, c.g1New);
    cell.form->chopAppleyard(cell.row, old, 2);
    EXPECT_NEAR(cell.at(l.NU, 0).value(), c.nuExpected, 1e-15);
    EXPECT_NEAR(cell.at(l.GAMMA, 0).value(), c.g0Expected, 1e-13);
    EXPECT_NEAR(cell.at(l.GAMMA, 1).value(), c.g1Expected, 1e-13);
  }
  // Molar chop: z_0 .. z_2 by one factor (largest change 0.1).
  cell.setMolar(150.0, 0.5);
  std::vector<double> old(cell.row.size());
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = cell.row[i].value();
  cell.at(l.ZC, 0) = old[static_cast<std::size_t>(l.ZC)] + 0.4;
  cell.at(l.ZC, 1) = old[static_cast<std::size_t>(l.ZC + 1)] - 0.2;
  cell.form->chopAppleyard(cell.row, old, G::kMolarGas);
  EXPECT_NEAR(cell.at(l.ZC, 0).value() - old[static_cast<std::size_t>(l.ZC)], 0.1, 1e-14);
  EXPECT_NEAR(cell.at(l.ZC, 1).value() - old[static_cast<std::size_t>(l.ZC + 1)], -0.05, 1e-14);
  // The pull-back keeps the old point when the step does not change the sum.
  std::vector<ADScalar> next = {ADScalar(0.7), ADScalar(0.4)};
  const std::vector<double> same = {0.4, 0.7};
  G::correctGammaSum(next, same);
  EXPECT_EQ(next[0].value(), 0.4);
  EXPECT_EQ(next[1].value(), 0.7);
}

TEST(GammaVariableFormulationTest, CheckVariablesClampsToTheTableAndRefusesBadPressure) {
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  const struct {
    double p;
    std::int32_t result;
    double clamped;
  } cases[] = {{350.0, 0, 250.0}, {90.0, 0, 100.0}, {180.0, 0, 180.0}, {-5.0, -1, -5.0},
               {std::nan(""), -1, std::nan("")}, {INFINITY, -1, INFINITY}};
  for (const auto& c : cases) {
    cell.setGamma(c.p, 0.4);
    EXPECT_EQ(cell.form->checkVariables(cell.row), c.result) << c.p;
    if (c.result == 0) {
      EXPECT_EQ(cell.at(l.PRES).value(), c.clamped) << c.p;
    }
  }
  // A gamma coordinate below its bound is raised to 1e-13; one that is not a
  // number fails.
  cell.setGamma(150.0, 0.4, -0.2, 0.3);
  EXPECT_EQ(cell.form->checkVariables(cell.row), 0);
  EXPECT_EQ(cell.at(l.GAMMA, 0).value(), 1e-13);
  cell.setGamma(150.0, 0.4, std::nan(""), 0.3);
  EXPECT_EQ(cell.form->checkVariables(cell.row), -1);
  cell.setGamma(150.0, std::nan(""));
  EXPECT_EQ(cell.form->checkVariables(cell.row), -1);
  cell.setMolar(150.0, 0.4);
  cell.at(l.ZC, 1) = std::nan("");
  EXPECT_EQ(cell.form->checkVariables(cell.row), -1);
}

// The gas fraction stays where both extended phase compositions are
// positive: nu < 1 / (1 - K_min), nu > 1 / (1 - K_max).
TEST(GammaVariableFormulationTest, GasFractionLimitedToTheNegativeFlashWindow) {
  GammaCell cell;
  const CellPropertyLayout& l = cell.L();
  // Gas y, oil x with K = 2, 1.25, 0.5, 0.25 (x sums to 1, y to 1.05: the
  // window only reads the ratios).
  const double x[4] = {0.2, 0.2, 0.3, 0.3};
  const double K[4] = {2.0, 1.25, 0.5, 0.25};
  const double upper = 1.0 / (1.0 - 0.25), lower = 1.0 / (1.0 - 2.0);
  const struct {
    double nu, expected;
  } cases[] = {{1.5, upper - 1e-8}, {-2.0, lower + 1e-8}, {0.5, 0.5}, {1.2, 1.2}};
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      cell.at(l.XCP, i) = K[i] * x[i];
      cell.at(l.XCP, 4 + i) = x[i];
    }
    cell.at(l.NU, 0) = ADScalar(c.nu, 0);
    cell.form->limitGasFraction(cell.row);
    EXPECT_NEAR(cell.at(l.NU, 0).value(), c.expected, 1e-15) << c.nu;
    EXPECT_NEAR(cell.at(l.NU, 1).value(), 1.0 - c.expected, 1e-15) << c.nu;
    EXPECT_EQ(cell.at(l.NU, 1).derivative(0), -1.0) << c.nu;
  }
  // A ratio within 1e-8 of 1 leaves nu unbounded.
  cell.at(l.XCP, 1) = 1.000000005 * x[1];
  cell.at(l.NU, 0) = 7.0;
  cell.form->limitGasFraction(cell.row);
  EXPECT_EQ(cell.at(l.NU, 0).value(), 7.0);
}

std::vector<ADScalar> cellTerms(GammaCell& cell, std::int32_t status, const std::vector<std::int32_t>& unknowns,
                                const std::vector<double>& base, const std::vector<ADScalar>& x) {
  const CellPropertyLayout& l = cell.L();
  for (std::size_t i = 0; i < base.size(); ++i) cell.row[i] = base[i];
  for (std::size_t k = 0; k < unknowns.size(); ++k) cell.row[static_cast<std::size_t>(unknowns[k])] = x[k];
  cell.at(l.PV) = 0.2 * (1.0 + 4e-5 * (cell.at(l.PRES) - 100.0));
  if (status == G::kMolarTwoPhase) {
    // The split of the perturbed mixture (values), as the update gives it.
    cell.form->computeClosure(cell.row, status);
    double work = 0.0;
    EXPECT_TRUE(cell.model->splitPhases(cell.row, cell.state, 0, work));
  }
  cell.form->computeProperties(cell.row, 0, ADScalar(1.0), status, *cell.model);
  std::vector<ADScalar> rows(static_cast<std::size_t>(l.updateStride));
  std::vector<double> values(rows.size(), 0.0), old(base.size(), 0.0);
  for (std::int32_t c = 0; c < l.numComponents; ++c) old[static_cast<std::size_t>(l.COMP_MOLES + c)] = 0.5 * (c + 1);
  cell.form->computeAccumulation(rows, values, cell.row, old);
  for (const std::int32_t j : cell.form->statusPhases(status))
    for (const std::int32_t block : {l.SAT, l.DENSITY}) rows.push_back(cell.at(block, j));
  for (std::int32_t c = 0; c < l.numComponents; ++c) rows.push_back(cell.at(l.ZC, c));
  return rows;
}

TEST(GammaVariableFormulationTest, CellTermsMatchFiniteDifferencesInGammaAndMolarModes) {
  const struct {
    const char* name;
    std::int32_t status;
    double p, nu;
  } cases[] = {
      {"gamma, two phases", G::kGammaTwoPhase, 137.0, 0.35},
      {"gamma, gas on the extension", G::kGammaGas, 162.0, 1.02},
      {"gamma, oil on the extension", G::kGammaOil, 121.0, -0.06},
      {"molar gas", G::kMolarGas, 171.0, 0.8},
      {"molar oil", G::kMolarOil, 176.0, 0.2},
      {"molar, two phases", G::kMolarTwoPhase, 173.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GammaCell cell;
    if (c.status < G::kMolarGas) {
      cell.setGamma(c.p, c.nu);
    } else if (c.status == G::kMolarTwoPhase) {
      cell.setComposition(c.p, kTwoPhaseZ);
      ASSERT_EQ(cell.update(G::kMolarOil), G::kMolarTwoPhase);
    } else {
      cell.setMolar(c.p, c.nu);
    }
    const std::vector<std::int32_t> unknowns = cell.unknownsOf(c.status);
    ASSERT_EQ(unknowns.size(), 4u);
    std::vector<double> base(cell.row.size()), x0;
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = cell.row[i].value();
    for (const std::int32_t u : unknowns) x0.push_back(base[static_cast<std::size_t>(u)]);
    const auto terms = [&](const std::vector<ADScalar>& x) { return cellTerms(cell, c.status, unknowns, base, x); };
    test::FDJacobianOptions options;
    options.stepFloor = 1e-2;
    options.relativeTolerance = 1e-5;
    options.absoluteTolerance = 1e-7;
    test::expectJacobianMatches(terms, x0, options);
  }
}

}  // namespace
}  // namespace kova
