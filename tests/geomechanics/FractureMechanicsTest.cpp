// Fracture contact inside the mechanics block, solved with the block's own
// rows: direct shear of two hexahedral blocks across one fractured face, a
// block resting on an inclined fractured plane under gravity, the Jacobian
// of the rows with contact against central differences, the cell tractions
// at the contact points, the step-multiplier rules and the saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "geomechanics/StandardElements.hpp"
#include "support/DeathTest.hpp"
#include "support/FDJacobianCheck.hpp"
#include "support/MechanicsSolve.hpp"
#include "support/TinyMeshes.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::MechanicsProblem;
using test::TinyMesh;

constexpr double kCohesion = 2.0e5;  // Pa
constexpr double kFriction = 0.6;
constexpr double kArea = 6.0;        // the fractured face: 2 x 3

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Two hexahedra (spacings 1, 2, 3) cut at x = 1: cell 0 (the plus side of
// the fractured face) and cell 1 (the minus side). Contact table: slip
// limit c + 0.6 Tn, linear normal law. Young's modulus in bar.
GeomechanicsInput fracturedInput(const TinyMesh& mesh, double young) {
  GeomechanicsInput in = mesh.input();
  in.kind(21).assign(2, young);
  in.kind(22) = {0.25, 0.3};
  in.kind(44) = {15};
  in.kind(45) = {-2, 0, kCohesion, 3e-4, 6e-4,                      //
                 -1, 1e6, kCohesion + kFriction * 1e6, 2e-4, 5e-4,  //
                 0, 3e6, kCohesion + kFriction * 3e6, 1e-4, 1e-4};
  in.kind(46) = {0};
  return in;
}

TinyMesh twoBlocks() {
  TinyMesh mesh;
  mesh.nx = 2;
  mesh.fractureAt = 1;
  return mesh;
}

struct FracturedBlocks {
  TinyMesh mesh;
  MechanicsProblem p;
  FracturedBlocks(const TinyMesh& m, double young) : mesh(m), p(fracturedInput(m, young), m.flowCellCount()) {
    p.build();
  }
  GeomechanicalData& model() { return *p.model; }
  MechanicsEquations& mech() { return *p.mech; }
  FractureContact& contact() { return *p.mech->contact(); }
  const GMFracture& record() { return p.model->fractures[0]; }
  std::vector<int> cellNodes(int cell) { return mesh.elements()[at(cell)].nodes; }
  // Boundary face whose nodes all have base coordinate x = value.
  int faceAtX(double value) {
    const std::vector<double> base = mesh.baseCoordinates();
    const std::vector<TinyMesh::Face> faces = mesh.faces();
    for (std::size_t f = 0; f < faces.size(); ++f) {
      if (faces[f].cells.size() != 1) continue;
      bool on = true;
      for (int n : faces[f].nodes) {
        const int b = n < mesh.baseNodeCount() ? n : mesh.duplicatedNodes()[at(n - mesh.baseNodeCount())];
        on = on && std::abs(base[3 * at(b)] - value) < 1e-12;
      }
      if (on) return static_cast<int>(f);
    }
    return -1;
  }
  // Sets or adds a prescribed displacement.
  void prescribe(int node, int component, double value) {
    for (DirichletCondition& bc : p.model->dirichletConditions)
      if (bc.node == node && bc.component == component) {
        bc.value = value;
        return;
      }
    p.fix(node, component, value);
  }
  // Newton on the direct solver; true when the largest row fell below tol.
  bool solve(double tolerance) {
    const std::vector<double> norms = p.solve(25, tolerance);
    return norms.back() >= 0.0 && norms.back() < tolerance;
  }
  // Integration weight of the record's contact point j.
  double weight(int j) {
    const GMFracture& rec = record();
    const StandardElement& kind = p.model->elements->kind(rec.kind);
    return kind.weightFactor * kind.gaussWeights[at(j)] * p.model->faces[at(rec.face)].gaussJacobians[at(j)];
  }
  // Sum over the points of weight x traction component c (Pa m2).
  double integratedTraction(int c) {
    const FractureContact& k = contact();
    double sum = 0.0;
    for (int j = 0; j < record().pointCount; ++j)
      sum += weight(j) * k.m_traction[at(c * k.pointCount() + k.pointOf(0, j))];
    return sum;
  }
  std::vector<int> statuses() { return contact().m_status; }
  // Sum of the contact forces on a node list (bar m2, global axes).
  std::vector<double> forceOn(const std::vector<int>& nodes) {
    std::vector<double> sum(3, 0.0);
    for (int n : nodes)
      for (int c = 0; c < 3; ++c) sum[at(c)] += mech().contactForces()[3 * at(n) + at(c)].value();
    return sum;
  }
};

class FractureMechanicsTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
};
using FractureMechanicsDeathTest = FractureMechanicsTest;

