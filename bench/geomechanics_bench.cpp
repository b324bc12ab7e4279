// The elastic mechanics block alone on a box of n x n x n trilinear hexahedra
// (default 46: 97,336 cells, 103,823 nodes, 311,469 unknowns), distorted
// inside, base clamped, a normal load on the top, a shear traction on one
// side and gravity on a rock of 2300 kg/m3.
//
//   geomechanics_bench [n] [--newton K] [--cantilever] [--fracture] [--assemblies R]
//
// Per Newton iteration: the AD assembly (element terms, loads, rows), the
// gathering of the Jacobian into compressed rows, the linear solve with the
// geomechanics multigrid stage (GeoAMGPre, to 1e-12 of the right-hand side
// per use), the update, and the peak resident memory. In the same run the
// yardsticks on the first Newton matrix: a plain-double element loop over
// the same mesh (stiffness B^T C B w of every cell, its element residual and
// the scatter into the same compressed rows) and PCG preconditioned by
// BoomerAMG with three functions (relative tolerance 1e-8). Prints the two
// ratios: AD assembly / plain loop and GeoAMGPre solve / PCG + BoomerAMG.
// Before timing, the plain loop's matrix is compared with the AD Jacobian.
//
// --assemblies R only repeats the AD assembly R times (for a profiler).
// --fracture cuts the block through its middle by one fractured plane
// (x = n/2, n x n faces with four contact points each, the contact table of
// the cut test mesh), presses the plane by a normal load on both x faces and
// reports per Newton iteration the block's own committing contact sweep
// (MechanicsEquations::refreshContact, the sweep newtonUpdate runs) and its
// share of the iteration (assembly, gather, solve and update).
// --cantilever instead runs the L/h = 10, nu = 0 cantilever on 20x1x2,
// 40x1x4 and 80x1x8 hexahedra (tip shear P), solved directly, and prints the
// tip deflection against P L^3/(3EI) + P L/(kappa G A) (and the residual
// GeoAMGPre leaves on the same matrix).
#include <sys/resource.h>

