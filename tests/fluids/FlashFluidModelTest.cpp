// The flash fluid model: property-model selection, the set-up exits, the
// flash mode of the first and later calls, the three-phase K-value cell
// (balance, y = K x, derivatives of the split against central differences
// of re-evaluations), the GHC cell with supplied fractions and its failed
// flash, the re-flash, and the factory codes and copies.
#include "fluids/FlashFluidModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "common/TestHelpers.hpp"
#include "fluids/CellFlashState.hpp"
#include "fluids/csat/MultiphaseCSAT.hpp"
#include "fluids/csat/TieLineTable.hpp"
#include "fluids/csat/TieSimplexBuilder.hpp"
#include "fluids/flash/FugacityModel.hpp"
#include "fluids/flash/MultiphaseFlashSolver.hpp"
#include "fluids/KValuePhaseModel.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "fluids/FlashFluidFixture.hpp"
#include "support/DeathTest.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::ThreePhaseCell;
constexpr int kWater = 0, kGas = 1, kOil = 2;

// p, T, z_0 and z_1 as independent variables 0 .. 3 (z_2 closes the sum).
void setState(std::vector<ADScalar>& row, const CellPropertyLayout& l, double p, double T,
              const std::vector<double>& z, bool seeded) {
  row.assign(row.size(), ADScalar(0.0));
  row[static_cast<std::size_t>(l.PRES)] = ADScalar(p);
  row[static_cast<std::size_t>(l.TEMP)] = ADScalar(T);
  if (seeded) {
    row[static_cast<std::size_t>(l.PRES)].seed(0);
    row[static_cast<std::size_t>(l.TEMP)].seed(1);
  }
  ADScalar& last = row[static_cast<std::size_t>(l.ZC + 2)];
  last = 1.0;
  for (int c = 0; c < 2; ++c) {
    ADScalar& zc = row[static_cast<std::size_t>(l.ZC + c)];
    zc = z[static_cast<std::size_t>(c)];
    if (seeded) zc.seed(static_cast<std::uint64_t>(2 + c));
    last -= zc;
  }
}

TEST(FlashFluidModelTest, SelectsThePropertyModelsPerPhase) {
  using Entries = std::array<std::int32_t, 4>;  // density, viscosity, fugacity, enthalpy
  {  // KVALUE, default selection: densities and viscosities by the K-value
     // model, the gas density and the enthalpies by the equation of state.
    ThreePhaseCell f;
    f.fluid.propertyModels.assign(3, std::vector<std::int32_t>(3, -1));
    const FlashFluidModel model(f.inputs());
    EXPECT_EQ(model.modelEntries(kWater), (Entries{2, 2, 2, 1}));
    EXPECT_EQ(model.modelEntries(kGas), (Entries{1, 2, 2, 1}));
    EXPECT_EQ(model.modelEntries(kOil), (Entries{2, 2, 2, 1}));
    EXPECT_TRUE(model.hasKValueTables());
    EXPECT_EQ(model.modelKind(), FluidModel::kFlash);
    EXPECT_NE(model.phaseModelAt(1), nullptr);
    EXPECT_NE(dynamic_cast<KValuePhaseModel*>(model.phaseModelAt(2)), nullptr);
    EXPECT_EQ(model.phaseModelAt(0), nullptr);
  }
  {  // Methods given per phase (rows in phase order: water, gas, oil).
    ThreePhaseCell f;
    f.fluid.propertyModels = {{1, 0, 1}, {0, 1, 1}, {1, 1, 0}};
    const FlashFluidModel model(f.inputs());
    EXPECT_EQ(model.modelEntries(kWater), (Entries{2, 1, 2, 2}));
    EXPECT_EQ(model.modelEntries(kGas), (Entries{1, 2, 2, 2}));
    EXPECT_EQ(model.modelEntries(kOil), (Entries{2, 2, 2, 1}));
    for (const int j : {kWater, kGas, kOil}) {
      EXPECT_FALSE(model.densityByCoefficients()[static_cast<std::size_t>(j)]);
      EXPECT_FALSE(model.enthalpyByCoefficients()[static_cast<std::size_t>(j)]);
    }
  }
  {  // MFLASH with two phases (oil 0, gas 1), no tables: fugacities by the
     // equation of state, the oil density by the K-value model.
    ThreePhaseCell f(6, false);
    f.fluid.np = 2;
    f.fluid.propertyModels.assign(3, std::vector<std::int32_t>(3, -1));
    setCellPropertyLayout(f.layout, 3, 2, 1, 0, 0, 0, 0, 0);
    f.phaseStatus.phasesOfStatus = {{0}, {1}, {0, 1}};
    FluidModelInputs in = f.inputs();
    in.oilPhase = 0;
    in.gasPhase = 1;
    in.waterPhase = -1;
    const FlashFluidModel model(in);
    EXPECT_EQ(model.modelEntries(0), (Entries{2, 2, 1, 1}));
    EXPECT_EQ(model.modelEntries(1), (Entries{1, 2, 1, 1}));
    EXPECT_FALSE(model.hasKValueTables());
  }
}