// Direct shear: the base block (cell 1) fixed at x = 2 and held sideways,
// the upper block (cell 0) pressed by q on its face x = 0 and pushed along y
// in steps, z held, so that both blocks stay uniform and the plus side flat
// (stiff blocks: the paired plus points move with the slip, so the plus
// nodes carry slightly unequal loads and the face would tilt in soft ones).
// Once every point slides the integrated tangential traction is (c + mu q) A
// whatever the bulk stiffness; every further step adds exactly its delta to
// the accumulated slip; a step back sticks with the slip kept; the plus and
// minus nodal forces are equal and opposite; pulled apart, the face carries
// the fracture pressure alone.
TEST_F(FractureMechanicsTest, DirectShearOfTwoBlocksSlidesAtTheFrictionLimit) {
  const double q = 1.0e6;  // Pa
  const double tau = kCohesion + kFriction * q;
  for (double young : {1.0e6, 1.0e7}) {
    SCOPED_TRACE(young);
    FracturedBlocks b(twoBlocks(), young);
    ASSERT_NE(b.mech().contact(), nullptr);
    const GMFracture& rec = b.record();
    ASSERT_EQ(rec.pointCount, 4);
    const std::vector<double>& frame = b.model().faces[at(rec.face)].frame;
    EXPECT_NEAR(std::abs(frame[0]), 1.0, 1e-12);  // normal along x
    const int loaded = b.faceAtX(0.0), base = b.faceAtX(2.0);
    ASSERT_GE(loaded, 0);
    ASSERT_GE(base, 0);
    b.model().forceFaces.push_back(FaceLoad{loaded, 0, q});
    for (int n : b.model().faces[at(base)].nodes)
      for (int c = 0; c < 3; ++c) b.prescribe(n, c, 0.0);
    for (int n : rec.nodesB)
      for (int c = 1; c < 3; ++c) b.prescribe(n, c, 0.0);
    const std::vector<int> upper = b.cellNodes(0);
    auto push = [&](double s) {
      for (int n : upper) {
        b.prescribe(n, 1, s);
        b.prescribe(n, 2, 0.0);
      }
    };
    const double scale = b.model().pressureScale, rowTolerance = 1e-9 * q * kArea / scale;
    const FractureContact& k = b.contact();
    const int P = k.pointCount();
    const double kt = k.m_tangentialPenalty[0];
    const double s0 = 3.0 * tau / kt, delta = 0.2 * tau / kt;  // s0 beyond the elastic part of the jump
    // The tangent along y (the push) and the one along z (held).
    const int along = std::abs(frame[4]) > 0.5 ? 1 : 2, held = 3 - along;
    EXPECT_NEAR(std::abs(frame[3 * at(along) + 1]), 1.0, 1e-12);

    push(s0);
    ASSERT_TRUE(b.solve(rowTolerance));
    EXPECT_EQ(b.statuses(), std::vector<int>(4, FractureContact::kSlip));
    EXPECT_NEAR(b.integratedTraction(0), q * kArea, 1e-6 * q * kArea);
    EXPECT_NEAR(std::abs(b.integratedTraction(along)), tau * kArea, 1e-6 * tau * kArea);
    EXPECT_NEAR(b.integratedTraction(held), 0.0, 1e-9 * tau * kArea);
    // Plus and minus nodal forces are equal and opposite: tau A along y, q A
    // along x (bar m2).
    const std::vector<double> plus = b.forceOn(rec.nodesA), minus = b.forceOn(rec.nodesB);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(plus[at(c)], -minus[at(c)], 1e-12 * q * kArea);
    EXPECT_NEAR(std::abs(plus[1]), tau * kArea / scale, 1e-6 * tau * kArea / scale);
    EXPECT_NEAR(std::abs(plus[0]), q * kArea / scale, 1e-6 * q * kArea / scale);
    b.mech().endStep();
    // Per point the tangential jump grows by delta; the accumulated slip by
    // delta less the change of the elastic part (tau moves with the point's
    // normal traction), so by delta on the weighted mean.
    std::vector<double> slip(at(P)), jump(at(P));
    auto meanSlipChange = [&] {
      double sum = 0.0;
      for (int j = 0; j < P; ++j) sum += b.weight(j) * std::abs(k.m_accumulatedSlip[at(along * P + j)] - slip[at(j)]);
      return sum / kArea;
    };
    auto remember = [&] {
      for (int p = 0; p < P; ++p) {
        slip[at(p)] = k.m_accumulatedSlip[at(along * P + p)];
        jump[at(p)] = k.m_jump[at(along * P + p)];
      }
    };
    remember();

    for (int step = 1; step <= 3; ++step) {
      SCOPED_TRACE(step);
      push(s0 + step * delta);
      ASSERT_TRUE(b.solve(rowTolerance));
      EXPECT_EQ(b.statuses(), std::vector<int>(4, FractureContact::kSlip));
      EXPECT_NEAR(std::abs(b.integratedTraction(along)), tau * kArea, 1e-6 * tau * kArea);
      b.mech().endStep();
      for (int p = 0; p < P; ++p) {
        EXPECT_NEAR(std::abs(k.m_jump[at(along * P + p)] - jump[at(p)]), delta, 1e-9 * delta);
        EXPECT_NEAR(std::abs(k.m_accumulatedSlip[at(along * P + p)] - slip[at(p)]), delta, 1e-3 * delta);
      }
      EXPECT_NEAR(meanSlipChange(), delta, 1e-8 * delta);
      remember();
    }

    // A step back sticks at tau - kt delta / 10 with the slip kept.
    push(s0 + 3 * delta - delta / 10);
    ASSERT_TRUE(b.solve(rowTolerance));
    EXPECT_EQ(b.statuses(), std::vector<int>(4, FractureContact::kStick));
    EXPECT_NEAR(std::abs(b.integratedTraction(along)), (tau - kt * delta / 10) * kArea, 1e-6 * tau * kArea);
    b.mech().endStep();
    for (int p = 0; p < P; ++p) EXPECT_EQ(k.m_accumulatedSlip[at(along * P + p)], slip[at(p)]);

    // Pulled apart by 1 mm with 7 bar in the fracture: gap; the face carries
    // p A along the normal on each side, in opposite directions.
    b.model().forceFaces.clear();
    for (int n : upper) b.prescribe(n, 0, -1e-3);
    for (ADScalar& pf : b.mech().fracturePointPressure()) pf = 7.0;
    ASSERT_TRUE(b.solve(rowTolerance));
    EXPECT_EQ(b.statuses(), std::vector<int>(4, FractureContact::kGap));
    const std::vector<double> opened = b.forceOn(rec.nodesA), openedMinus = b.forceOn(rec.nodesB);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(opened[at(c)], -7.0 * kArea * frame[at(c)], 1e-9);
      EXPECT_NEAR(openedMinus[at(c)], 7.0 * kArea * frame[at(c)], 1e-9);
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(b.integratedTraction(c), 0.0);
  }
}

