// Fracture contact inside the mechanics block, solved with the block's own
// rows: direct shear of two hexahedral blocks across one fractured face, a
// block resting on an inclined fractured plane under gravity, the Jacobian
// of the rows with contact against central differences, the cell tractions
// at the contact points, the step-multiplier rules and the saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "geomechanics/MechanicsTrialResidual.hpp"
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

// Contact table: slip limit c + 0.6 Tn, linear normal law; penalty model 0.
void setContactTable(GeomechanicsInput& in, double cohesion) {
  in.kind(44) = {15};
  in.kind(45) = {-2, 0, cohesion, 3e-4, 6e-4,                      //
                 -1, 1e6, cohesion + kFriction * 1e6, 2e-4, 5e-4,  //
                 0, 3e6, cohesion + kFriction * 3e6, 1e-4, 1e-4};
  in.kind(46) = {0};
}

// Two hexahedra (spacings 1, 2, 3) cut at x = 1: cell 0 (the plus side of
// the fractured face) and cell 1 (the minus side). Contact table: slip
// limit c + 0.6 Tn, linear normal law. Young's modulus in bar.
GeomechanicsInput fracturedInput(const TinyMesh& mesh, double young) {
  GeomechanicsInput in = mesh.input();
  in.kind(21).assign(2, young);
  in.kind(22) = {0.25, 0.3};
  setContactTable(in, kCohesion);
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


// Displacements of the two blocks for the Jacobian and trial checks: a
// compression along x of both blocks, the plus side pressed by pen along the
// normal and slid by slide along the first tangent, a different wobble in
// every slot.
std::vector<double> pressedAndSlid(FracturedBlocks& b, double pen, double slide) {
  GeomechanicalData& m = b.model();
  const GMFracture& rec = b.record();
  const std::vector<double>& frame = m.faces[at(rec.face)].frame;
  std::vector<double> u(3 * at(m.nodeCount));
  for (int n = 0; n < m.nodeCount; ++n)
    for (int c = 0; c < 3; ++c)
      u[3 * at(n) + at(c)] = -5e-4 * m.nodeCoordinates[at(n)][at(c)] + 2e-5 * std::sin(1.0 + 0.7 * (3 * n + c));
  for (int n : rec.nodesA)
    for (int c = 0; c < 3; ++c) u[3 * at(n) + at(c)] += pen * frame[at(c)] + slide * frame[3 + at(c)];
  return u;
}

// Sets the block's displacements to u through a Newton update of step 1.
void moveTo(MechanicsEquations& mech, const std::vector<double>& u) {
  std::vector<double> correction(u.size());
  for (std::size_t k = 0; k < u.size(); ++k)
    correction[k] = mech.displacementValue(static_cast<int>(k / 3), static_cast<int>(k % 3)) - u[k];
  mech.newtonUpdate(correction, 1.0);
}

// The block's rows with the contact forces against central differences, on
// a turned mesh with the fracture pressure set: penalty model 0 in stick and
// in slip, and penalty model 1 in slip, whose contact tractions build on the
// stresses of the two cells at the contact points (the cell tractions with
// their frame derivatives). The plain-value trial residual at multiplier 0
// equals the assembled rows.
TEST_F(FractureMechanicsTest, RowsWithContactMatchCentralDifferencesAndTheirTrialTwin) {
  struct Case {
    const char* name;
    double penaltyModel, slide;
    int status;
  };
  const Case cases[] = {{"model 0 stick", 0, 1e-6, FractureContact::kStick},
                        {"model 0 slip", 0, 2e-2, FractureContact::kSlip},
                        {"model 1 slip", 1, 2e-2, FractureContact::kSlip}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TinyMesh mesh = twoBlocks();
    const double c = std::cos(0.4), s = std::sin(0.4);
    mesh.rotation = {c, -s, 0, s, c, 0, 0, 0, 1};
    FracturedBlocks b(mesh, 1.0e4);
    b.model().penaltyModel = k.penaltyModel;
    b.model().coupled = k.penaltyModel == 1;  // cell tractions after the initial equilibrium
    b.p.build();
    b.mech().setCellCoupling(0, ADScalar(2.0), ADScalar(0.0), ADScalar(2400.0));
    b.mech().setCellCoupling(1, ADScalar(3.0), ADScalar(0.0), ADScalar(2600.0));
    for (int n : b.model().faces[at(b.faceAtX(2.0))].nodes)
      for (int d = 0; d < 3; ++d) b.prescribe(n, d, 0.0);
    for (std::size_t p = 0; p < b.mech().fracturePointPressure().size(); ++p)
      b.mech().fracturePointPressure()[p] = 1.0 + 0.2 * static_cast<double>(p);
    const std::vector<double> u0 = pressedAndSlid(b, 1e-4, k.slide);
    std::vector<int> statuses;
    // The pairing of the sides is a value (the Jacobian leaves out how the
    // paired points move): it is held at that of u0 while the unknowns vary.
    moveTo(b.mech(), u0);
    const std::vector<double> pairing = b.contact().m_projection;
    auto rows = [&](const std::vector<ADScalar>& x) {
      std::vector<double> u(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) u[i] = x[i].value();
      moveTo(b.mech(), u);
      b.contact().m_projection = pairing;
      b.mech().refreshContact();
      statuses = b.statuses();
      return b.p.residual();
    };
    test::FDJacobianOptions options;
    options.relativeStep = 1e-6;
    options.stepFloor = 1e-3;
    options.relativeTolerance = 1e-5;
    options.absoluteTolerance = 1e-5;  // rows of about 10: terms of 1e-6 relative
    test::expectJacobianMatches(rows, u0, options);
    EXPECT_EQ(statuses, std::vector<int>(4, k.status));

    moveTo(b.mech(), u0);
    const std::vector<ADScalar> assembled = b.p.residual();
    double largest = 0.0;
    for (const ADScalar& r : assembled) largest = std::max(largest, std::abs(r.value()));
    ASSERT_GT(largest, 1.0);
    MechanicsEquations::TrialVectors trial;
    b.mech().trialResidual(0.0, std::vector<double>(u0.size(), 0.0), trial);
    for (std::size_t r = 0; r < assembled.size(); ++r)
      EXPECT_NEAR(trial.residual[r], assembled[r].value(), 1e-9 * largest) << r;
    double contactSum = 0.0;
    for (double f : trial.contact) contactSum += std::abs(f);
    EXPECT_GT(contactSum, 1.0);
  }
}

// The stress of each cell at a contact point under a uniform strain: the
// traction S (sigma + p_f I) n of each side with its own moduli, pore
// pressure and Biot term; a yielding first cell keeps its plastic state at
// the point apart from the elastic second cell.
TEST_F(FractureMechanicsTest, CellTractionsAtTheContactPointsFollowEachSideStress) {
  TinyMesh mesh = twoBlocks();
  GeomechanicsInput in = fracturedInput(mesh, 1.0e4);
  in.kind(21) = {1.0e4, 2.5e4};
  MechanicsProblem p(in, mesh.flowCellCount());
  p.build();
  MechanicsEquations& mech = *p.mech;
  GeomechanicalData& m = *p.model;
  mech.setCellCoupling(0, ADScalar(2.0), ADScalar(0.0), ADScalar(0.0));
  mech.setCellCoupling(1, ADScalar(3.0), ADScalar(0.0), ADScalar(0.0));
  const double pf = 5.0;
  for (ADScalar& x : mech.fracturePointPressure()) x = pf;
  // u = A x, continuous across the cut.
  const double A[3][3] = {{-2e-4, 3e-5, -1e-5}, {5e-5, 1e-4, 2e-5}, {-4e-5, 6e-5, -3e-4}};
  std::vector<double> u(3 * at(m.nodeCount));
  for (int n = 0; n < m.nodeCount; ++n)
    for (int i = 0; i < 3; ++i)
      for (int d = 0; d < 3; ++d) u[3 * at(n) + at(i)] += A[i][d] * m.nodeCoordinates[at(n)][at(d)];
  moveTo(mech, u);
  const GMFracture& rec = m.fractures[0];
  const GMFace& face = m.faces[at(rec.face)];
  ADScalar frame[9];
  for (int k = 0; k < 9; ++k) frame[k] = face.frame[at(k)];
  const double* n = face.frame.data();
  auto expected = [&](int side, int k) {
    const GMCell& cell = m.cells[at(face.cells[at(side)])];
    double e[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) e[i][j] = 0.5 * (A[i][j] + A[j][i]);
    const double trace = e[0][0] + e[1][1] + e[2][2];
    const double pressure = side == 0 ? 2.0 : 3.0;
    double t = 0.0;
    for (int l = 0; l < 3; ++l) {
      const double sigma = 2.0 * cell.lameMu * e[k][l] +
                           (k == l ? cell.lameLambda * trace - cell.biot * pressure + pf : 0.0);
      t += sigma * n[l];
    }
    return t * m.pressureScale;
  };
  ADScalar out[6];
  for (int j = 0; j < rec.pointCount; ++j)
    for (const bool plastic : {false, true}) {
      SCOPED_TRACE(plastic ? "first cell yields" : "elastic");
      if (plastic) {
        m.coupled = true;
        m.cells[at(face.cells[0])].model = 1;
        m.cells[at(face.cells[0])].frictionAngle = 25.0;
        m.cells[at(face.cells[0])].cohesion = 1e-3;
        m.cells[at(face.cells[0])].isoHardModulus = 40.0;
      }
      for (ADScalar& x : out) x = 0.0;
      mech.contactCellTractions(0, j, frame, out);
      const int P = mech.contact()->pointCount();
      const std::size_t point = at(mech.contact()->pointOf(0, j));
      for (int k = 0; k < 3; ++k) {
        const double second = expected(1, k);
        EXPECT_NEAR(out[3 + k].value(), second, 1e-9 * std::abs(second) + 1e-6) << j << " " << k;
        if (!plastic) EXPECT_NEAR(out[k].value(), expected(0, k), 1e-9 * std::abs(expected(0, k)) + 1e-6) << j;
      }
      EXPECT_EQ(mech.contact()->m_pointValue[at(P) + point], 0.0);  // second side: elastic
      if (plastic) {
        EXPECT_GT(mech.contact()->m_pointValue[point], 0.0);  // first side: hardened
        double plasticStrain = 0.0;
        for (int k = 0; k < 9; ++k) plasticStrain += std::abs(mech.contact()->m_sidePlasticStrain[9 * point + at(k)]);
        EXPECT_GT(plasticStrain, 0.0);
        for (int k = 0; k < 9; ++k) EXPECT_EQ(mech.contact()->m_sidePlasticStrain[9 * (at(P) + point) + at(k)], 0.0);
        m.coupled = false;
        m.cells[at(face.cells[0])].model = 0;
      }
    }
}

// The choice of the step multiplier: 1 without fractures or with the
// default brackets; the normal-traction rule for LEFT = RIGHT; by collapse
// level otherwise; the opening rule gives 1/2 and then 1; the line search
// finds the full step of a linear (sticking) correction; an unknown collapse
// level ends the run.
struct TinyMeshFace {
  std::vector<int> nodes;
  int cell = 0;
};

// Plane-strain crack of half-length a along y at x = 0, one element thick
// (z held everywhere), inside a block of half-width 20 a. Either the upper
// half y >= 0 only (`half`: the crack's centre row lies on y = 0, held by
// the caller) or the whole block with both tips inside, then with one
// quadrilateral on each outer x and y face for remote loads. The crack faces
// are fractured faces (nodes of the high-x cells duplicated along the crack,
// the tip rows shared); elsewhere the plane is whole. Spacing h = a / m near
// the crack, growing by `growth` per cell away from it.
struct PlaneStrainCrack {
  double a = 1.0;
  int m = 20;  // faces along the half crack
  bool half = true;
  double growth = 1.2;
  std::vector<double> xs, ys;  // node coordinates along x (crack plane at xs[ic]) and y
  int ic = 0;
  int first = 0;             // node row of the crack's low end (the centre when half)
  int faceCount = 0;         // fractured faces along the crack
  int dupLow = 0, dupHigh = 0;  // node rows [dupLow, dupHigh) with a second node
  std::vector<TinyMeshFace> outer;  // outer x and y faces (whole block only)

  PlaneStrainCrack(double halfLength, int faces, bool halfBlock = true) : a(halfLength), m(faces), half(halfBlock) {
    ys = mirrored(graded(m), half);
    xs = mirrored(graded(m / 4), false);
    ic = static_cast<int>(xs.size() / 2);
    const int centre = half ? 0 : static_cast<int>(ys.size() / 2);
    first = half ? 0 : centre - m;
    faceCount = half ? m : 2 * m;
    dupLow = half ? first : first + 1;
    dupHigh = first + faceCount;
    if (!half) outerFaces();
  }
  // 0, h, ..., uniform cells of h = a / m, then growing up to 20 a.
  std::vector<double> graded(int uniform) const {
    const double h = a / m, far = 20.0 * a;
    std::vector<double> out{0.0};
    for (double step = h; out.back() < far; step *= (out.size() > static_cast<std::size_t>(uniform) ? growth : 1.0))
      out.push_back(std::min(far, out.back() + step));
    return out;
  }
  static std::vector<double> mirrored(const std::vector<double>& outward, bool positiveOnly) {
    std::vector<double> out;
    if (!positiveOnly)
      for (std::size_t k = outward.size() - 1; k > 0; --k) out.push_back(-outward[k]);
    out.insert(out.end(), outward.begin(), outward.end());
    return out;
  }
  int nx() const { return static_cast<int>(xs.size()) - 1; }
  int ny() const { return static_cast<int>(ys.size()) - 1; }
  int node(int i, int j, int k) const { return i + (nx() + 1) * (j + (ny() + 1) * k); }
  int cell(int i, int j) const { return i + nx() * j; }
  int baseCount() const { return 2 * (nx() + 1) * (ny() + 1); }
  // Second node of crack node (ic, j, k), dupLow <= j < dupHigh.
  int twin(int j, int k) const { return baseCount() + (j - dupLow) + (dupHigh - dupLow) * k; }
  // The node the high-x cell of the crack uses at (ic, j, k).
  int highSide(int j, int k) const { return j >= dupLow && j < dupHigh ? twin(j, k) : node(ic, j, k); }
  int cellCount() const { return nx() * ny(); }
  int nodeCount() const { return baseCount() + 2 * (dupHigh - dupLow); }

  void outerFaces() {
    for (int j = 0; j < ny(); ++j) {
      outer.push_back({{node(0, j, 0), node(0, j, 1), node(0, j + 1, 1), node(0, j + 1, 0)}, cell(0, j)});
      outer.push_back({{node(nx(), j, 0), node(nx(), j + 1, 0), node(nx(), j + 1, 1), node(nx(), j, 1)}, cell(nx() - 1, j)});
    }
    for (int i = 0; i < nx(); ++i) {
      outer.push_back({{node(i, 0, 0), node(i + 1, 0, 0), node(i + 1, 0, 1), node(i, 0, 1)}, cell(i, 0)});
      outer.push_back({{node(i, ny(), 0), node(i, ny(), 1), node(i + 1, ny(), 1), node(i + 1, ny(), 0)}, cell(i, ny() - 1)});
    }
  }

  GeomechanicsInput input(double young, double poisson, double cohesion) const {
    GeomechanicsInput in;
    const double thickness = a / m;
    std::vector<double>& xyz = in.kind(3);
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j <= ny(); ++j)
        for (int i = 0; i <= nx(); ++i) xyz.insert(xyz.end(), {xs[at(i)], ys[at(j)], k * thickness});
    for (int k = 0; k < 2; ++k)
      for (int j = dupLow; j < dupHigh; ++j) xyz.insert(xyz.end(), {0.0, ys[at(j)], k * thickness});
    std::vector<double>& e = in.kind(7);
    for (int j = 0; j < ny(); ++j)
      for (int i = 0; i < nx(); ++i) {
        int h[8] = {node(i, j, 0), node(i + 1, j, 0), node(i + 1, j + 1, 0), node(i, j + 1, 0),
                    node(i, j, 1), node(i + 1, j, 1), node(i + 1, j + 1, 1), node(i, j + 1, 1)};
        if (i == ic) {  // the high-x cell of the crack takes the second nodes
          h[0] = highSide(j, 0);
          h[3] = highSide(j + 1, 0);
          h[4] = highSide(j, 1);
          h[7] = highSide(j + 1, 1);
        }
        e.insert(e.end(), {12.0, 8.0});
        for (int n : h) e.push_back(n + 1);
        e.push_back(cell(i, j) + 1);
      }
    std::vector<double>& f = in.kind(11);
    for (int j = first; j < first + faceCount; ++j) {
      f.insert(f.end(), {9.0, 4.0});
      for (int n : {node(ic, j, 0), node(ic, j + 1, 0), node(ic, j + 1, 1), node(ic, j, 1)}) f.push_back(n + 1);
      f.insert(f.end(), {2.0, cell(ic - 1, j) + 1.0, cell(ic, j) + 1.0});
    }
    for (const TinyMeshFace& face : outer) {
      f.insert(f.end(), {9.0, 4.0});
      for (int n : face.nodes) f.push_back(n + 1);
      f.insert(f.end(), {1.0, face.cell + 1.0});
    }
    in.kind(2) = {static_cast<double>(nodeCount()), static_cast<double>(cellCount()),
                  static_cast<double>(faceCount + static_cast<int>(outer.size()))};
    in.kind(21).assign(at(cellCount()), young);
    in.kind(22).assign(at(cellCount()), poisson);
    in.kind(42) = {2.0 * faceCount};
    for (int j = 0; j < faceCount; ++j) in.kind(43).insert(in.kind(43).end(), {j + 1.0, cell(ic - 1, first + j) + 1.0});
    setContactTable(in, cohesion);
    return in;
  }
  // Mean over the two layers of the jump of component c across crack node row j.
  double jump(const MechanicsEquations& mech, int j, int c) const {
    double w = 0.0;
    for (int k = 0; k < 2; ++k) w += 0.5 * (mech.displacementValue(highSide(j, k), c) - mech.displacementValue(node(ic, j, k), c));
    return w;
  }
  // Errors of the jump against amplitude * sqrt(a^2 - y^2): relative at the
  // centre and in the L2 norm over |y| < 0.9 a.
  struct Errors {
    double centre = 0.0, l2 = 0.0;
  };
  Errors against(const MechanicsEquations& mech, int c, double amplitude) const {
    double diff2 = 0.0, exact2 = 0.0;
    Errors errors;
    for (int j = dupLow; j < dupHigh; ++j) {
      const double y = ys[at(j)];
      const double w = jump(mech, j, c), exact = amplitude * std::sqrt(a * a - y * y);
      if (y == 0.0) errors.centre = w / exact - 1.0;
      if (std::abs(y) < 0.9 * a) {
        diff2 += (w - exact) * (w - exact);
        exact2 += exact * exact;
      }
    }
    errors.l2 = std::sqrt(diff2 / exact2);
    return errors;
  }
};

