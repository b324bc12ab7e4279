// Patch tests and closed-form answers of the mechanics block solved on its
// own: linear fields on every element kind, uniform boundary stresses, the
// nodal forces of uniform face loads, a cantilever of quadratic tetrahedra
// and a hardening Drucker-Prager element.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "support/MechanicsSolve.hpp"
#include "support/TinyMeshes.hpp"

namespace kova {
namespace {

using test::ElementMesh;
using test::MechanicsProblem;
using test::TinyMesh;

constexpr double kYoung = 1.0e4;  // bar
constexpr double kPoisson = 0.25;
constexpr double kLambda = 4000.0;
constexpr double kMu = 4000.0;

using Matrix3 = std::array<std::array<double, 3>, 3>;

struct MeshCase {
  const char* name;
  TinyMesh::Split split;
  bool quadratic;
};
constexpr MeshCase kMeshCases[] = {{"hexahedra", TinyMesh::Split::None, false},
                                   {"tetrahedra", TinyMesh::Split::Tetrahedra, false},
                                   {"wedges", TinyMesh::Split::Wedges, false},
                                   {"quadratic tetrahedra", TinyMesh::Split::Tetrahedra, true}};

ElementMesh distortedMesh(const MeshCase& c, int nx, int ny, int nz) {
  TinyMesh m;
  m.nx = nx, m.ny = ny, m.nz = nz;
  m.spacing = {1.0, 1.5, 0.8};
  m.distortion = 0.15;
  m.split = c.split;
  return test::elementMesh(m, c.quadratic);
}

// u = A x + b at a node.
double linearField(const Matrix3& a, const ElementMesh& mesh, int node, int i) {
  double u = 0.002 * (i + 1);
  for (int d = 0; d < 3; ++d) u += a[static_cast<std::size_t>(i)][static_cast<std::size_t>(d)] * mesh.x(node, d);
  return u;
}

TEST(MechanicsPatch, LinearBoundaryDisplacementsGiveTheLinearFieldInside) {
  // Boundary nodes held at u = A x + b (A with distinct entries, not
  // symmetric), interior nodes solved: every node takes the linear field,
  // every cell the constant strain sym(A) and mean stress K tr A, and the
  // interior rows balance to 1e-10 of the boundary reactions.
  const Matrix3 a{{{1e-3, 2e-4, -3e-4}, {-1e-4, -5e-4, 4e-4}, {3e-4, 1e-4, 7e-4}}};
  const double trace = a[0][0] + a[1][1] + a[2][2];
  for (const MeshCase& c : kMeshCases) {
    const ElementMesh mesh = distortedMesh(c, 3, 2, 2);
    MechanicsProblem p(mesh.input(kYoung, kPoisson), mesh.flowCellCount());
    const std::array<double, 3> far{3.0, 3.0, 1.6};
    std::vector<bool> boundary(static_cast<std::size_t>(mesh.nodeCount()), false);
    int interior = 0;
    for (int n = 0; n < mesh.nodeCount(); ++n) {
      for (int d = 0; d < 3; ++d)
        if (std::abs(mesh.x(n, d)) < 1e-12 || std::abs(mesh.x(n, d) - far[static_cast<std::size_t>(d)]) < 1e-12)
          boundary[static_cast<std::size_t>(n)] = true;
      if (!boundary[static_cast<std::size_t>(n)]) {
        ++interior;
        continue;
      }
      for (int i = 0; i < 3; ++i) p.fix(n, i, linearField(a, mesh, n, i));
    }
    ASSERT_GE(interior, 2) << c.name;
    p.build();
    const std::vector<double> norms = p.solve(2, 1e-12);
    ASSERT_EQ(norms.size(), 2u) << c.name << ": a linear problem converges in one step";
    double reaction = 0.0;
    for (const tanglo::ADScalar& r : p.mech->cellResidualPiece()) reaction = std::max(reaction, std::abs(r.value()));
    ASSERT_GT(reaction, 1.0) << c.name;
    EXPECT_LT(norms.back(), 1e-10 * reaction) << c.name;
    for (int n = 0; n < mesh.nodeCount(); ++n)
      for (int i = 0; i < 3; ++i)
        ASSERT_NEAR(p.mech->displacementValue(n, i), linearField(a, mesh, n, i), 1e-14) << c.name << " " << n;
    for (int cell = 0; cell < p.model->cellCount; ++cell) {
      EXPECT_NEAR(p.mech->cellVolumetricStrain()[static_cast<std::size_t>(cell)], trace, 1e-15) << c.name;
      EXPECT_NEAR(p.mech->cellMeanStress()[static_cast<std::size_t>(cell)], (kLambda + 2.0 * kMu / 3.0) * trace, 1e-11)
          << c.name;
    }
  }
}

TEST(MechanicsPatch, UniformBoundaryStressGivesTheSameLinearField) {
  // Every boundary face carries one uniform stress tensor (six stress-face
  // entries, Pa, compression positive); six displacement components pin the
  // rigid motions at their exact values. The solution is u = eps x with
  // eps = ((1 + nu) sigma - nu tr(sigma) I) / E everywhere; pure shear gives
  // sigma_xy = 2 mu eps_xy.
  struct StressCase {
    const char* name;
    std::array<double, 6> sigma;  // xx, yy, zz, yz, xz, xy in bar, tension positive
  };
  const StressCase stresses[] = {{"shear", {0, 0, 0, 0, 0, 8.0}},
                                 {"general", {-30.0, 12.0, -7.0, 5.0, -3.0, 9.0}}};
  for (const MeshCase& c : kMeshCases)
    for (const StressCase& s : stresses) {
      const ElementMesh mesh = distortedMesh(c, 2, 2, 2);
      MechanicsProblem p(mesh.input(kYoung, kPoisson), mesh.flowCellCount());
      const double tr = s.sigma[0] + s.sigma[1] + s.sigma[2];
      Matrix3 eps{};
      const int voigt[6][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
      for (int k = 0; k < 6; ++k) {
        const auto i = static_cast<std::size_t>(voigt[k][0]), j = static_cast<std::size_t>(voigt[k][1]);
        eps[i][j] = eps[j][i] = (1.0 + kPoisson) / kYoung * s.sigma[static_cast<std::size_t>(k)] - (i == j ? kPoisson / kYoung * tr : 0.0);
      }
      if (std::string(s.name) == "shear") {
        ASSERT_DOUBLE_EQ(eps[0][1], 8.0 / (2.0 * kMu));
      }
      for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 6; ++k)
          p.model->stressFaces.push_back(FaceLoad{static_cast<int>(f), k, -1e5 * s.sigma[static_cast<std::size_t>(k)]});
      auto field = [&](int node, int i) {
        double u = 0.0;
        for (int d = 0; d < 3; ++d) u += eps[static_cast<std::size_t>(i)][static_cast<std::size_t>(d)] * mesh.x(node, d);
        return u;
      };
      // Corner nodes of the undistorted outer surface: origin, +x, +y.
      const int origin = 0, alongX = 2, alongY = 3 * 2;
      ASSERT_EQ(mesh.x(alongX, 0), 2.0);
      ASSERT_EQ(mesh.x(alongY, 1), 3.0);
      for (int i = 0; i < 3; ++i) p.fix(origin, i, field(origin, i));
      p.fix(alongX, 1, field(alongX, 1));
      p.fix(alongX, 2, field(alongX, 2));
      p.fix(alongY, 2, field(alongY, 2));
      p.build();
      const std::vector<double> norms = p.solve(2, 1e-11);
      ASSERT_EQ(norms.size(), 2u) << c.name << " " << s.name;
      double largest = 0.0;
      for (int n = 0; n < mesh.nodeCount(); ++n)
        for (int i = 0; i < 3; ++i) largest = std::max(largest, std::abs(field(n, i)));
      ASSERT_GT(largest, 1e-4);
      for (int n = 0; n < mesh.nodeCount(); ++n)
        for (int i = 0; i < 3; ++i)
          ASSERT_NEAR(p.mech->displacementValue(n, i), field(n, i), 1e-10 * largest) << c.name << " " << s.name << " " << n;
      for (int cell = 0; cell < p.model->cellCount; ++cell)
        EXPECT_NEAR(p.mech->cellMeanStress()[static_cast<std::size_t>(cell)], tr / 3.0, 1e-9) << c.name << " " << s.name;
    }
}

TEST(MechanicsPatch, UniformFaceLoadsSpreadOverTheNodesByTheirShapeIntegrals) {
  // One cell with a face of area A under a uniform load: each node of a
  // 3-node triangle takes A/3, of a rectangle A/4, of a 6-node triangle 0
  // at the corners and A/3 at the mid-edges. The directional traction acts
  // on its component only; the normal load along the outward normal of the
  // slanted face of a tetrahedron.
  struct Case {
    const char* name;
    int vtk;  // cell
    bool quadratic;
    bool normalLoad;  // else a y traction on the face z = 0
    double cornerShare, midShare;
  };
  const Case cases[] = {{"triangle", 10, false, false, 1.0 / 3.0, 0.0},
                        {"slanted triangle", 10, false, true, 1.0 / 3.0, 0.0},
                        {"rectangle", 12, false, false, 0.25, 0.0},
                        {"6-node triangle", 10, true, false, 0.0, 1.0 / 3.0},
                        {"slanted 6-node triangle", 10, true, true, 0.0, 1.0 / 3.0}};
  const double a = 1.3, b = 0.7, h = 2.1;  // edge lengths along x, y, z
  for (const Case& c : cases) {
    ElementMesh mesh;
    if (c.vtk == 10) {
      mesh.xyz = {0, 0, 0, a, 0, 0, 0, b, 0, 0, 0, h};
      mesh.cells.push_back({10, {0, 1, 2, 3}, 0});
    } else {
      mesh.xyz = {0, 0, 0, a, 0, 0, a, b, 0, 0, b, 0, 0, 0, h, a, 0, h, a, b, h, 0, b, h};
      mesh.cells.push_back({12, {0, 1, 2, 3, 4, 5, 6, 7}, 0});
    }
    test::completeMesh(mesh, c.quadratic);
    int face = -1;
    std::array<double, 3> normal{0.0, 0.0, -1.0};
    double area = c.vtk == 10 ? 0.5 * a * b : a * b;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
      const std::vector<int>& nodes = mesh.faces[f].nodes;
      const bool onBase = std::all_of(nodes.begin(), nodes.end(), [&](int n) { return mesh.x(n, 2) == 0.0; });
      const bool slanted = std::none_of(nodes.begin(), nodes.begin() + 3, [&](int n) { return n == 0; });
      if (c.normalLoad ? slanted : onBase) face = static_cast<int>(f);
    }
    ASSERT_GE(face, 0) << c.name;
    if (c.normalLoad) {
      const std::array<double, 3> cross{b * h, a * h, a * b};
      const double norm = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
      area = 0.5 * norm;
      for (int d = 0; d < 3; ++d) normal[static_cast<std::size_t>(d)] = cross[static_cast<std::size_t>(d)] / norm;
    }
    MechanicsProblem p(mesh.input(kYoung, kPoisson), 1);
    const double load = 1.7;  // bar
    if (c.normalLoad)
      p.model->forceFaces.push_back(FaceLoad{face, 0, load * 1e5});
    else
      p.model->tractionFaces.push_back(FaceLoad{face, 1, load * 1e5});
    p.build();
    p.mech->computeResidual();
    const tanglo::ADVector& t = p.mech->tractionResidual();
    const std::vector<int>& nodes = mesh.faces[static_cast<std::size_t>(face)].nodes;
    const std::size_t corners = c.vtk == 12 ? 4 : 3;
    for (int n = 0; n < mesh.nodeCount(); ++n) {
      const auto slot = std::find(nodes.begin(), nodes.end(), n);
      double share = 0.0;
      if (slot != nodes.end()) share = slot - nodes.begin() < static_cast<long>(corners) ? c.cornerShare : c.midShare;
      for (int i = 0; i < 3; ++i) {
        const double force = c.normalLoad ? load * normal[static_cast<std::size_t>(i)] : (i == 1 ? load : 0.0);
        EXPECT_NEAR(t[3 * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)].value(), -force * area * share, 1e-14)
            << c.name << " node " << n << " component " << i;
      }
    }
  }
}