TEST(FlashFluidModelDeathTest, SetUpExits) {
  {
    ThreePhaseCell f(3, false);
    KOVA_EXPECT_EXIT(FlashFluidModel model(f.inputs()), 1,
                     "KVALUE flash was chosen but K-Values tables were not provided");
  }
  {
    ThreePhaseCell f(0);
    KOVA_EXPECT_EXIT(FlashFluidModel model(f.inputs()), 1, "Unsupported fluid model 0");
  }
  {
    ThreePhaseCell f;
    f.fluid.isCSAT = true;
    KOVA_EXPECT_EXIT(FlashFluidModel model(f.inputs()), 1, "Both Kvalue and CSAT options were choosen");
  }
  {
    ThreePhaseCell f(7, false);
    f.fluid.propertyModels[kOil] = {0, 2, 0};
    KOVA_EXPECT_EXIT(FlashFluidModel model(f.inputs()), 1,
                     "PROPERTIESDVE: method 2 for the viscosity of the oil phase is not supported by the GHCFLASH");
  }
}

// The cell's properties and mobilities (viscosities) from the row's p, T, z.
void evaluate(FlashFluidModel& model, ThreePhaseCell& f, std::vector<ADScalar>& row, CellFlashState& state,
              std::int32_t& status) {
  model.computeCellProperties(row, state, 0, status);
  model.computeMobilities(row, model.phasesOf(status));
}