// Sneddon's pressurized crack: the opening along the crack follows
// w(y) = 4 (1 - nu^2) p sqrt(a^2 - y^2) / E, measured between each crack node
// and its second node, at the centre and in the L2 norm over |y| < 0.9 a:
// within 2 % and 3 % on 40 faces along the crack, and closer on 80.
using CrackErrors = PlaneStrainCrack::Errors;
CrackErrors pressurizedCrack(int faces) {
  const double young = 2.0e4, poisson = 0.22, pressure = 3.0, a = 2.0;
  const PlaneStrainCrack crack(a, faces / 2);
  MechanicsProblem p(crack.input(young, poisson, kCohesion), crack.cellCount());
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j <= crack.ny(); ++j)
      for (int i = 0; i <= crack.nx(); ++i) {
        const int n = crack.node(i, j, k);
        p.fix(n, 2);
        if (j == 0) p.fix(n, 1);
        if (i == 0 || i == crack.nx() || j == crack.ny()) {
          p.fix(n, 0);
          if (j != 0) p.fix(n, 1);
        }
      }
  for (int k = 0; k < 2; ++k)
    for (int j = crack.dupLow; j < crack.dupHigh; ++j) {
      p.fix(crack.twin(j, k), 2);
      if (j == 0) p.fix(crack.twin(j, k), 1);
    }
  p.build();
  EXPECT_NE(p.mech->contact(), nullptr);
  EXPECT_EQ(p.model->fractures.size(), at(crack.faceCount));
  if (p.mech->contact() == nullptr) return {1.0, 1.0};
  for (ADScalar& pf : p.mech->fracturePointPressure()) pf = pressure;
  const std::vector<double> norms = p.solve(25, 1e-9);
  EXPECT_GE(norms.back(), 0.0);
  EXPECT_LT(norms.back(), 1e-9);
  // Every contact point open, carrying the fluid pressure alone.
  EXPECT_EQ(p.mech->contact()->m_gapCount, p.mech->contact()->pointCount());
  const CrackErrors errors = crack.against(*p.mech, 0, 4.0 * (1.0 - poisson * poisson) * pressure / young);
  std::printf("Sneddon, %d faces along the crack: centre %+.2f %%, L2 %.2f %%, %zu Newton iterations\n", faces,
              100.0 * errors.centre, 100.0 * errors.l2, norms.size() - 1);
  return errors;
}