TEST(MechanicsPatch, QuadraticTetrahedronCantileverReachesTheTimoshenkoDeflection) {
  // nu = 0, L / h = 10, clamped at x = 0, uniform shear traction on the end
  // face: delta = P L^3 / (3 E I) + P L / (kappa G A), kappa = 5/6.
  // Quadratic tetrahedra on 10 x 1 x 1 hexahedra split in six reach 0.9985
  // of it (an independent implementation's figure).
  TinyMesh m;
  m.nx = 10;
  const double length = 10.0, height = 1.0, width = 0.8;
  m.spacing = {length / m.nx, width, height};
  m.split = TinyMesh::Split::Tetrahedra;
  const ElementMesh mesh = test::elementMesh(m, true);
  MechanicsProblem p(mesh.input(kYoung, 0.0), mesh.flowCellCount());
  ASSERT_EQ(p.model->cells[0].lameLambda, 0.0);
  for (int n = 0; n < mesh.nodeCount(); ++n)
    if (mesh.x(n, 0) == 0.0)
      for (int i = 0; i < 3; ++i) p.fix(n, i);
  const std::vector<int> end = mesh.facesOnPlane(0, length);
  ASSERT_EQ(end.size(), 2u);
  for (int f : end) p.model->tractionFaces.push_back(FaceLoad{f, 2, 1e5});  // 1 bar, pushing along -z
  p.build();
  const std::vector<double> norms = p.solve(2, 1e-10);
  ASSERT_EQ(norms.size(), 2u);
  const double force = 1.0 * width * height;
  const double inertia = width * height * height * height / 12.0;
  const double exact =
      force * length * length * length / (3.0 * kYoung * inertia) + force * length / (5.0 / 6.0 * kYoung / 2.0 * width * height);
  double tip = 0.0;
  int count = 0;
  for (int n = 0; n < mesh.nodeCount(); ++n)
    if (mesh.x(n, 0) == length) {
      tip += p.mech->displacementValue(n, 2);
      ++count;
    }
  ASSERT_EQ(count, 9);  // 4 corners, 5 mid-edges of the two end triangles
  EXPECT_NEAR(-tip / count / exact, 0.9985, 0.001);
}

