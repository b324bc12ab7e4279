#include "input/RunControlEnumerations.hpp"

#include <cstddef>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

namespace {

template <class Code>
struct WordCode {
  std::string_view word;
  Code code;
};

// The first entry equal to word, or nullptr.
template <class Code, std::size_t N>
const WordCode<Code>* findWord(std::string_view word, const WordCode<Code> (&table)[N]) {
  for (const WordCode<Code>& e : table)
    if (e.word == word) return &e;
  return nullptr;
}

std::string unknownWordMessage(std::string_view word, std::string_view heading) {
  std::string msg = "You should not enter ";
  msg += word;
  msg += heading;
  return msg;
}

using F = FormulationType;
constexpr WordCode<F> kFormulations[] = {
    {"NATURAL", F::Natural},         {"MOLAR", F::Molar},
    {"GAMMA", F::Gamma},             {"DEAD_OIL", F::DeadOil},
    {"TOTAL_VELOCITY", F::TotalVelocity}, {"TOTAL_VELOCITY_FT", F::TotalVelocityFt},
};
using T = FluidType;
constexpr WordCode<T> kFluidTypes[] = {
    {"COMPOSITIONAL", T::Compositional}, {"BLACKOIL", T::BlackOil}, {"DEADOIL", T::DeadOil},
    {"KVALUE", T::KValue},               {"CVFLASH", T::CvFlash},   {"RVFLASH", T::RvFlash},
    {"MFLASH", T::MFlash},               {"GHCFLASH", T::GhcFlash}, {"GAMMAFLASH", T::GammaFlash},
};
constexpr WordCode<NonlinearUpdate> kNonlinearUpdates[] = {
    {"APPL", NonlinearUpdate::Appl}, {"TRUSTREGION", NonlinearUpdate::TrustRegion}, {"STD", NonlinearUpdate::Std}};
using L = LinearSolverType;
constexpr WordCode<L> kLinearSolvers[] = {
    {"PARDISO", L::Pardiso},
    {"PARDISO_TRANSPOSE", L::PardisoTranspose},
    {"SUPERLU", L::SuperLu},
    {"SUPERLU_TRANSPOSE", L::SuperLuTranspose},
    {"GMRES_BILU0", L::GmresBilu0},
    {"GMRES_CPR0", L::GmresCpr0},
    {"GMRES_CPRS0", L::GmresCprs0},
    {"GMRES_BILU1", L::GmresBilu1},
    {"GMRES_CPR1", L::GmresCpr1},
    {"GMRES_CPRS1", L::GmresCprs1},
    {"GMRES_CPRNF", L::GmresCprNf},
    {"GMRES_CPRCNF", L::GmresCprCnf},
    {"GMRES_GEO_SLU_SLU", L::GmresGeoSluSlu},
    {"GMRES_GEO_CPR0_SLU", L::GmresGeoCpr0Slu},
    {"GMRES_GEO_CPR1_SLU", L::GmresGeoCpr1Slu},
    {"GMRES_GEO_CPR0_AMG", L::GmresGeoCpr0Amg},
    {"GMRES_GEO_CPR1_AMG", L::GmresGeoCpr1Amg},
    {"GMRES_GEO_CPR0_SAMG", L::GmresGeoCpr0Samg},
    {"GMRES_GEO_CPR1_SAMG", L::GmresGeoCpr1Samg},
    {"GMRES_GEO_CPRS0_SAMG", L::GmresGeoCprs0Samg},
    {"GMRES_GEO_CPRS1_SAMG", L::GmresGeoCprs1Samg},
    {"GMRES_GEO_BILU0_SLU", L::GmresGeoBilu0Slu},
    {"GMRES_GEO_BILU1_SLU", L::GmresGeoBilu1Slu},
    {"GMRES_GEO_BILU0_AMG", L::GmresGeoBilu0Amg},
    {"GMRES_GEO_BILU1_AMG", L::GmresGeoBilu1Amg},
    {"GMRES_GEO_BILU0_SAMG", L::GmresGeoBilu0Samg},
    {"GMRES_GEO_BILU1_SAMG", L::GmresGeoBilu1Samg},
};
constexpr WordCode<BoundaryFlow> kBoundaryFlows[] = {
    {"INFLOW", BoundaryFlow::Inflow}, {"OUTFLOW", BoundaryFlow::Outflow}, {"MAXFLOW", BoundaryFlow::MaxFlow}};
constexpr WordCode<OutputFormat> kOutputFormats[] = {
    {"ASCII", OutputFormat::Ascii}, {"HDF5", OutputFormat::Hdf5}, {"NO", OutputFormat::No}};
constexpr WordCode<ReportFrequency> kReportFrequencies[] = {
    {"TIME", ReportFrequency::Time}, {"REPORT", ReportFrequency::Report}, {"NEWTON", ReportFrequency::Newton}};
constexpr WordCode<int> kVerbosities[] = {{"SILENT", 0}, {"BRIEF", 1}, {"ALL", 2}, {"DEBUG", 3}};
constexpr WordCode<WindowMode> kWindowModes[] = {{"AUTO", WindowMode::Auto}, {"MANUAL", WindowMode::Manual}};

// IMPLICIT word 1: the scheme, and the implicit-variable count made from the
// number of primary unknowns per cell.
struct ImplicitWord {
  std::string_view word;
  ImplicitScheme scheme;
  int (*implicitVariables)(int primaryUnknowns);
};
constexpr ImplicitWord kImplicitLevels[] = {
    {"FIM", ImplicitScheme::Fim, [](int n) { return n; }},
    {"AIM", ImplicitScheme::Aim, [](int) { return 1; }},
    {"IMPES", ImplicitScheme::Impes, [](int) { return 1; }},
    {"IMPSAT", ImplicitScheme::Impes, [](int) { return 2; }},
    {"FAIM", ImplicitScheme::Faim, [](int n) { return n - 1; }},
};

// Code of word in table; the standard unknown-word report (every word of the
// table listed) and status 1 otherwise.
template <class Code, std::size_t N>
Code codeOrExit(std::string_view word, const WordCode<Code> (&table)[N]) {
  if (const WordCode<Code>* e = findWord(word, table)) return e->code;
  std::string msg = unknownWordMessage(word, " but one of the following:\n");
  for (const WordCode<Code>& e : table) {
    msg += '\t';
    msg += e.word;
    msg += '\n';
  }
  fatal(msg, 1);
}

}  // namespace

