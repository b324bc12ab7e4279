/*
 * Drives PARDISO through analysis, factorization, substitution and release on a CSR matrix that it
 * borrows and never frees. The public steps choose a phase and go through call, which leaves its
 * outcome in error for reportError to turn into a log line and a bool. Entry 32 of the parameters
 * selects the direct or the iterative kind and with it the phases that run.
 */
#include "adjoint_solvers/AdjointPardiso4.hpp"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "common/Logger.hpp"
#include "linear_solvers/ParametersForLibrarySolvers.hpp"
#include "platform/Pardiso.hpp"

namespace kova {

AdjointPardiso4::AdjointPardiso4(SchurSolverParameters& settings) {
  matrix = nullptr;
  perm = nullptr;
  AdjointPardiso4::setParameters(settings);
}

AdjointPardiso4::~AdjointPardiso4() {
  // A matrix that was set is the sign that PARDISO may hold memory under pt; without one there is
  // nothing to release.
  if (matrix != nullptr) call(-1, nullptr, nullptr);
}

void AdjointPardiso4::setParameters(SchurSolverParameters& settings) {
  std::ostringstream address;
  address << static_cast<const void*>(&settings);
  Logger::instance().channel(3) << "pparams = " << address.str() << "\n";
  // Only the address is kept, and later steps read the settings through it, so the object must
  // outlive this solver's use.
  parameters = &settings;
  mtype = settings.pardiso_mtype;
  maxfct = settings.pardiso_maxfct;
  mnum = settings.pardiso_mnum;
  msglvl = settings.pardiso_msglvl;
  solverChoice = settings.iparmAt(32);
  nrhs = 1;
  perm = nullptr;
  platform::PARDISOINIT(pt, mtype, solverChoice, iparm, dparm, error);
  reportError();
  // PARDISOINIT writes iparm, so the file's values go in after it or they would be lost. The keys
  // count from one: key 12 lands in iparm[11].
  for (const PardisoIparmKey& key : pardisoIparmKeys()) iparm[key.n - 1] = settings.iparmAt(key.n);
  if (settings.iparmAt(32) == 1) {
    Logger::instance().channel(3) << "Using Iterative Solver Strategy\n";
    dparm[4] = 1e-6;
    dparm[1] = 1e-12;
    dparm[6] = 10.0;
  }
}

void AdjointPardiso4::shiftIndices(int by) {
  CSRMatrixFormat& a = *matrix;
  // rowStart has n + 1 entries, hence the <=. For n = 2, a shift by 1 turns {0, 2, 3} into {1, 3,
  // 4}.
  for (int i = 0; i <= a.n; ++i) a.rowStart[i] += by;
  for (int k = 0; k < a.nnz; ++k) a.columns[k] += by;
}

void AdjointPardiso4::call(int which, double* b, double* x) {
  phase = which;
  double dummy = 0.0;
  std::int32_t dummyIndex = 1;
  std::int32_t none = 0;
  if (which <= 0) {
    // The release phases read no matrix: the matrix may be gone already.
    platform::PARDISO(pt, maxfct, mnum, mtype, phase, none, &dummy, &dummyIndex, &dummyIndex, perm, nrhs, iparm,
                      msglvl, &dummy, &dummy, error, dparm);
    return;
  }
  CSRMatrixFormat& a = *matrix;
  shiftIndices(1);
  platform::PARDISO(pt, maxfct, mnum, mtype, phase, a.n, a.values, a.rowStart, a.columns, perm, nrhs, iparm, msglvl,
                    b != nullptr ? b : &dummy, x != nullptr ? x : &dummy, error, dparm);
  // The indices go back whatever error holds, so a failed phase still leaves the matrix
  // zero-based.
  shiftIndices(-1);
}

bool AdjointPardiso4::reportError() {
  if (error == 0) return true;
  Logger::instance().channel(3) << "Pardiso4 error: " << error << " --- " << platform::pardisoErrorText(error);
  return false;
}

void AdjointPardiso4::setMatrix(CSRMatrixFormat& a, int rhsCount) {
  matrix = &a;
  nrhs = rhsCount;
  error = 0;
  // The iterative kind skips the analysis here; factorize does it together with the factorization
  // in phase 12.
  if (parameters->iparmAt(32) == 0) call(11, nullptr, nullptr);
  reportError();
}

bool AdjointPardiso4::factorize() {
  if (matrix == nullptr) {
    Logger::instance().channel(3) << "Pardiso4: factorize before setMatrix\n";
    return false;
  }
  call(parameters->iparmAt(32) == 1 ? 12 : 22, nullptr, nullptr);
  return reportError();
}

bool AdjointPardiso4::solve(double* x, double* b) {
  if (matrix == nullptr) {
    Logger::instance().channel(3) << "Pardiso4: solve before setMatrix\n";
    return false;
  }
  // The transpose is used exactly while the matrix says so: a solver that
  // served a transposed system goes back to A x = b when the mode does.
  if (matrix->matrixMode == 1)
    iparm[11] = 1;
  else if (matrix->matrixMode == 0)
    iparm[11] = 0;
  else
    iparm[11] = parameters->iparmAt(12);
  // PARDISO takes the right-hand side before the solution, the reverse of this method's
  // parameters.
  call(33, b, x);
  if (parameters->iparmAt(32) == 1) {
    iterations = static_cast<std::int32_t>(dparm[34]);
    Logger::instance().channel(3) << "PARDISO multi-recursive residual = " << dparm[33] << "\n";
  } else {
    iterations = 1;
  }
  return reportError();
}

bool AdjointPardiso4::partialSolve(int part, double* x, double* b) {
  iparm[25] = part;
  const bool ok = solve(x, b);
  // Back to 0, so that the next solve runs both substitutions again.
  iparm[25] = 0;
  return ok;
}

bool AdjointPardiso4::forwardSolve(double* x, double* b) { return partialSolve(1, x, b); }

bool AdjointPardiso4::backwardSolve(double* x, double* b) { return partialSolve(2, x, b); }

double AdjointPardiso4::memory() {
  // The entries are in kilobytes: 3000, 1000 and 2500 give max(3000, 3500) = 3500, which is
  // 3584000 bytes here and about 3.418 MB in printMemory.
  return 1024.0 * static_cast<double>(std::max(iparm[14], iparm[15] + iparm[16]));
}

void AdjointPardiso4::printMemory() {
  std::ostringstream line;
  line << std::setw(23) << "Pardiso: " << static_cast<double>(std::max(iparm[14], iparm[15] + iparm[16])) / 1024.0
       << "MBs\n";
  Logger::instance().channel(3) << line.str();
}

void AdjointPardiso4::clear() {
  if (matrix != nullptr) call(0, nullptr, nullptr);
}

}  // namespace kova