#include <HYPRE.h>
#include <HYPRE_IJ_mv.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "geomechanics/StandardElements.hpp"
#include "linear_solvers/AMGPre.hpp"
#include "linear_solvers/CompressedRowMatrix.hpp"
#include "platform/MpiSession.hpp"
#include "platform/Pardiso.hpp"
#include "support/TinyMeshes.hpp"
#include "tanglo/ADScalar.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kova::CompressedRowMatrix;
using kova::GeomechanicalData;
using kova::MechanicsEquations;
using tanglo::ADScalar;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Compressed rows (0-based) of the AD rows' derivatives; the columns of the
// clamped unknowns are dropped from every other row (their corrections are
// zero), which keeps the matrix symmetric for PCG.
void gather(const std::vector<ADScalar>& rows, const std::vector<char>& clamped, CompressedRowMatrix& m) {
  const int n = static_cast<int>(rows.size());
  int nnz = 0;
  for (int r = 0; r < n; ++r) {
    const tanglo::DerivativeVector& g = rows[static_cast<std::size_t>(r)].gradient();
    nnz += 4 * static_cast<int>(g.p_eos - g.p_bob);
  }
  m.newsize(n, n, nnz);
  int k = 0;
  for (int r = 0; r < n; ++r) {
    m.rowStarts[r] = k;
    const tanglo::DerivativeVector& g = rows[static_cast<std::size_t>(r)].gradient();
    for (const tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
      for (int s = 0; s < 4; ++s) {
        const int c = static_cast<int>(4 * e->block) + s;
        const double v = e->slots.p_data[s];
        if (c >= n || v == 0.0 || (c != r && clamped[static_cast<std::size_t>(c)])) continue;
        m.columns[k] = c;
        m.values[k] = v;
        ++k;
      }
  }
  m.rowStarts[n] = k;
  m.nonZeros = k;
}

// Position of entry (row, col) in the compressed rows, -1 when absent.
int position(const CompressedRowMatrix& m, int row, int col) {
  for (int k = m.rowStarts[row]; k < m.rowStarts[row + 1]; ++k)
    if (m.columns[k] == col) return k;
  return -1;
}

// The plain-double yardstick: the element loop of an elastic block with the
// gradients of every Gauss point given (as the AD block holds them), the
// element stiffness -sum B^T C B w into the matrix values through
// precomputed positions and the element residual K_e u_e into rhs.
struct PlainLoop {
  std::vector<std::vector<double>> gradients;  // per Gauss point, 3 x 8 (row j: d/dx_j)
  std::vector<double> weights;                 // per Gauss point
  std::vector<int> slots;                      // per cell, 24 x 24 positions (-1 dropped)
  std::vector<double> ke, ue;

  void prepare(GeomechanicalData& model, const CompressedRowMatrix& m) {
    kova::StandardElements& elements = *model.elements;
    const kova::StandardElement& hex = elements.kind(kova::StandardElements::Hexahedron8);
    double point[3];
    for (const kova::GMCell& cell : model.cells)
      for (int g = 0; g < hex.gaussCount; ++g) {
        elements.gaussPoint(cell.elementKind, g, point);
        std::vector<double> grad(24, 0.0);
        elements.shapeGradients(cell.elementKind, point, cell.gaussInverseJacobians[static_cast<std::size_t>(g)].data(),
                                grad.data());
        gradients.push_back(std::move(grad));
        weights.push_back(hex.gaussWeights[static_cast<std::size_t>(g)] * hex.weightFactor *
                          std::abs(cell.gaussJacobians[static_cast<std::size_t>(g)]));
      }
    slots.reserve(model.cells.size() * 576);
    for (const kova::GMCell& cell : model.cells)
      for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i)
          for (int b = 0; b < 8; ++b)
            for (int j = 0; j < 3; ++j)
              slots.push_back(position(m, 3 * cell.nodes[static_cast<std::size_t>(a)] + i,
                                       3 * cell.nodes[static_cast<std::size_t>(b)] + j));
    ke.resize(576);
    ue.resize(24);
  }

  void run(const GeomechanicalData& model, const std::vector<double>& u, CompressedRowMatrix& m, std::vector<double>& rhs) {
    std::fill(rhs.begin(), rhs.end(), 0.0);
    for (int k = 0; k < m.nonZeros; ++k) m.values[k] = 0.0;
    std::size_t point = 0;
    for (std::size_t c = 0; c < model.cells.size(); ++c) {
      const kova::GMCell& cell = model.cells[c];
      const double lambda = cell.lameLambda, mu = cell.lameMu;
      std::fill(ke.begin(), ke.end(), 0.0);
      for (int g = 0; g < 8; ++g, ++point) {
        const double* d = gradients[point].data();
        const double w = weights[point];
        for (int a = 0; a < 8; ++a)
          for (int b = 0; b < 8; ++b) {
            double dot = 0.0;
            for (int k = 0; k < 3; ++k) dot += d[8 * k + a] * d[8 * k + b];
            for (int i = 0; i < 3; ++i)
              for (int j = 0; j < 3; ++j) {
                const double v = lambda * d[8 * i + a] * d[8 * j + b] + mu * d[8 * j + a] * d[8 * i + b] +
                                 (i == j ? mu * dot : 0.0);
                ke[static_cast<std::size_t>((3 * a + i) * 24 + 3 * b + j)] -= w * v;
              }
          }
      }
      for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 3; ++i) ue[static_cast<std::size_t>(3 * a + i)] = u[3 * static_cast<std::size_t>(cell.nodes[static_cast<std::size_t>(a)]) + static_cast<std::size_t>(i)];
      const int* slot = &slots[c * 576];
      for (int r = 0; r < 24; ++r) {
        double sum = 0.0;
        for (int q = 0; q < 24; ++q) {
          const double v = ke[static_cast<std::size_t>(r * 24 + q)];
          sum += v * ue[static_cast<std::size_t>(q)];
          if (slot[r * 24 + q] >= 0) m.values[slot[r * 24 + q]] += v;
        }
        rhs[3 * static_cast<std::size_t>(cell.nodes[static_cast<std::size_t>(r / 3)]) + static_cast<std::size_t>(r % 3)] += sum;
      }
    }
  }
};

