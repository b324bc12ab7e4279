#pragma once
// Codes of the run-control keywords (MODEL, NONLINEAR, LINEAR, IMPLICIT,
// OUTPUT, VERBOSE, ACTIVEWINDOW, RESTART), their word -> code parsers and the
// shared "unknown word" report.
//
// Every parser compares the (already upper-cased) word with its list by exact
// equality, in list order. A word outside the list is reported at message level
// 0 ("You should not enter <word> but one of the following:" and the
// accepted words) and ends the process with status 1, except
// parseBoundaryFlow, which reports and returns false.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

namespace kova {

// Formulation code. Code 1 has no word: MODEL gives it when NATURAL is
// combined with THERMAL, MFLASH or GHCFLASH.
enum class FormulationType : std::int32_t {
  Natural = 0,
  NaturalThermal = 1,
  Molar = 2,
  Gamma = 3,
  DeadOil = 4,
  TotalVelocity = 5,
  TotalVelocityFt = 6,
};

// Fluid-model code.
enum class FluidType : std::int32_t {
  Compositional = 0,
  BlackOil = 1,
  DeadOil = 2,
  KValue = 3,
  CvFlash = 4,
  RvFlash = 5,
  MFlash = 6,
  GhcFlash = 7,
  GammaFlash = 8,
};

// Newton update method.
enum class NonlinearUpdate : std::int32_t { Appl = 0, TrustRegion = 1, Std = -1 };

// Linear-solver code: direct solvers 0..3, GMRES variants 4..11, geomechanics
// GMRES variants 101..115.
enum class LinearSolverType : std::int32_t {
  Pardiso = 0,
  PardisoTranspose = 1,
  SuperLu = 2,
  SuperLuTranspose = 3,
  GmresBilu0 = 4,
  GmresCpr0 = 5,
  GmresCprs0 = 6,
  GmresBilu1 = 7,
  GmresCpr1 = 8,
  GmresCprs1 = 9,
  GmresCprNf = 10,
  GmresCprCnf = 11,
  GmresGeoSluSlu = 101,
  GmresGeoCpr0Slu = 102,
  GmresGeoCpr1Slu = 103,
  GmresGeoCpr0Amg = 104,
  GmresGeoCpr1Amg = 105,
  GmresGeoCpr0Samg = 106,
  GmresGeoCpr1Samg = 107,
  GmresGeoCprs0Samg = 108,
  GmresGeoCprs1Samg = 109,
  GmresGeoBilu0Slu = 110,
  GmresGeoBilu1Slu = 111,
  GmresGeoBilu0Amg = 112,
  GmresGeoBilu1Amg = 113,
  GmresGeoBilu0Samg = 114,
  GmresGeoBilu1Samg = 115,
};

// Implicit scheme. IMPES and IMPSAT share code 1. KeepCurrent is no deck code:
// a region switch sets it when the region gave no IMPLICIT, and the simulator
// then keeps the scheme in use.
enum class ImplicitScheme : std::int32_t { Aim = 0, Impes = 1, Fim = 2, Faim = 3, KeepCurrent = 4 };

// Flow treatment at the boundary of the implicit region (IMPLICIT word 8).
enum class BoundaryFlow : std::int32_t { Inflow = 0, Outflow = 1, MaxFlow = 2 };

// Result file format.
enum class OutputFormat : std::int32_t { Ascii = 0, Hdf5 = 1, No = 2 };

// When results are written.
enum class ReportFrequency : std::int32_t { Time = 1, Report = 2, Newton = 3 };

// Active-window movement.
enum class WindowMode : std::int32_t { Manual = 1, Auto = 2 };

// Start mode: a normal start, or from the restart data of an earlier run.
enum class RestartOption : std::int32_t { NormalStart = 1, Restart = 2 };

// The code of an enumeration value.
template <class E>
  requires std::is_enum_v<E>
constexpr std::underlying_type_t<E> codeOf(E value) {
  return static_cast<std::underlying_type_t<E>>(value);
}

// Reports an enumeration word that is none of the accepted words and ends the
// process with status 1: "You should not enter ", word, heading, then one line
// per accepted word written as a tab, the word and a line end.
[[noreturn]] void rejectEnumerationWord(std::string_view word,
                                        std::initializer_list<std::string_view> accepted,
                                        std::string_view heading = " but one of the following:\n");

// MODEL word 1: NATURAL, MOLAR, GAMMA, DEAD_OIL, TOTAL_VELOCITY, TOTAL_VELOCITY_FT.
FormulationType parseFormulation(std::string_view word);
// MODEL word 2: COMPOSITIONAL, BLACKOIL, DEADOIL, KVALUE, CVFLASH, RVFLASH,
// MFLASH, GHCFLASH, GAMMAFLASH.
FluidType parseFluidType(std::string_view word);
// MODEL word 3: THERMAL true, ISOTHERMAL false.
bool parseThermalOption(std::string_view word);
// NONLINEAR word: APPL, TRUSTREGION, STD.
NonlinearUpdate parseNonlinearUpdate(std::string_view word);
// LINEAR word 1 of each row (and the adjoint solver set-up).
LinearSolverType parseLinearSolver(std::string_view word);
// Kind of linear system for a solver code: 0 direct (one CSR system) for 0..3,
// 1 iterative block system for 4..11 and 100..150, -1 otherwise.
int linearSolverKind(LinearSolverType code);

struct ImplicitLevel {
  ImplicitScheme scheme;
  int implicitVariables;  // IMPVARS
};
// IMPLICIT word 1, with n the number of primary unknowns per cell
// (nc, plus 1 when thermal): FIM (FIM, n), AIM (AIM, 1), IMPES (IMPES, 1),
// IMPSAT (IMPES, 2), FAIM (FAIM, n-1).
ImplicitLevel parseImplicitLevel(std::string_view word, int primaryUnknowns);
// IMPLICIT word 8: INFLOW, OUTFLOW, MAXFLOW. Returns false (after the message)
// for another word and leaves code unchanged; the caller ends the process.
bool parseBoundaryFlow(std::string_view word, BoundaryFlow& code);
// OUTPUT word 1: ASCII, HDF5, NO.
OutputFormat parseOutputFormat(std::string_view word);
// OUTPUT word 2: TIME, REPORT, NEWTON.
ReportFrequency parseReportFrequency(std::string_view word);
// VERBOSE words: SILENT 0, BRIEF 1, ALL 2, DEBUG 3 (message levels).
int parseVerbosity(std::string_view word);
// ACTIVEWINDOW word 1: AUTO, MANUAL.
WindowMode parseWindowMode(std::string_view word);

}  // namespace kova
