#include "geomechanics/MechanicsEquations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "geomechanics/ConstitutiveModel.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "support/DeathTest.hpp"
#include "support/FDJacobianCheck.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "support/TinyMeshes.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::TinyMesh;

// TinyMesh rock: E = 1e4 bar, nu = 0.25.
constexpr double kLambda = 4000.0;
constexpr double kMu = 4000.0;
constexpr double kYoung = 1.0e4;
constexpr double kPoisson = 0.25;

struct Block {
  TinyMesh mesh;
  std::unique_ptr<GeomechanicalData> model;
  std::unique_ptr<MechanicsEquations> mech;
  tanglo::ADVector u;  // the displacement unknowns the block is bound to
  std::vector<double> xyz;

  explicit Block(const TinyMesh& m) : mesh(m) {
    model = std::make_unique<GeomechanicalData>(mesh.input(), mesh.flowCellCount());
    xyz = mesh.coordinates();
  }
  // Builds the block once the model's records are final.
  void build() {
    mech = std::make_unique<MechanicsEquations>(model.get());
    u.assign(3 * static_cast<std::size_t>(model->nodeCount), ADScalar(0.0));
    for (std::size_t k = 0; k < u.size(); ++k) u[k].seed(k);
    mech->bindDisplacements(u.data());
  }
  int nodes() const { return model->nodeCount; }
  double x(int node, int d) const { return xyz[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(d)]; }
  void setDisplacements(const std::vector<double>& values) {
    std::vector<double> correction(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) correction[k] = mech->displacementValue(static_cast<int>(k / 3), static_cast<int>(k % 3)) - values[k];
    mech->newtonUpdate(correction);
  }
  void fix(int node, int component, double value = 0.0) {
    DirichletCondition bc;
    bc.node = node;
    bc.component = component;
    bc.value = value;
    model->dirichletConditions.push_back(bc);
  }
  // A GMEQCONSTRAINT tie u(a, ca) - u(b, cb) with penalty factor c (the
  // record holds one coefficient row per term, all alike).
  const EquationConstraint& tie(double c, int a, int ca, int b, int cb) {
    EquationConstraint t;
    t.factor = c;
    t.termCount = 2;
    t.nodes = {a, b};
    t.components = {ca, cb};
    t.coefficientRows = {{1.0, -1.0}, {1.0, -1.0}};
    model->constraints.push_back(t);
    return model->constraints.back();
  }
  // Boundary faces whose outward normal is +-e_axis at the given side.
  std::vector<int> facesOn(int axis, double side) const {
    std::vector<int> out;
    for (std::size_t f = 0; f < model->faces.size(); ++f)
      if (std::abs(model->faces[f].normal[static_cast<std::size_t>(axis)] - side) < 1e-12) out.push_back(static_cast<int>(f));
    return out;
  }
  std::vector<ADScalar> residual() {
    mech->computeResidual();
    std::vector<ADScalar> rows;
    mech->assembleResidual(rows);
    return rows;
  }
  // Newton iterations with a dense solve of the AD Jacobian; returns the
  // largest residual after each iteration.
  std::vector<double> solve(int iterations, double tolerance) {
    const std::size_t n = u.size();
    std::vector<double> norms;
    for (int it = 0; it < iterations; ++it) {
      const std::vector<ADScalar> rows = residual();
      double norm = 0.0;
      for (const ADScalar& r : rows) norm = std::max(norm, std::abs(r.value()));
      norms.push_back(norm);
      if (norm < tolerance) break;
      std::vector<double> jac(n * n), rhs(n), dx(n);
      std::vector<int> q(n);
      for (std::size_t r = 0; r < n; ++r) {
        rhs[r] = rows[r].value();
        for (std::size_t c = 0; c < n; ++c) jac[r * n + c] = rows[r].derivative(c);
      }
      EXPECT_EQ(luDecomposition(jac.data(), dx.data(), rhs.data(), static_cast<int>(n), 1, q.data()), 0);
      EXPECT_EQ(mech->newtonUpdate(dx), 0);
    }
    return norms;
  }
};

