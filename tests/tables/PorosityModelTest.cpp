// Pore-volume law: defaults, parameter order, copies and the value/AD forms.
#include <gtest/gtest.h>

#include "tables/PorosityModel.hpp"
#include "tanglo/ADScalar.hpp"
#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

TEST(PorosityModelTest, DefaultsAndParameterOrder) {
  PorosityModel law;
  EXPECT_EQ(law.referencePressure(), 1.0);
  EXPECT_EQ(law.compressibility(), 0.0);
  EXPECT_EQ(law.referenceTemperature(), 0.0);
  EXPECT_EQ(law.heatCoefficient(), 0.0);
  EXPECT_EQ(law.multiplier(), 1.0);
  law.setParameters(100.0, 1e-4, 300.0, 2.5, 0.8);
  EXPECT_EQ(law.referencePressure(), 100.0);
  EXPECT_EQ(law.compressibility(), 1e-4);
  EXPECT_EQ(law.referenceTemperature(), 300.0);
  EXPECT_EQ(law.heatCoefficient(), 2.5);
  EXPECT_EQ(law.multiplier(), 0.8);
}

TEST(PorosityModelTest, PoreVolumeAndHeatTerm) {
  PorosityModel law;
  law.setParameters(100.0, 1e-4, 300.0, 2.5, 0.8);
  double pv = 0.0;
  law.poreVolume(pv, 250.0, 50.0, 7);
  // 50 * 0.8 * (1 + 1e-4 * 150)
  EXPECT_DOUBLE_EQ(pv, 40.6);
  EXPECT_DOUBLE_EQ(law.poreVolumeOf(250.0, 50.0), 40.6);
  EXPECT_DOUBLE_EQ(law.rockHeatTerm(310.0), 25.0);

  // AD form: dPV/dp = V0 * multiplier * c, checked against a central difference.
  const tanglo::ADScalar p(250.0, 6);
  const tanglo::ADScalar adPv = law.poreVolumeOf(p, 50.0);
  EXPECT_DOUBLE_EQ(adPv.value(), 40.6);
  const double h = 1e-3;
  const double fd = (law.poreVolumeOf(250.0 + h, 50.0) - law.poreVolumeOf(250.0 - h, 50.0)) / (2 * h);
  EXPECT_NEAR(adPv.derivative(6), fd, 1e-9);
  EXPECT_DOUBLE_EQ(adPv.derivative(6), 50.0 * 0.8 * 1e-4);
}

TEST(PorosityModelTest, CopyTakesTheFiveParameters) {
  PorosityModel source;
  source.setParameters(1.5, 2.5, 3.5, 4.5, 5.5);
  PorosityModel target;
  target.copyFrom(source);
  EXPECT_EQ(target.referencePressure(), 1.5);
  EXPECT_EQ(target.multiplier(), 5.5);
  PorosityModel assigned;
  assigned = source;
  source.setParameters(0, 0, 0, 0, 0);
  EXPECT_EQ(assigned.compressibility(), 2.5);
  EXPECT_EQ(assigned.heatCoefficient(), 4.5);
  EXPECT_EQ(target.referenceTemperature(), 3.5);
}

// Property row of one cell: PRES at 0, TEMP at 1, PV at 2.
CellPropertyLayout rowLayout() {
  CellPropertyLayout layout;
  layout.PRES = 0;
  layout.TEMP = 1;
  layout.PV = 2;
  return layout;
}

TEST(PorosityModelTest, ADPoreVolumeWritesThePVEntryOfTheRow) {
  const CellPropertyLayout layout = rowLayout();
  struct Case {
    double pref, c, mult, p, expected;
  };
  // c = 0: V0 x multiplier at any pressure, without derivatives; p = p_ref:
  // V0 x multiplier; c = 1e-5, p - p_ref = 100: x 1.001.
  const Case cases[] = {{1.0, 0.0, 0.5, 250.0, 20.0}, {150.0, 1e-5, 0.5, 150.0, 20.0}, {150.0, 1e-5, 0.5, 250.0, 20.02}};
  for (const Case& k : cases) {
    PorosityModel law;
    law.setParameters(k.pref, k.c, 300.0, 0.0, k.mult);
    std::vector<tanglo::ADScalar> row = {tanglo::ADScalar(k.p, 3), tanglo::ADScalar(350.0, 4), 0.0};
    law.poreVolumeAD(row, layout, 40.0, 1);
    EXPECT_NEAR(row[2].value(), k.expected, 1e-12) << k.c;
    EXPECT_DOUBLE_EQ(row[2].derivative(3), 40.0 * k.mult * k.c);
    EXPECT_EQ(row[2].derivative(4), 0.0);
    EXPECT_EQ(row[0].value(), k.p);  // the pressure is read, not written
  }
}