TEST(MechanicsPatch, HardeningDruckerPragerElementFollowsTheTangentSlope) {
  // One unit hex on rollers, its top pushed down step by step. Drucker-Prager
  // with linear hardening H: yield at 2 c cos(phi) / (1 - sin(phi)), then the
  // uniaxial stress rises with the slope 1 / (1/E + beta^2 / (H sqrt(2/3))),
  // beta = 1/sqrt(3) - alpha (to the apex smoothing omega = (alpha H
  // kappa)^2 of the start of the step, under 0.5 % here); every returned
  // Gauss point lies on F = 0; the plastic steps converge quadratically
  // with the consistent tangent.
  struct Case {
    double hardening;
    double cohesion;
  };
  for (const Case hc : {Case{400.0, 3.0}, Case{1500.0, 1.2}}) {
    TinyMesh m;
    m.spacing = {1.0, 1.0, 1.0};
    const ElementMesh mesh = test::elementMesh(m);
    MechanicsProblem p(mesh.input(kYoung, kPoisson), 1);
    const double phi = 30.0 * 3.141592653589793 / 180.0;
    const double sinPhi = std::sin(phi);
    const double alpha = 2.0 * sinPhi / ((3.0 - sinPhi) * std::sqrt(3.0));
    const double k = 6.0 * std::cos(phi) / ((3.0 - sinPhi) * std::sqrt(3.0));
    const double beta = 1.0 / std::sqrt(3.0) - alpha;
    const double strength = 2.0 * hc.cohesion * std::cos(phi) / (1.0 - sinPhi);
    ASSERT_NEAR(k * hc.cohesion / beta, strength, 1e-12);
    const double tangent = 1.0 / (1.0 / kYoung + beta * beta / (hc.hardening * std::sqrt(2.0 / 3.0)));
    p.model->coupled = true;
    GMCell& rock = p.model->cells[0];
    rock.model = 1;
    rock.frictionAngle = 30.0;
    rock.cohesion = hc.cohesion;
    rock.isoHardModulus = hc.hardening;
    for (int n = 0; n < mesh.nodeCount(); ++n) {
      for (int axis = 0; axis < 2; ++axis)
        if (mesh.x(n, axis) == 0.0) p.fix(n, axis);
      p.fix(n, 2);  // base: 0, top: moved below
    }
    p.build();
    int plasticSteps = 0;
    double kappaBefore = 0.0, axialPlasticBefore = 0.0;
    for (int step = 1; step <= 10; ++step) {
      const double strain = 2.0e-4 * step;  // compression
      for (DirichletCondition& bc : p.model->dirichletConditions)
        if (bc.component == 2 && mesh.x(bc.node, 2) == 1.0) bc.value = -strain;
      const std::vector<double> norms = p.solve(12, 1e-11);
      ASSERT_LT(norms.back(), 1e-11) << step;
      ASSERT_GE(norms.back(), 0.0) << step;
      const double stress = -3.0 * p.mech->cellMeanStress()[0];  // uniaxial compression, positive
      const double expected =
          kYoung * strain < strength ? kYoung * strain : strength + tangent * (strain - strength / kYoung);
      EXPECT_NEAR(stress, expected, 5e-3 * expected) << step;
      if (kYoung * strain > strength) {
        ++plasticSteps;
        // F = alpha I1 + sqrt(J2 + omega) - k c - H kappa at the returned
        // state. kappa grows by sqrt(2/3) dlambda, dlambda the axial
        // plastic strain increment over the axial flow direction
        // alpha - sigma / (3 sqrt(J2 + omega)).
        const double omega = std::pow(alpha * hc.hardening * kappaBefore, 2);
        const double root = std::sqrt(stress * stress / 3.0 + omega);
        const double axialFlow = alpha - stress / (3.0 * root);
        double kappa = 0.0;
        for (std::size_t g = 0; g < 8; ++g) {
          const double axialPlastic = p.mech->gaussPointPlasticStrain(0)[9 * g + 8];
          kappa = kappaBefore + std::sqrt(2.0 / 3.0) * (axialPlastic - axialPlasticBefore) / axialFlow;
          const double f = -alpha * stress + root - k * hc.cohesion - hc.hardening * kappa;
          EXPECT_NEAR(f, 0.0, 1e-9) << step << " " << g;
        }
        kappaBefore = kappa;
        axialPlasticBefore = p.mech->gaussPointPlasticStrain(0)[8];
        // Quadratic convergence: e_{k+1} <= C e_k^2 with e the residual
        // relative to the first one, while above rounding.
        for (std::size_t i = 1; i + 1 < norms.size(); ++i) {
          const double e0 = norms[i] / norms[0], e1 = norms[i + 1] / norms[0];
          if (e1 > 1e-12) {
            EXPECT_LT(e1, 10.0 * e0 * e0) << step << " iteration " << i;
          }
        }
        EXPECT_LE(norms.size(), 5u) << step;
      }
      p.mech->endStep();
    }
    EXPECT_GE(plasticSteps, 4);
  }
}

}  // namespace
}  // namespace kova