TEST(MechanicsEquations, PatchTestsGiveConstantStrainAndBalancedInteriorNodes) {
  // Linear displacements u = A x + b on distorted hex, tet and wedge meshes:
  // every cell centre carries the strain sym(A) and the mean stress K tr A,
  // every interior node balances to rounding.
  const std::array<std::array<double, 3>, 3> a{{{1e-3, 2e-4, -3e-4}, {-1e-4, -5e-4, 4e-4}, {3e-4, 1e-4, 7e-4}}};
  const double trace = a[0][0] + a[1][1] + a[2][2];
  for (const TinyMesh::Split split : {TinyMesh::Split::None, TinyMesh::Split::Tetrahedra, TinyMesh::Split::Wedges}) {
    TinyMesh m;
    m.nx = 2, m.ny = 2, m.nz = 2;
    m.distortion = 0.15;
    m.split = split;
    Block b(m);
    b.build();
    std::vector<double> values(3 * static_cast<std::size_t>(b.nodes()));
    for (int n = 0; n < b.nodes(); ++n)
      for (int i = 0; i < 3; ++i)
        values[3 * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)] =
            0.01 * (i + 1) + a[i][0] * b.x(n, 0) + a[i][1] * b.x(n, 1) + a[i][2] * b.x(n, 2);
    b.setDisplacements(values);
    for (int c = 0; c < b.model->cellCount; ++c) {
      EXPECT_NEAR(b.mech->cellVolumetricStrain()[static_cast<std::size_t>(c)], trace, 1e-14) << c;
      EXPECT_NEAR(b.mech->cellMeanStress()[static_cast<std::size_t>(c)], (kLambda + 2.0 * kMu / 3.0) * trace, 1e-10);
    }
    const std::vector<ADScalar> rows = b.residual();
    double load = 0.0;
    for (const ADScalar& r : rows) load = std::max(load, std::abs(r.value()));
    ASSERT_GT(load, 1e-3);
    const int centre = m.node(1, 1, 1);
    for (int i = 0; i < 3; ++i)
      EXPECT_LT(std::abs(rows[3 * static_cast<std::size_t>(centre) + static_cast<std::size_t>(i)].value()), 1e-10 * load)
          << static_cast<int>(split) << " " << i;
  }
}

TEST(MechanicsEquations, OneHexUnderUniaxialAndHydrostaticLoadsMatchesTheClosedForm) {
  // Rollers on the three faces through the origin; normal traction q (Pa) on
  // the top face only (uniaxial stress -q/1e5 bar) or on the three far faces
  // (hydrostatic). Spacing 1 x 2 x 3 m.
  const double q = 2.5e6;  // Pa = 25 bar
  for (const bool hydrostatic : {false, true}) {
    TinyMesh m;
    Block b(m);
    for (int n = 0; n < b.nodes(); ++n)
      for (int axis = 0; axis < 3; ++axis)
        if (b.x(n, axis) == 0.0) b.fix(n, axis);
    for (int axis = hydrostatic ? 0 : 2; axis < 3; ++axis)
      for (int f : b.facesOn(axis, 1.0)) b.model->forceFaces.push_back(FaceLoad{f, 0, q});
    b.build();
    const std::vector<double> norms = b.solve(3, 1e-11);
    ASSERT_LE(norms.size(), 2u) << "a linear problem converges in one Newton step";
    const double s = q / 1e5;
    for (int n = 0; n < b.nodes(); ++n) {
      const std::array<double, 3> strain =
          hydrostatic ? std::array<double, 3>{-s * (1 - 2 * kPoisson) / kYoung, -s * (1 - 2 * kPoisson) / kYoung,
                                              -s * (1 - 2 * kPoisson) / kYoung}
                      : std::array<double, 3>{kPoisson * s / kYoung, kPoisson * s / kYoung, -s / kYoung};
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(b.mech->displacementValue(n, i), strain[i] * b.x(n, i), 1e-12) << n;
    }
    EXPECT_NEAR(b.mech->cellMeanStress()[0], hydrostatic ? -s : -s / 3.0, 1e-9);
  }
}