TEST(PorosityModelTest, RockHeatTermOnValuesAndADValues) {
  PorosityModel law;
  law.setParameters(1.0, 0.0, 300.0, 2.5, 1.0);
  EXPECT_EQ(law.rockHeatTerm(300.0), 0.0);
  test::expectMatchesCentralDifferences(
      [&law]<class T>(const std::vector<T>& x) -> T { return law.rockHeatTerm(x[0]); }, {340.0});
  const tanglo::ADScalar t(340.0, 9);
  const tanglo::ADScalar heat = law.rockHeatTerm(t);
  EXPECT_DOUBLE_EQ(heat.value(), 100.0);
  EXPECT_DOUBLE_EQ(heat.derivative(9), 2.5);
}

// Mechanics side with one mechanics cell (flow cell 1 -> mechanics cell 0).
class OneCellLink : public PorosityMechanicsLink {
 public:
  bool initialised() const override { return ready; }
  std::int32_t mechanicsCellOf(std::int32_t flowCell) const override { return flowCell == 1 ? 0 : -1; }
  const MechanicsPorosityCell& mechanicsCell(std::int32_t) const override { return cell; }
  bool ready = true;
  MechanicsPorosityCell cell;
};

TEST(PorosityModelTest, CoupledLawForCellsWithAMechanicsCell) {
  const CellPropertyLayout layout = rowLayout();
  OneCellLink link;
  link.cell.bulkModulus = 2.0e9;  // Pa in the record: 2e4 bar
  link.cell.poreThermalExpansion = 1e-4;
  link.cell.referencePressure = 100.0;
  link.cell.referenceTemperature = 350.0;
  link.cell.biotFlow = 0.0;
  const std::vector<double> poro = {0.3, 0.2, 0.25};
  GeomechanicsPorosityModel law(link, poro);
  law.setParameters(1.0, 1e-4, 300.0, 0.0, 0.9);

  const auto evaluate = [&](double p, double t, std::int32_t cell) {
    std::vector<tanglo::ADScalar> row = {tanglo::ADScalar(p, 0), tanglo::ADScalar(t, 1), 0.0};
    law.poreVolumeAD(row, layout, 10.0, cell);
    return row[2];
  };
  // b_f <= 0, p = p0, T = T0: PV = V0 (no multiplier).
  EXPECT_DOUBLE_EQ(evaluate(100.0, 350.0, 1).value(), 10.0);
  // phi = 0.2 + 100 / 2e4 - 1e-4 x 10 = 0.204; PV = 10 x 0.204 / 0.2.
  const tanglo::ADScalar pv = evaluate(200.0, 360.0, 1);
  EXPECT_NEAR(pv.value(), 10.2, 1e-12);
  test::expectMatchesCentralDifferences(
      [&]<class T>(const std::vector<T>& x) -> T {
        return GeomechanicsPorosityModel::coupledPoreVolume(x[0], x[1], 10.0, 0.2, link.cell, 2.0e4);
      },
      {200.0, 360.0});
  EXPECT_DOUBLE_EQ(pv.derivative(0), 10.0 / 0.2 / 2.0e4);
  EXPECT_DOUBLE_EQ(pv.derivative(1), -10.0 / 0.2 * 1e-4);
  // No mechanics cell, or before the initialisation: the plain law.
  const double plain = 10.0 * 0.9 * (1.0 + 1e-4 * 199.0);
  EXPECT_DOUBLE_EQ(evaluate(200.0, 360.0, 0).value(), plain);
  link.ready = false;
  EXPECT_DOUBLE_EQ(evaluate(200.0, 360.0, 1).value(), plain);
  // The stress-driven form needs mechanics solved with the flow.
  link.ready = true;
  link.cell.biotFlow = 0.7;
  KOVA_EXPECT_EXIT(evaluate(200.0, 360.0, 1), 1, "needs the mechanics equations");
}

// Mechanics that write fixed AD strains and pore pressure into the row (the
// strain a function of variable 5, the pore pressure the row's PRES).
// Solved sequentially, they write the values of their last solve (the
// pore pressure and temperature change it took in entries 6 and 7) and
// hand over the row's pressure and temperature change (T - 350) as the
// inputs now.
class FixedMechanics : public CoupledMechanics {
 public:
  void evaluateCell(int mechanicsCell, std::span<tanglo::ADScalar> row) override {
    evaluated.push_back(mechanicsCell);
    if (sequential) {
      row[3] = strain;
      row[4] = plasticStrain;
      row[6] = pressureOld;
      row[7] = temperatureChangeOld;
      return;
    }
    row[3] = tanglo::ADScalar(strain, 5) * 1.0;
    row[4] = plasticStrain;
    row[6] = row[0];
  }
  bool solvedSequentially() const override { return sequential; }
  void couplingInputs(int, std::span<const tanglo::ADScalar> row, tanglo::ADScalar& pressure,
                      tanglo::ADScalar& temperatureChange) override {
    pressure = row[0];
    temperatureChange = row[1] - 350.0;
  }
  bool sequential = false;
  double pressureOld = 175.0, temperatureChangeOld = 8.0;
  void permeabilityFactor(int, int, tanglo::ADScalar& out) const override { out = 1.0; }
  double referenceVolumetricStrain(int) const override { return initialStrain; }
  double referenceVolumetricPlasticStrain(int) const override { return initialPlasticStrain; }
  double drainedBulkModulus(int) const override { return 2.0e4; }
  double strain = -2e-3, plasticStrain = 5e-4, initialStrain = -5e-4, initialPlasticStrain = 0.0;
  std::vector<int> evaluated;
};

