// The geomechanics multigrid stage on the elastic Jacobian of a small block of
// distorted hexahedra with a clamped base: it reaches 1e-12 of the
// right-hand side (checked by an independent A x − b and against the direct
// solution), again with the kept hierarchy, and reports a solve that runs out
// of iterations or turns non-finite as a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "linear_solvers/AMGPre.hpp"
#include "support/MechanicsSolve.hpp"

namespace kova {
namespace {

using test::ElementMesh;
using test::MechanicsProblem;
using test::SparseJacobian;
using test::TinyMesh;

// Mechanics Jacobian (one-based rows from the AD gradients) of a 4 x 3 x 2
// block, unequal spacings, distorted inside, base clamped, a shear traction
// on the top and a normal load on the side x = max; b = the residual.
struct ElasticBlock {
  SparseJacobian jacobian;
  std::vector<double> b;
};

ElasticBlock elasticBlock() {
  TinyMesh m;
  m.nx = 4;
  m.ny = 3;
  m.nz = 2;
  m.spacing = {1.0, 1.5, 0.7};
  m.distortion = 0.2;
  const ElementMesh mesh = test::elementMesh(m);
  MechanicsProblem p(mesh.input(2.0e4, 0.27), mesh.flowCellCount());
  for (int n = 0; n < mesh.nodeCount(); ++n)
    if (mesh.x(n, 2) == 0.0)
      for (int c = 0; c < 3; ++c) p.fix(n, c);
  for (int f : mesh.facesOnPlane(2, m.nz * m.spacing[2])) p.model->tractionFaces.push_back(FaceLoad{f, 0, 3.0e5});
  for (int f : mesh.facesOnPlane(0, m.nx * m.spacing[0])) p.model->stressFaces.push_back(FaceLoad{f, 0, -2.0e5});
  p.build();
  const std::vector<tanglo::ADScalar> rows = p.residual();
  ElasticBlock block;
  test::gatherJacobian(rows, block.jacobian);
  for (const tanglo::ADScalar& r : rows) block.b.push_back(r.value());
  return block;
}

CompressedRowMatrix zeroBased(const SparseJacobian& a) {
  CompressedRowMatrix m;
  const int nnz = a.rowStarts[static_cast<std::size_t>(a.n)] - 1;
  m.newsize(a.n, a.n, nnz);
  for (int i = 0; i <= a.n; ++i) m.rowStarts[i] = a.rowStarts[static_cast<std::size_t>(i)] - 1;
  for (int k = 0; k < nnz; ++k) {
    m.columns[k] = a.columns[static_cast<std::size_t>(k)] - 1;
    m.values[k] = a.values[static_cast<std::size_t>(k)];
  }
  return m;
}

// ‖b − A x‖₂ / ‖b‖₂ on the one-based Jacobian as assembled.
double relativeResidual(const SparseJacobian& a, const MV_Vector_double& x, const std::vector<double>& b) {
  double r2 = 0.0;
  double b2 = 0.0;
  for (int i = 0; i < a.n; ++i) {
    double r = b[static_cast<std::size_t>(i)];
    for (int k = a.rowStarts[static_cast<std::size_t>(i)] - 1; k < a.rowStarts[static_cast<std::size_t>(i) + 1] - 1; ++k)
      r -= a.values[static_cast<std::size_t>(k)] * x[a.columns[static_cast<std::size_t>(k)] - 1];
    r2 += r * r;
    b2 += b[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
  }
  return std::sqrt(r2 / b2);
}

MV_Vector_double vectorOf(const std::vector<double>& v) {
  MV_Vector_double out(static_cast<int>(v.size()));
  for (int i = 0; i < out.size(); ++i) out[i] = v[static_cast<std::size_t>(i)];
  return out;
}

TEST(GeoAMGPre, SolvesTheElasticBlockToTheToleranceAndAgainWithTheKeptHierarchy) {
  const ElasticBlock block = elasticBlock();
  ASSERT_EQ(block.jacobian.n, 3 * 5 * 4 * 3);
  double bMax = 0.0;
  for (double v : block.b) bMax = std::max(bMax, std::abs(v));
  ASSERT_GT(bMax, 0.0);
  std::vector<double> direct;
  ASSERT_TRUE(test::solveDirect(block.jacobian, block.b, direct));

  GeoAMGPre geo;
  geo.setupFromCSR(zeroBased(block.jacobian));
  MV_Vector_double x;
  const LinearSolveResult first = geo.solve(vectorOf(block.b), x);
  EXPECT_EQ(first.status, LinearSolveResult::Status::Converged);
  EXPECT_GT(first.iterations, 0);
  EXPECT_LE(first.iterations, 60);
  const double relative = relativeResidual(block.jacobian, x, block.b);
  EXPECT_LE(relative, 1e-12);
  EXPECT_NEAR(first.residualNorm, relative, 1e-13);
  double xMax = 0.0;
  double error = 0.0;
  for (int i = 0; i < x.size(); ++i) {
    xMax = std::max(xMax, std::abs(direct[static_cast<std::size_t>(i)]));
    error = std::max(error, std::abs(x[i] - direct[static_cast<std::size_t>(i)]));
  }
  EXPECT_LT(error, 1e-8 * xMax);

  // Another load on the kept hierarchy: every loaded row scaled by its own
  // factor.
  std::vector<double> other(block.b.size());
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = block.b[i] * (1.0 + 0.5 * std::sin(0.3 * i));
  const LinearSolveResult second = geo.solve(vectorOf(other), x);
  EXPECT_EQ(second.status, LinearSolveResult::Status::Converged);
  EXPECT_LE(relativeResidual(block.jacobian, x, other), 1e-12);

  // The next Newton iteration's matrix on the same pattern (a hierarchy
  // built anew under the kept Krylov workspace): every row scaled by its own
  // factor, so the solution is the direct one of the first system.
  SparseJacobian scaled = block.jacobian;
  std::vector<double> scaledB = block.b;
  for (int i = 0; i < scaled.n; ++i) {
    const double factor = 1.0 + 0.4 * std::sin(1.7 * i + 0.2);
    scaledB[static_cast<std::size_t>(i)] *= factor;
    for (int k = scaled.rowStarts[static_cast<std::size_t>(i)] - 1; k < scaled.rowStarts[static_cast<std::size_t>(i) + 1] - 1; ++k)
      scaled.values[static_cast<std::size_t>(k)] *= factor;
  }
  geo.setupFromCSR(zeroBased(scaled));
  const LinearSolveResult third = geo.solve(vectorOf(scaledB), x);
  EXPECT_EQ(third.status, LinearSolveResult::Status::Converged);
  EXPECT_LE(relativeResidual(scaled, x, scaledB), 1e-12);
  error = 0.0;
  for (int i = 0; i < x.size(); ++i) error = std::max(error, std::abs(x[i] - direct[static_cast<std::size_t>(i)]));
  EXPECT_LT(error, 1e-8 * xMax);
}

TEST(GeoAMGPre, ASolveShortOfTheToleranceOrNotFiniteIsAFailure) {
  const ElasticBlock block = elasticBlock();
  GeoAMGPre geo;
  geo.setIntOption(MAX_ITERATIONS, 2);
  geo.setupFromCSR(zeroBased(block.jacobian));
  MV_Vector_double x;
  const LinearSolveResult capped = geo.solve(vectorOf(block.b), x);
  EXPECT_EQ(capped.status, LinearSolveResult::Status::MaxIterations);
  EXPECT_FALSE(capped.ok());
  EXPECT_EQ(capped.iterations, 2);
  const double relative = relativeResidual(block.jacobian, x, block.b);
  EXPECT_GT(relative, 1e-12);
  EXPECT_LT(relative, 1.0);  // the last iterate is returned, not zeros
  EXPECT_NEAR(capped.residualNorm, relative, 1e-9 * relative);

  // The kept hierarchy still serves once the cap is lifted.
  geo.setIntOption(MAX_ITERATIONS, 500);
  EXPECT_TRUE(geo.solve(vectorOf(block.b), x).ok());
  EXPECT_LE(relativeResidual(block.jacobian, x, block.b), 1e-12);

  std::vector<double> poisoned = block.b;
  poisoned[7] = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStdout();
  EXPECT_EQ(geo.solve(vectorOf(poisoned), x).status, LinearSolveResult::Status::NotFinite);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[ERROR in AMG, 6]"), std::string::npos);
  // A bad right-hand side leaves the hierarchy in place for the next one.
  EXPECT_TRUE(geo.solve(vectorOf(block.b), x).ok());
  EXPECT_LE(relativeResidual(block.jacobian, x, block.b), 1e-12);
}

}  // namespace
}  // namespace kova