// Every node on the plane x_axis = 0 held at zero displacement; gives the
// clamped unknowns.
std::vector<char> clampPlane(GeomechanicalData& model, const std::vector<double>& xyz, int axis) {
  std::vector<char> clamped(3 * static_cast<std::size_t>(model.nodeCount), 0);
  for (int node = 0; node < model.nodeCount; ++node)
    if (xyz[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(axis)] == 0.0)
      for (int i = 0; i < 3; ++i) {
        kova::DirichletCondition bc;
        bc.node = node;
        bc.component = i;
        model.dirichletConditions.push_back(bc);
        clamped[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(i)] = 1;
      }
  return clamped;
}

double residualNorm(const CompressedRowMatrix& m, const std::vector<double>& x, const std::vector<double>& b) {
  double r2 = 0.0, b2 = 0.0;
  for (int i = 0; i < m.rows; ++i) {
    double s = b[static_cast<std::size_t>(i)];
    for (int k = m.rowStarts[i]; k < m.rowStarts[i + 1]; ++k) s -= m.values[k] * x[static_cast<std::size_t>(m.columns[k])];
    r2 += s * s;
    b2 += b[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
  }
  return std::sqrt(r2 / b2);
}

// PCG + BoomerAMG (three functions, interleaved) on m x = b.
struct PcgReport {
  double copy = 0.0, setup = 0.0, solve = 0.0, relative = 0.0;
  int iterations = 0;
};

PcgReport pcgBoomerAmg(const CompressedRowMatrix& m, const std::vector<double>& b, std::vector<double>& x) {
  const int n = m.rows;
  const auto c0 = Clock::now();
  HYPRE_IJMatrix ij;
  HYPRE_IJMatrixCreate(MPI_COMM_SELF, 0, n - 1, 0, n - 1, &ij);
  HYPRE_IJMatrixSetObjectType(ij, HYPRE_PARCSR);
  std::vector<HYPRE_Int> sizes(static_cast<std::size_t>(n)), rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    sizes[static_cast<std::size_t>(i)] = m.rowStarts[i + 1] - m.rowStarts[i];
    rows[static_cast<std::size_t>(i)] = i;
  }
  HYPRE_IJMatrixSetRowSizes(ij, sizes.data());
  HYPRE_IJMatrixInitialize(ij);
  std::vector<HYPRE_BigInt> cols(static_cast<std::size_t>(m.nonZeros));
  for (int k = 0; k < m.nonZeros; ++k) cols[static_cast<std::size_t>(k)] = m.columns[k];
  std::vector<HYPRE_BigInt> bigRows(rows.begin(), rows.end());
  // The Jacobian of the equilibrium rows is negative definite: PCG solves
  // (-A) x = -b.
  std::vector<double> negated(static_cast<std::size_t>(m.nonZeros));
  for (int k = 0; k < m.nonZeros; ++k) negated[static_cast<std::size_t>(k)] = -m.values[k];
  HYPRE_IJMatrixSetValues(ij, n, sizes.data(), bigRows.data(), cols.data(), negated.data());
  HYPRE_IJMatrixAssemble(ij);
  HYPRE_ParCSRMatrix a;
  HYPRE_IJMatrixGetObject(ij, reinterpret_cast<void**>(&a));
  const double copy = seconds(c0, Clock::now());
  auto vector = [&](const double* values, HYPRE_IJVector& v) {
    HYPRE_IJVectorCreate(MPI_COMM_SELF, 0, n - 1, &v);
    HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(v);
    HYPRE_IJVectorSetValues(v, n, bigRows.data(), values);
    HYPRE_IJVectorAssemble(v);
    HYPRE_ParVector p;
    HYPRE_IJVectorGetObject(v, reinterpret_cast<void**>(&p));
    return p;
  };
  std::vector<double> zero(static_cast<std::size_t>(n), 0.0), minusB(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) minusB[i] = -b[i];
  HYPRE_IJVector ib, ix;
  HYPRE_ParVector pb = vector(minusB.data(), ib), px = vector(zero.data(), ix);

  HYPRE_Solver pcg, amg;
  HYPRE_ParCSRPCGCreate(MPI_COMM_SELF, &pcg);
  HYPRE_PCGSetTol(pcg, 1e-8);
  HYPRE_PCGSetMaxIter(pcg, 500);
  HYPRE_PCGSetTwoNorm(pcg, 1);
  HYPRE_BoomerAMGCreate(&amg);
  HYPRE_BoomerAMGSetNumFunctions(amg, 3);
  HYPRE_BoomerAMGSetMaxIter(amg, 1);
  HYPRE_BoomerAMGSetTol(amg, 0.0);
  HYPRE_BoomerAMGSetStrongThreshold(amg, 0.5);
  HYPRE_BoomerAMGSetPrintLevel(amg, 0);
  HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                      reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);
  PcgReport report;
  report.copy = copy;
  const auto t0 = Clock::now();
  HYPRE_ParCSRPCGSetup(pcg, a, pb, px);
  const auto t1 = Clock::now();
  HYPRE_ParCSRPCGSolve(pcg, a, pb, px);
  const auto t2 = Clock::now();
  report.setup = seconds(t0, t1);
  report.solve = seconds(t1, t2);
  HYPRE_Int its = 0;
  HYPRE_PCGGetNumIterations(pcg, &its);
  report.iterations = static_cast<int>(its);
  x.resize(static_cast<std::size_t>(n));
  HYPRE_IJVectorGetValues(ix, n, bigRows.data(), x.data());
  report.relative = residualNorm(m, x, b);
  HYPRE_BoomerAMGDestroy(amg);
  HYPRE_ParCSRPCGDestroy(pcg);
  HYPRE_IJVectorDestroy(ib);
  HYPRE_IJVectorDestroy(ix);
  HYPRE_IJMatrixDestroy(ij);
  return report;
}