void rejectEnumerationWord(std::string_view word, std::initializer_list<std::string_view> accepted,
                           std::string_view heading) {
  std::string msg = unknownWordMessage(word, heading);
  for (std::string_view a : accepted) {
    msg += '\t';
    msg += a;
    msg += '\n';
  }
  fatal(msg, 1);
}

FormulationType parseFormulation(std::string_view word) { return codeOrExit(word, kFormulations); }

FluidType parseFluidType(std::string_view word) { return codeOrExit(word, kFluidTypes); }

bool parseThermalOption(std::string_view word) {
  if (word == "THERMAL") return true;
  if (word == "ISOTHERMAL") return false;
  std::string msg = "MODEL Keyword: ";
  msg += unknownWordMessage(word, " but one of the following\n");
  msg += "\tTHERMAL\n\tISOTHERMAL\n\tExit...\n";
  fatal(msg, 1);
}

NonlinearUpdate parseNonlinearUpdate(std::string_view word) { return codeOrExit(word, kNonlinearUpdates); }

LinearSolverType parseLinearSolver(std::string_view word) {
  if (const WordCode<LinearSolverType>* e = findWord(word, kLinearSolvers)) return e->code;
  std::string msg = unknownWordMessage(word, " but one of the following:\n");
  msg +=
      "\tPARDISO(_TRANSPOSE)\n"
      "\tSUPERLU(_TRANSPOSE)\n"
      "\tGMRES(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF)\n"
      "\tGMRES_GEO_(SLU/BILU#/CPR#/CPRS#)_(SLU/AMG/SAMG)\n";
  fatal(msg, 1);
}

int linearSolverKind(LinearSolverType solver) {
  const int code = codeOf(solver);
  if (code >= 0 && code <= 3) return 0;
  if ((code >= 4 && code <= 11) || (code >= 100 && code <= 150)) return 1;
  return -1;
}

ImplicitLevel parseImplicitLevel(std::string_view word, int primaryUnknowns) {
  for (const ImplicitWord& e : kImplicitLevels)
    if (e.word == word) return {e.scheme, e.implicitVariables(primaryUnknowns)};
  rejectEnumerationWord(word, {"FIM", "AIM", "IMPES", "IMPSAT", "FAIM"});
}

bool parseBoundaryFlow(std::string_view word, BoundaryFlow& code) {
  if (const WordCode<BoundaryFlow>* e = findWord(word, kBoundaryFlows)) {
    code = e->code;
    return true;
  }
  std::string msg = unknownWordMessage(word, " but one of the following\n");
  for (const WordCode<BoundaryFlow>& e : kBoundaryFlows) {
    msg += '\t';
    msg += e.word;
    msg += '\n';
  }
  Logger::instance().channel(0) << msg;
  return false;
}

OutputFormat parseOutputFormat(std::string_view word) { return codeOrExit(word, kOutputFormats); }

ReportFrequency parseReportFrequency(std::string_view word) { return codeOrExit(word, kReportFrequencies); }

int parseVerbosity(std::string_view word) { return codeOrExit(word, kVerbosities); }

WindowMode parseWindowMode(std::string_view word) {
  if (const WordCode<WindowMode>* e = findWord(word, kWindowModes)) return e->code;
  fatal(unknownWordMessage(word, " but one of the following\n") + "AUTO\nMANUAL\n", 1);
}

}  // namespace kova