TEST(MechanicsEquations, GravityColumnCarriesRhoGDepth) {
  // A laterally confined column of 8 cells, z down, fixed base: the vertical
  // stress at depth z is rho g z (Pa), i.e. rho g z / 1e5 bar; the
  // volumetric strain of a confined column is sigma_zz / (lambda + 2 mu).
  TinyMesh m;
  m.nz = 8;
  m.spacing = {2.0, 1.5, 2.5};
  Block b(m);
  const double depth = 8 * 2.5;
  for (int n = 0; n < b.nodes(); ++n) {
    b.fix(n, 0);
    b.fix(n, 1);
    if (b.x(n, 2) == depth) b.fix(n, 2);
  }
  b.build();
  const double rho = 2300.0;
  for (int c = 0; c < b.model->cellCount; ++c) b.mech->setCellCoupling(c, ADScalar(0.0), ADScalar(0.0), ADScalar(rho));
  b.solve(3, 1e-12);
  for (int c = 0; c < b.model->cellCount; ++c) {
    const double z = (c + 0.5) * 2.5;
    const double szz = b.mech->cellVolumetricStrain()[static_cast<std::size_t>(c)] * (kLambda + 2.0 * kMu);
    EXPECT_NEAR(szz, -rho * 9.8 * z / 1e5, 1e-9) << c;
  }
}

TEST(MechanicsEquations, PorePressureAndTemperatureEnterTheStressWithBiotAndExpansion) {
  // Zero strain: the mean stress is -b p - 3 alpha K dT.
  TinyMesh m;
  Block b(m);
  b.model->cells[0].biot = 0.7;
  b.model->cells[0].thermalExpansion = 2e-5;
  b.build();
  b.mech->setCellCoupling(0, ADScalar(150.0), ADScalar(30.0), ADScalar(0.0));
  b.mech->evaluateCells();
  const double k = kLambda + 2.0 * kMu / 3.0;
  EXPECT_NEAR(b.mech->cellMeanStress()[0], -0.7 * 150.0 - 3.0 * 2e-5 * k * 30.0, 1e-10);
}

