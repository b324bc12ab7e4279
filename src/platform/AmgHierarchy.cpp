#include "platform/AmgHierarchy.hpp"

#include <HYPRE.h>
#include <_hypre_parcsr_ls.h>
#include <_hypre_parcsr_mv.h>
#include <mpi.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/MpiSession.hpp"

namespace platform {

namespace {

hypre_ParCSRMatrix* parcsr(HYPRE_ParCSRMatrix A) { return reinterpret_cast<hypre_ParCSRMatrix*>(A); }

double* localData(HYPRE_ParVector v) {
  return hypre_VectorData(hypre_ParVectorLocalVector(reinterpret_cast<hypre_ParVector*>(v)));
}

// A failure of the back-end; running out of cycles before a tolerance is met
// is not one (the caller asked for at most that many).
bool backendFailed() {
  const HYPRE_Int error = HYPRE_GetError();
  HYPRE_ClearAllErrors();
  return (error & ~HYPRE_ERROR_CONV) != 0;
}

HYPRE_IJVector createVector(int n, HYPRE_ParVector& object) {
  HYPRE_IJVector v = nullptr;
  HYPRE_IJVectorCreate(MPI_COMM_SELF, 0, n - 1, &v);
  HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR);
  HYPRE_IJVectorInitialize(v);
  HYPRE_IJVectorAssemble(v);
  void* raw = nullptr;
  HYPRE_IJVectorGetObject(v, &raw);
  object = static_cast<HYPRE_ParVector>(raw);
  return v;
}

std::int64_t matrixNonZeros(hypre_ParCSRMatrix* A) {
  return static_cast<std::int64_t>(hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixDiag(A))) +
         hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixOffd(A));
}

// BoomerAMG settings for reservoir pressure systems (measured on 3-D
// heterogeneous cases of 10^4 to 3·10^5 cells and on the example decks):
// HMIS coarsening with extended+i interpolation of at most four weights per
// row, and Gaussian elimination on the coarsest level (up to
// AmgSettings::maxCoarseSize rows). PMIS coarsens further in 3-D but one
// cycle of it reduces a 2-D residual only about half as well.
// The set-up keeps each interpolation's transpose: the cycle's restrictions
// are then plain row-wise products instead of transposed ones (about 4 % of
// a V-cycle on 9,000- to 18,000-cell pressure systems, for a second copy of
// each interpolation) and give the same sums in the same order.
constexpr int kCoarsening = 10;           // HMIS
constexpr int kInterpolation = 6;         // extended+i
constexpr int kInterpolationWeights = 4;  // per interpolated row
constexpr int kKeepTranspose = 1;
constexpr int kCoarsestSolve = 9;         // Gaussian elimination
constexpr double kThreeDimensionalStrength = 0.5;
constexpr double kThreeDimensionalRowLength = 5.5;  // a 2-D five-point row has 5 entries

bool threeDimensional(int n, int nnz) {
  return n > 0 && static_cast<double>(nnz) > kThreeDimensionalRowLength * n;
}

// Connections count as strong from the caller's threshold, but at least 0.5
// on systems whose rows are longer than a 2-D five-point stencil: 3-D
// stencils with the classical 0.25 keep too many coarse points (a slower,
// denser hierarchy for the same convergence).
double strongThresholdFor(double threshold, int n, int nnz) {
  return threeDimensional(n, nnz) ? std::max(threshold, kThreeDimensionalStrength) : threshold;
}

// Asks for transparent huge pages over the 2 MB-aligned inside of a large
// array not touched yet: its first writes then fault once per 2 MB, not once
// per 4 kB (a matrix of 10^7 entries is about 30,000 small pages, each
// fault costing tens of microseconds on a busy virtual machine). A kernel
// without them ignores the advice.
void adviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// The hierarchy is built before the Krylov method starts: its set-up call
// does nothing (hypre's would coarsen anew).
HYPRE_Int keepHierarchy(HYPRE_Solver, HYPRE_Matrix, HYPRE_Vector, HYPRE_Vector) { return 0; }

