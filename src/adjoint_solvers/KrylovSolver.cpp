#include "adjoint_solvers/KrylovSolver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "adjoint_solvers/BILU0.hpp"
#include "adjoint_solvers/CPR.hpp"
#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/ILU0.hpp"
#include "adjoint_solvers/Jacobian.hpp"
#include "adjoint_solvers/MatrixFormat.hpp"
#include "adjoint_solvers/ParallelVectorKernels.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

using adjoint::parallelAxpy;
using adjoint::parallelCopy;
using adjoint::parallelDot;
using adjoint::parallelFill;
using adjoint::parallelNorm2;

namespace {

struct Method {
  const char* name;         // accepted by the constructor
  const char* messageName;  // used in messages
};
// Indexed by the method code.
constexpr Method kMethods[] = {{"", ""},
                               {"CGS@RIGHT", "CGS_RIGHT"},
                               {"CGS@LEFT", "CGS_LEFT"},
                               {"BICGSTAB@RIGHT", "BiCGStab_RIGHT"},
                               {"BICGSTAB@LEFT", "BiCGStab_LEFT"},
                               {"GMRES@RIGHT", "GMRES_RIGHT"},
                               {"GMRES@LEFT", "GMRES_LEFT"},
                               {"FGMRES", "FGMRES_RIGHT"}};

// Numbers go to the log in scientific notation with 16 digits, formatted here
// so that the log's own number format is left alone and nothing allocates.
struct Scientific {
  explicit Scientific(double value, int width = 0) { std::snprintf(text, sizeof text, "%*.16e", width, value); }
  char text[40];
};

LogChannel& log() { return Logger::instance().channel(3); }

// Vector i of the vectors lying one after another from first.
double* nth(double* first, std::int32_t i, std::int32_t n) { return first + static_cast<std::int64_t>(i) * n; }
const double* nth(const double* first, std::int32_t i, std::int32_t n) {
  return first + static_cast<std::int64_t>(i) * n;
}

// out = v / norm; a zero norm leaves out zero instead of dividing by it.
void scaleInto(std::int32_t n, double norm, const double* v, double* out) {
  parallelFill(n, 0.0, out);
  if (norm != 0.0) parallelAxpy(n, 1.0 / norm, v, out);
}

// The three GMRES variants share the Arnoldi step, the Givens rotations and
// the solution update over a Hessenberg matrix H of (m + 1) rows and m
// columns (row-major), the cosines c, the sines s and the rotated right-hand
// side g.
struct Hessenberg {
  double* h;
  double* c;
  double* s;
  double* g;
  std::int32_t m;

  double& at(std::int32_t row, std::int32_t col) const { return h[row * m + col]; }

  // Resets H, c, s and g to zero and starts g with the residual norm beta.
  void start(double beta) const {
    parallelFill(static_cast<int>(size(m)), 0.0, h);
    g[0] = beta;
  }

  // Column k: w is orthogonalised against the basis vectors V_0..V_k, which
  // lie one after another from V (modified Gram-Schmidt), and becomes
  // V_{k+1}, normalised. A zero norm (the Krylov space is complete) leaves
  // V_{k+1} zero instead of dividing by it.
  void arnoldi(std::int32_t k, std::int32_t n, double* w, double* V) const {
    for (std::int32_t i = 0; i <= k; ++i) {
      const double hik = parallelDot(n, w, nth(V, i, n));
      at(i, k) = hik;
      parallelAxpy(n, -hik, nth(V, i, n), w);
    }
    const double norm = parallelNorm2(n, w);
    at(k + 1, k) = norm;
    scaleInto(n, norm, w, nth(V, k + 1, n));
  }

  // Applies the earlier rotations to column k, then makes and applies the
  // rotation that zeroes H[k+1][k].
  void rotate(std::int32_t k) const {
    for (std::int32_t i = 0; i < k; ++i) {
      const double upper = at(i, k);
      const double lower = at(i + 1, k);
      at(i, k) = c[i] * upper + s[i] * lower;
      at(i + 1, k) = c[i] * lower - s[i] * upper;
    }
    const double w = at(k, k);
    const double v = at(k + 1, k);
    if (v == 0.0) {
      c[k] = 1.0;
      s[k] = 0.0;
    } else if (std::fabs(v) > std::fabs(w)) {
      const double t = w / v;
      s[k] = 1.0 / std::sqrt(t * t + 1.0);
      c[k] = s[k] * t;
    } else {
      const double t = v / w;
      c[k] = 1.0 / std::sqrt(t * t + 1.0);
      s[k] = c[k] * t;
    }
    g[k + 1] = -s[k] * g[k];
    g[k] = c[k] * g[k];
    at(k, k) = c[k] * at(k, k) + s[k] * at(k + 1, k);
    at(k + 1, k) = 0.0;
  }