TEST(MechanicsEquations, ElementJacobianMatchesCentralDifferences) {
  // Distorted tets and hexes, pore pressure and temperature with
  // derivatives, a tie constraint and Dirichlet rows; once elastic, once
  // with Drucker-Prager cells yielding at most Gauss points.
  for (const bool plastic : {false, true}) {
    for (const TinyMesh::Split split : {TinyMesh::Split::None, TinyMesh::Split::Tetrahedra}) {
      TinyMesh m;
      m.nx = 2;
      m.distortion = 0.1;
      m.split = split;
      Block b(m);
      b.fix(0, 0);
      b.fix(0, 1, 1e-4);
      b.fix(0, 2);
      const EquationConstraint& tie = b.tie(50.0, m.node(2, 1, 1), 0, m.node(2, 0, 1), 1);
      const std::vector<int> top = b.facesOn(2, 1.0);  // none on split meshes
      if (!top.empty()) b.model->forceFaces.push_back(FaceLoad{top[0], 0, 3e5});
      if (plastic) {
        b.model->coupled = true;
        for (GMCell& c : b.model->cells) {
          c.model = 1;
          c.frictionAngle = 25.0;
          c.cohesion = 0.5;
          c.isoHardModulus = 40.0;
        }
      }
      for (GMCell& c : b.model->cells) c.biot = 0.8;
      b.build();
      const std::size_t n = b.u.size();
      std::vector<double> x0(n);
      for (int node = 0; node < b.nodes(); ++node)
        for (int i = 0; i < 3; ++i)
          x0[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(i)] =
              2e-3 * std::sin(1.0 + node + 2.0 * i) * (i == 2 ? 3.0 : 1.0) - (i == 2 ? 1.2e-2 : 0.0) * b.x(node, i);
      for (int c = 0; c < b.model->cellCount; ++c)
        b.mech->setCellCoupling(c, ADScalar(20.0 + c, 1000 + static_cast<std::uint64_t>(c)), ADScalar(5.0), ADScalar(2200.0));
      const auto residual = [&](const std::vector<ADScalar>& x) {
        for (std::size_t k = 0; k < n; ++k) b.u[k] = x[k];
        return b.residual();
      };
      test::FDJacobianOptions options;
      options.relativeStep = 1e-4;
      options.stepFloor = 1e-3;  // steps of 1e-7 against displacements of 1e-3
      options.relativeTolerance = 1e-5;
      options.absoluteTolerance = 1e-6;  // entries are O(1e3): rounding of the summed terms
      test::expectJacobianMatches(residual, x0, options);
      {
        // The plain-value twin of the element term equals the AD value.
        residual(std::vector<ADScalar>(x0.begin(), x0.end()));
        std::vector<double> trial(x0), values(n, 0.0);
        std::vector<double*> nodes;
        for (std::size_t k = 0; k < n; k += 3) nodes.push_back(&trial[k]);
        for (int c = 0; c < b.model->cellCount; ++c) EXPECT_TRUE(b.mech->cellResidualValues(c, nodes, values));
        for (std::size_t r = 0; r < n; ++r) {
          double constraint = 0.0;  // the AD piece also holds the tie terms
          for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t row = 3 * static_cast<std::size_t>(tie.nodes[k]) + static_cast<std::size_t>(tie.components[k]);
            if (row == r) {
              const double ua = x0[3 * static_cast<std::size_t>(tie.nodes[0]) + 0];
              const double ub = x0[3 * static_cast<std::size_t>(tie.nodes[1]) + 1];
              constraint += tie.factor * tie.coefficientRows[0][k] * (ua - ub);
            }
          }
          EXPECT_NEAR(values[r] + constraint, b.mech->cellResidualPiece()[r].value(), 1e-11) << r;
        }
      }
      if (plastic) {
        double ep = 0.0;
        for (int c = 0; c < b.model->cellCount; ++c)
          for (double v : b.mech->gaussPointPlasticStrain(c)) ep = std::max(ep, std::abs(v));
        EXPECT_GT(ep, 1e-6) << "the plastic case must yield";
        EXPECT_TRUE(b.mech->plasticityConverged());
      }
    }
  }
}

TEST(MechanicsEquations, LoadsConstraintsAndCollapseRowsFollowTheirRules) {
  TinyMesh m;
  Block b(m);
  // Directional traction acts on its own component only.
  const int top = b.facesOn(2, 1.0)[0];
  b.model->tractionFaces.push_back(FaceLoad{top, 1, 1e5});
  // A tie of two nodes in x: equal and opposite forces.
  b.tie(10.0, m.node(1, 1, 1), 0, m.node(0, 1, 1), 0);
  b.build();
  std::vector<double> values(3 * static_cast<std::size_t>(b.nodes()), 0.0);
  values[3 * static_cast<std::size_t>(m.node(1, 1, 1))] = 0.02;
  b.setDisplacements(values);
  b.mech->computeResidual();
  const auto& t = b.mech->tractionResidual();
  double fy = 0.0;
  for (std::size_t r = 0; r < t.size(); ++r) {
    if (r % 3 != 1) {
      EXPECT_EQ(t[r].value(), 0.0) << r;
    }
    fy += t[r].value();
  }
  EXPECT_NEAR(fy, -1.0 * 1.0 * 2.0, 1e-12);  // 1 bar over the 1 x 2 top face
  // Uniform traction on a rectangle: a quarter of the force at each corner.
  for (int node : b.model->faces[static_cast<std::size_t>(top)].nodes)
    EXPECT_NEAR(t[3 * static_cast<std::size_t>(node) + 1].value(), -0.5, 1e-13) << node;
  // The tie rows, without the element terms: +c (ua - ub) and -c (ua - ub).
  b.model->cells[0].lameLambda = 0.0;
  b.model->cells[0].lameMu = 0.0;
  b.mech->computeResidual();
  const auto& r = b.mech->cellResidualPiece();
  EXPECT_NEAR(r[3 * static_cast<std::size_t>(m.node(1, 1, 1))].value(), 10.0 * 0.02, 1e-14);
  EXPECT_NEAR(r[3 * static_cast<std::size_t>(m.node(0, 1, 1))].value(), -10.0 * 0.02, 1e-14);
}