TEST_F(FractureMechanicsTest, PressurizedCrackOpensAsSneddonsEllipse) {
  const CrackErrors coarse = pressurizedCrack(40);
  EXPECT_LT(std::abs(coarse.centre), 0.02);
  EXPECT_LT(coarse.l2, 0.03);
  const CrackErrors fine = pressurizedCrack(80);
  EXPECT_LT(std::abs(fine.centre), std::abs(coarse.centre));
  EXPECT_LT(fine.l2, coarse.l2);
}

// Frictional crack under remote stresses: the whole block loaded on its
// outer faces by stress faces (compression positive) sigma_xx = sigma_yy =
// sigma_n and a shear tau that drives the high-x side towards +y, tau above
// the friction limit mu sigma_n (no cohesion). Every contact point slides
// and the tangential jump follows
// s(y) = 4 (1 - nu^2) (tau - mu sigma_n) sqrt(a^2 - y^2) / E
// (sign included): within 2 % at the centre and 3 % in L2 on 40 faces.
TEST_F(FractureMechanicsTest, SlidingCrackUnderRemoteStressesSlipsAsTheEllipse) {
  const double young = 2.0e4, poisson = 0.22, a = 2.0, sigmaN = 2.0e6, tau = 2.0e6;  // E bar, stresses Pa
  const PlaneStrainCrack crack(a, 20, false);
  MechanicsProblem p(crack.input(young, poisson, 0.0), crack.cellCount());
  for (int n = 0; n < crack.nodeCount(); ++n) p.fix(n, 2);
  // Rigid motions in the plane: one corner held, the next one along x held in y.
  p.fix(crack.node(0, 0, 0), 0);
  p.fix(crack.node(0, 0, 0), 1);
  p.fix(crack.node(crack.nx(), 0, 0), 1);
  for (std::size_t f = 0; f < crack.outer.size(); ++f) {
    const int face = crack.faceCount + static_cast<int>(f);
    p.model->stressFaces.push_back(FaceLoad{face, 0, sigmaN});
    p.model->stressFaces.push_back(FaceLoad{face, 1, sigmaN});
    p.model->stressFaces.push_back(FaceLoad{face, 5, -tau});
  }
  p.build();
  ASSERT_NE(p.mech->contact(), nullptr);
  ASSERT_EQ(p.model->fractures.size(), at(crack.faceCount));
  const std::vector<double> norms = p.solve(25, 1e-9 * tau);
  ASSERT_GE(norms.back(), 0.0);
  ASSERT_LT(norms.back(), 1e-9 * tau);
  const FractureContact& k = *p.mech->contact();
  EXPECT_EQ(k.m_slipCount, k.pointCount());
  const double amplitude = 4.0 * (1.0 - poisson * poisson) * (tau - kFriction * sigmaN) / (young * p.model->pressureScale);
  const CrackErrors errors = crack.against(*p.mech, 1, amplitude);
  std::printf("sliding crack, %d faces along the crack: centre %+.2f %%, L2 %.2f %%, %zu Newton iterations\n",
              crack.faceCount, 100.0 * errors.centre, 100.0 * errors.l2, norms.size() - 1);
  EXPECT_LT(std::abs(errors.centre), 0.02);
  EXPECT_LT(errors.l2, 0.03);
  // The crack faces stay closed: no normal jump beyond the penalty's.
  EXPECT_LT(std::abs(crack.jump(*p.mech, crack.first + crack.m, 0)), 0.05 * amplitude * a);
}

