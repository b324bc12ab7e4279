#include "geomechanics/MechanicsTrialResidual.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geomechanics/GeomechanicalData.hpp"
#include "support/MechanicsTestBlock.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::MechanicsTestBlock;
using test::TinyMesh;

constexpr int kFirstRow = 5;  // the block placed after five other rows

// A distorted 2 x 1 x 1 hex block with every residual term in use: fixed
// and prescribed displacements, a tie, a collapsed pair, a normal, a
// directional and a stress face load, bulk density, pore pressure and
// temperature change (with derivatives) per cell, Biot 0.8, thermal
// expansion; plastic when asked.
struct TrialFixture {
  TinyMesh mesh;
  MechanicsTestBlock b;
  std::vector<double> u0;

  static TinyMesh meshOf() {
    TinyMesh m;
    m.nx = 2;
    m.distortion = 0.1;
    return m;
  }
  explicit TrialFixture(bool plastic) : mesh(meshOf()), b(mesh) {
    GeomechanicalData& model = *b.model;
    for (int c = 0; c < 3; ++c) model.dirichletConditions.push_back({mesh.node(0, 0, 0), c, 0.0});
    model.dirichletConditions.push_back({mesh.node(0, 1, 0), 1, 2e-4});
    EquationConstraint tie;
    tie.factor = 50.0;
    tie.termCount = 2;
    tie.nodes = {mesh.node(2, 1, 1), mesh.node(2, 0, 1)};
    tie.components = {0, 1};
    tie.coefficientRows = {{1.0, -1.0}, {1.0, -1.0}};
    model.constraints.push_back(tie);
    model.collapseGroups = {{{mesh.node(1, 0, 1), mesh.node(1, 1, 1)}}};
    model.collapseLevel = 0;
    const auto faceOn = [&](int axis, double side) {
      for (std::size_t f = 0; f < model.faces.size(); ++f)
        if (std::abs(model.faces[f].normal[static_cast<std::size_t>(axis)] - side) < 1e-12) return static_cast<int>(f);
      return -1;
    };
    model.forceFaces.push_back(FaceLoad{faceOn(2, 1.0), 0, 3e5});
    model.tractionFaces.push_back(FaceLoad{faceOn(1, -1.0), 2, -2e5});
    model.stressFaces.push_back(FaceLoad{faceOn(0, 1.0), 5, 1.5e5});  // xy
    for (GMCell& c : model.cells) {
      c.biot = 0.8;
      c.thermalExpansion = 1e-5;
    }
    if (plastic) b.makePlastic(0.5);
    b.build();
    for (int c = 0; c < model.cellCount; ++c)
      b.mech->setCellCoupling(c, ADScalar(20.0 + c, 1000 + static_cast<std::uint64_t>(c)), ADScalar(5.0 - c),
                              ADScalar(2200.0 + 100.0 * c, 2000 + static_cast<std::uint64_t>(c)));
    u0 = b.distinctDisplacements(plastic ? 1.2e-2 : 1e-4);
    b.setDisplacements(u0);
    int offset = kFirstRow;
    b.mech->setOffset(offset);
    b.mech->computeResidual();
  }
  // A Newton correction for the block's rows (junk in the rows before).
  std::vector<double> correction() const {
    std::vector<double> s(kFirstRow + b.unknowns());
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = k < kFirstRow ? 1e9 : 2e-4 * std::cos(0.4 + 1.3 * static_cast<double>(k));
    return s;
  }
};

