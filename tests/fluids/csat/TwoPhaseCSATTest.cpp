// Two-phase tabulation: table construction against a fluid whose tie-lines
// and critical pressures are known in closed form, the interpolation regions
// of a tie-line in pressure, and the lookup cases.
#include "fluids/csat/TwoPhaseCSAT.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../../common/TestHelpers.hpp"
#include "common/Statistics.hpp"
#include "CsatTestFluids.hpp"
#include "../flash/Spe5Fixture.hpp"
#include "fluids/flash/MultiphaseFlashSolver.hpp"
#include "fluids/flash/StabilityTest.hpp"
#include "input/EosData.hpp"

namespace kova::test {
namespace {

using tanglo::ADScalar;

// Three components, Pc(300 K) = 105 bar and Pc(400 K) = 125 bar; the grid
// 40 .. 140 bar by 20, so the critical rows are 4 and 5 and the band bottoms
// (Pc - 20) lie in the cells 2 and 3.
class TwoPhaseCSATTest : public ::testing::Test {
 protected:
  explicit TwoPhaseCSATTest(bool abrupt = false) : fluid({3.0, -1.0, -2.0}, 105.0, 0.2, 300.0, abrupt) {}

  std::unique_ptr<TwoPhaseCSAT> make() {
    return std::make_unique<TwoPhaseCSAT>(settings, CsatRunContext{statistics, 1e-10, 1e-12, 0, 1, -1, 0}, nullptr,
                                          &fluid, &eos);
  }
  std::vector<double> analytic(double p, double T) const {
    std::vector<double> tie;
    double nu = 0.0;
    // The flash splits the composition it normalises.
    EXPECT_TRUE(fluid.tieLine(normalised(z0), p, T, tie, nu)) << p;
    return tie;
  }
  static std::vector<double> average(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = 0.5 * (a[i] + b[i]);
    return out;
  }
  static void expectNear(std::span<const double> a, std::span<const double> b, double tol, const std::string& what) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " entry " << i;
  }