// Krylov vectors kept by GMRES between restarts.
constexpr int kGmresDimension = 50;

}  // namespace

AmgHierarchy::~AmgHierarchy() { release(); }

void AmgHierarchy::releaseKrylov() {
  if (m_krylov != nullptr) HYPRE_ParCSRGMRESDestroy(m_krylov);
  m_krylov = nullptr;
  m_krylovDimension = 0;
}

void AmgHierarchy::releaseSolver() {
  m_cycle.clear();
  m_singleCycle.clear();
  if (m_solver != nullptr) HYPRE_BoomerAMGDestroy(m_solver);
  m_solver = nullptr;
}

void AmgHierarchy::release() {
  releaseKrylov();
  releaseSolver();
  if (m_parMatrix != nullptr) hypre_ParCSRMatrixDestroy(parcsr(m_parMatrix));
  if (m_rhs != nullptr) HYPRE_IJVectorDestroy(m_rhs);
  if (m_solution != nullptr) HYPRE_IJVectorDestroy(m_solution);
  if (m_work != nullptr) HYPRE_IJVectorDestroy(m_work);
  m_rhs = m_solution = m_work = nullptr;
  m_parMatrix = nullptr;
  m_parRhs = m_parSolution = m_parWork = nullptr;
  m_n = 0;
}

bool AmgHierarchy::samePattern(int n, const int* rowStarts, const int* columns, int base) const {
  if (m_parMatrix == nullptr || n != m_n) return false;
  const hypre_CSRMatrix* diag = hypre_ParCSRMatrixDiag(parcsr(m_parMatrix));
  const HYPRE_Int* starts = hypre_CSRMatrixI(diag);
  const HYPRE_Int* kept = hypre_CSRMatrixJ(diag);
  for (int i = 0; i <= n; ++i)
    if (rowStarts[i] - base != starts[i]) return false;
  const int nnz = rowStarts[n] - base;
  for (int k = 0; k < nnz; ++k)
    if (columns[k] - base != kept[k]) return false;
  return true;
}

// The caller's rows become the diagonal block of a one-process ParCSR matrix
// as they stand (hypre wants each row's diagonal first, as the caller stores
// it): no assembly through the IJ interface, whose per-row staging and copy
// cost more than the set-up's own first level on large systems.
bool AmgHierarchy::createMatrix(int n, const int* rowStarts, const int* columns, int base) {
  for (int i = 0; i < n; ++i)
    if (rowStarts[i + 1] <= rowStarts[i] || columns[rowStarts[i] - base] - base != i) return false;
  const int nnz = rowStarts[n] - base;
  HYPRE_BigInt partition[2] = {0, n};
  hypre_ParCSRMatrix* A = hypre_ParCSRMatrixCreate(MPI_COMM_SELF, n, n, partition, partition, 0, nnz, 0);
  hypre_ParCSRMatrixInitialize(A);
  hypre_CSRMatrix* diag = hypre_ParCSRMatrixDiag(A);
  HYPRE_Int* starts = hypre_CSRMatrixI(diag);
  HYPRE_Int* kept = hypre_CSRMatrixJ(diag);
  adviseHugePages(kept, sizeof(HYPRE_Int) * static_cast<std::size_t>(nnz));
  adviseHugePages(hypre_CSRMatrixData(diag), sizeof(double) * static_cast<std::size_t>(nnz));
  for (int i = 0; i <= n; ++i) starts[i] = rowStarts[i] - base;
  for (int k = 0; k < nnz; ++k) kept[k] = columns[k] - base;
  hypre_ParCSRMatrixSetNumNonzeros(A);
  hypre_ParCSRMatrixSetDNumNonzeros(A);
  m_parMatrix = reinterpret_cast<HYPRE_ParCSRMatrix>(A);
  return true;
}

