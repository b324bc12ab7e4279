#pragma once
// Algebraic-multigrid entry points in the calling conventions of the AMG1R5
// and SAMG libraries, backed by BoomerAMG (platform/AmgHierarchy.hpp). Every
// argument passes by reference; arrays are passed by their first element.
// Nothing is printed.
//
// Matrices: nnu × nnu in compressed rows with one-based row starts (nnu + 1)
// and columns; each row stores its diagonal first; no column twice in a row.
// The hierarchy built by a set-up call is kept for the later solve-only calls
// of the same caller: AMG1R5 keys it by the work array IG, SAMG by the row
// starts ia. The caller's arrays are only read; a caller that frees or
// reallocates those arrays first calls AMG1R5_RELEASE / SAMG_RELEASE.
//
// Cycle control NCYC / ncyc, read as decimal digits from the left: cycle type
// (1 V-cycle, 2 W-cycle), acceleration (0 none; any other value: plain cycles
// all the same), stopping test, then the rest of the digits the maximum
// number of cycles (10101: one V-cycle; 123500: at most 500). Stopping tests:
// 0 and 1 run exactly that many cycles when the tolerance is 0 and otherwise
// stop once ‖f − A u‖₂ ≤ tolerance · ‖f − A u₀‖₂; 2 stops once
// ‖f − A u‖₂ ≤ tolerance; 3 and 4 stop once ‖f − A u‖₂ ≤ tolerance · ‖f‖₂.
// Running out of cycles is not an error.
//
// Error codes (IERR / ierr; 0 success):
//   1 sizes: nnu < 1, a dimension smaller than the matrix, nna ≠ ia(nnu+1) − 1
//   2 structure: row starts not ascending, a column outside 1..nnu, a row
//     whose first entry is not its diagonal, a column twice in a row
//   3 switch: an unknown ISWTCH / iswtch, or a solve-only call without a
//     hierarchy of this size
//   4 cycle control: NCYC / ncyc with fewer than four digits or a cycle count 0
//   5 back-end: MPI not available or BoomerAMG failed
//   6 the result is not finite
//   7 unsupported: SAMG with nsys < 1, or nsys > 1 with unknowns that do not
//     fill whole nodes in component order (iu(k) = mod(k − 1, nsys) + 1)
//   8 tolerance not reached (AMG1R5_KRYLOV only): U holds the last iterate
namespace platform {

// The text of an error code above, without a line end ("" for 0 and for a
// code not listed).
const char* multigridErrorText(int code);

// AMG1R5: ISWTCH 4 builds the hierarchy and solves, 3 solves with the kept
// hierarchy. Read: NNU, MATRIX (11, 12, 21 or 22; symmetry and zero row
// sums are informational), ISWTCH, IFIRST (0: U is the first approximation,
// otherwise zero), LEVELX (> 0: maximum levels), NCYC, EPS (tolerance of the
// stopping test), NRD / NRU (last digit: smoothing sweeps, 0 as 1), ECG2
// (strong-connection threshold, used when in (0, 1)). IOUT, IPRINT, MADAPT,
// NSOLCO, ECG1, EWT2, NWT and NTR are accepted and not used. U returns the
// solution (NNU entries).
void AMG1R5_1990(const double* A, const int* IA, const int* JA, double* U, const double* F, int* IG, const int& NDA,
                 const int& NDIA, const int& NDJA, const int& NDU, const int& NDF, const int& NDIG, const int& NNU,
                 const int& MATRIX, const int& ISWTCH, const int& IOUT, const int& IPRINT, const int& LEVELX,
                 const int& IFIRST, const int& NCYC, const double& EPS, const int& MADAPT, const int& NRD,
                 const int& NSOLCO, const int& NRU, const double& ECG1, const double& ECG2, const double& EWT2,
                 const int& NWT, const int& NTR, int& IERR);
// Systems of NSYS unknowns per node in node order (unknown k is component
// mod(k − 1, NSYS) + 1; NSYS 1 for scalar systems), such as elasticity:
// BoomerAMG coarsening the components apart (the finest level
// aggressively) as the preconditioner of restarted GMRES (symmetry is not
// needed), from U = 0 to ‖F − A U‖₂ ≤ EPS ‖F‖₂ in at most MAXIT iterations;
// GMRES also stops short of EPS when its own estimate of the residual meets
// EPS but the true residual has not fallen since the last time the estimate
// did (the accuracy double precision allows on the system is reached). The hierarchy is kept for the work array IG
// as with AMG1R5 (ISWTCH 4 builds and solves, 3 solves with the kept one;
// AMG1R5_RELEASE frees it). Matrix arrays and error codes as above; IERR 8
// when the tolerance is not reached. ITERATIONS and RESIDUAL (the true
// ‖F − A U‖₂ / ‖F‖₂, 0 when F = 0) return what the solve did.
void AMG1R5_KRYLOV(const double* A, const int* IA, const int* JA, double* U, const double* F, int* IG,
                   const int& NNU, const int& NSYS, const int& ISWTCH, const int& MAXIT,
                   const double& EPS, int& ITERATIONS, double& RESIDUAL, int& IERR);
// Frees the hierarchy kept for the work array IG (none kept: nothing) and
// forgets its AMG1R5_AGGRESSIVE, AMG1R5_RELAXATION and AMG1R5_OWN_CYCLE
// choices.
void AMG1R5_RELEASE(const int* IG);
// The later builds (ISWTCH 4) of AMG1R5_1990 for the work array IG coarsen
// LEVELS levels aggressively from the finest (0, the default: none), on
// systems whose rows are longer than a 2-D five-point stencil (3-D grids).
void AMG1R5_AGGRESSIVE(const int* IG, const int& LEVELS);
// The later builds of AMG1R5_1990 for IG smooth with BoomerAMG relaxation
// TYPE on both legs of the cycle (0, the default: BoomerAMG's own, l1
// Gauss-Seidel forward down and backward up; 3 hybrid Gauss-Seidel forward).
void AMG1R5_RELAXATION(const int* IG, const int& TYPE);
// The later builds of AMG1R5_1990 for IG run their solves of a fixed number
// of cycles (no stopping test) with the own V-cycle, KIND 1 in double, 2 in
// float, 3 in float on large systems and else in double, when they smooth
// with relaxation 3 in one-sweep V-cycles (AmgSettings::ownCycle); 0, the
// default: BoomerAMG's cycle.
void AMG1R5_OWN_CYCLE(const int* IG, const int& KIND);
// Gives the hierarchy kept for IG the values A of a matrix on the pattern
// (IA, JA, NNU rows) of its set-up for its finest level and keeps its coarse
// levels: the later solve-only calls (ISWTCH 3) cycle on the new matrix with
// the old coarse operators. The arrays are read as at a set-up. IERR 3 when
// no hierarchy of more than one level is kept for IG or the pattern differs
// (the caller then sets up anew with ISWTCH 4; the kept hierarchy is
// unchanged), 5 when the back-end failed (the hierarchy is then freed).
void AMG1R5_REFRESH(const double* A, const int* IA, const int* JA, const int& NNU, const int* IG, int& IERR);

// SAMG: iswtch tens digit 4 builds a new hierarchy, 3 keeps the coarse levels
// of the previous set-up when the pattern is unchanged (only the finest level
// takes the new values and their smoother weights; a new hierarchy otherwise,
// and when the kept one has a single level), 1 uses the kept hierarchy
// as it is; units digit 1 then solves, 0 does not. Read: nnu, nna, nsys
// (unknowns per node; with more than one, iu gives each unknown's component
// and the coarsening keeps the components apart), ia, ja, a, f, u, iu and
// ndiu, matrix (11, 12, 21 or 22), ifirst (1: zero first approximation,
// otherwise u), eps, ncyc, iswtch, and the settings below. res_in, res_out:
// ‖f − A u‖₂ before and after; ncyc_done: cycles run. ip, ndip, iscale,
// nsolve, a_cmplx, g_cmplx, p_cmplx, w_avrge, chktol, idump and iout are
// accepted and not used.
void SAMG(const int& nnu, const int& nna, const int& nsys, const int* ia, const int* ja, const double* a,
          const double* f, double* u, const int* iu, const int& ndiu, const int* ip, const int& ndip,
          const int& matrix, const int* iscale, double& res_in, double& res_out, int& ncyc_done, int& ierr,
          const int& nsolve, const int& ifirst, const double& eps, const int& ncyc, const int& iswtch,
          const double& a_cmplx, const double& g_cmplx, const double& p_cmplx, const double& w_avrge,
          const double& chktol, const int& idump, const int& iout);
// Frees the hierarchy kept for the row starts ia (none kept: nothing).
void SAMG_RELEASE(const int* ia);

// Process-wide SAMG settings, read by every later set-up. Used: LEVELX
// (maximum levels), NPTMN (rows below which a level is not coarsened
// further), ECG (its fractional part is the strong-connection threshold when
// in (0, 1)), NRD / NRU (last digit: smoothing sweeps). The others are kept
// and not used.
void SAMG_SET_MODE_MESS(const int& value);
void SAMG_SET_ECG(const double& value);
void SAMG_SET_EWT(const double& value);
void SAMG_SET_ETR(const double& value);
void SAMG_SET_LEVELX(const int& value);
void SAMG_SET_NPTMN(const int& value);
void SAMG_SET_NRD(const int& value);
void SAMG_SET_NRU(const int& value);
void SAMG_SET_NRC(const int& value);
void SAMG_SET_NCG(const int& value);
void SAMG_SET_NWT(const int& value);
void SAMG_SET_NTR(const int& value);
void SAMG_SET_NP_OPT(const int& value);
void SAMG_SET_NCGRAD_DEFAULT(const int& value);

// Measures of the hierarchy of the last SAMG set-up (zeros before the first),
// one-based entries: 1 operator complexity, 2 levels, 3 rows of the coarsest
// level, 4 and 5 zero, 6 grid complexity, 7 zero, 8 interpolation weights
// per interpolated row. count returns 8; values holds at least 8 doubles.
void SAMG_GET_COMPLEXITIES(int& count, double* values);

// SAMG settings back to their start values and the last measures cleared
// (for tests).
void resetSamgSettings();
// Frees every kept hierarchy (before the multigrid library is finalised).
void releaseAllMultigrid();
// Creates the table of kept hierarchies now when it does not exist yet, so
// that it outlives every exit handler registered after this call (exit
// handlers and static objects end in the reverse order of their creation).
void createMultigridRegistry();

}  // namespace platform