  // y solves the upper-triangular H[0..count-1][0..count-1] y = g (in place
  // of g), then out += Σ y_i vectors_i, the vectors lying one after another
  // from vectors.
  void addCombination(std::int32_t count, std::int32_t n, const double* vectors, double* out) const {
    for (std::int32_t i = count - 1; i >= 0; --i) {
      double sum = g[i];
      for (std::int32_t l = i + 1; l < count; ++l) sum -= at(i, l) * g[l];
      g[i] = sum / at(i, i);
    }
    for (std::int32_t i = 0; i < count; ++i) parallelAxpy(n, g[i], nth(vectors, i, n), out);
  }

  // H, c, s and g at the start of work, for a basis of m vectors.
  static Hessenberg inWork(double* work, std::int32_t m) {
    double* c = work + (m + 1) * m;
    return Hessenberg{work, c, c + m, c + 2 * m, m};
  }
  // Doubles taken by H, c, s and g.
  static std::int64_t size(std::int32_t m) { return static_cast<std::int64_t>(m + 1) * m + 3 * m + 1; }
};

// CGS: p = u + β(q + βp).
void updateDirection(std::int32_t n, double beta, const double* u, const double* q, double* p) {
#pragma omp parallel for schedule(static)
  for (std::int32_t k = 0; k < n; ++k) p[k] = u[k] + beta * (q[k] + beta * p[k]);
}

// BiCGStab: p = r + β(p - ωv).
void updateDirection(std::int32_t n, double beta, double omega, const double* r, const double* v, double* p) {
#pragma omp parallel for schedule(static)
  for (std::int32_t k = 0; k < n; ++k) p[k] = r[k] + beta * (p[k] - omega * v[k]);
}

// Hands out consecutive n-vectors of the work array.
class Vectors {
 public:
  Vectors(double* work, std::int32_t n) : m_next(work), m_n(n) {}
  double* take() {
    double* v = m_next;
    m_next += m_n;
    return v;
  }

 private:
  double* m_next;
  std::int32_t m_n;
};

}  // namespace

KrylovSolver::KrylovSolver(SolverContext context, const std::string& methodName, SchurSolverParameters& parameters,
                           std::unique_ptr<SolverBase> preconditioner)
    : type(methodCode(methodName)),
      tolerance(parameters.tolerance),
      maxIterations(parameters.maxiterations),
      m_context(context),
      m_allocatorClass(context.allocator.registerClass("KrylovSolver")),
      m_preconditioner(preconditioner.get()),
      m_ownedPreconditioner(std::move(preconditioner)) {}

KrylovSolver::KrylovSolver(SolverContext context, const std::string& methodName, SchurSolverParameters& parameters,
                           SolverBase& preconditioner)
    : KrylovSolver(context, methodName, parameters, nullptr) {
  m_preconditioner = &preconditioner;
}

KrylovSolver::KrylovSolver(SolverContext context, Jacobian& matrix, const std::string& methodName,
                           const std::string& preconditionerName, SchurSolverParameters& parameters)
    : KrylovSolver(context, methodName, parameters, nullptr) {
  m_ownedPreconditioner = makeKrylovPreconditioner(preconditionerName, matrix, parameters, context);
  m_preconditioner = m_ownedPreconditioner.get();
}

KrylovSolver::~KrylovSolver() {
  // The registry frees the work array through its holder, which dies with us.
  m_context.allocator.retireClass(m_allocatorClass);
}