// The upper block pushed at its loaded face only: the block shears and
// tilts, so the normal tractions spread over the face, but every sliding
// point keeps T1 = c + mu Tn, and the normal tractions still carry q A.
TEST_F(FractureMechanicsTest, ShearedBlockKeepsTheSlipRuleAtEveryPoint) {
  const double q = 2.0e6;
  TinyMesh flat = twoBlocks();
  flat.spacing = {0.25, 2.0, 3.0};  // a low block: a small overturning couple
  FracturedBlocks b(flat, 1.0e5);
  const GMFracture& rec = b.record();
  b.model().forceFaces.push_back(FaceLoad{b.faceAtX(0.0), 0, q});
  for (int n : b.model().faces[at(b.faceAtX(0.5))].nodes)
    for (int c = 0; c < 3; ++c) b.prescribe(n, c, 0.0);
  for (double push : {0.001, 0.002, 0.004, 0.006}) {
    for (int n : b.model().faces[at(b.faceAtX(0.0))].nodes) {
      b.prescribe(n, 1, push);
      b.prescribe(n, 2, 0.0);
    }
    ASSERT_TRUE(b.solve(1e-9 * q * kArea / b.model().pressureScale)) << push;
    b.mech().endStep();
  }
  const FractureContact& k = b.contact();
  const int P = k.pointCount();
  double spread = 0.0;
  for (int j = 0; j < rec.pointCount; ++j) {
    const std::size_t p = at(k.pointOf(0, j));
    EXPECT_EQ(k.m_status[p], FractureContact::kSlip);
    const double tn = k.m_traction[p];
    const double tt = std::hypot(k.m_traction[at(P) + p], k.m_traction[2 * at(P) + p]);
    EXPECT_NEAR(tt, kCohesion + kFriction * tn, 1e-9 * tt);
    spread = std::max(spread, std::abs(tn - q));
  }
  EXPECT_GT(spread, 1e-3 * q);  // the couple of the shear load shows
  EXPECT_NEAR(b.integratedTraction(0), q * kArea, 1e-3 * q * kArea);
}