TEST(FlashFluidModelTest, ThreePhaseKValueCellSplitsOnTheTables) {
  struct Case {
    const char* name;
    bool correlations;  // else every property by the equation of state
    bool thermal;
  };
  for (const Case& c : {Case{"equation of state", false, false}, Case{"correlations and steam", true, true}}) {
    SCOPED_TRACE(c.name);
    ThreePhaseCell f;
    f.thermal = c.thermal;
    if (c.correlations) f.useCorrelations();
    FlashFluidModel model(f.inputs());
    const CellPropertyLayout& l = f.layout;
    std::vector<ADScalar> row = f.row();
    const double p = 100.0, T = 350.0;
    const std::vector<double> z = {0.3, 0.3, 0.4};
    setState(row, l, p, T, z, true);
    CellFlashState state = f.flashState();
    std::int32_t status = 5;
    EXPECT_EQ(model.flashMode(), 0);
    evaluate(model, f, row, state, status);
    EXPECT_EQ(model.flashMode(), 1);
    ASSERT_EQ(status, 6);
    // K-values of the tables at p, T.
    std::vector<double> K(6);
    model.phaseModelAt(2)->computeKValues(p, T, K);
    EXPECT_EQ(state.m_kValues, K);
    double nuSum = 0.0;
    for (int j = 0; j < 3; ++j) {
      EXPECT_GT(row[f.at(l.NU, j)].value(), 1e-3) << j;
      nuSum += row[f.at(l.NU, j)].value();
    }
    EXPECT_NEAR(nuSum, 1.0, 1e-12);
    for (int k = 0; k < 3; ++k) {
      double balance = 0.0;
      for (int j = 0; j < 3; ++j) balance += row[f.at(l.NU, j)].value() * row[f.x(j, k)].value();
      EXPECT_NEAR(balance, z[static_cast<std::size_t>(k)], 2e-6) << k;  // the feed shift is 1e-6
      EXPECT_NEAR(row[f.x(kGas, k)].value(), K[k] * row[f.x(kOil, k)].value(), 1e-10) << k;
      EXPECT_NEAR(row[f.x(kWater, k)].value(), K[3 + k] * row[f.x(kOil, k)].value(), 1e-10) << k;
    }
    double sSum = 0.0;
    for (int j = 0; j < 3; ++j) {
      sSum += row[f.at(l.SAT, j)].value();
      EXPECT_GT(row[f.at(l.DENSITY, j)].value(), 0.0) << j;
      EXPECT_GT(row[f.at(l.VISCOSITY, j)].value(), 0.0) << j;
    }
    EXPECT_NEAR(sSum, 1.0, 1e-12);
    EXPECT_EQ(f.statistics.flashCounterA, 1);

    // Derivatives of the split and of the properties against central
    // differences of complete re-evaluations (a fresh state each: the flash
    // solves from scratch), within 1e-4 relative plus the rounding of the
    // differences.
    const double steps[] = {1e-4, 1e-5, 1e-6, 1e-6};
    std::vector<std::size_t> checked;
    for (int j = 0; j < 3; ++j) {
      for (const std::int32_t b : {l.NU, l.SAT, l.DENSITY, l.MASS_DENSITY, l.VISCOSITY, l.MOBILITY})
        checked.push_back(f.at(b, j));
      if (c.thermal) checked.push_back(f.at(l.ENTHALPY, j));
      for (int k = 0; k < 3; ++k) checked.push_back(f.x(j, k));
    }
    for (int v = 0; v < 4; ++v) {
      std::vector<double> values[2];
      for (int side = 0; side < 2; ++side) {
        const double h = side == 0 ? steps[v] : -steps[v];
        double pp = p, TT = T;
        std::vector<double> zz = z;
        if (v == 0) pp += h;
        if (v == 1) TT += h;
        if (v >= 2) zz[static_cast<std::size_t>(v - 2)] += h;
        std::vector<ADScalar> other = f.row();
        setState(other, l, pp, TT, zz, false);
        CellFlashState fresh = f.flashState();
        std::int32_t s = -1;
        evaluate(model, f, other, fresh, s);
        ASSERT_EQ(s, 6);
        for (const std::size_t k : checked) values[side].push_back(other[k].value());
      }
      for (std::size_t i = 0; i < checked.size(); ++i) {
        const double fd = (values[0][i] - values[1][i]) / (2.0 * steps[v]);
        const double ad = row[checked[i]].derivative(static_cast<std::uint64_t>(v));
        EXPECT_NEAR(ad, fd, 1e-4 * std::abs(fd) + 1e-8 * (1.0 + std::abs(row[checked[i]].value())))
            << "entry " << checked[i] << " variable " << v;
      }
    }
  }
}

// The split's derivatives do not depend on how the unknowns are laid out: p,
// z in one block and T in another (the results' partials are combined as AD
// operands) give the gradients of all four in one block (the slots are built
// directly).
TEST(FlashFluidModelTest, ThreePhaseSplitGradientsAgreeAcrossBlockLayouts) {
  ThreePhaseCell f;
  f.thermal = true;
  f.useCorrelations();
  const CellPropertyLayout& l = f.layout;
  const std::uint64_t spread = 9;  // a variable of another block
  std::vector<ADScalar> rows[2];
  for (int layout = 0; layout < 2; ++layout) {
    FlashFluidModel model(f.inputs());
    std::vector<ADScalar>& row = rows[layout];
    row = f.row();
    setState(row, l, 100.0, 350.0, {0.3, 0.3, 0.4}, true);
    if (layout == 1) row[static_cast<std::size_t>(l.TEMP)].seed(spread);
    CellFlashState state = f.flashState();
    std::int32_t status = 5;
    evaluate(model, f, row, state, status);
    ASSERT_EQ(status, 6) << layout;
  }
  EXPECT_EQ(rows[1][static_cast<std::size_t>(l.TEMP)].derivative(spread), 1.0);
  EXPECT_EQ(rows[1][static_cast<std::size_t>(l.TEMP)].derivative(1), 0.0);
  std::vector<std::size_t> checked;
  for (int j = 0; j < 3; ++j) {
    checked.push_back(f.at(l.NU, j));
    for (int k = 0; k < 3; ++k) checked.push_back(f.x(j, k));
  }
  for (const std::size_t e : checked) {
    const ADScalar& a = rows[0][e];
    const ADScalar& b = rows[1][e];
    EXPECT_EQ(a.value(), b.value()) << e;
    EXPECT_NE(a.derivative(1), 0.0) << e;
    for (const auto& [va, vb] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {1, spread}, {2, 2}, {3, 3}})
      EXPECT_NEAR(b.derivative(vb), a.derivative(va), 1e-12 * (1.0 + std::abs(a.derivative(va))))
          << "entry " << e << " variable " << va;
    EXPECT_EQ(b.derivative(1), 0.0) << e;
  }
}