std::int32_t KrylovSolver::methodCode(const std::string& methodName) {
  for (std::int32_t code = CGS_RIGHT; code <= FGMRES; ++code)
    if (methodName == kMethods[code].name) return code;
  fatal(
      "krylovSolver can be either:\n"
      "CGS@LEFT or CGS@RIGHT\n"
      "BICGSTAB@LEFT or BICGSTAB@RIGHT\n"
      "GMRES@LEFT or GMRES@RIGHT\n"
      "FGMRES\n"
      "you asked for: \"" +
          methodName + "\" \n",
      1);
}

const char* KrylovSolver::messageName(std::int32_t code) {
  return code >= CGS_RIGHT && code <= FGMRES ? kMethods[code].messageName : "";
}

std::int64_t KrylovSolver::workSize(std::int32_t code, std::int32_t n, std::int32_t m) {
  const std::int64_t rows = n;
  // At least one basis vector, which every GMRES cycle uses.
  const std::int64_t basis = m < 1 ? 1 : m;
  switch (code) {
    case CGS_RIGHT:
    case CGS_LEFT:
      return 9 * rows;
    case BICGSTAB_RIGHT:
    case BICGSTAB_LEFT:
      return 8 * rows;
    case GMRES_RIGHT:
    case GMRES_LEFT:
      return (basis + 1) * (basis + 4) + rows * (basis + 7);
    case FGMRES:
      return (basis + 1) * (basis + 4) + rows * (2 * basis + 7);
    default:
      return 0;
  }
}

void KrylovSolver::setMatrix(CSRMatrixFormat& matrix, int /*rhsCount*/) {
  if (m_preconditioner != nullptr) m_preconditioner->setMatrix(matrix, 1);
  useMatrix(matrix);
}

void KrylovSolver::initialize(Jacobian& matrix, int rhsCount) {
  if (m_preconditioner != nullptr) m_preconditioner->initialize(matrix, rhsCount);
  useMatrix(matrix);
}

void KrylovSolver::setParameters(SchurSolverParameters& parameters) {
  tolerance = parameters.tolerance;
  maxIterations = parameters.maxiterations;
  if (m_matrix != nullptr) makeWork();
}

void KrylovSolver::useMatrix(MatrixFormat& matrix) {
  m_matrix = &matrix;
  makeWork();
}

// Made when the matrix is handed over and again only when its size changes
// (another matrix, another basis size), so a solve never writes past it.
void KrylovSolver::makeWork() {
  const std::int64_t size = workSize(type, m_matrix->n, maxIterations);
  if (allocated && size == m_workSize) return;
  m_context.allocator.classWithID_(m_allocatorClass).allocateDoubles(m_work, size, "double_array");
  m_workSize = size;
  allocated = true;
}

bool KrylovSolver::factorize() {
  if (m_preconditioner == nullptr)
    fatal("error: No preconditioner given. Provide a pointer to the\ndesired preconditioner\n", 1);
  return m_preconditioner->factorize();
}

bool KrylovSolver::solve(double* x, double* b) {
  if (m_preconditioner == nullptr)
    fatal("error: No preconditioner given. Provide a pointer to the\ndesired preconditioner\n", 1);
  if (m_matrix == nullptr || !allocated)
    fatal(std::string(messageName(type)) + ": solve without a matrix (setMatrix or initialize first)\n", 1);
  // A matrix that changed its size since it was handed over gets its array
  // here, before the iterations, never a write past the old one.
  makeWork();
  achievedResidual = tolerance;
  iterationsDone = maxIterations;
  switch (type) {
    case CGS_RIGHT:
    case CGS_LEFT:
      m_outcome = cgs(type == CGS_LEFT, x, b);
      break;
    case BICGSTAB_RIGHT:
    case BICGSTAB_LEFT:
      m_outcome = bicgstab(type == BICGSTAB_LEFT, x, b);
      break;
    default:
      m_outcome = gmres(x, b);
      break;
  }
  if (m_outcome == KrylovOutcome::Converged) checkSolution_(x, b);
  iterations = iterationsDone;
  report();
  return m_outcome == KrylovOutcome::Converged;
}