int AmgHierarchy::setup(int n, const int* rowStarts, const int* columns, const double* values, int base,
                        const AmgSettings& settings, bool keepCoarse) {
  if (!ensureMpi()) return NO_MPI;
  HYPRE_ClearAllErrors();
  const bool sameRows = samePattern(n, rowStarts, columns, base);
  const int nnz = rowStarts[n] - base;
  if (!sameRows) {
    release();
    if (!createMatrix(n, rowStarts, columns, base)) return NO_DIAGONAL_FIRST;
    m_n = n;
    m_rhs = createVector(n, m_parRhs);
    m_solution = createVector(n, m_parSolution);
    m_work = createVector(n, m_parWork);
    if (backendFailed()) {
      release();
      return BACKEND;
    }
  }
  storeValues(values);
  if (sameRows && keepCoarse && levels() > 1) {
    refreshFineSmoother();
    return OK;
  }

  releaseSolver();
  HYPRE_BoomerAMGCreate(&m_solver);
  HYPRE_BoomerAMGSetPrintLevel(m_solver, 0);
  HYPRE_BoomerAMGSetLogging(m_solver, 0);
  HYPRE_BoomerAMGSetMaxLevels(m_solver, std::max(settings.maxLevels, 1));
  HYPRE_BoomerAMGSetMaxCoarseSize(m_solver, std::max(settings.maxCoarseSize, 1));
  HYPRE_BoomerAMGSetStrongThreshold(m_solver, settings.exactThreshold
                                                  ? settings.strongThreshold
                                                  : strongThresholdFor(settings.strongThreshold, n, nnz));
  HYPRE_BoomerAMGSetCoarsenType(m_solver, kCoarsening);
  HYPRE_BoomerAMGSetInterpType(m_solver, kInterpolation);
  HYPRE_BoomerAMGSetPMaxElmts(m_solver, kInterpolationWeights);
  HYPRE_BoomerAMGSetKeepTranspose(m_solver, kKeepTranspose);
  HYPRE_BoomerAMGSetCycleRelaxType(m_solver, kCoarsestSolve, 3);
  HYPRE_BoomerAMGSetCycleType(m_solver, settings.cycleType == 2 ? 2 : 1);
  HYPRE_BoomerAMGSetNumSweeps(m_solver, std::max(settings.sweeps, 1));
  if (settings.functions > 1) HYPRE_BoomerAMGSetNumFunctions(m_solver, settings.functions);
  if (settings.aggressiveLevels > 0 && threeDimensional(n, nnz)) {
    HYPRE_BoomerAMGSetAggNumLevels(m_solver, settings.aggressiveLevels);
    HYPRE_BoomerAMGSetAggInterpType(m_solver, settings.aggressiveInterpolation);
  }
  if (settings.relaxation > 0) {
    HYPRE_BoomerAMGSetCycleRelaxType(m_solver, settings.relaxation, 1);
    HYPRE_BoomerAMGSetCycleRelaxType(m_solver, settings.relaxation, 2);
  }
  HYPRE_BoomerAMGSetTol(m_solver, 0.0);
  HYPRE_BoomerAMGSetMaxIter(m_solver, 1);
  HYPRE_BoomerAMGSetup(m_solver, m_parMatrix, m_parRhs, m_parSolution);
  if (backendFailed()) {
    releaseSolver();
    return BACKEND;
  }
  if (settings.relaxation == 3 && settings.cycleType == 1 && std::max(settings.sweeps, 1) == 1 &&
      settings.functions <= 1) {
    const bool single = settings.ownCycle == 2 || (settings.ownCycle == 3 && nnz > kSingleCycleEntries);
    if (settings.ownCycle == 1 || (settings.ownCycle == 3 && !single)) buildOwnCycle(m_cycle);
    if (single) buildOwnCycle(m_singleCycle);
  }
  return OK;
}

int AmgHierarchy::refresh(int n, const int* rowStarts, const int* columns, const double* values, int base) {
  if (levels() < 2) return NO_HIERARCHY;
  if (!samePattern(n, rowStarts, columns, base)) return SIZE_MISMATCH;
  storeValues(values);
  refreshFineSmoother();
  return OK;
}