int runBlock(int n, int newton, int assemblyRounds, bool fractured) {
  kova::test::TinyMesh mesh;
  mesh.nx = mesh.ny = mesh.nz = n;
  mesh.spacing = {10.0, 12.0, 8.0};
  mesh.distortion = 0.1;
  if (fractured) mesh.fractureAt = n / 2;
  const auto t0 = Clock::now();
  kova::GeomechanicsInput input = mesh.input();
  if (fractured) {
    input.kind(44) = {10};
    input.kind(45) = {-1, 0, 2e5, 1e-4, 2e-4, 0, 1e7, 6.2e6, 0.5e-4, 1e-4};
  }
  GeomechanicalData model(input, mesh.flowCellCount());
  const std::vector<double> xyz = mesh.coordinates();
  const std::vector<char> clamped = clampPlane(model, xyz, 2);
  const double top = n * mesh.spacing[2], side = n * mesh.spacing[0];
  for (std::size_t f = 0; f < model.faces.size(); ++f) {
    const kova::GMFace& face = model.faces[f];
    if (std::abs(face.centre[2] - top) < 1e-9) model.forceFaces.push_back(kova::FaceLoad{static_cast<int>(f), 0, 2.0e7});
    if (std::abs(face.centre[0] - side) < 1e-9) model.tractionFaces.push_back(kova::FaceLoad{static_cast<int>(f), 1, 3.0e6});
    // The fractured plane pressed from both x faces.
    if (fractured && face.cells.size() == 1 && (std::abs(face.centre[0] - side) < 1e-9 || std::abs(face.centre[0]) < 1e-9))
      model.forceFaces.push_back(kova::FaceLoad{static_cast<int>(f), 0, 2.0e6});
  }
  MechanicsEquations mech(&model);
  mech.seedOwnDisplacements(0);
  for (int c = 0; c < model.cellCount; ++c) mech.setCellCoupling(c, ADScalar(0.0), ADScalar(0.0), ADScalar(2300.0));
  const auto t1 = Clock::now();
  const int unknowns = 3 * model.nodeCount;
  std::printf("mesh %d^3: %d cells, %d nodes, %d unknowns; set-up %.2f s, peak RSS %.0f MB\n", n, model.cellCount,
              model.nodeCount, unknowns, seconds(t0, t1), peakMegabytes());
  kova::FractureContact* contact = mech.contact();
  if (fractured && contact == nullptr) {
    std::printf("the cut plane gave no fracture contact\n");
    return 1;
  }
  if (contact != nullptr)
    std::printf("fractured plane: %zu faces, %d contact points\n", model.fractures.size(), contact->pointCount());

  std::vector<ADScalar> rows;
  if (assemblyRounds > 0) {
    // Repeated assemblies alone (for a profiler).
    for (int round = 0; round < assemblyRounds; ++round) {
      const auto r0 = Clock::now();
      mech.computeResidual();
      mech.assembleResidual(rows);
      std::printf("assembly %d: %.3f s\n", round, seconds(r0, Clock::now()));
    }
    return 0;
  }
  CompressedRowMatrix jacobian, first;
  std::vector<double> rhs(static_cast<std::size_t>(unknowns)), firstRhs;
  kova::GeoAMGPre geo;
  kova::MV_Vector_double in, out;
  in.newsize(unknowns);
  double assemblyTime = 0.0, geoTime = 0.0, steadyAssembly = 1e30, steadyGeo = 0.0;
  int measured = 0;
  for (int it = 0; it <= newton; ++it) {
    const auto a0 = Clock::now();
    mech.computeResidual();
    const auto aHalf = Clock::now();
    mech.assembleResidual(rows);
    const auto a1 = Clock::now();
    gather(rows, clamped, jacobian);
    const auto a2 = Clock::now();
    double norm = 0.0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      rhs[r] = rows[r].value();
      norm = std::max(norm, std::abs(rhs[r]));
    }
    std::printf("iteration %d: max |R| %.3e; AD assembly %.3f s (pieces %.3f s, rows %.3f s), gather %.3f s (%d "
                "non-zeros)",
                it, norm, seconds(a0, a1), seconds(a0, aHalf), seconds(aHalf, a1), seconds(a1, a2), jacobian.nonZeros);
    if (it > 0) steadyAssembly = std::min(steadyAssembly, seconds(a0, a1));
    if (it == 0) {
      first = jacobian;
      firstRhs = rhs;
      assemblyTime = seconds(a0, a1);
    }
    if (it == newton) {
      std::printf("\n");
      break;
    }
    for (int r = 0; r < unknowns; ++r) in[r] = rhs[static_cast<std::size_t>(r)];
    const auto s0 = Clock::now();
    geo.setupFromCSR(jacobian);
    const kova::LinearSolveResult result = geo.solve(in, out);
    const auto s1 = Clock::now();
    std::vector<double> dx(static_cast<std::size_t>(unknowns));
    for (int r = 0; r < unknowns; ++r) dx[static_cast<std::size_t>(r)] = out[r];
    const double relative = residualNorm(jacobian, dx, rhs);
    mech.newtonUpdate(dx);
    const auto s2 = Clock::now();
    std::printf("; GeoAMGPre %.3f s (%s, %d iterations, |b - A x| / |b| = %.1e); update %.3f s; peak RSS %.0f MB\n",
                seconds(s0, s1), result.ok() ? "converged" : "not converged", result.iterations, relative, seconds(s1, s2), peakMegabytes());
    if (contact != nullptr) {
      // The sweep again at the updated displacements: the same work as the
      // one inside newtonUpdate, timed alone (fastest of three).
      double sweep = 1e30;
      for (int round = 0; round < 3; ++round) {
        const auto c0 = Clock::now();
        mech.refreshContact();
        sweep = std::min(sweep, seconds(c0, Clock::now()));
      }
      const double iteration = seconds(a0, s2);
      std::printf("  contact sweep %.4f s (stick %d, slip %d, gap %d) = %.2f %% of the Newton iteration (%.3f s); "
                  "%.2f %% of the assembly and update\n",
                  sweep, contact->m_stickCount, contact->m_slipCount, contact->m_gapCount, 100.0 * sweep / iteration,
                  iteration, 100.0 * sweep / (seconds(a0, a1) + seconds(s1, s2)));
    }
    if (it == 0) {
      geoTime = seconds(s0, s1);
      measured = 1;
    } else if (steadyGeo == 0.0 || seconds(s0, s1) < steadyGeo) {
      steadyGeo = seconds(s0, s1);
    }
  }

  // Yardstick 1: the plain-double element loop on the first matrix's pattern.
  PlainLoop plain;
  CompressedRowMatrix plainMatrix = first;
  plain.prepare(model, plainMatrix);
  std::vector<double> u(static_cast<std::size_t>(unknowns), 0.0), plainRhs(static_cast<std::size_t>(unknowns));
  for (int node = 0; node < model.nodeCount; ++node)
    for (int i = 0; i < 3; ++i) u[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(i)] = mech.displacementValue(node, i);
  // Rounds alternate the AD assembly and the plain loop (the fastest of
  // each counts), so a load on the machine weighs on both alike.
  double plainTime = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto p0 = Clock::now();
    plain.run(model, u, plainMatrix, plainRhs);
    const auto p1 = Clock::now();
    mech.computeResidual();
    mech.assembleResidual(rows);
    steadyAssembly = std::min(steadyAssembly, seconds(p1, Clock::now()));
    plainTime = std::min(plainTime, seconds(p0, p1));
  }
  double worst = 0.0, largest = 0.0;
  for (int r = 0; r < unknowns; ++r) {
    if (clamped[static_cast<std::size_t>(r)]) continue;
    for (int k = first.rowStarts[r]; k < first.rowStarts[r + 1]; ++k) {
      worst = std::max(worst, std::abs(plainMatrix.values[k] - first.values[k]));
      largest = std::max(largest, std::abs(first.values[k]));
    }
  }
  std::printf("plain-double element loop %.3f s, AD assembly %.3f s (fastest of 3 alternating rounds; plain matrix "
              "against the AD Jacobian: %.1e relative%s)\n",
              plainTime, steadyAssembly, worst / largest, fractured ? ", the plain loop has no contact rows" : "");

  if (measured == 0) {  // --newton 0: the assembly yardstick only
    std::printf("ratio: AD assembly / plain loop = %.2f (first assembly %.2f; target <= 3)\n",
                steadyAssembly / plainTime, assemblyTime / plainTime);
    return 0;
  }
  // Yardstick 2: PCG + BoomerAMG on the first matrix.
  std::vector<double> x;
  const PcgReport pcg = pcgBoomerAmg(first, firstRhs, x);
  std::printf("PCG + BoomerAMG (3 functions): set-up %.3f s, solve %.3f s, %d iterations, |b - A x| / |b| = %.1e; "
              "peak RSS %.0f MB (its copy of the matrix through the IJ interface, not counted: %.3f s)\n",
              pcg.setup, pcg.solve, pcg.iterations, pcg.relative, peakMegabytes(), pcg.copy);
  // The first assembly grows every row's gradient; later ones add into the
  // blocks in place (the Newton iterations after the first).
  // The first GeoAMGPre solve also copies the matrix into its own arrays
  // and into hypre's compressed rows, and touches every page of them for
  // the first time (the yardstick's copy is not counted); later Newton
  // iterations write the values into those copies in place and reuse the
  // GMRES workspace.
  char later[64] = "none run";  // --newton 1 solves once
  if (steadyGeo > 0.0) std::snprintf(later, sizeof later, "%.2f", steadyGeo / (pcg.setup + pcg.solve));
  std::printf("ratios: AD assembly / plain loop = %.2f (first assembly %.2f; target <= 3); GeoAMGPre / (PCG + "
              "BoomerAMG) = %.2f (first solve; later Newton iterations %s; target <= 1.5)\n",
              steadyAssembly / plainTime, assemblyTime / plainTime, geoTime / (pcg.setup + pcg.solve), later);
  return 0;
}