double largest(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

TEST(MechanicsTrialResidual, AtZeroMultiplierEveryPieceEqualsItsADTwin) {
  for (const bool plastic : {false, true}) {
    TrialFixture f(plastic);
    MechanicsEquations& mech = *f.b.mech;
    if (plastic) {
      double ep = 0.0;
      for (int c = 0; c < f.b.model->cellCount; ++c)
        for (double v : mech.gaussPointPlasticStrain(c)) ep = std::max(ep, std::abs(v));
      ASSERT_GT(ep, 1e-6) << "the plastic case must yield";
    }
    std::vector<ADScalar> assembled;
    mech.assembleResidual(assembled);
    const std::vector<double> loads = mech.loadMagnitudes();
    const std::vector<double> plasticBefore = mech.gaussPointPlasticStrain(1);
    MechanicsEquations::TrialVectors trial;
    mech.trialResidual(0.0, f.correction(), trial);
    EXPECT_EQ(trial.plasticFailures, 0);

    const std::size_t n = f.b.unknowns();
    const double scale = largest(trial.cellResidual);
    ASSERT_GT(scale, 1.0);
    std::size_t dirichletRows = 0, collapseRows = 0;
    for (std::size_t r = 0; r < n; ++r) {
      EXPECT_NEAR(trial.cellResidual[r], mech.cellResidualPiece()[r].value(), 1e-12 * scale) << plastic << " " << r;
      EXPECT_NEAR(trial.bodyForce[r], mech.bodyForceResidual()[r].value(), 1e-15 * largest(trial.bodyForce)) << r;
      EXPECT_NEAR(trial.traction[r], mech.tractionResidual()[r].value(), 1e-15 * largest(trial.traction)) << r;
      EXPECT_EQ(trial.dirichlet[r], mech.dirichletResidual()[r].value()) << r;
      EXPECT_EQ(trial.collapse[r], mech.collapseResidual()[r].value()) << r;
      EXPECT_NEAR(trial.residual[r], assembled[r].value(), 1e-12 * scale) << r;
      // The tie's coefficients sum to zero: it adds nothing to the loads.
      EXPECT_NEAR(trial.loadMagnitudes[r], loads[r], 1e-15 * largest(loads)) << r;
      dirichletRows += trial.dirichlet[r] != 0.0;
      collapseRows += trial.collapse[r] != 0.0;
    }
    EXPECT_EQ(dirichletRows, 4u);  // every prescribed row differs from its value
    EXPECT_EQ(collapseRows, 3u);
    EXPECT_GT(largest(trial.bodyForce), 0.0);
    // The trial evaluation left the block's state alone.
    EXPECT_EQ(mech.gaussPointPlasticStrain(1), plasticBefore);
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(mech.displacementValue(static_cast<int>(k / 3), static_cast<int>(k % 3)), f.u0[k]);
  }
}

TEST(MechanicsTrialResidual, ElasticTrialResidualIsTheLinearisationAlongTheCorrection) {
  // An elastic block is linear in the displacements: R(u - x du) = R(u) -
  // x J du exactly, J the AD Jacobian of the assembled rows.
  TrialFixture f(false);
  MechanicsEquations& mech = *f.b.mech;
  std::vector<ADScalar> rows;
  mech.assembleResidual(rows);
  const std::vector<double> s = f.correction();
  const std::size_t n = f.b.unknowns();
  MechanicsEquations::TrialVectors trial;
  for (const double x : {0.37, -1.25}) {
    mech.trialResidual(x, s, trial);
    const double scale = largest(trial.residual);
    for (std::size_t r = 0; r < n; ++r) {
      double jdu = 0.0;
      for (std::size_t k = 0; k < n; ++k) jdu += rows[r].derivative(k) * s[kFirstRow + k];
      EXPECT_NEAR(trial.residual[r], rows[r].value() - x * jdu, 1e-11 * scale) << x << " " << r;
    }
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(trial.displacements[k], f.u0[k] - x * s[kFirstRow + k]);
  }
}

TEST(MechanicsTrialResidual, OneSearchIsNormalisedByOneLoadVector) {
  TrialFixture f(true);
  MechanicsEquations& mech = *f.b.mech;
  const std::vector<double> loadsBefore = mech.loadMagnitudes();
  const std::vector<double> s = f.correction();
  MechanicsEquations::TrialVectors trial;
  const auto norm2 = [](const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return sum;
  };
  const double first = mech.lineSearchObjective(0.5, s, trial);
  const double load2 = norm2(trial.loadMagnitudes);
  ASSERT_GT(load2, 1e-5);
  EXPECT_DOUBLE_EQ(first, std::sqrt(norm2(trial.residual) / load2));
  for (const double x : {0.0, 1.0, 0.25}) {
    const double value = mech.lineSearchObjective(x, s, trial);
    EXPECT_DOUBLE_EQ(value, std::sqrt(norm2(trial.residual) / load2)) << x;
  }
  // The block's own load magnitudes are not touched by a search.
  EXPECT_EQ(mech.loadMagnitudes(), loadsBefore);
  // A new search starts its own normalisation; below 1e-5 it is 1.
  trial.beginSearch();
  f.b.model->forceFaces.clear();
  f.b.model->tractionFaces.clear();
  f.b.model->stressFaces.clear();
  for (int c = 0; c < f.b.model->cellCount; ++c) mech.setCellCoupling(c, ADScalar(20.0), ADScalar(0.0), ADScalar(0.0));
  const double plain = mech.lineSearchObjective(0.5, s, trial);
  EXPECT_EQ(norm2(trial.loadMagnitudes), 0.0);
  EXPECT_DOUBLE_EQ(plain, std::sqrt(norm2(trial.residual)));
}

}  // namespace
}  // namespace kova