  AnalyticKFluid fluid;
  EosData eos{3};
  StatisticsCounters statistics;
  CsatSettings settings = twoPhaseSettings(3, 6, 40.0, 140.0, 2, 300.0, 400.0);
  std::vector<double> z0 = normalised({0.3, 0.5, 0.2});
};

TEST_F(TwoPhaseCSATTest, ConstructionFindsCriticalPressuresBandsAndAnalyticTieLines) {
  ASSERT_DOUBLE_EQ(settings.shiftP, 20.0);
  ASSERT_EQ(settings.nRefine, 10);
  auto csat = make();
  ASSERT_TRUE(csat->addTieLineTable(z0, true, false));
  EXPECT_EQ(statistics.csatTieLines, 1);
  ASSERT_EQ(csat->tables().size(), 1u);
  const TieLineTable& table = *csat->tables()[0];
  const std::vector<double>& f = csat->bandFractionList();
  const struct {
    int t;
    double T;
    int rc, rb;
  } cases[] = {{0, 300.0, 4, 2}, {1, 400.0, 5, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("T = " + std::to_string(c.T));
    const double pcTrue = fluid.criticalPressure(c.T);
    const double pc = table.criticalPressure[c.t];
    EXPECT_EQ(table.criticalRow[c.t], c.rc);
    EXPECT_EQ(table.bandRow[c.t], c.rb);
    EXPECT_FALSE(table.refinedFailed[c.t]);
    // Accepted where the squared tie-line length enters [9e-8, 8.1e-7], or
    // where the interval closes on the shortest tie-line the flash still
    // resolves: just below the true critical pressure.
    EXPECT_LT(pc, pcTrue);
    EXPECT_GT(pc, pcTrue * (1.0 - 1e-3));
    const double g = tieLineLength2(table.composition(c.rc, c.t), 3, 0, 1);
    EXPECT_GE(g, 9e-8);
    EXPECT_LE(g, 2e-6);
    expectNear(table.composition(c.rc, c.t), analytic(pc, c.T), 1e-8, "near-critical tie-line");
    for (int row = 0; row < c.rc; ++row)
      expectNear(table.composition(row, c.t), analytic(40.0 + 20.0 * row, c.T), 1e-8, "row " + std::to_string(row));
    for (int k = 1; k < 10; ++k)
      expectNear(table.refinedComposition(k, c.t), analytic(pc - 20.0 * f[k], c.T), 1e-8,
                 "level " + std::to_string(k));
  }
}

class AbruptCollapseTest : public TwoPhaseCSATTest {
 protected:
  AbruptCollapseTest() : TwoPhaseCSATTest(true) {}
};

TEST_F(AbruptCollapseTest, BisectionClosesOnTheCriticalPressure) {
  auto csat = make();
  ASSERT_TRUE(csat->addTieLineTable(z0, true, false));
  const TieLineTable& table = *csat->tables()[0];
  // No length inside the acceptance window: the interval closes (1e-5) and
  // the last long tie-line is taken.
  EXPECT_NEAR(table.criticalPressure[0], 105.0, 1e-5);
  EXPECT_NEAR(table.criticalPressure[1], 125.0, 1e-5);
  EXPECT_GT(tieLineLength2(table.composition(4, 0), 3, 0, 1), 8.1e-7);
}

TEST_F(TwoPhaseCSATTest, TwoPhaseEverywhereHasNoCriticalPoint) {
  settings.pMax = 100.0;
  settings.nPressures = 4;  // 40 .. 100 bar, below both critical pressures
  auto csat = make();
  ASSERT_TRUE(csat->addTieLineTable(z0, true, false));
  const TieLineTable& table = *csat->tables()[0];
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(table.criticalPressure[t], -1.0);
    EXPECT_EQ(table.criticalRow[t], -1);
    EXPECT_EQ(table.bandRow[t], -1);
  }
}

TEST_F(TwoPhaseCSATTest, FailuresDropTheTable) {
  {
    settings.pMin = 110.0;  // above Pc(300 K): the first node is already critical
    settings.shiftP = 20.0;
    auto csat = make();
    const std::string log = captureConsoleAt(2, [&] { EXPECT_FALSE(csat->addTieLineTable(z0, true, false)); });
    EXPECT_NE(log.find("\nMCP AT P_0; INCREASE PRESSURE RANGE (DECREASE P_MIN) OR INCREASE NPRES\n"),
              std::string::npos);
    EXPECT_TRUE(csat->tables().empty());
    EXPECT_EQ(statistics.csatTieLines, 0);
  }
  {
    settings = twoPhaseSettings(3, 6, 40.0, 140.0, 2, 300.0, 400.0);
    settings.shiftP = 70.0;  // band bottom 35 bar, below P_MIN
    auto csat = make();
    const std::string log = captureConsoleAt(2, [&] { EXPECT_FALSE(csat->addTieLineTable(z0, true, false)); });
    EXPECT_NE(log.find("P_MIN : "), std::string::npos);
    EXPECT_NE(log.find(", SHIFT_P : "), std::string::npos);
    EXPECT_TRUE(csat->tables().empty());
  }
}

TEST_F(TwoPhaseCSATTest, InterpolationRegionsReturnTheBracketingTieLines) {
  auto csat = make();
  ASSERT_TRUE(csat->addTieLineTable(z0, true, false));
  TieLineTable& table = *csat->tables()[0];
  const double pc = table.criticalPressure[0];
  const double T = 300.0;
  const std::vector<double>& f = csat->bandFractionList();
  auto level = [&](int k) { return pc - 20.0 * f[k]; };
  const struct {
    const char* region;
    double p;
    double pA, pB;  // the answer is the mean of the analytic tie-lines at pA and pB
  } cases[] = {
      {"above Pc", 130.0, pc, pc},
      {"at Pc", pc, pc, pc},
      {"band, top cell", 0.5 * (pc + level(1)), pc, level(1)},
      {"band, a level", level(4), level(4), level(4)},
      {"band, between levels", 0.5 * (level(5) + level(6)), level(5), level(6)},
      {"band bottom", level(9), level(9), level(9)},
      {"cell of the band bottom", 0.5 * (80.0 + level(9)), 80.0, level(9)},
      {"below the band", 50.0, 40.0, 60.0},
      {"at a node", 60.0, 60.0, 60.0},
  };
  std::vector<double> out(6);
  for (const auto& c : cases) {
    std::int32_t row = 0;
    ASSERT_EQ(regularSearch(csat->pressureGrid(), 5, c.p, row), 0);
    const double w = (c.p - 40.0 - 20.0 * row) / 20.0;
    ASSERT_TRUE(csat->interpolateTieLine(c.p, 0, row, w, table, out)) << c.region;
    const std::vector<double> expected = average(analytic(std::min(c.pA, pc), T), analytic(std::min(c.pB, pc), T));
    expectNear(out, expected, 1e-8, c.region);
  }
  // A failed band answers nothing inside the band only.
  table.refinedFailed[0] = true;
  EXPECT_FALSE(csat->interpolateTieLine(level(4), 0, 3, 0.0, table, out));
  EXPECT_TRUE(csat->interpolateTieLine(130.0, 0, 4, 0.5, table, out));
  EXPECT_TRUE(csat->interpolateTieLine(50.0, 0, 0, 0.5, table, out));
}

TEST_F(TwoPhaseCSATTest, InterpolationDerivativesFollowThePressure) {
  auto csat = make();
  ASSERT_TRUE(csat->addTieLineTable(z0, true, false));
  const TieLineTable& table = *csat->tables()[0];
  const double pc = table.criticalPressure[0];
  std::vector<ADScalar> out(6);
  std::vector<double> plus(6), minus(6);
  // One pressure in each region below Pc; the derivative against central
  // differences of the value form.
  for (const double p : {pc - 1.0, pc - 15.0, 82.0, 50.0}) {
    std::int32_t row = 0;
    ASSERT_EQ(regularSearch(csat->pressureGrid(), 5, p, row), 0);
    ADScalar pAD(p);
    pAD.seed(0);
    const ADScalar w = (pAD - (40.0 + 20.0 * row)) * (1.0 / 20.0);
    ASSERT_TRUE(csat->interpolateTieLineAD(pAD, 0, row, w, table, out));
    const double h = 1e-4;
    csat->interpolateTieLine(p + h, 0, row, (p + h - 40.0 - 20.0 * row) / 20.0, table, plus);
    csat->interpolateTieLine(p - h, 0, row, (p - h - 40.0 - 20.0 * row) / 20.0, table, minus);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(out[i].derivative(0), (plus[i] - minus[i]) / (2 * h), 1e-7) << p;
  }
}

}  // namespace
}  // namespace kova::test