void KrylovSolver::checkSolution_(const double* x, const double* b) {
  // The methods stop on their own measure (a recurrence, an estimate, a
  // preconditioned residual), which a preconditioner that is not a fixed
  // linear map, or a badly conditioned one, can make pass while b - Ax is
  // still large. A solution is accepted only when its own residual is within
  // the tolerance (with room for the methods' measures) relative to b.
  const std::int32_t n = m_matrix->n;
  double* r = m_work;  // the iterations' vectors are no longer needed
  m_matrix->residual(r, b, x);
  const double bNorm = parallelNorm2(n, b);
  const double relative = bNorm > 0.0 ? parallelNorm2(n, r) / bNorm : parallelNorm2(n, r);
  if (relative <= std::max(kSolutionCheck, 100.0 * tolerance)) return;
  m_outcome = KrylovOutcome::ResidualCheckFailed;
  log() << messageName(type) << ": the solution's relative residual ||b - A x||/||b|| = "
        << Scientific(relative).text << " is above what the tolerance allows\n";
}

double KrylovSolver::memory() {
  double bytes = m_context.allocator.classWithID_(m_allocatorClass).bytes();
  if (m_matrix != nullptr) bytes += m_matrix->memory();
  if (m_preconditioner != nullptr) bytes += m_preconditioner->memory();
  return bytes;
}

void KrylovSolver::printMemory() {
  char line[64];
  std::snprintf(line, sizeof line, "%23s", "KrylovSolver: ");
  log() << line << memory() / 1024.0 / 1024.0 << " MB\n";
  if (m_matrix != nullptr) m_matrix->printMemory();
  if (m_preconditioner != nullptr) m_preconditioner->printMemory();
}

void KrylovSolver::clear() {
  if (!allocated) return;
  m_context.allocator.classWithID_(m_allocatorClass).releaseAll();
  m_workSize = 0;
  allocated = false;
  // The preconditioner stays, so the solver can be handed a matrix again; a
  // preconditioner the caller owns is the caller's to clear.
  if (m_ownedPreconditioner) m_ownedPreconditioner->clear();
}

bool KrylovSolver::precondition(double* v, double* z) {
  parallelFill(m_matrix->n, 0.0, z);
  return m_preconditioner->solve(z, v);
}

KrylovOutcome KrylovSolver::finish(KrylovOutcome outcome, double residual, std::int32_t count) {
  achievedResidual = residual;
  iterationsDone = count;
  return outcome;
}

void KrylovSolver::iterationLine(const char* label, std::int32_t iteration, const char* second, double value) const {
  if (m_context.verbosity() <= 0) return;
  char number[16];
  std::snprintf(number, sizeof number, "%3d", static_cast<int>(iteration));
  log() << label << number << second << Scientific(value, 22).text << "\n";
}

void KrylovSolver::report() const {
  const std::int32_t verbosity = m_context.verbosity();
  if (verbosity == 0) return;
  if (m_outcome != KrylovOutcome::Converged) log() << messageName(type) << " didn't converge ";
  if (verbosity == 3)
    log() << "residual reduction = "
          << Scientific(std::pow(achievedResidual, 1.0 / static_cast<double>(iterationsDone))).text << "\n";
  log() << "\n";
}

const double* KrylovSolver::preconditionedProduct(bool left, double* in, double* scratch, double* out) {
  if (left) {
    m_matrix->multiply(in, scratch);
    return precondition(scratch, out) ? in : nullptr;
  }
  if (!precondition(in, scratch)) return nullptr;
  m_matrix->multiply(scratch, out);
  return scratch;
}

bool KrylovSolver::firstResidual(bool left, double* r, double* b, double* x, double* scratch) {
  if (!left) {
    m_matrix->residual(r, b, x);
    return true;
  }
  m_matrix->residual(scratch, b, x);
  return precondition(scratch, r);
}