TEST(MechanicsEquations, StateRecordRoundTripsAndRefusesAnotherLength) {
  TinyMesh m;
  m.split = TinyMesh::Split::Wedges;
  Block b(m);
  b.build();
  std::vector<double> values(3 * static_cast<std::size_t>(b.nodes()));
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = 1e-3 * static_cast<double>(k + 1);
  b.setDisplacements(values);
  std::vector<double> record;
  b.mech->saveState(record);
  std::size_t points = 0;
  for (int c = 0; c < b.model->cellCount; ++c) points += b.mech->gaussPointPlasticStrain(c).size();
  ASSERT_EQ(record.size(), values.size() + points);
  EXPECT_EQ(std::vector<double>(record.begin(), record.begin() + static_cast<long>(values.size())), values);
  Block other(m);
  other.build();
  other.mech->loadState(record);
  for (int node = 0; node < other.nodes(); ++node)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(other.mech->displacementValue(node, i), values[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(i)]);
  record.pop_back();
  KOVA_EXPECT_EXIT(other.mech->loadState(record), 1, "state record holds 131 values; this mesh needs 132");
  int offset = 17;
  EXPECT_EQ(other.mech->setOffset(offset), 17);
  EXPECT_EQ(offset, 17 + 3 * other.nodes());
}

TEST(MechanicsEquations, DruckerPragerElementYieldsAtTheUniaxialStrengthAndNewtonConvergesQuadratically) {
  // One hex on rollers, top pushed down step by step (prescribed u_z): the
  // uniaxial stress rises elastically, then stays at 2 c cos(phi) / (1 -
  // sin(phi)) (no hardening), and each plastic step converges with the
  // consistent tangent in a few iterations.
  TinyMesh m;
  m.spacing = {1.0, 1.0, 1.0};
  Block b(m);
  const double c = 3.0, phi = 30.0 * 3.141592653589793 / 180.0;
  const double strength = 2.0 * c * std::cos(phi) / (1.0 - std::sin(phi));
  b.model->coupled = true;
  b.model->cells[0].model = 1;
  b.model->cells[0].frictionAngle = 30.0;
  b.model->cells[0].cohesion = c;
  std::vector<int> topNodes;
  for (int n = 0; n < b.nodes(); ++n) {
    for (int axis = 0; axis < 2; ++axis)
      if (b.x(n, axis) == 0.0) b.fix(n, axis);
    if (b.x(n, 2) == 0.0) b.fix(n, 2);
    if (b.x(n, 2) == 1.0) topNodes.push_back(n);
  }
  for (int n : topNodes) b.fix(n, 2, 0.0);
  b.build();
  double last = 0.0;
  for (int step = 1; step <= 8; ++step) {
    const double d = -2.5e-4 * step;  // strain, E = 1e4 bar: -2.5 bar per step
    for (DirichletCondition& bc : b.model->dirichletConditions)
      if (bc.component == 2 && b.x(bc.node, 2) == 1.0) bc.value = d;
    const std::vector<double> norms = b.solve(12, 1e-11);
    ASSERT_LT(norms.back(), 1e-11) << step;
    EXPECT_LE(norms.size(), 6u) << step;
    last = 3.0 * b.mech->cellMeanStress()[0];  // uniaxial: sigma_zz = 3 mean
    b.mech->endStep();
    if (-kYoung * d < strength) {
      EXPECT_NEAR(last, kYoung * d, 1e-8) << step;
    }
  }
  EXPECT_NEAR(last, -strength, 1e-8);
}