TEST(FlashFluidModelTest, LaterCallsKeepTheCompositionsAndDropPhasesWithoutSaturation) {
  ThreePhaseCell f;
  FlashFluidModel model(f.inputs());
  const CellPropertyLayout& l = f.layout;
  std::vector<ADScalar> row = f.row();
  setState(row, l, 100.0, 350.0, {0.3, 0.3, 0.4}, false);
  CellFlashState state = f.flashState();
  std::int32_t status = -1;
  model.computeCellProperties(row, state, 0, status);
  ASSERT_EQ(status, 6);
  state.m_fresh = false;
  // A later phase-state call on a cell whose water saturation is below
  // 1e-12: water enters the K-value flash with fraction 0 and comes back by
  // the table stability with 1e-6, no solve. (At the split x_oil . K_w is 1;
  // more water in the oil makes it exceed 1.)
  std::vector<ADScalar> values = row;
  for (ADScalar& v : values) v.makeConstant();
  values[f.at(l.SAT, kWater)] = 1e-13;
  values[f.x(kOil, 2)].setValue(values[f.x(kOil, 2)].value() + 0.01);
  const double gasBefore = values[f.at(l.NU, kGas)].value();
  const double waterXBefore = values[f.x(kWater, 2)].value();
  std::int32_t s = 6;
  double iterations = -1.0;
  EXPECT_EQ(model.computePhaseState(values, state, 0, s, iterations), 6);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(iterations, 0.0);
  EXPECT_DOUBLE_EQ(values[f.at(l.NU, kWater)].value(), 1e-6);
  EXPECT_DOUBLE_EQ(values[f.at(l.NU, kGas)].value(), gasBefore);
  // The status did not change and the cell is not fresh: the compositions of
  // the row stay.
  EXPECT_EQ(values[f.x(kWater, 2)].value(), waterXBefore);
  EXPECT_EQ(f.statistics.flashCounterA, 2);
}