// CGS. With the preconditioner on the right the residual is the true one,
// measured against ‖b‖; on the left it is M⁻¹(b - Ax), measured against its
// start, and there is no test before the first iteration. An exact starting
// guess (zero residual) has then converged rather than broken down.
KrylovOutcome KrylovSolver::cgs(bool left, double* x, double* b) {
  const std::int32_t n = m_matrix->n;
  Vectors w(m_work, n);
  double* r = w.take();
  double* rt = w.take();
  double* u = w.take();
  double* p = w.take();
  double* q = w.take();
  double* pz = w.take();
  double* v = w.take();
  double* uz = w.take();
  double* t = w.take();
  const double tol = achievedResidual;

  if (!firstResidual(left, r, b, x, t)) return finish(KrylovOutcome::PreconditionerFailed, tol, 0);
  double scale = left ? parallelNorm2(n, r) : parallelNorm2(n, b);
  if (scale == 0.0) scale = 1.0;
  parallelCopy(n, r, rt);
  double rel = parallelNorm2(n, r) / scale;
  if (left) {
    if (maxIterations == 0) rel = -1.0;
  } else if (rel <= tol) {
    if (m_context.verbosity() > 0) {
      log() << "||r0||_2            = " << Scientific(parallelNorm2(n, r)).text << "\n";
      iterationLine("||r_", 0, "||_2/||r_0||_2 = ", rel);
    }
    return finish(KrylovOutcome::Converged, rel, 0);
  }
  double rhoPrev = 0.0;
  for (std::int32_t i = 1; i <= maxIterations; ++i) {
    const double rho = parallelDot(n, rt, r);
    if (rho == 0.0) {
      const double measure = parallelNorm2(n, r) / scale;
      if (left && (measure == 0.0 || measure < tol)) return finish(KrylovOutcome::Converged, measure, i - 1);
      return finish(KrylovOutcome::RhoBreakdown, measure, i);
    }
    if (i == 1) {
      parallelCopy(n, r, u);
      parallelCopy(n, r, p);
    } else {
      const double betaC = rho / rhoPrev;
      parallelCopy(n, r, u);
      parallelAxpy(n, betaC, q, u);
      updateDirection(n, betaC, u, q, p);
    }
    // v = op(p); then q = u - αv, u = u + q, x += α z(u), r -= α op(u).
    if (preconditionedProduct(left, p, pz, v) == nullptr)
      return finish(KrylovOutcome::PreconditionerFailed, rel, i);
    const double alpha = rho / parallelDot(n, rt, v);
    parallelCopy(n, u, q);
    parallelAxpy(n, -alpha, v, q);
    parallelAxpy(n, 1.0, q, u);
    const double* z = preconditionedProduct(left, u, uz, t);
    if (z == nullptr) return finish(KrylovOutcome::PreconditionerFailed, rel, i);
    parallelAxpy(n, alpha, z, x);
    parallelAxpy(n, -alpha, t, r);
    rel = parallelNorm2(n, r) / scale;
    iterationLine("CGS      iter # ", i, " || A*x - b ||_2 = ", rel);
    if (rel < tol) return finish(KrylovOutcome::Converged, rel, i);
    if (!std::isfinite(rel)) return finish(KrylovOutcome::RhoBreakdown, rel, i);
    rhoPrev = rho;
  }
  return finish(KrylovOutcome::IterationLimit, rel, iterationsDone);
}