TEST(MechanicsEquations, PlasticTotalStressJoinsTheElasticOneAtTheYieldOnset) {
  // The return mapping's stress carries (1 - b) p - 3 alpha K dT on its
  // diagonal (the shifted stress its yield function reads); the total stress
  // takes p off it, so that with pore pressure, temperature change and b < 1
  // a point just past the onset of yielding has the elastic total stress
  // sigma' - b p - 3 alpha K dT. Taking b p off instead of p, or dropping the
  // shift, would jump by (1 - b) p = 16 bar there.
  TinyMesh m;  // one hex, 1 x 2 x 3
  Block b(m);
  GMCell& cell = b.model->cells[0];
  cell.biot = 0.6;
  cell.thermalExpansion = 2e-5;
  cell.model = 1;
  cell.frictionAngle = 30.0;
  cell.cohesion = 5.0;
  cell.isoHardModulus = 40.0;
  b.model->coupled = true;
  b.build();
  b.mech->setCellCoupling(0, ADScalar(40.0), ADScalar(30.0), ADScalar(0.0));
  // A uniform strain s E, E mostly deviatoric with distinct entries and shears.
  const double E[3][3] = {{-1.0, 0.2, 0.0}, {0.2, 0.45, 0.05}, {0.0, 0.05, 0.3}};
  const auto strainBy = [&](double scale) {
    std::vector<double> u(3 * static_cast<std::size_t>(b.nodes()));
    for (int n = 0; n < b.nodes(); ++n)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) u[3 * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)] += scale * E[i][j] * b.x(n, j);
    b.setDisplacements(u);
    return b.mech->cellVolumetricPlasticStrain()[0] != 0.0;
  };
  // The onset by bisection: elastic at lo, yielding at hi.
  double lo = 0.0, hi = 1e-2;
  ASSERT_TRUE(strainBy(hi));
  ASSERT_FALSE(strainBy(lo));
  for (int it = 0; it < 80; ++it) (strainBy(0.5 * (lo + hi)) ? hi : lo) = 0.5 * (lo + hi);
  const double onset = hi;
  ASSERT_GT(onset, 1e-5);  // the pore pressure and heating alone leave it elastic
  const auto meanStress = [&](double scale, bool plastic) {
    b.model->coupled = plastic;
    const bool yielded = strainBy(scale);
    b.model->coupled = true;
    EXPECT_EQ(yielded, plastic && scale >= onset) << scale;
    return b.mech->cellMeanStress()[0];
  };
  const double past = onset * (1.0 + 1e-9);
  const double elastic = meanStress(past, false), plastic = meanStress(past, true);
  EXPECT_NEAR(plastic, elastic, 1e-5) << "elastic " << elastic << ", plastic " << plastic;
  // The elastic value itself: K tr(s E) - b p - 3 alpha K dT.
  const double K = kLambda + 2.0 * kMu / 3.0;
  EXPECT_NEAR(elastic, K * past * (E[0][0] + E[1][1] + E[2][2]) - 0.6 * 40.0 - 3.0 * 2e-5 * K * 30.0, 1e-8);
  // Further on, the return mapping moves the stress back towards the
  // surface: the total mean stress differs from the elastic one.
  EXPECT_GT(std::abs(meanStress(3.0 * onset, true) - meanStress(3.0 * onset, false)), 1.0);
}

TEST(MechanicsEquations, AssemblyPutsDirichletRowsLastWithOneUniformScaleAndHarmonicMeansAreGuarded) {
  TinyMesh m;
  m.nx = 2;
  Block b(m);
  b.fix(0, 2, 0.5);
  b.model->forceFaces.push_back(FaceLoad{b.facesOn(2, 1.0)[0], 0, 4e5});
  b.build();
  b.mech->computeResidual();
  const double scale = b.mech->rowScale();
  ASSERT_GT(scale, 1e-5);
  tanglo::ADVector global;
  global.assign(5 + 3 * static_cast<std::size_t>(b.nodes()), ADScalar(7.0));
  std::vector<double> normalisation(global.size(), -1.0);
  int offset = 5;
  b.mech->setOffset(offset);
  b.mech->assembleIntoSystem(global, normalisation);
  EXPECT_EQ(global[0].value(), 7.0);
  EXPECT_EQ(normalisation[0], -1.0);
  EXPECT_DOUBLE_EQ(global[5 + 2].value(), -0.5);  // u_z(0) - 0.5
  EXPECT_DOUBLE_EQ(global[5 + 2].derivative(2), 1.0);
  for (std::size_t r = 5; r < global.size(); ++r) EXPECT_EQ(normalisation[r], scale);
  EXPECT_FALSE(b.mech->exceedsIterationLimit(b.model->maxNewtonIterations + 1));
  EXPECT_TRUE(b.mech->exceedsIterationLimit(b.model->maxNewtonIterations + 2));

  tanglo::ADVector& k = b.mech->permeabilityMultipliers();
  ASSERT_EQ(k.size(), 2u);
  k[0] = ADScalar(1.21, 40);
  k[1] = ADScalar(1.0, 41);
  ADScalar h;
  b.mech->harmonicAverage(0, 1, h);
  EXPECT_DOUBLE_EQ(h.value(), 2.42 / 2.21);
  EXPECT_NEAR(h.derivative(40), 2.0 * 1.0 / 2.21 - 2.42 / (2.21 * 2.21), 1e-14);
  k[0] = -1.0;
  k[1] = 1.0;
  b.mech->harmonicAverage(0, 1, h);
  EXPECT_EQ(h.value(), 0.0);
}

