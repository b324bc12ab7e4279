#pragma once
// Entry points of a sparse-SQP kit, served by an SQP layer over NLopt's
// SLSQP (sequential least squares, dense). The problem is given as rows of
// functions F(x) with bounds Flow <= F <= Fupp and variables with bounds
// xlow <= x <= xupp; one row (ObjRow) is the objective, the others are
// constraints. Every call passes the three workspaces: cw (lencw words of 8
// characters, its text length 8 * lencw), iw (leniw ints) and rw (lenrw
// doubles). Integers pass by reference, arrays by their first element;
// index arrays (iAfun, jAvar, iGfun, jGvar, ObjRow) are one-based.
//
// What the layer keeps in the workspaces (so that a grown workspace that
// keeps its prefix keeps the options): the sense, the evaluation limit, the
// tolerances, the infinite bound, the file units and the counters of the
// last solve. sqpInitialize sets the defaults.
//
// Files: units are process-wide, as in the kits that use them. Unit 6 is the
// standard output; others are opened by name (kind 1: an existing file, for
// reading; kind 3: a new or replaced file, for writing) and closed by
// number.
//
// Options (by line, by name and integer, by name and real; case and spacing
// of the words do not matter):
//   "Minimize" / "Maximize"        the sense of the objective row
//   "Major Iterations Limit" k     the limit of function evaluations (SLSQP
//                                  counts evaluations, not major iterations);
//                                  0 or below: no limit
//   "Major optimality tolerance" t the relative tolerance on the objective
//                                  and on the variables
//   "Major feasibility tolerance" t the tolerance of every constraint row
//   "Infinite bound" b             a bound at or beyond b is absent
//   "Total integer workspace" k, "Total real workspace" k: recorded
// The kit's other options (difference intervals, line search, Hessian,
// minor iterations, scaling, print, verify and system options) are accepted
// and logged on the print unit as ignored; any other line is an error.
//
// Specs file (sqpReadSpecs, on an open unit of kind 1): lines starting with
// "*" and blank lines are skipped; "Begin" starts the option lines, "End"
// ends them. Status: 101 read; 131 the unit is not an open specs file; 132
// the end of the file came before "Begin"; 133 the end of the file came
// before "End"; 134 "Endrun" came before any option; 134 + k: read with k
// option lines in error (ignored).
//
// sqpSolve (Start 0, a cold start, is the only start): the variables' bounds
// at or beyond the infinite bound become unbounded; each constraint row
// becomes one inequality per finite side (F - Fupp <= tol, Flow - F <= tol),
// an equality where both sides are equal and finite; a row with no finite
// side is free. F = the user's F plus the linear part A (neA entries at
// (iAfun, jAvar)); the derivatives G (neG entries at (iGfun, jGvar)) are
// added to A's. ObjAdd is added to the objective row.
//
// The user function sets Status -1 when F cannot be computed at x: the
// layer then takes the worst objective value (+HUGE_VAL minimizing,
// -HUGE_VAL maximizing) without a gradient, counts a failed evaluation and
// the SLSQP line search backs off. Status -2 stops the run after that
// evaluation, whose values still count. Status -3 or below stops at once.
//
// inform of sqpSolve:
//   1  the objective or the variables changed less than the tolerance
//   32 the evaluation limit was reached
//   41 the current point cannot be improved (roundoff)
//   42 SLSQP failed
//   61 no point where the user function could be evaluated
//   71 stopped by the user function (Status -2 or below)
//   82 / 83 / 84 the character / integer / real workspace is too small
//   88 out of memory
//   91 invalid input (a lower bound above its upper bound, a structure
//      entry outside the problem, a start other than 0)
// On return x is the best point found, F its function rows (the point's
// last evaluation), nInf and sInf the number and sum of the violations of
// the constraint rows beyond their tolerance; xstate, xmul, Fstate and Fmul
// are zero (SLSQP reports no multipliers).
#include <cstddef>

namespace platform {

// The user function. needF > 0: F (neF rows) at x; needG > 0: G (neG
// entries in the order of the structure). Status on entry: 0, or 1 at the
// first call of a solve.
using SqpUserFunction = void (*)(int& status, const int& n, const double* x, const int& needF, const int& neF,
                                 double* F, const int& needG, const int& neG, double* G);

// The text of a solve status ("" for an unknown one), without line end.
const char* sqpInformText(int inform);

void sqpOpenFile(const int& unit, const char* name, const int& kind, int& inform);
void sqpCloseFile(const int& unit);

// Sets the default options and the print and summary units (0: none).
void sqpInitialize(const int& iPrint, const int& iSumm, char* cw, const int& lencw, int* iw, const int& leniw,
                   double* rw, const int& lenrw);

// errors is increased by the number of errors in the option.
void sqpSetOption(const char* line, int& errors, char* cw, const int& lencw, int* iw, const int& leniw, double* rw,
                  const int& lenrw);
void sqpSetInteger(const char* name, const int& value, int& errors, char* cw, const int& lencw, int* iw,
                   const int& leniw, double* rw, const int& lenrw);
void sqpSetReal(const char* name, const double& value, int& errors, char* cw, const int& lencw, int* iw,
                const int& leniw, double* rw, const int& lenrw);

void sqpReadSpecs(const int& iSpecs, int& inform, char* cw, const int& lencw, int* iw, const int& leniw, double* rw,
                  const int& lenrw);

// The workspace lengths that a solve of this size needs (inform 104 done,
// 91 invalid sizes).
void sqpEstimateWorkspace(int& inform, const int& neF, const int& n, const int& neA, const int& neG, int& mincw,
                          int& miniw, int& minrw, char* cw, const int& lencw, int* iw, const int& leniw, double* rw,
                          const int& lenrw);

// The structure of the derivatives: the layer takes every row as nonlinear
// in every variable (neA = 0, neG = neF * n, row-major), without evaluating
// the user function. inform 102 done, 91 when lenG is too short.
void sqpEstimateJacobian(int& inform, const int& neF, const int& n, int* iAfun, int* jAvar, const int& lenA, int& neA,
                         double* A, int* iGfun, int* jGvar, const int& lenG, int& neG, int& mincw, int& miniw,
                         int& minrw, char* cw, const int& lencw, int* iw, const int& leniw, double* rw,
                         const int& lenrw);

void sqpSolve(const int& start, const int& neF, const int& n, const double& objAdd, const int& objRow,
              const char* problemName, SqpUserFunction usrfun, const int* iAfun, const int* jAvar, const int& lenA,
              const int& neA, const double* A, const int* iGfun, const int* jGvar, const int& lenG, const int& neG,
              const double* xlow, const double* xupp, const double* Flow, const double* Fupp, double* x, int* xstate,
              double* xmul, double* F, int* Fstate, double* Fmul, int& inform, int& mincw, int& miniw, int& minrw,
              int& nInf, double& sInf, char* cw, const int& lencw, int* iw, const int& leniw, double* rw,
              const int& lenrw);

// Counters of the last solve on these workspaces: function evaluations and
// the failed ones among them (Status -1).
int sqpEvaluations(const int* iw, const int& leniw);
int sqpFailedEvaluations(const int* iw, const int& leniw);

}  // namespace platform