TEST_F(FractureMechanicsDeathTest, StepMultiplierRules) {
  FracturedBlocks b(twoBlocks(), 1.0e4);
  for (int n : b.model().faces[at(b.faceAtX(2.0))].nodes)
    for (int d = 0; d < 3; ++d) b.prescribe(n, d, 0.0);
  b.model().forceFaces.push_back(FaceLoad{b.faceAtX(0.0), 0, 1e6});
  for (int n : b.model().faces[at(b.faceAtX(0.0))].nodes)
    for (int d = 1; d < 3; ++d) b.prescribe(n, d, 0.0);
  ASSERT_TRUE(b.solve(1e-6));
  b.mech().endStep();
  EXPECT_EQ(b.statuses(), std::vector<int>(4, FractureContact::kStick));
  const GMFracture& rec = b.record();
  const std::vector<double>& normal = b.model().faces[at(rec.face)].frame;
  // A correction that presses the plus side further by d along the normal
  // (u - m du): every normal traction changes by m kn d.
  const double d = 1e-4, kn = b.contact().m_normalPenalty[0];
  std::vector<double> press(3 * at(b.model().nodeCount), 0.0);
  for (int n : rec.nodesA)
    for (int c = 0; c < 3; ++c) press[3 * at(n) + at(c)] = -d * normal[at(c)];
  struct Case {
    double left, right;
    double multiplier;
  };
  const Case cases[] = {
      {-1, -1, 1.0},                       // the default brackets
      {0, 0.5, 1.0},                       // LEFT <= 0
      {0.3 * kn * d, 0.3 * kn * d, 0.25},  // LEFT = RIGHT: halved until the change is at most LEFT
      {0.6 * kn * d, 0.6 * kn * d, 0.5},
      {2 * kn * d, 2 * kn * d, 1.0},
  };
  for (const Case& k : cases) {
    b.model().lineSearchBracketLeft = k.left;
    b.model().lineSearchBracketRight = k.right;
    EXPECT_DOUBLE_EQ(b.mech().stepMultiplierFor(press), k.multiplier) << k.left << " " << k.right;
  }

  // The opening rule: the committed openings moved from the checkpoint
  // (zero at the start), then not.
  EXPECT_DOUBLE_EQ(b.mech().raphsonMultiplier(press), 0.5);
  EXPECT_DOUBLE_EQ(b.mech().raphsonMultiplier(press), 1.0);

  // Line search along the Newton correction of a larger normal load on the
  // sticking blocks: the bracket (0.5, 1, 1.309) holds the minimum at the
  // full step. (Pushed sideways instead, the paired plus points move, which
  // the Jacobian leaves out, and the full step is not the best.)
  b.model().lineSearchBracketLeft = 0.5;
  b.model().lineSearchBracketRight = 1.0;
  b.model().forceFaces[0].value = 1.5e6;
  const std::vector<ADScalar> rows = b.p.residual();
  test::SparseJacobian jac;
  test::gatherJacobian(rows, jac);
  std::vector<double> rhs(rows.size()), dx;
  for (std::size_t r = 0; r < rows.size(); ++r) rhs[r] = rows[r].value();
  ASSERT_TRUE(test::solveDirect(jac, rhs, dx));
  EXPECT_DOUBLE_EQ(b.mech().lineSearch(dx), 1.0);
  EXPECT_EQ(b.mech().newtonUpdate(dx), 0);  // chooses the line search (level 0, MIN NEWTON ITERATIONS 1)
  EXPECT_DOUBLE_EQ(b.mech().stepMultiplier(), 1.0);

  // Collapse level 3 (taken when the block binds its unknowns): 1, capped
  // at RIGHT.
  b.model().collapseLevel = 3;
  b.mech().seedOwnDisplacements(0);
  for (const double right : {0.8, 2.0}) {
    b.model().lineSearchBracketLeft = 0.1;
    b.model().lineSearchBracketRight = right;
    EXPECT_DOUBLE_EQ(b.mech().stepMultiplierFor(press), std::min(right, 1.0));
  }

  b.model().collapseLevel = 7;
  b.model().lineSearchBracketLeft = 0.1;
  b.model().lineSearchBracketRight = 0.8;
  b.mech().seedOwnDisplacements(0);
  KOVA_EXPECT_EXIT(b.mech().stepMultiplierFor(press), 1, "Incorrect collapse level 7");
}