TEST(MechanicsEquations, CantileverTipDeflectionConvergesToTheTimoshenkoValue) {
  // nu = 0, L / h = 10, clamped at x = 0, uniform shear traction on the end
  // face: delta = P L^3 / (3 E I) + P L / (kappa G A), kappa = 5 / 6.
  // Trilinear hexes reach 0.888 of it on 20 x 1 x 2 cells and 0.969 on
  // 40 x 1 x 4 (an independent implementation's figures).
  struct Case {
    int nx, nz;
    double ratio;
  };
  for (const Case c : {Case{20, 2, 0.888}, Case{40, 4, 0.969}}) {
    TinyMesh m;
    m.nx = c.nx;
    m.nz = c.nz;
    const double length = 10.0, height = 1.0, width = 0.8;
    m.spacing = {length / c.nx, width, height / c.nz};
    Block b(m);
    for (GMCell& cell : b.model->cells) {
      cell.lameLambda = 0.0;
      cell.lameMu = kYoung / 2.0;
    }
    for (int n = 0; n < b.nodes(); ++n)
      if (b.x(n, 0) == 0.0)
        for (int i = 0; i < 3; ++i) b.fix(n, i);
    // Face load values push against their direction (compression
    // positive, as for normal and stress faces): the tip moves down.
    const double traction = 1e5;  // Pa: 1 bar
    for (int f : b.facesOn(0, 1.0)) b.model->tractionFaces.push_back(FaceLoad{f, 2, traction});
    b.build();
    b.solve(2, 1e-10);
    const double p = traction / 1e5 * width * height;
    const double inertia = width * height * height * height / 12.0;
    const double exact = p * length * length * length / (3.0 * kYoung * inertia) +
                         p * length / (5.0 / 6.0 * kYoung / 2.0 * width * height);
    double tip = 0.0;
    int count = 0;
    for (int n = 0; n < b.nodes(); ++n)
      if (std::abs(b.x(n, 0) - length) < 1e-9) {
        tip += b.mech->displacementValue(n, 2);
        ++count;
      }
    EXPECT_NEAR(-tip / count / exact, c.ratio, 0.002) << c.nx;
  }
}