namespace kova::test {
namespace {

// Lookups on the table of z0: compositions placed on its stored tie-lines.
class TwoPhaseLookupTest : public TwoPhaseCSATTest {
 protected:
  bool lookup(double p, double T, const std::vector<double>& z, std::int32_t& status) {
    std::vector<ADScalar> values(z.begin(), z.end());
    return csat->CSATInterpolation(ADScalar(p), ADScalar(T), values, status);
  }
  // The point nu of the line through a tie-line (gas block 0, oil block 1).
  static std::vector<double> onLine(std::span<const double> tie, double nu) {
    std::vector<double> z(3);
    for (int i = 0; i < 3; ++i) z[i] = tie[3 + i] + nu * (tie[i] - tie[3 + i]);
    return z;
  }
  void SetUp() override {
    csat = make();
    std::int32_t status = -5;
    // The first lookup finds no table, adds one through z0 and answers.
    ASSERT_TRUE(lookup(60.0, 300.0, z0, status));
    EXPECT_EQ(status, 2);
    ASSERT_EQ(statistics.csatTieLines, 1);
  }
  std::unique_ptr<TwoPhaseCSAT> csat;
};

TEST_F(TwoPhaseLookupTest, CasesAnsweredFromTheFirstTable) {
  const TieLineTable& table = *csat->tables()[0];
  const std::span<const double> at60 = table.composition(1, 0);
  const std::span<const double> at60hot = table.composition(1, 1);
  const std::span<const double> nearCritical = table.composition(table.criticalRow[0], 0);
  const double nan = std::nan("");
  const struct {
    const char* name;
    double p, T;
    std::vector<double> z;
    bool found;
    std::int32_t status;
    double gas;  // gas fraction of the split (NaN: not checked)
  } cases[] = {
      {"on the tie-line", 60.0, 300.0, onLine(at60, 0.3), true, 2, 0.3},
      {"beyond the oil end", 60.0, 300.0, onLine(at60, -0.2), true, 1, 0.0},
      {"beyond the gas end", 60.0, 300.0, onLine(at60, 1.15), true, 0, 1.0},
      {"last temperature node", 60.0, 400.0, onLine(at60hot, 0.4), true, 2, 0.4},
      {"inside the (p, T) cell", 70.0, 350.0, z0, true, 2, nan},
      {"supercritical, gas side", 130.0, 300.0, onLine(nearCritical, 3.0), true, 0, nan},
      {"supercritical, oil side", 130.0, 300.0, onLine(nearCritical, -2.0), true, 1, nan},
      {"pressure above the grid", 150.0, 300.0, z0, false, -1, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const double v : c.z) ASSERT_GT(v, 0.0);
    std::int32_t status = -5;
    std::string log = captureConsoleAt(3, [&] { EXPECT_EQ(lookup(c.p, c.T, c.z, status), c.found); });
    EXPECT_EQ(status, c.status);
    if (!c.found) {
      EXPECT_NE(log.find("Regular search failure "), std::string::npos);
      EXPECT_NE(log.find("Incorrect Pressure/Temperature for CSATInterpolation, P= "), std::string::npos);
    }
    if (!std::isnan(c.gas)) {
      std::vector<ADScalar> x(6);
      std::vector<double> nu(2);
      csat->getPhaseSplitValues(ADScalar(c.p), ADScalar(c.T), x, nu);
      EXPECT_NEAR(nu[0], c.gas, 1e-4);
      EXPECT_NEAR(nu[1], 1.0 - c.gas, 1e-4);
    }
  }
  // No case needed a second table.
  EXPECT_EQ(statistics.csatTieLines, 1);
  EXPECT_EQ(csat->tables().size(), 1u);
}

TEST_F(TwoPhaseLookupTest, AFarCompositionAddsASecondTable) {
  std::int32_t status = -5;
  EXPECT_TRUE(lookup(60.0, 300.0, {0.1, 0.1, 0.8}, status));
  EXPECT_EQ(statistics.csatTieLines, 2);
  EXPECT_GE(status, 0);
}

TEST_F(TwoPhaseLookupTest, PreciseCheckNearATieLineEnd) {
  const std::span<const double> at60 = csat->tables()[0]->composition(1, 0);
  const std::vector<double> z = onLine(at60, 0.01);  // within TOL_CHECK of the oil end
  std::int32_t status = -5;
  ASSERT_TRUE(lookup(60.0, 300.0, z, status));
  EXPECT_EQ(status, 2);
  EXPECT_NEAR(csat->resultFractions()[0], 0.01, 1e-4);
  // The check's flash fails: no answer (the fluid model's own test runs),
  // never a guessed gas state, and no new table.
  fluid.fail = true;
  status = -5;
  const std::string log = captureConsoleAt(2, [&] { EXPECT_FALSE(lookup(60.0, 300.0, z, status)); });
  EXPECT_EQ(status, -1);
  EXPECT_NE(log.find("NEGATIVE FLASH PROBLEM"), std::string::npos);
  EXPECT_EQ(statistics.csatTieLines, 1);
}

// Peng-Robinson methane / n-butane without interaction: the binary's
// critical points at 344.26 K and 360 K.
EosData methaneButane() {
  EosData eos(2);
  eos.type = EosData::kPR;
  eos.tc = {190.56, 425.12};
  eos.pc = {45.99, 37.96};
  eos.acentric = {0.011, 0.200};
  eos.mw = {16.04, 58.12};
  const double zc[] = {0.286, 0.274};
  for (int i = 0; i < 2; ++i) eos.vc[i] = zc[i] * EosData::kGasConstant * eos.tc[i] / eos.pc[i];
  eos.bic.assign(4, 0.0);
  eos.setEosConstants();
  return eos;
}

TEST(TwoPhaseCSATKnownAnswer, MethaneButaneCriticalPoints) {
  EosFluid binary(methaneButane());
  StatisticsCounters statistics;
  CsatSettings settings = twoPhaseSettings(2, 6, 40.0, 140.0, 2, 344.26, 360.0);
  ASSERT_EQ(settings.nTemperatures, 2);
  // Near the critical point successive substitution converges slowly: the
  // construction hands over to Newton at ten times the SSI tolerance (with
  // the plain tolerance the 100 iterations run out 0.4 bar below Pc).
  settings.flashTolMult = 10.0;
  // The tolerances of the deck's EOS keyword (SSI 1e-4, flash 1e-8).
  TwoPhaseCSAT csat(settings, CsatRunContext{statistics, 1e-4, 1e-8, 0, 1, -1, 0}, nullptr, &binary.fugacities,
                    &binary.eos);
  std::vector<ADScalar> z = {ADScalar(0.6), ADScalar(0.4)};
  std::int32_t status = -5;
  ASSERT_TRUE(csat.CSATInterpolation(ADScalar(60.0), ADScalar(344.26), z, status));
  EXPECT_EQ(status, 2);
  ASSERT_EQ(statistics.csatTieLines, 1);
  const TieLineTable& table = *csat.tables()[0];
  const struct {
    int t;
    double pc, xc;
  } cases[] = {{0, 121.065, 0.63874}, {1, 109.697, 0.57338}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(table.criticalPressure[c.t], c.pc, 0.01);
    const std::span<const double> near = table.composition(table.criticalRow[c.t], c.t);
    EXPECT_NEAR(near[0], c.xc, 0.002);  // gas
    EXPECT_NEAR(near[2], c.xc, 0.002);  // oil
  }
  // Another composition of the binary lies on the same tie-lines.
  z = {ADScalar(0.3), ADScalar(0.7)};
  ASSERT_TRUE(csat.CSATInterpolation(ADScalar(100.0), ADScalar(350.0), z, status));
  EXPECT_EQ(statistics.csatTieLines, 1);
}

// Peng-Robinson for the binary written out at fixed T in molar volume v and
// x = x_C1 (pressure explicit, so no cubic root to choose): ln f_C1(v, x) and
// p(v, x). Derivatives at constant pressure follow from those at constant
// volume: d/dx|p = d/dx|v - d/dv|x (dp/dx|v) / (dp/dv|x).
class BinaryPengRobinson {
 public:
  BinaryPengRobinson(const EosData& eos, double T) : m_T(T) {
    for (int i = 0; i < 2; ++i) {
      const double w = eos.acentric[i];
      const double m = 0.37464 + 1.54226 * w - 0.26992 * w * w;
      const double s = 1.0 + m * (1.0 - std::sqrt(T / eos.tc[i]));
      m_a[i] = 0.4572355 * kR * kR * eos.tc[i] * eos.tc[i] / eos.pc[i] * s * s;
      m_b[i] = 0.07779607 * kR * eos.tc[i] / eos.pc[i];
    }
  }
  double pressure(double v, double x) const {
    const double a = mixA(x), b = mixB(x);
    return kR * m_T / (v - b) - a / (v * v + 2.0 * b * v - b * b);
  }
  double lnF1(double v, double x) const {
    const double a = mixA(x), b = mixB(x), p = pressure(v, x), rt = kR * m_T;
    const double Z = p * v / rt, B = b * p / rt, A = a * p / (rt * rt);
    const double s2 = std::sqrt(2.0);
    const double sum1 = x * m_a[0] + (1.0 - x) * std::sqrt(m_a[0] * m_a[1]);
    const double lnPhi = m_b[0] / b * (Z - 1.0) - std::log(Z - B) -
                         A / (2.0 * s2 * B) * (2.0 * sum1 / a - m_b[0] / b) *
                             std::log((Z + (1.0 + s2) * B) / (Z + (1.0 - s2) * B));
    return std::log(x * p) + lnPhi;
  }
  // d g/dx at constant pressure by central differences (relative volume step).
  template <class G>
  double atConstantPressure(G&& g, double v, double x, double h) const {
    const double hv = h * v;
    const double gx = (g(v, x + h) - g(v, x - h)) / (2.0 * h);
    const double gv = (g(v + hv, x) - g(v - hv, x)) / (2.0 * hv);
    const double px = (pressure(v, x + h) - pressure(v, x - h)) / (2.0 * h);
    const double pv = (pressure(v + hv, x) - pressure(v - hv, x)) / (2.0 * hv);
    return gx - gv * px / pv;
  }
  double firstDerivative(double v, double x) const {
    return atConstantPressure([this](double vv, double xx) { return lnF1(vv, xx); }, v, x, 1e-5);
  }
  double secondDerivative(double v, double x) const {
    return atConstantPressure([this](double vv, double xx) { return firstDerivative(vv, xx); }, v, x, 1e-3);
  }
  double covolume(double x) const { return mixB(x); }

