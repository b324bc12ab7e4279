#pragma once
// Word -> code parsers of the run-control keywords (MODEL, NONLINEAR, LINEAR,
// IMPLICIT, OUTPUT, VERBOSE, ACTIVEWINDOW) and the shared "unknown word" report.
//
// Every parser compares the (already upper-cased) word with its list by exact
// equality, in list order. A word outside the list is reported at message
// level 0 ("You should not enter <word> but one of the following:" and the
// accepted words) and ends the process with status 1, except
// parseBoundaryFlow, which reports and returns false.
#include <initializer_list>
#include <string_view>

namespace kova {

// Reports an enumeration word that is none of the accepted words and ends the
// process with status 1: "You should not enter ", word, heading, then one line
// per accepted word written as a tab, the word and a line end.
[[noreturn]] void rejectEnumerationWord(std::string_view word,
                                        std::initializer_list<std::string_view> accepted,
                                        std::string_view heading = " but one of the following:\n");

// MODEL word 1: NATURAL 0, MOLAR 2, GAMMA 3, DEAD_OIL 4, TOTAL_VELOCITY 5, TOTAL_VELOCITY_FT 6.
int parseFormulation(std::string_view word);
// MODEL word 2: COMPOSITIONAL 0, BLACKOIL 1, DEADOIL 2, KVALUE 3, CVFLASH 4, RVFLASH 5,
// MFLASH 6, GHCFLASH 7, GAMMAFLASH 8.
int parseFluidType(std::string_view word);
// MODEL word 3: THERMAL true, ISOTHERMAL false.
bool parseThermalOption(std::string_view word);
// NONLINEAR word: APPL 0, TRUSTREGION 1, STD -1.
int parseNonlinearUpdate(std::string_view word);
// LINEAR word 1 of each row (and the adjoint solver set-up): direct solvers 0..3,
// GMRES variants 4..11, geomechanics GMRES variants 101..115.
int parseLinearSolver(std::string_view word);
// Kind of linear system for a solver code: 0 direct (one CSR system) for 0..3,
// 1 iterative block system for 4..11 and 100..150, -1 otherwise.
int linearSolverKind(int code);

struct ImplicitLevel {
  int scheme;             // FIM 2, AIM 0, IMPES and IMPSAT 1, FAIM 3
  int implicitVariables;  // IMPVARS
};
// IMPLICIT word 1, with n the number of primary unknowns per cell
// (nc, plus 1 when thermal): FIM (2, n), AIM (0, 1), IMPES (1, 1), IMPSAT (1, 2), FAIM (3, n-1).
ImplicitLevel parseImplicitLevel(std::string_view word, int primaryUnknowns);
// IMPLICIT word 8: INFLOW 0, OUTFLOW 1, MAXFLOW 2. Returns false (after the
// message) for another word and leaves code unchanged; the caller ends the process.
bool parseBoundaryFlow(std::string_view word, int& code);
// OUTPUT word 1: ASCII 0, HDF5 1, NO 2.
int parseOutputFormat(std::string_view word);
// OUTPUT word 2: TIME 1, REPORT 2, NEWTON 3.
int parseReportFrequency(std::string_view word);
// VERBOSE words: SILENT 0, BRIEF 1, ALL 2, DEBUG 3.
int parseVerbosity(std::string_view word);
// ACTIVEWINDOW word 1: AUTO 2, MANUAL 1.
int parseWindowMode(std::string_view word);

}  // namespace kova