// BiCGStab. With the preconditioner on the right the residual is the true
// one, measured against ‖b‖; on the left it is M⁻¹(b - Ax), measured against
// its start. A breakdown because rho = 0 leaves the count at the limit.
KrylovOutcome KrylovSolver::bicgstab(bool left, double* x, double* b) {
  const std::int32_t n = m_matrix->n;
  Vectors w(m_work, n);
  double* r = w.take();
  double* rt = w.take();
  double* p = w.take();
  double* pz = w.take();
  double* v = w.take();
  double* s = w.take();
  double* sz = w.take();
  double* t = w.take();
  const double tol = achievedResidual;
  const char* label = left ? "BiCGStabL iter # " : "BiCGStabR iter # ";
  const char* second = left ? " || A*x - b ||_2 = " : "     || A*x - b ||_2 = ";

  if (!firstResidual(left, r, b, x, t)) return finish(KrylovOutcome::PreconditionerFailed, tol, 0);
  double scale = left ? parallelNorm2(n, r) : parallelNorm2(n, b);
  if (scale == 0.0) scale = 1.0;
  parallelCopy(n, r, rt);
  double rel = parallelNorm2(n, r) / scale;
  iterationLine(label, 0, second, rel);
  if (rel <= tol) return finish(KrylovOutcome::Converged, rel, 0);
  double alpha = 0.0;
  double omega = 0.0;
  double rhoPrev = 0.0;
  for (std::int32_t i = 1; i <= maxIterations; ++i) {
    const double rho = parallelDot(n, rt, r);
    if (rho == 0.0) return finish(KrylovOutcome::RhoBreakdown, parallelNorm2(n, r) / scale, iterationsDone);
    if (i == 1) {
      parallelCopy(n, r, p);
    } else {
      const double betaC = (alpha / omega) * (rho / rhoPrev);
      updateDirection(n, betaC, omega, r, v, p);
    }
    // v = op(p), s = r - αv; then t = op(s), x += α z(p) + ω z(s), r = s - ωt.
    if (!left) log() << "Solving with preconditioner for first time ...\n";
    const double* zp = preconditionedProduct(left, p, pz, v);
    if (zp == nullptr) return finish(KrylovOutcome::PreconditionerFailed, rel, i);
    if (!left) log() << "Solved  with preconditioner for first time ...\n";
    alpha = rho / parallelDot(n, rt, v);
    parallelCopy(n, r, s);
    parallelAxpy(n, -alpha, v, s);
    const double half = parallelNorm2(n, s) / scale;
    if (half < tol) {
      if (!left) iterationLine(label, i, "-1/2 || A*x - b ||_2 = ", half);
      parallelAxpy(n, alpha, zp, x);
      return finish(KrylovOutcome::Converged, half, i);
    }
    const double* zs = preconditionedProduct(left, s, sz, t);
    if (zs == nullptr) return finish(KrylovOutcome::PreconditionerFailed, rel, i);
    omega = parallelDot(n, t, s) / parallelDot(n, t, t);
    parallelAxpy(n, alpha, zp, x);
    parallelAxpy(n, omega, zs, x);
    parallelCopy(n, s, r);
    parallelAxpy(n, -omega, t, r);
    rel = parallelNorm2(n, r) / scale;
    iterationLine(label, i, second, rel);
    if (rel < tol) return finish(KrylovOutcome::Converged, rel, i);
    if (omega == 0.0) return finish(KrylovOutcome::OmegaBreakdown, rel, i);
    if (!std::isfinite(rel)) return finish(KrylovOutcome::RhoBreakdown, rel, i);
    rhoPrev = rho;
  }
  return finish(KrylovOutcome::IterationLimit, rel, iterationsDone);
}

// The GMRES basis size over n rows: maxIterations, at most n - 1 for the
// right-preconditioned methods, and at least 1 so that every cycle advances.
std::int32_t KrylovSolver::basisSize(bool atMostRowsLessOne) const {
  std::int32_t m = maxIterations;
  if (atMostRowsLessOne && m > m_matrix->n - 1) m = m_matrix->n - 1;
  return m < 1 ? 1 : m;
}