int AmgHierarchy::levels() const {
  return m_solver != nullptr ? hypre_ParAMGDataNumLevels(reinterpret_cast<hypre_ParAMGData*>(m_solver)) : 0;
}

void AmgHierarchy::storeValues(const double* values) {
  double* data = hypre_CSRMatrixData(hypre_ParCSRMatrixDiag(parcsr(m_parMatrix)));
  std::copy_n(values, hypre_CSRMatrixNumNonzeros(hypre_ParCSRMatrixDiag(parcsr(m_parMatrix))), data);
  if (m_cycle.ready()) m_cycle.refreshFinest(data);
  if (m_singleCycle.ready()) m_singleCycle.refreshFinest(data);
}

// The levels' operators and interpolations as BoomerAMG built them (on one
// process every matrix is its diagonal block); the copy keeps their row
// starts and columns, which live as long as the hierarchy.
template <class Real>
void AmgHierarchy::buildOwnCycle(VCycle<Real>& cycle) {
  static_assert(sizeof(HYPRE_Int) == sizeof(int), "hypre built with 32-bit local indices");
  cycle.clear();
  auto* data = reinterpret_cast<hypre_ParAMGData*>(m_solver);
  const int levels = hypre_ParAMGDataNumLevels(data);
  hypre_ParCSRMatrix** A = hypre_ParAMGDataAArray(data);
  hypre_ParCSRMatrix** P = hypre_ParAMGDataPArray(data);
  if (levels < 2 || A == nullptr || P == nullptr) return;
  for (int l = 0; l < levels; ++l) {
    if (A[l] == nullptr || hypre_CSRMatrixNumCols(hypre_ParCSRMatrixOffd(A[l])) != 0) return;
    const hypre_CSRMatrix* a = hypre_ParCSRMatrixDiag(A[l]);
    if (l > 0) {
      if (P[l - 1] == nullptr || hypre_CSRMatrixNumCols(hypre_ParCSRMatrixOffd(P[l - 1])) != 0) return;
      const hypre_CSRMatrix* p = hypre_ParCSRMatrixDiag(P[l - 1]);
      cycle.addInterpolation(hypre_CSRMatrixNumRows(p), hypre_CSRMatrixNumCols(p), hypre_CSRMatrixI(p),
                                hypre_CSRMatrixJ(p), hypre_CSRMatrixData(p));
    }
    if (!cycle.addLevel(hypre_CSRMatrixNumRows(a), hypre_CSRMatrixI(a), hypre_CSRMatrixJ(a),
                           hypre_CSRMatrixData(a)))
      return;
  }
  cycle.finish();
}

// The l1 smoothers of the finest level divide by row norms that the set-up
// computed from the values of that time: they are computed again, as the
// set-up does for the relaxation types in use (the hierarchy's own
// relaxation-type table), so that a refreshed level smooths with its own
// matrix. Other smoothers read the matrix itself.
void AmgHierarchy::refreshFineSmoother() {
  auto* data = reinterpret_cast<hypre_ParAMGData*>(m_solver);
  hypre_Vector** norms = hypre_ParAMGDataL1Norms(data);
  const HYPRE_Int* relax = hypre_ParAMGDataGridRelaxType(data);
  if (norms == nullptr || norms[0] == nullptr || relax == nullptr) return;
  const auto uses = [relax](std::initializer_list<int> types) {
    for (int t : types)
      if (relax[1] == t || relax[2] == t) return true;
    return false;
  };
  int option = 0;
  HYPRE_Int* marker = nullptr;
  if (uses({7})) {
    option = 5;
  } else if (uses({18})) {
    option = 1;
  } else if (uses({8, 13, 14})) {
    option = 4;
  }
  if (option == 0) return;
  hypre_IntArray** markers = hypre_ParAMGDataCFMarkerArray(data);
  if (option != 5 && hypre_ParAMGDataRelaxOrder(data) != 0 && markers != nullptr && markers[0] != nullptr)
    marker = hypre_IntArrayData(markers[0]);
  auto* A = reinterpret_cast<hypre_ParCSRMatrix*>(m_parMatrix);
  HYPRE_Real* fresh = nullptr;
  hypre_ParCSRComputeL1Norms(A, option, marker, &fresh);
  if (fresh == nullptr) return;
  std::copy_n(fresh, m_n, hypre_VectorData(norms[0]));
  hypre_TFree(fresh, hypre_ParCSRMatrixMemoryLocation(A));
}