TEST(MechanicsEquations, EvaluateCellHandsTheFlowSideStrainAndStressWithTheirDerivatives) {
  // One distorted tet-split block on two flow cells; the flow properties
  // are a small hand-made layout. VSTRAIN and VSTRESS of flow cell 1 are
  // checked against central differences in the displacements, the pressure
  // and the temperature of the flow cell.
  TinyMesh m;
  m.nx = 2;
  m.distortion = 0.1;
  Block b(m);
  for (GMCell& c : b.model->cells) {
    c.biot = 0.75;
    c.thermalExpansion = 1e-5;
    c.referenceTemperature = 300.0;
  }
  b.model->coupled = true;
  b.build();
  CellPropertyLayout layout;
  layout.numPhases = 1;
  layout.PRES = 0;
  layout.TEMP = 1;
  layout.DENSITY = 2;
  layout.SAT = 3;
  layout.VSTRAIN = 4;
  layout.VSTRAINP = 5;
  layout.VSTRESS = 6;
  layout.propertyCount = 9;
  const std::vector<double> porosity{0.2, 0.25};
  std::vector<ADScalar> props(18, ADScalar(0.0));
  b.mech->bindFlowCells(layout, porosity, {props.data(), props.data() + 9});
  const std::size_t n = b.u.size();
  std::vector<double> x0(n + 2);
  for (std::size_t k = 0; k < n; ++k) x0[k] = 1e-3 * std::cos(0.7 * static_cast<double>(k));
  x0[n] = 120.0;      // pressure, bar
  x0[n + 1] = 340.0;  // temperature
  const int cell = b.model->flowCellCell[1];
  ASSERT_GE(cell, 0);
  const auto outputs = [&](const std::vector<ADScalar>& x) {
    for (std::size_t k = 0; k < n; ++k) b.u[k] = x[k];
    props[9 + 0] = x[n];
    props[9 + 1] = x[n + 1];
    props[9 + 2] = 1000.0;
    props[9 + 3] = 1.0;
    b.mech->evaluateCell(cell, std::span<ADScalar>(props.data() + 9, 9));
    return std::vector<ADScalar>{props[9 + 4], props[9 + 6], props[9 + 7], props[9 + 8]};
  };
  test::FDJacobianOptions options;
  options.stepFloor = 1e-3;
  test::expectJacobianMatches(outputs, x0, options);
  // Permeability multiplier, n = 2: with b = 0 (alpha = phi0), c = beta = 1
  // and a volumetric strain of 0.025, phi = 0.25 + 0.025 and the multiplier
  // (1.1)^2 = 1.21, d/deps = 2 x 1.1 / 0.25.
  b.model->cells[static_cast<std::size_t>(cell)].permPoroPowN = 2.0;
  b.model->cells[static_cast<std::size_t>(cell)].biot = 0.25;
  b.model->cells[static_cast<std::size_t>(cell)].poreThermalExpansion = 0.0;
  props[9 + 4] = ADScalar(0.025, 77);
  props[9 + 5] = 0.0;
  b.mech->updateCouplingTerms();
  const ADScalar& k1 = b.mech->permeabilityMultipliers()[1];
  EXPECT_NEAR(k1.value(), 1.21, 1e-14);
  EXPECT_NEAR(k1.derivative(77), 2.0 * 1.1 / 0.25, 1e-12);
  EXPECT_EQ(b.mech->permeabilityMultipliers()[0].value(), 1.0);  // n = 0 there
  // All terms, n = 3: the multiplier's derivatives in p, T, eps and eps_p
  // against central differences.
  GMCell& rock = b.model->cells[static_cast<std::size_t>(cell)];
  rock.permPoroPowN = 3.0;
  rock.biot = 0.6;
  rock.biotFlow = 0.9;
  rock.plasticBeta = 0.7;
  rock.poreThermalExpansion = 1e-4;
  rock.referencePressure = 1e7;
  const auto multiplier = [&](const std::vector<ADScalar>& x) {
    props[9 + 0] = x[0];
    props[9 + 1] = x[1];
    props[9 + 4] = x[2];
    props[9 + 5] = x[3];
    b.mech->updateCouplingTerms();
    return std::vector<ADScalar>{b.mech->permeabilityMultipliers()[1]};
  };
  test::expectJacobianMatches(multiplier, {150.0, 330.0, 0.01, 0.002});
  rock.biot = 0.75;
  // At zero displacement the mean stress is -b p - 3 alpha K dT.
  std::vector<double> still(x0);
  std::fill(still.begin(), still.begin() + static_cast<long>(n), 0.0);
  const std::vector<ADScalar> out = outputs(std::vector<ADScalar>(still.begin(), still.end()));
  EXPECT_NEAR(out[1].value(), -0.75 * 120.0 - 3e-5 * (kLambda + 2.0 * kMu / 3.0) * 40.0, 1e-10);
  EXPECT_EQ(out[2].value(), 120.0);
  EXPECT_EQ(out[3].value(), 40.0);
}

}  // namespace
}  // namespace kova