// The three GMRES methods. Left GMRES works on M⁻¹A over a basis of
// maxIterations vectors; its first test compares the absolute norm of
// M⁻¹(b - Ax) with the tolerance and the iterations measure against it;
// cycles start while at most maxIterations iterations are done, so a second
// full cycle can run. Right GMRES works on AM⁻¹ over a basis of
// maxIterations vectors but at most n - 1, measured against the first
// residual (1 when it is 0), and adds M⁻¹ of the basis combination to x.
// Flexible GMRES keeps the preconditioned vectors Z_k and adds their
// combination to x, so the preconditioner may change from one application to
// the next; its first test is absolute like left GMRES's. A started cycle
// runs to its end unless it converges.
KrylovOutcome KrylovSolver::gmres(double* x, double* b) {
  const bool left = type == GMRES_LEFT;
  const bool flexible = type == FGMRES;
  const bool right = !left && !flexible;
  const char* label = left ? "GMRES_LEFT ||r_" : flexible ? "FGMRES_RIGHT ||r_" : "GMRES_RIGHT ||r_";
  const std::int32_t n = m_matrix->n;
  const std::int32_t m = basisSize(!left);
  const double tol = achievedResidual;
  const Hessenberg hes = Hessenberg::inWork(m_work, m);
  double* V = m_work + Hessenberg::size(m);
  double* Z = nth(V, m + 1, n);  // flexible GMRES only
  Vectors vectors(flexible ? nth(Z, m, n) : Z, n);
  double* r = vectors.take();  // b - Ax, or M⁻¹(b - Ax) for left GMRES
  double* w = vectors.take();
  double* z = vectors.take();
  double* a = vectors.take();

  if (right) log() << "calculating initial Residual ...\n";
  if (!firstResidual(left, r, b, x, a)) return finish(KrylovOutcome::PreconditionerFailed, tol, 0);
  const double first = parallelNorm2(n, r);
  const double reference = right && first == 0.0 ? 1.0 : first;
  double u = first / reference;
  const bool verbose = m_context.verbosity() > 0;
  if (left) {
    if (first < tol) return finish(KrylovOutcome::Converged, first, 0);
    if (verbose) {
      log() << "GMRES_LEFT ||b||                 = " << Scientific(parallelNorm2(n, b), 22).text << "\n";
      iterationLine(label, 0, "||_2/|| b ||_2 = ", 1.0);
    }
  } else {
    if (verbose) {
      log() << "            ||r_  0||_2           = " << Scientific(reference, 22).text << "\n";
      iterationLine(label, 0, "||_2/||r_0||_2 = ", u);
    }
    if (flexible ? first < tol : u < tol) return finish(KrylovOutcome::Converged, flexible ? first : u, 0);
  }
  std::int32_t j = 0;
  // r belongs to the current x at the start of every cycle.
  while (maxIterations > 0 && (left ? j <= maxIterations : j < maxIterations)) {
    if (right) log() << "calculating again the Residual ...\n";
    const double beta = parallelNorm2(n, r);
    if (right) log() << "norm of residual = " << Scientific(beta).text << "\n";
    if (beta == 0.0) return finish(KrylovOutcome::Converged, 0.0, j);
    hes.start(beta);
    scaleInto(n, beta, r, V);
    std::int32_t steps = m;
    for (std::int32_t k = 0; k < m; ++k) {
      double* vk = nth(V, k, n);
      if (left) {
        m_matrix->multiply(vk, a);
        if (!precondition(a, w)) return finish(KrylovOutcome::PreconditionerFailed, u, j);
      } else {
        double* zk = flexible ? nth(Z, k, n) : z;
        if (right) log() << "Solving with preconditioner for first time\n";
        if (!precondition(vk, zk)) return finish(KrylovOutcome::PreconditionerFailed, u, j);
        if (right) log() << "Solved  with preconditioner for first time\n";
        m_matrix->multiply(zk, w);
      }
      hes.arnoldi(k, n, w, V);
      hes.rotate(k);
      u = std::fabs(hes.g[k + 1]) / reference;
      ++j;
      iterationLine(label, j, "||_2/||r_0||_2 = ", u);
      if (u < tol) {
        steps = k + 1;
        break;
      }
    }
    if (right) {
      // x += M⁻¹ Σ y_i V_i
      parallelFill(n, 0.0, a);
      hes.addCombination(steps, n, V, a);
      if (!precondition(a, z)) return finish(KrylovOutcome::PreconditionerFailed, u, j);
      parallelAxpy(n, 1.0, z, x);
    } else {
      hes.addCombination(steps, n, flexible ? Z : V, x);
    }
    // The cycle's residual estimate describes the update only when every
    // application of the preconditioner is the same linear map. A
    // preconditioner that is not (a multigrid stage that stops at a residual
    // reduction) makes the estimate of right and left GMRES wrong, so they
    // accept only the residual of the new x; flexible GMRES keeps the
    // preconditioned vectors and its estimate holds.
    if (flexible && u < tol) return finish(KrylovOutcome::Converged, u, j);
    if (!firstResidual(left, r, b, x, a)) return finish(KrylovOutcome::PreconditionerFailed, u, j);
    u = parallelNorm2(n, r) / reference;
    if (u < tol) return finish(KrylovOutcome::Converged, u, j);
  }
  return finish(KrylovOutcome::IterationLimit, u, iterationsDone);
}

std::unique_ptr<SolverBase> makeKrylovPreconditioner(const std::string& name, Jacobian& matrix,
                                                     SchurSolverParameters& parameters, SolverContext context) {
  if (name == "CPR") return std::make_unique<CPR>(context, matrix, parameters);
  if (name == "BILU0") return std::make_unique<BILU0>(context, matrix);
  // The scalar ILU(0) of the CSR matrix the solver is handed (setMatrix).
  if (name == "ILU0") return std::make_unique<ILU0>(context);
  fatal("Preconditioners implemented:\nCPR\nBILU0\nILU0\nyou asked for: " + name + "\n", 1);
}

}  // namespace kova