double AmgHierarchy::residualNorm() {
  // work = rhs − A solution
  std::copy_n(localData(m_parRhs), m_n, localData(m_parWork));
  HYPRE_ParCSRMatrixMatvec(-1.0, m_parMatrix, m_parSolution, 1.0, m_parWork);
  double dot = 0.0;
  HYPRE_ParVectorInnerProd(m_parWork, m_parWork, &dot);
  return std::sqrt(dot);
}

bool AmgHierarchy::loadSystem(const double* f, const double* u, bool zeroStart, AmgSolveReport& report) {
  report = AmgSolveReport();
  if (m_solver == nullptr) return false;
  HYPRE_ClearAllErrors();
  std::copy_n(f, m_n, localData(m_parRhs));
  double* solution = localData(m_parSolution);
  if (zeroStart)
    std::fill_n(solution, m_n, 0.0);
  else
    std::copy_n(u, m_n, solution);
  return true;
}

int AmgHierarchy::solve(const double* f, double* u, bool zeroStart, int maxCycles, double tolerance,
                        bool relativeToStart, bool withResiduals, AmgSolveReport& report) {
  if (maxCycles > 0 && !(tolerance > 0.0) && !withResiduals && (m_cycle.ready() || m_singleCycle.ready())) {
    // The own cycle reads f and writes u directly (hypre's vectors unused).
    report = AmgSolveReport();
    const bool finite = m_cycle.ready() ? m_cycle.cycle(f, u, zeroStart, maxCycles)
                                        : m_singleCycle.cycle(f, u, zeroStart, maxCycles);
    report.cycles = maxCycles;
    return finite ? OK : NOT_FINITE;
  }
  if (!loadSystem(f, u, zeroStart, report)) return NO_HIERARCHY;
  double* solution = localData(m_parSolution);
  const bool stopTest = tolerance > 0.0;
  const double initial = withResiduals || stopTest ? residualNorm() : 0.0;
  report.initialResidual = initial;
  const double target = relativeToStart ? tolerance * initial : tolerance;
  if (maxCycles > 0 && !(stopTest && initial <= target)) {
    // hypre's test is relative to ‖f‖₂ (absolute when f = 0).
    double hypreTolerance = 0.0;
    if (stopTest) {
      double fNorm = 0.0;
      HYPRE_ParVectorInnerProd(m_parRhs, m_parRhs, &fNorm);
      fNorm = std::sqrt(fNorm);
      hypreTolerance = fNorm > 0.0 ? target / fNorm : target;
    }
    HYPRE_BoomerAMGSetMaxIter(m_solver, maxCycles);
    HYPRE_BoomerAMGSetTol(m_solver, hypreTolerance);
    HYPRE_BoomerAMGSolve(m_solver, m_parMatrix, m_parRhs, m_parSolution);
    HYPRE_Int cycles = 0;
    HYPRE_BoomerAMGGetNumIterations(m_solver, &cycles);
    report.cycles = cycles;
    if (backendFailed()) return BACKEND;
  }
  for (int i = 0; i < m_n; ++i)
    if (!std::isfinite(solution[i])) return NOT_FINITE;
  std::copy_n(solution, m_n, u);
  if (withResiduals) report.finalResidual = residualNorm();
  return OK;
}