// A block of density rho resting on a fractured plane inclined by theta
// (tan theta < mu) under gravity: it sticks, and the integrated normal and
// tangential tractions are W cos theta and W sin theta.
TEST_F(FractureMechanicsTest, BlockOnASlopeSticksAndCarriesItsWeight) {
  const double theta = 0.35, rho = 2500.0;
  ASSERT_LT(std::tan(theta), kFriction);
  TinyMesh mesh = twoBlocks();
  const double s = std::sin(theta), c = std::cos(theta);
  // Base x goes to (sin, 0, cos): the plus block (cell 0) lies above the base.
  mesh.rotation = {s, 0, -c, 0, 1, 0, c, 0, s};
  FracturedBlocks b(mesh, 1.0e7);
  const GMFracture& rec = b.record();
  const std::vector<double>& frame = b.model().faces[at(rec.face)].frame;
  EXPECT_NEAR(frame[0], s, 1e-12);
  EXPECT_NEAR(frame[2], c, 1e-12);
  for (int n : b.model().faces[at(b.faceAtX(2.0))].nodes)
    for (int k = 0; k < 3; ++k) b.prescribe(n, k, 0.0);
  b.mech().setCellCoupling(0, ADScalar(0.0), ADScalar(0.0), ADScalar(rho));
  b.mech().setCellCoupling(1, ADScalar(0.0), ADScalar(0.0), ADScalar(3000.0));
  const double weight = rho * kGravity * 6.0;  // N: volume 1 x 2 x 3
  ASSERT_TRUE(b.solve(1e-10 * weight / b.model().pressureScale));
  EXPECT_EQ(b.statuses(), std::vector<int>(4, FractureContact::kStick));
  EXPECT_NEAR(b.integratedTraction(0), weight * c, 1e-6 * weight);
  EXPECT_NEAR(std::hypot(b.integratedTraction(1), b.integratedTraction(2)), weight * s, 1e-6 * weight);
  // The tangential traction points down the slope, along (cos, 0, -sin)
  // projected on the face: no component along y.
  const std::vector<double> down = b.forceOn(rec.nodesB);
  EXPECT_NEAR(down[1], 0.0, 1e-9 * weight);
}

}  // namespace
}  // namespace kova