TEST(PorosityModelTest, StressDrivenLawReadsTheMechanicsEvaluation) {
  CellPropertyLayout layout = rowLayout();
  layout.VSTRAIN = 3;
  layout.VSTRAINP = 4;
  layout.VSTRESS = 5;
  OneCellLink link;
  MechanicsPorosityCell& m = link.cell;
  m.biot = 0.8;
  m.biotFlow = 0.7;
  m.plasticBeta = 0.4;
  m.bulkModulus = 2.0e9;  // the record's Pa: the law takes K in bar from the mechanics
  m.poreThermalExpansion = 1e-4;
  m.referenceStrain = 1e-4;
  m.referencePressure = 100.0;
  m.referenceTemperature = 350.0;
  const std::vector<double> poro = {0.3, 0.2, 0.25};
  FixedMechanics mechanics;
  GeomechanicsPorosityModel law(link, poro, &mechanics);
  law.setParameters(1.0, 1e-4, 300.0, 0.0, 0.9);
  std::vector<tanglo::ADScalar> row = {tanglo::ADScalar(180.0, 0), tanglo::ADScalar(360.0, 1), 0.0, 0.0, 0.0, 0.0,
                                       0.0};
  law.poreVolumeAD(row, layout, 10.0, 1);
  ASSERT_EQ(mechanics.evaluated, std::vector<int>{0});
  // phi = 0.2 + 80 (0.8 - 0.2)(1 - 0.8) / 2e4 + 0.7 (-2e-3 - 1e-4 + 5e-4) - 1e-4 x 10
  //       + (0.4 - 0.7) 5e-4 = 0.19821 (bar units, no pressure scale).
  const double storage = 0.6 * 0.2 / 2.0e4;
  const double phi = 0.2 + 80.0 * storage + 0.7 * (-2e-3 - 1e-4 + 5e-4) - 1e-3 - 0.3 * 5e-4;
  EXPECT_NEAR(phi, 0.19821, 1e-12);
  EXPECT_NEAR(row[2].value(), 10.0 * phi / 0.2, 1e-12);
  EXPECT_NEAR(row[2].derivative(0), 10.0 / 0.2 * storage, 1e-12);
  EXPECT_NEAR(row[2].derivative(1), -10.0 / 0.2 * 1e-4, 1e-12);
  EXPECT_NEAR(row[2].derivative(5), 10.0 / 0.2 * 0.7, 1e-12);
  // A cell without a mechanics cell is not evaluated.
  law.poreVolumeAD(row, layout, 10.0, 0);
  EXPECT_EQ(mechanics.evaluated.size(), 1u);

  // Solved sequentially (fixed-stress split): the strains as values, plus
  // b_f^2 / K (p - p_old) + 3 alpha b_f (dT - dT_old).
  mechanics.sequential = true;
  m.thermalExpansion = 2e-5;
  row = {tanglo::ADScalar(180.0, 0), tanglo::ADScalar(360.0, 1), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  law.poreVolumeAD(row, layout, 10.0, 1);
  ASSERT_EQ(mechanics.evaluated, (std::vector<int>{0, 0}));
  const double split = 0.49 / 2.0e4 * (180.0 - 175.0) + 3.0 * 2e-5 * 0.7 * (10.0 - 8.0);
  EXPECT_NEAR(row[2].value(), 10.0 * (phi + split) / 0.2, 1e-12);
  EXPECT_NEAR(row[2].derivative(0), 10.0 / 0.2 * (storage + 0.49 / 2.0e4), 1e-12);
  EXPECT_NEAR(row[2].derivative(1), 10.0 / 0.2 * (-1e-4 + 3.0 * 2e-5 * 0.7), 1e-12);
  EXPECT_EQ(row[2].derivative(5), 0.0);
  // At the solution of the sequential iterations it is the coupled law.
  mechanics.pressureOld = 180.0;
  mechanics.temperatureChangeOld = 10.0;
  law.poreVolumeAD(row, layout, 10.0, 1);
  EXPECT_NEAR(row[2].value(), 10.0 * phi / 0.2, 1e-12);

  // An initial equilibrium that yielded: the plastic term counts from its
  // plastic strain, (beta_p - b_f)(eps_p - eps_p,i), in both forms.
  mechanics.initialPlasticStrain = 2e-4;
  const double yielded = phi - (0.4 - 0.7) * 2e-4;
  law.poreVolumeAD(row, layout, 10.0, 1);
  EXPECT_NEAR(row[2].value(), 10.0 * yielded / 0.2, 1e-12);
  mechanics.sequential = false;
  law.poreVolumeAD(row, layout, 10.0, 1);
  EXPECT_NEAR(row[2].value(), 10.0 * yielded / 0.2, 1e-12);
}

}  // namespace
}  // namespace kova