int AmgHierarchy::krylovSolve(const double* f, double* u, int maxIterations, double tolerance, AmgSolveReport& report) {
  if (!loadSystem(f, u, true, report)) return NO_HIERARCHY;
  const double* solution = localData(m_parSolution);
  double fNorm = 0.0;
  HYPRE_ParVectorInnerProd(m_parRhs, m_parRhs, &fNorm);
  report.initialResidual = std::sqrt(fNorm);
  if (!std::isfinite(report.initialResidual)) return NOT_FINITE;
  // One cycle from zero per application.
  HYPRE_BoomerAMGSetMaxIter(m_solver, 1);
  HYPRE_BoomerAMGSetTol(m_solver, 0.0);
  if (report.initialResidual > 0.0 && maxIterations > 0) {
    // GMRES and its Krylov vectors are made once per pattern (also across
    // hierarchies built anew on it): the later solves allocate nothing.
    const int dimension = std::min(kGmresDimension, maxIterations);
    if (m_krylovDimension != dimension) releaseKrylov();
    const auto precond = reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve);
    const auto setup = reinterpret_cast<HYPRE_PtrToSolverFcn>(keepHierarchy);
    if (m_krylov == nullptr) {
      HYPRE_ParCSRGMRESCreate(MPI_COMM_SELF, &m_krylov);
      m_krylovDimension = dimension;
      HYPRE_GMRESSetKDim(m_krylov, dimension);
      HYPRE_GMRESSetPrecond(m_krylov, precond, setup, m_solver);
      HYPRE_ParCSRGMRESSetup(m_krylov, m_parMatrix, m_parRhs, m_parSolution);
    }
    HYPRE_GMRESSetPrecond(m_krylov, precond, setup, m_solver);  // the hierarchy of this solve
    HYPRE_GMRESSetTol(m_krylov, tolerance);
    HYPRE_GMRESSetMaxIter(m_krylov, maxIterations);
    HYPRE_ParCSRGMRESSolve(m_krylov, m_parMatrix, m_parRhs, m_parSolution);
    HYPRE_Int iterations = 0;
    HYPRE_GMRESGetNumIterations(m_krylov, &iterations);
    report.cycles = iterations;
    if (backendFailed()) return BACKEND;
  }
  for (int i = 0; i < m_n; ++i)
    if (!std::isfinite(solution[i])) return NOT_FINITE;
  std::copy_n(solution, m_n, u);
  report.finalResidual = residualNorm();
  if (!std::isfinite(report.finalResidual)) return NOT_FINITE;
  return OK;
}

AmgComplexities AmgHierarchy::complexities() const {
  AmgComplexities c;
  if (m_solver == nullptr) return c;
  auto* data = reinterpret_cast<hypre_ParAMGData*>(m_solver);
  const int levels = hypre_ParAMGDataNumLevels(data);
  hypre_ParCSRMatrix** A = hypre_ParAMGDataAArray(data);
  hypre_ParCSRMatrix** P = hypre_ParAMGDataPArray(data);
  if (levels < 1 || A == nullptr || A[0] == nullptr) return c;
  const double fineRows = static_cast<double>(hypre_ParCSRMatrixGlobalNumRows(A[0]));
  const double fineNonZeros = static_cast<double>(matrixNonZeros(A[0]));
  double rows = 0.0;
  double nonZeros = 0.0;
  double weights = 0.0;
  double interpolatedRows = 0.0;
  for (int l = 0; l < levels; ++l) {
    rows += static_cast<double>(hypre_ParCSRMatrixGlobalNumRows(A[l]));
    nonZeros += static_cast<double>(matrixNonZeros(A[l]));
    if (l + 1 < levels && P != nullptr && P[l] != nullptr) {
      weights += static_cast<double>(matrixNonZeros(P[l]));
      interpolatedRows += static_cast<double>(hypre_ParCSRMatrixGlobalNumRows(P[l]));
    }
  }
  c.levels = levels;
  c.operatorComplexity = fineNonZeros > 0.0 ? nonZeros / fineNonZeros : 0.0;
  c.gridComplexity = fineRows > 0.0 ? rows / fineRows : 0.0;
  c.interpolationRowLength = interpolatedRows > 0.0 ? weights / interpolatedRows : 0.0;
  c.coarsestRows = static_cast<int>(hypre_ParCSRMatrixGlobalNumRows(A[levels - 1]));
  return c;
}

}  // namespace platform