 private:
  static constexpr double kR = EosData::kGasConstant;
  double mixA(double x) const {
    const double y = 1.0 - x;
    return x * x * m_a[0] + 2.0 * x * y * std::sqrt(m_a[0] * m_a[1]) + y * y * m_a[1];
  }
  double mixB(double x) const { return x * m_b[0] + (1.0 - x) * m_b[1]; }
  double m_T;
  double m_a[2], m_b[2];
};

// The binary's critical point independently of the flash and the tables:
// d ln f1/dx1 = d2 ln f1/dx1^2 = 0 at constant T and p, solved by Newton in
// (ln v, x1) from the middle of the two spinodal volumes of x1 = 0.6. It
// agrees with the tables' critical pressures (where the tie-line length
// falls to zero) and with the known answers.
TEST(TwoPhaseCSATKnownAnswer, MethaneButaneCriticalPointFromFugacityDerivatives) {
  const EosData eos = methaneButane();
  EosFluid binary(methaneButane());
  StatisticsCounters statistics;
  CsatSettings settings = twoPhaseSettings(2, 6, 40.0, 140.0, 2, 344.26, 360.0);
  settings.flashTolMult = 10.0;
  TwoPhaseCSAT csat(settings, CsatRunContext{statistics, 1e-4, 1e-8, 0, 1, -1, 0}, nullptr, &binary.fugacities,
                    &binary.eos);
  std::int32_t status = -5;
  const std::vector<ADScalar> z = {ADScalar(0.6), ADScalar(0.4)};
  ASSERT_TRUE(csat.CSATInterpolation(ADScalar(60.0), ADScalar(344.26), z, status));
  ASSERT_EQ(csat.tables().size(), 1u);
  const TieLineTable& table = *csat.tables()[0];
  const struct {
    int t;
    double T, pc, xc;
  } cases[] = {{0, 344.26, 121.065, 0.63874}, {1, 360.0, 109.697, 0.57338}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.T);
    const BinaryPengRobinson pr(eos, c.T);
    // The two spinodal volumes of x1 = 0.6 (sign changes of d ln f1/dx1).
    double x = 0.6;
    std::vector<double> roots;
    const double b = pr.covolume(x);
    double previous = 0.0;
    for (int k = 0; k <= 2000; ++k) {
      const double v = b * (1.05 + 9.0 * k / 2000.0);
      const double d = pr.firstDerivative(v, x);
      if (k > 0 && (d > 0.0) != (previous > 0.0)) roots.push_back(v);
      previous = d;
    }
    ASSERT_EQ(roots.size(), 2u);
    double u = std::log(0.5 * (roots[0] + roots[1]));
    const auto residual = [&](double uu, double xx, double out[2]) {
      out[0] = pr.firstDerivative(std::exp(uu), xx);
      out[1] = pr.secondDerivative(std::exp(uu), xx);
    };
    double r[2];
    for (int it = 0; it < 50; ++it) {
      residual(u, x, r);
      // Jacobian by forward differences.
      const double h = 1e-5;
      double ru[2], rx[2];
      residual(u + h, x, ru);
      residual(u, x + h, rx);
      const double j00 = (ru[0] - r[0]) / h, j01 = (rx[0] - r[0]) / h;
      const double j10 = (ru[1] - r[1]) / h, j11 = (rx[1] - r[1]) / h;
      const double det = j00 * j11 - j01 * j10;
      ASSERT_NE(det, 0.0);
      double du = -(r[0] * j11 - r[1] * j01) / det;
      double dx = -(j00 * r[1] - j10 * r[0]) / det;
      const double scale = std::min(1.0, 0.05 / std::max(std::abs(du), std::abs(dx)));
      u += scale * du;
      x += scale * dx;
      if (std::abs(du) < 1e-10 && std::abs(dx) < 1e-10) break;
    }
    residual(u, x, r);
    EXPECT_LT(std::abs(r[0]), 1e-6);
    EXPECT_LT(std::abs(r[1]), 1e-4);
    const double pc = pr.pressure(std::exp(u), x);
    EXPECT_NEAR(pc, c.pc, 0.01);
    EXPECT_NEAR(x, c.xc, 0.002);
    EXPECT_NEAR(table.criticalPressure[c.t], pc, 0.01);
  }
}

}  // namespace
}  // namespace kova::test