// The saved record carries the contact state after the mechanics record: a
// block loaded from it continues with the same statuses, jumps, slips and
// rows; a record cut short ends the run naming both lengths.
TEST_F(FractureMechanicsDeathTest, SavedRecordCarriesTheContactState) {
  FracturedBlocks b(twoBlocks(), 1.0e6);
  for (int n : b.model().faces[at(b.faceAtX(2.0))].nodes)
    for (int d = 0; d < 3; ++d) b.prescribe(n, d, 0.0);
  b.model().forceFaces.push_back(FaceLoad{b.faceAtX(0.0), 0, 1e6});
  for (int n : b.cellNodes(0)) {
    b.prescribe(n, 1, 1e-3);
    b.prescribe(n, 2, 0.0);
  }
  for (int n : b.record().nodesB)
    for (int d = 1; d < 3; ++d) b.prescribe(n, d, 0.0);
  ASSERT_TRUE(b.solve(1e-6));
  std::vector<double> record;
  b.mech().saveState(record);
  const std::size_t mechanics = 3 * at(b.model().nodeCount) + 2 * 8 * 9;
  ASSERT_EQ(record.size(), mechanics + b.contact().stateLength());
  EXPECT_EQ(b.statuses(), std::vector<int>(4, FractureContact::kSlip));

  FracturedBlocks restarted(twoBlocks(), 1.0e6);
  restarted.model().dirichletConditions = b.model().dirichletConditions;
  restarted.model().forceFaces = b.model().forceFaces;
  restarted.mech().loadState(record);
  EXPECT_EQ(restarted.contact().m_accumulatedSlip, b.contact().m_accumulatedSlip);
  EXPECT_EQ(restarted.contact().m_jumpOld, b.contact().m_jumpOld);
  EXPECT_EQ(restarted.contact().m_tractionOld, b.contact().m_tractionOld);
  // One more push on both: the same statuses, jumps, slips and rows.
  for (FracturedBlocks* run : {&b, &restarted}) {
    for (int n : run->cellNodes(0)) run->prescribe(n, 1, 1.2e-3);
    ASSERT_TRUE(run->solve(1e-6));
    run->mech().endStep();
  }
  EXPECT_EQ(restarted.statuses(), b.statuses());
  EXPECT_EQ(b.statuses(), std::vector<int>(4, FractureContact::kSlip));
  for (std::size_t i = 0; i < b.contact().m_jump.size(); ++i) {
    EXPECT_NEAR(restarted.contact().m_jump[i], b.contact().m_jump[i], 1e-12) << i;
    EXPECT_NEAR(restarted.contact().m_accumulatedSlip[i], b.contact().m_accumulatedSlip[i], 1e-12) << i;
    EXPECT_NEAR(restarted.contact().m_traction[i], b.contact().m_traction[i], 1e-6) << i;
  }
  for (int n = 0; n < b.model().nodeCount; ++n)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(restarted.mech().displacementValue(n, c), b.mech().displacementValue(n, c), 1e-12);

  const std::vector<double> cut(record.begin(), record.end() - 1);
  KOVA_EXPECT_EXIT(restarted.mech().loadState(cut), 1, "then the fracture contact state");
}

}  // namespace
}  // namespace kova
