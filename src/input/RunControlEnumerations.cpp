#include "input/RunControlEnumerations.hpp"

#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

namespace {

struct WordCode {
  std::string_view word;
  int code;
};

// Code of the first entry equal to word, or nullptr.
template <std::size_t N>
const WordCode* findWord(std::string_view word, const WordCode (&table)[N]) {
  for (const WordCode& e : table)
    if (e.word == word) return &e;
  return nullptr;
}

std::string unknownWordMessage(std::string_view word, std::string_view heading) {
  std::string msg = "You should not enter ";
  msg += word;
  msg += heading;
  return msg;
}

constexpr WordCode kFormulations[] = {
    {"NATURAL", 0}, {"MOLAR", 2}, {"GAMMA", 3}, {"DEAD_OIL", 4}, {"TOTAL_VELOCITY", 5}, {"TOTAL_VELOCITY_FT", 6},
};
constexpr WordCode kFluidTypes[] = {
    {"COMPOSITIONAL", 0}, {"BLACKOIL", 1}, {"DEADOIL", 2}, {"KVALUE", 3},     {"CVFLASH", 4},
    {"RVFLASH", 5},       {"MFLASH", 6},   {"GHCFLASH", 7}, {"GAMMAFLASH", 8},
};
constexpr WordCode kNonlinearUpdates[] = {{"APPL", 0}, {"TRUSTREGION", 1}, {"STD", -1}};
constexpr WordCode kLinearSolvers[] = {
    {"PARDISO", 0},
    {"PARDISO_TRANSPOSE", 1},
    {"SUPERLU", 2},
    {"SUPERLU_TRANSPOSE", 3},
    {"GMRES_BILU0", 4},
    {"GMRES_CPR0", 5},
    {"GMRES_CPRS0", 6},
    {"GMRES_BILU1", 7},
    {"GMRES_CPR1", 8},
    {"GMRES_CPRS1", 9},
    {"GMRES_CPRNF", 10},
    {"GMRES_CPRCNF", 11},
    {"GMRES_GEO_SLU_SLU", 101},
    {"GMRES_GEO_CPR0_SLU", 102},
    {"GMRES_GEO_CPR1_SLU", 103},
    {"GMRES_GEO_CPR0_AMG", 104},
    {"GMRES_GEO_CPR1_AMG", 105},
    {"GMRES_GEO_CPR0_SAMG", 106},
    {"GMRES_GEO_CPR1_SAMG", 107},
    {"GMRES_GEO_CPRS0_SAMG", 108},
    {"GMRES_GEO_CPRS1_SAMG", 109},
    {"GMRES_GEO_BILU0_SLU", 110},
    {"GMRES_GEO_BILU1_SLU", 111},
    {"GMRES_GEO_BILU0_AMG", 112},
    {"GMRES_GEO_BILU1_AMG", 113},
    {"GMRES_GEO_BILU0_SAMG", 114},
    {"GMRES_GEO_BILU1_SAMG", 115},
};
constexpr WordCode kBoundaryFlows[] = {{"INFLOW", 0}, {"OUTFLOW", 1}, {"MAXFLOW", 2}};
constexpr WordCode kOutputFormats[] = {{"ASCII", 0}, {"HDF5", 1}, {"NO", 2}};
constexpr WordCode kReportFrequencies[] = {{"TIME", 1}, {"REPORT", 2}, {"NEWTON", 3}};
constexpr WordCode kVerbosities[] = {{"SILENT", 0}, {"BRIEF", 1}, {"ALL", 2}, {"DEBUG", 3}};
constexpr WordCode kWindowModes[] = {{"AUTO", 2}, {"MANUAL", 1}};

// Code of word in table; the standard unknown-word report (every word of the
// table listed) and status 1 otherwise.
template <std::size_t N>
int codeOrExit(std::string_view word, const WordCode (&table)[N]) {
  if (const WordCode* e = findWord(word, table)) return e->code;
  std::string msg = unknownWordMessage(word, " but one of the following:\n");
  for (const WordCode& e : table) {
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

int parseFormulation(std::string_view word) { return codeOrExit(word, kFormulations); }

int parseFluidType(std::string_view word) { return codeOrExit(word, kFluidTypes); }

bool parseThermalOption(std::string_view word) {
  if (word == "THERMAL") return true;
  if (word == "ISOTHERMAL") return false;
  std::string msg = "MODEL Keyword: ";
  msg += unknownWordMessage(word, " but one of the following\n");
  msg += "\tTHERMAL\n\tISOTHERMAL\n\tExit...\n";
  fatal(msg, 1);
}

int parseNonlinearUpdate(std::string_view word) { return codeOrExit(word, kNonlinearUpdates); }

int parseLinearSolver(std::string_view word) {
  if (const WordCode* e = findWord(word, kLinearSolvers)) return e->code;
  std::string msg = unknownWordMessage(word, " but one of the following:\n");
  msg +=
      "\tPARDISO(_TRANSPOSE)\n"
      "\tSUPERLU(_TRANSPOSE)\n"
      "\tGMRES(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF)\n"
      "\tGMRES_GEO_(SLU/BILU#/CPR#/CPRS#)_(SLU/AMG/SAMG)\n";
  fatal(msg, 1);
}

int linearSolverKind(int code) {
  if (code >= 0 && code <= 3) return 0;
  if ((code >= 4 && code <= 11) || (code >= 100 && code <= 150)) return 1;
  return -1;
}

ImplicitLevel parseImplicitLevel(std::string_view word, int primaryUnknowns) {
  if (word == "FIM") return {2, primaryUnknowns};
  if (word == "AIM") return {0, 1};
  if (word == "IMPES") return {1, 1};
  if (word == "IMPSAT") return {1, 2};
  if (word == "FAIM") return {3, primaryUnknowns - 1};
  rejectEnumerationWord(word, {"FIM", "AIM", "IMPES", "IMPSAT", "FAIM"});
}

bool parseBoundaryFlow(std::string_view word, int& code) {
  if (const WordCode* e = findWord(word, kBoundaryFlows)) {
    code = e->code;
    return true;
  }
  std::string msg = unknownWordMessage(word, " but one of the following\n");
  for (const WordCode& e : kBoundaryFlows) {
    msg += '\t';
    msg += e.word;
    msg += '\n';
  }
  Logger::instance().channel(0) << msg;
  return false;
}

int parseOutputFormat(std::string_view word) { return codeOrExit(word, kOutputFormats); }

int parseReportFrequency(std::string_view word) { return codeOrExit(word, kReportFrequencies); }

int parseVerbosity(std::string_view word) { return codeOrExit(word, kVerbosities); }

int parseWindowMode(std::string_view word) {
  if (const WordCode* e = findWord(word, kWindowModes)) return e->code;
  fatal(unknownWordMessage(word, " but one of the following\n") + "AUTO\nMANUAL\n", 1);
}

}  // namespace kova