// Tip deflection of the L/h = 10 cantilever against the Timoshenko value.
void runCantilever() {
  struct Mesh {
    int nx, nz;
  };
  const double young = 1.0e4, length = 10.0, height = 1.0, width = 0.8;
  for (const Mesh c : {Mesh{20, 2}, Mesh{40, 4}, Mesh{80, 8}}) {
    kova::test::TinyMesh mesh;
    mesh.nx = c.nx;
    mesh.nz = c.nz;
    mesh.spacing = {length / c.nx, width, height / c.nz};
    const auto t0 = Clock::now();
    GeomechanicalData model(mesh.input(), mesh.flowCellCount());
    for (kova::GMCell& cell : model.cells) {
      cell.lameLambda = 0.0;
      cell.lameMu = young / 2.0;
    }
    const std::vector<double> xyz = mesh.coordinates();
    const std::vector<char> clamped = clampPlane(model, xyz, 0);
    for (std::size_t f = 0; f < model.faces.size(); ++f)
      if (std::abs(model.faces[f].centre[0] - length) < 1e-9)
        model.tractionFaces.push_back(kova::FaceLoad{static_cast<int>(f), 2, 1e5});
    MechanicsEquations mech(&model);
    mech.seedOwnDisplacements(0);
    std::vector<ADScalar> rows;
    mech.computeResidual();
    mech.assembleResidual(rows);
    CompressedRowMatrix m;
    gather(rows, clamped, m);
    std::vector<double> b(rows.size()), x;
    for (std::size_t r = 0; r < rows.size(); ++r) b[r] = rows[r].value();
    // The geomechanics multigrid stage's residual on this slender beam, then
    // the deflection from the sparse direct solver.
    kova::GeoAMGPre geo;
    kova::MV_Vector_double in, out;
    in.newsize(m.rows);
    for (int r = 0; r < m.rows; ++r) in[r] = b[static_cast<std::size_t>(r)];
    geo.setupFromCSR(m);
    const kova::LinearSolveResult geoResult = geo.solve(in, out);
    std::vector<double> dx(b.size());
    for (int r = 0; r < m.rows; ++r) dx[static_cast<std::size_t>(r)] = out[r];
    const double geoRelative = residualNorm(m, dx, b);
    std::vector<int> ia(static_cast<std::size_t>(m.rows) + 1), ja(static_cast<std::size_t>(m.nonZeros));
    for (int r = 0; r <= m.rows; ++r) ia[static_cast<std::size_t>(r)] = m.rowStarts[r] + 1;
    for (int k = 0; k < m.nonZeros; ++k) ja[static_cast<std::size_t>(k)] = m.columns[k] + 1;
    void* pt[64] = {};
    int iparm[64] = {};
    double dparm[64] = {};
    int error = 0;
    platform::PARDISOINIT(pt, 11, 0, iparm, dparm, error);
    platform::PARDISO(pt, 1, 1, 11, 13, m.rows, &m.values[0], ia.data(), ja.data(), nullptr, 1, iparm, 0, b.data(),
                      dx.data(), error, dparm);
    int released = 0;
    platform::PARDISO(pt, 1, 1, 11, -1, m.rows, nullptr, ia.data(), ja.data(), nullptr, 1, iparm, 0, nullptr, nullptr,
                      released, dparm);
    const double relative = residualNorm(m, dx, b);
    mech.newtonUpdate(dx);
    const double p = width * height;
    const double inertia = width * height * height * height / 12.0;
    const double exact =
        p * length * length * length / (3.0 * young * inertia) + p * length / (5.0 / 6.0 * young / 2.0 * width * height);
    double tip = 0.0;
    int count = 0;
    for (int node = 0; node < model.nodeCount; ++node)
      if (std::abs(xyz[3 * static_cast<std::size_t>(node)] - length) < 1e-9) {
        tip += mech.displacementValue(node, 2);
        ++count;
      }
    std::printf("cantilever %dx1x%d: tip / Timoshenko = %.4f (direct solve |b - A x| / |b| = %.1e, error %d; "
                "GeoAMGPre alone %.1e, %s after %d iterations; %.2f s)\n",
                c.nx, c.nz, -tip / count / exact, relative, error, geoRelative,
                geoResult.ok() ? "converged" : "not converged", geoResult.iterations, seconds(t0, Clock::now()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress lines also into a file
  const platform::MpiSession mpi;
  platform::ensureMpi();
  int n = 46, newton = 2, assemblyRounds = 0;
  bool cantilever = false, fractured = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--newton") == 0 && i + 1 < argc)
      newton = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--assemblies") == 0 && i + 1 < argc)
      assemblyRounds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--cantilever") == 0)
      cantilever = true;
    else if (std::strcmp(argv[i], "--fracture") == 0)
      fractured = true;
    else
      n = std::atoi(argv[i]);
  }
  if (cantilever) {
    runCantilever();
    return 0;
  }
  return runBlock(n, newton, assemblyRounds, fractured);
}