namespace kova::test {
namespace {

// A table through the twelve-component oil over the benchmark's grid (50 ..
// 450 bar by 10, two temperatures): built in one pass (the oil's tie-line
// stays long up to 450 bar, so there is no critical point on the grid); it
// answers the one-phase oil at 250 bar as oil, and at the 150 bar node,
// below the bubble point (about 175 bar), it gives the two-phase split that
// a flash of the oil itself gives there.
TEST(TwoPhaseCSATKnownAnswer, TwelveComponentOilTable) {
  EosFluid oil(twelveComponentFluid());
  StatisticsCounters statistics;
  CsatSettings settings = twoPhaseSettings(12, 41, 50.0, 450.0, 2, kSpe5Temperature, 380.0);
  settings.flashTolMult = 10.0;
  TwoPhaseCSAT csat(settings, CsatRunContext{statistics, 1e-4, 1e-8, 0, 1, -1, 0}, nullptr, &oil.fugacities,
                    &oil.eos);
  std::vector<ADScalar> z(kTwelveFeed.begin(), kTwelveFeed.end());
  std::int32_t status = -5;
  const std::string log = captureConsoleAt(3, [&] {
    EXPECT_TRUE(csat.CSATInterpolation(ADScalar(250.0), ADScalar(kSpe5Temperature), z, status));
  });
  EXPECT_EQ(log.find("PROBLEM IN CSAT"), std::string::npos) << log;
  EXPECT_EQ(status, 1);
  ASSERT_EQ(statistics.csatTieLines, 1);
  const TieLineTable& table = *csat.tables()[0];
  // At the reservoir temperature the tie-line stays long over the whole
  // grid; at 380 K the flash loses it between 420 and 430 bar and the band
  // below is built.
  EXPECT_EQ(table.criticalRow[0], -1);
  EXPECT_EQ(table.criticalRow[1], 38);
  EXPECT_FALSE(table.refinedFailed[1]);
  for (int t = 0; t < 2; ++t)
    for (int row = 0; row < 38; ++row) EXPECT_GT(tieLineLength2(table.composition(row, t), 12, 0, 1), 1e-3) << row;
  // The split of the oil at 150 bar from the stability test's K-values.
  StabilityTest stability(12, oil.fugacities, oil.eos, [](double, double, std::span<const ADScalar>) { return 1; });
  MultiphaseFlashSolver solver(12, 2, {0, 1, 2});
  solver.setFugacityModel(&oil.fugacities);
  std::vector<double> K(12), x(24), nu(2);
  stability.wilsonKValues(150.0, kSpe5Temperature, K.data());
  std::int32_t stable = 1;
  double referencePressure = 0.0, iterations = 0.0;
  stability.testStability(150.0, kSpe5Temperature, z.data(), stable, referencePressure, K.data(), iterations, {});
  ASSERT_EQ(stable, 2);
  const int order[] = {1, 0};
  int ss = 0, newton = 0;
  // The table is built through the feed as the lookup regularises it, which
  // the tabulation's flash regularises once more.
  const std::vector<double> feed = normalised(normalised(kTwelveFeed));
  ASSERT_EQ(solver.flash(2, 150.0, kSpe5Temperature, feed.data(), order, K.data(), x.data(), nu.data(), ss,
                         newton, true, 1e-4, 1e-10, false, 100),
            0);
  ASSERT_TRUE(csat.CSATInterpolation(ADScalar(150.0), ADScalar(kSpe5Temperature), z, status));
  EXPECT_EQ(status, 2);
  EXPECT_NEAR(csat.resultFractions()[0], nu[0], 1e-4);
  const std::span<const double> node = table.composition(10, 0);
  for (int i = 0; i < 24; ++i) EXPECT_NEAR(node[i], x[i], 1e-7) << i;
  EXPECT_EQ(statistics.csatTieLines, 1);
}

}  // namespace
}  // namespace kova::test
