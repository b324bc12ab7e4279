/*
 * Hands the matrix and vector copies of the multigrid base class to the AMG1R5 routine. ISWTCH is
 * the state shared between the calls: setMatrix and factorize raise it, setupPending reads it and
 * a library call lowers it.
 */
#include "adjoint_solvers/AMG.hpp"

#include <cmath>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "common/Logger.hpp"
#include "platform/Multigrid.hpp"

namespace kova {

AMG::AMG(SolverContext context) : MultigridSolver(context, "AMG") {}

// The release runs here because, once the base destructor has begun, virtual calls no longer reach
// releaseHierarchy of this class.
AMG::~AMG() { AMG::clear(); }

void AMG::setMatrix(CSRMatrixFormat& a, int rhsCount) {
  MultigridSolver::setMatrix(a, rhsCount);
  ISWTCH = 4;
}

void AMG::allocateCopies(const CSRMatrixFormat& a) {
  const auto times = [](double factor, std::int64_t count) {
    return static_cast<std::int32_t>(std::floor(factor * static_cast<double>(count)));
  };
  NNU = a.n;
  // The sum is formed in 64 bits and the product rounded down: n = 10 and nnz = 28 give 203 here,
  // then NDIA 55, NDU 25 and NDIG 200.
  NDA = NDJA = times(5.35, std::int64_t{a.nnz} + a.n);
  NDIA = times(5.5, a.n);
  NDU = NDF = times(2.5, a.n);
  NDIG = 20 * a.n;
  AllocationClass& c = arrays();
  c.allocateInts(ig, NDIG, "int_array");
  c.allocateInts(rowStart, NDIA, "int_array");
  c.allocateInts(columns, NDJA, "int_array");
  c.allocateDoubles(values, NDA, "double_array");
  c.allocateDoubles(solution, NDU, "double_array");
  c.allocateDoubles(rightHand, NDF, "double_array");
}

void AMG::releaseHierarchy() {
  // ig is still null when no copy was ever allocated.
  if (ig != nullptr) platform::AMG1R5_RELEASE(ig);
}

bool AMG::factorize() {
  ISWTCH = 4;
  return MultigridSolver::factorize();
}

int AMG::callLibrary() {
  int code = 0;
  platform::AMG1R5_1990(values, rowStart, columns, solution, rightHand, ig, NDA, NDIA, NDJA, NDU, NDF, NDIG, NNU,
                        MATRIX, ISWTCH, IOUT, IPRINT, LEVELX, IFIRST, NCYC, EPS, MADAPT, NRD, NSOLCO, NRU, ECG1,
                        ECG2, EWT2, NWT, NTR, code);
  iterations = 1;
  ISWTCH = 3;
  return code;
}

void AMG::report(int code) {
  if (code != 0) Logger::instance().channel(3) << platform::multigridErrorText(code) << "\n";
}

}  // namespace kova