TEST(FlashFluidModelTest, GhcCellTakesTheSuppliedFractionsAndAFailedFlashLeavesGas) {
  ThreePhaseCell f(7, false);
  FlashFluidModel model(f.inputs());
  const CellPropertyLayout& l = f.layout;
  std::vector<ADScalar> row = f.row();
  setState(row, l, 100.0, 350.0, {0.3, 0.3, 0.4}, true);
  // The supplied fractions, compositions and a failed flash first (no
  // fraction left): the model's mode stays 0 and the gas phase takes all.
  CellFlashState state = f.flashState();
  std::int32_t status = 6;
  model.computeCellProperties(row, state, 0, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(model.flashMode(), 0);
  EXPECT_EQ(f.statistics.flashCounterA, 0);
  EXPECT_EQ(row[f.at(l.NU, kGas)].value(), 1.0);
  EXPECT_EQ(row[f.at(l.NU, kOil)].value(), 0.0);
  EXPECT_EQ(row[f.at(l.SAT, kGas)].value(), 1.0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(row[f.x(kGas, c)].value(), row[f.at(l.ZC, c)].value());
    EXPECT_EQ(row[f.x(kGas, c)].derivative(2), c == 0 ? 1.0 : c == 2 ? -1.0 : 0.0);
  }
  EXPECT_GT(row[f.at(l.DENSITY, kGas)].value(), 0.0);

  // Fractions (0.3, 5e-13, 0.7): water and oil, renormalised; mode 1 after.
  const std::vector<double> nu = {0.3, 5e-13, 0.7};
  const std::vector<double> xs = {0.01, 0.01, 0.98, 0.6, 0.1, 0.3, 0.3, 0.65, 0.05};
  for (int j = 0; j < 3; ++j) {
    row[f.at(l.NU, j)] = nu[static_cast<std::size_t>(j)];
    for (int c = 0; c < 3; ++c) row[f.x(j, c)] = xs[static_cast<std::size_t>(3 * j + c)];
  }
  std::vector<ADScalar> values = row;
  for (ADScalar& v : values) v.makeConstant();
  std::int32_t s = 6;
  double iterations = 0.0;
  EXPECT_EQ(model.computePhaseState(values, state, 0, s, iterations), 4);
  EXPECT_EQ(model.flashMode(), 1);
  EXPECT_DOUBLE_EQ(values[f.at(l.NU, kWater)].value(), 0.3 / (1.0 - 5e-13));
  EXPECT_EQ(values[f.at(l.NU, kGas)].value(), 0.0);
  EXPECT_DOUBLE_EQ(values[f.at(l.NU, kOil)].value(), 0.7 / (1.0 - 5e-13));
  EXPECT_EQ(values[f.x(kOil, 1)].value(), 0.65);  // the GHC flash splits nothing
  EXPECT_EQ(f.statistics.flashCounterA, 1);
  // The re-flash answers the status of the fractions, counts a re-flash and
  // leaves the cell alone.
  const double before = row[f.at(l.NU, kWater)].value();
  EXPECT_EQ(model.reflashCell(row, 99), 4);
  EXPECT_EQ(f.statistics.flashCounterB, 1);
  EXPECT_EQ(row[f.at(l.NU, kWater)].value(), before);
  EXPECT_EQ(row[f.at(l.NU, kGas)].value(), 5e-13);
}

TEST(FlashFluidModelTest, FactoryCodesAndCopies) {
  for (const std::int32_t code : {3, 6, 7}) {
    SCOPED_TRACE(code);
    ThreePhaseCell f(code, code == 3);
    const std::unique_ptr<FluidModel> model = createFluid(code, f.inputs());
    auto* flash = dynamic_cast<FlashFluidModel*>(model.get());
    ASSERT_NE(flash, nullptr);
    std::vector<ADScalar> row = f.row();
    setState(row, f.layout, 100.0, 350.0, {0.3, 0.3, 0.4}, false);
    row[f.at(f.layout.NU, kOil)] = 1.0;
    CellFlashState state = f.flashState();
    std::int32_t status = -1;
    model->computeCellProperties(row, state, 0, status);
    EXPECT_EQ(flash->flashMode(), 1);
    const std::unique_ptr<FluidModel> copy = createFluidCopy(*model, 4);
    auto* copied = dynamic_cast<FlashFluidModel*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->flashMode(), 0);
    EXPECT_NE(copy->getFlash(), model->getFlash());
    EXPECT_NE(copy->getEosData(), model->getEosData());
    for (const int j : {kWater, kGas, kOil}) EXPECT_EQ(copied->modelEntries(j), flash->modelEntries(j));
  }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

using test::ThreePhaseCell;

// CSAT settings of the three-phase cell: 3 pressures over 50 .. 150 bar, 2
// temperatures over 330 .. 370 K, a status grid of 4 divisions.
void setCsat(ThreePhaseCell& f) {
  CsatSettings& s = f.fluid.csat;
  s.np = 3;
  s.nc = 3;
  s.nPressures = 3;
  s.pMin = 50.0;
  s.pMax = 150.0;
  s.nTemperatures = 2;
  s.tMin = 330.0;
  s.tMax = 370.0;
  s.tolDist = 0.02;
  s.nSamples = 4;
  s.nLevels = 1;
  f.fluid.isCSAT = true;
  // The EOS keyword's SSI tolerance of a deck (the phase fractions of the
  // three-phase splits are solved to a hundredth of it).
  f.fluid.eosSsiTolerance = 1e-6;
}

TEST(FlashFluidModelCsatTest, ThreePhaseCsatMakesTheMultiphaseTabulation) {
  ThreePhaseCell f(7, false);
  setCsat(f);
  FlashFluidModel model(f.inputs());
  ASSERT_NE(model.tabulation(), nullptr);
  auto* multiphase = dynamic_cast<MultiphaseCSAT*>(model.tabulation());
  ASSERT_NE(multiphase, nullptr);
  EXPECT_EQ(multiphase->nPressures(), 3);
  EXPECT_EQ(multiphase->nTemperatures(), 2);
  // Without CSAT there is none.
  ThreePhaseCell g(7, false);
  FlashFluidModel plain(g.inputs());
  EXPECT_EQ(plain.tabulation(), nullptr);
}

TEST(FlashFluidModelCsatTest, TheTabulationIsAskedBeforeTheFlash) {
  // The first lookup of the run misses and adds a tie-simplex table through
  // the cell's composition (the library's equation of state of CO2, C10 and
  // water, the gas set against the oil by the reference K-values); the
  // table's triangles do not hold the cell with one status at the corners
  // of its grid cell, so the lookup gives no status: the flash decides, from
  // the supplied fractions (water and oil).
  ThreePhaseCell f(7, false);
  setCsat(f);
  FlashFluidModel model(f.inputs());
  const CellPropertyLayout& l = f.layout;
  std::vector<ADScalar> row = f.row();
  setState(row, l, 100.0, 350.0, {0.3, 0.3, 0.4}, true);
  const std::vector<double> nu = {0.3, 5e-13, 0.7};
  for (int j = 0; j < 3; ++j) row[f.at(l.NU, j)] = nu[static_cast<std::size_t>(j)];
  CellFlashState state = f.flashState();
  std::int32_t s = 6;
  double iterations = 0.0;
  const std::string out = test::captureConsoleAt(3, [&] { model.computePhaseState(row, state, 0, s, iterations); });
  EXPECT_EQ(s, 4);
  EXPECT_EQ(f.statistics.csatTieSimplexes, 1);
  EXPECT_EQ(f.statistics.csatComputedPhaseStatuses, 0);
  EXPECT_EQ(f.statistics.csatPreciseChecks, 1);
  EXPECT_NE(out.find("CSAT: Adding new simplex\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("CSAT: Problems with Tie-Simplex computations\n"), std::string::npos) << out;
  EXPECT_EQ(f.statistics.flashCounterA, 1);
}

TEST(FlashFluidModelCsatDeathTest, KValueGenerationWritesTheFileAndEndsTheRun) {
  // The K-value fluid's own tables give the three-phase splits; the run ends
  // with status 0 once "KvalsGenerated.dat" is in the run folder.
  // The run folder of the dying child is this test's scratch folder, handed
  // down through the environment (a re-executed child makes its own).
  test::ScratchFolder scratch;
  ::setenv("KOVA_TEST_RUN_FOLDER", scratch.path().c_str(), 0);
  const std::filesystem::path runFolder = std::getenv("KOVA_TEST_RUN_FOLDER");
  {
    ThreePhaseCell f;
    setCsat(f);
    f.fluid.kvGenerated = true;
    f.fluid.csat.kValues = {0.3, 0.3, 0.4};
    KOVA_EXPECT_EXIT(
        {
          std::filesystem::current_path(runFolder);
          FlashFluidModel model(f.inputs());
        },
        0, "K-value tables was constructed");
  }
  ::unsetenv("KOVA_TEST_RUN_FOLDER");
  const std::string text = test::readFile(runFolder / "KvalsGenerated.dat");
  EXPECT_EQ(text.rfind("KVTABLIM \n3\t2\t50\t150\t330\t370\n/\nGASLIQKV\n", 0), 0u) << text;
  // A composition without a value per component is refused.
  {
    ThreePhaseCell f;
    setCsat(f);
    f.fluid.kvGenerated = true;
    f.fluid.csat.kValues = {0.5, 0.5};
    KOVA_EXPECT_EXIT(FlashFluidModel model(f.inputs()), 1,
                     "GENKVALUE: the composition of the K-value generation needs 3 values; 2 were given");
  }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// The fluid model's fugacities for a split of the test's own.
class ModelFugacities : public FugacityModel {
 public:
  explicit ModelFugacities(FlashFluidModel& model) : m_model(model) {}
  void setConditions(double p, double T) override { m_model.setEosConditions(p, T); }
  int fugacities(std::span<const ADScalar> x, const ADScalar& p, const ADScalar& T, int phase, std::span<ADScalar> f,
                 std::span<const int> map) override {
    return m_model.computeFugacitiesAD(x, p, T, phase, f, map);
  }

 private:
  FlashFluidModel& m_model;
};

// MFLASH with the equation of state (CO2, C10 and water of the component
// library; interactions CO2-C10 0.1, CO2-water 0.19, C10-water 0.48) and
// CSAT over 50 .. 150 bar and 330 .. 370 K. The first lookup builds the
// tie-triangle table (gas CO2, oil C10 with dissolved CO2, water); a feed
// inside the triangles of its grid cell is answered three-phase, as the
// model's own three-phase split of the feed at that pressure and
// temperature finds; a second feed of the cell is answered from the same
// table, and the fluid model takes the answer without a flash.
TEST(FlashFluidModelCsatTest, EosThreePhaseTablesAgreeWithTheModelsSplit) {
  ThreePhaseCell f(6, false);
  setCsat(f);
  f.fluid.eos.bic = {0.0, 0.1, 0.19, 0.1, 0.0, 0.48, 0.19, 0.48, 0.0};
  f.fluid.csat.nSamples = 41;
  FlashFluidModel model(f.inputs());
  auto* csat = dynamic_cast<MultiphaseCSAT*>(model.tabulation());
  ASSERT_NE(csat, nullptr);
  const double p = 75.0, T = 350.0;
  const struct {
    std::vector<double> z;
  } feeds[] = {{{0.35, 0.05, 0.6}}, {{0.38, 0.04, 0.58}}};
  ModelFugacities fugacities(model);
  MultiphaseFlashSolver solver(3, 3, {1, 2, 3});
  solver.setFugacityModel(&fugacities);
  for (const auto& c : feeds) {
    SCOPED_TRACE(c.z[0]);
    const std::vector<ADScalar> z(c.z.begin(), c.z.end());
    std::int32_t status = -5;
    ASSERT_TRUE(csat->CSATInterpolation(ADScalar(p), ADScalar(T), z, status));
    EXPECT_EQ(status, 6);
    EXPECT_EQ(f.statistics.csatTieSimplexes, 1);
    // The model's own split from the table's triangle at (50 bar, 330 K):
    // three phases, each on its side of the triangle (water nearly pure,
    // gas mostly CO2, oil the C10).
    const std::span<const double> node = csat->builder().table(0).composition(0, 0);
    std::vector<double> K(6), x(9), nu(3);
    for (int k = 1; k < 3; ++k)
      for (int i = 0; i < 3; ++i) K[static_cast<std::size_t>(i + 3 * (k - 1))] = node[3 * k + i] / node[i];
    const int order[] = {0, 1, 2};
    int ss = 0, newton = 0;
    ASSERT_EQ(solver.flash(3, p, T, c.z.data(), order, K.data(), x.data(), nu.data(), ss, newton, true, 1e-8, 1e-10,
                           false, 100),
              0);
    for (int j = 0; j < 3; ++j) EXPECT_GT(nu[static_cast<std::size_t>(j)], 1e-3) << j;
    EXPECT_GT(x[2], 0.99);                // water in the water phase
    EXPECT_GT(x[3], 0.9);                 // CO2 in the gas
    EXPECT_GT(x[7], std::max(x[4], x[1]));  // C10 in the oil
  }
  EXPECT_EQ(f.statistics.csatComputedPhaseStatuses, 1);  // the second feed, from the table
  // The fluid model: a three-phase cell stays three-phase on the tables'
  // word, without a flash.
  const CellPropertyLayout& l = f.layout;
  std::vector<ADScalar> row = f.row();
  setState(row, l, p, T, feeds[1].z, true);
  for (int j = 0; j < 3; ++j) row[f.at(l.NU, j)] = 1.0 / 3.0;
  CellFlashState state = f.flashState();
  std::int32_t s = 6;
  double iterations = 0.0;
  const std::int32_t before = f.statistics.flashCounterA;
  EXPECT_EQ(model.computePhaseState(row, state, 0, s, iterations), 6);
  EXPECT_EQ(s, 6);
  EXPECT_EQ(f.statistics.flashCounterA, before);
  EXPECT_EQ(f.statistics.csatComputedPhaseStatuses, 2);
}

}  // namespace
}  // namespace kova
