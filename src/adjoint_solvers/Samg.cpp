/*
 * Drives the SAMG library on the copy its base class prepares. iswtch carries the phase: factorize
 * sets it to 41, the next library call builds the hierarchy and leaves 11, and later calls reuse
 * that hierarchy until factorize runs again.
 */
#include "adjoint_solvers/Samg.hpp"

#include <algorithm>
#include <cmath>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "common/Logger.hpp"
#include "linear_solvers/SAMGPre.hpp"
#include "platform/Multigrid.hpp"

namespace kova {

// The process-wide SAMG settings are those of the simulator's SAMG stages.
Samg::Samg(SolverContext context) : MultigridSolver(context, "Samg") { applySamgSettings(); }

// Cleared here because releaseHierarchy is virtual and can no longer reach this class from the
// base destructor.
Samg::~Samg() { Samg::clear(); }

void Samg::allocateCopies(const CSRMatrixFormat& a) {
  AllocationClass& c = arrays();
  // Leaves a tenth of spare room. Five rows still give 5, short of the 6 row starts needed, hence
  // the maximum taken for rowStart.
  const auto grown = [](std::int32_t count) { return static_cast<std::int64_t>(std::floor(1.1 * count)); };
  c.allocateInts(rowStart, std::max<std::int64_t>(grown(a.n), std::int64_t{a.n} + 1), "int_array");
  c.allocateInts(columns, grown(a.nnz), "int_array");
  c.allocateDoubles(values, grown(a.nnz), "double_array");
  c.allocateDoubles(solution, grown(a.n), "double_array");
  c.allocateDoubles(rightHand, grown(a.n), "double_array");
}

void Samg::releaseHierarchy() {
  // rowStart is null before the first allocation, when no hierarchy can exist for it.
  if (rowStart != nullptr) platform::SAMG_RELEASE(rowStart);
}

bool Samg::factorize() {
  iswtch = 41;
  return MultigridSolver::factorize();
}

int Samg::callLibrary() {
  int code = 0;
  platform::SAMG(m_rows, m_entries, nsys, rowStart, columns, values, rightHand, solution, m_iu, ndiu, m_ip, ndip,
                 matrixCode, m_iscale, initialResidual, finalResidual, cyclesDone, code, nsolve, ifirst, eps, ncyc,
                 iswtch, a_cmplx, g_cmplx, p_cmplx, w_avrge, chktol, idump, iout);
  iterations = cyclesDone;
  iswtch = 11;
  return code;
}

void Samg::report(int code) {
  LogChannel& log = Logger::instance().channel(3);
  if (code != 0) log << code << ":" << platform::multigridErrorText(code) << "\n";
  if (verbosity() >= 2)
    log << " SAMG || J_pp x_p - b_p ||_2 / || J_pp x0_p - b_p ||_2 = " << finalResidual / initialResidual << "\n";
}

}  // namespace kova
