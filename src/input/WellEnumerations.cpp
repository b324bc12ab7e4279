#include "input/WellEnumerations.hpp"

#include <initializer_list>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/PhaseIndices.hpp"

namespace kova {

namespace {

constexpr std::string_view kHeadingColon = " but one of the following:\n";
constexpr std::string_view kHeadingPlain = " but one of the following\n";

// "You should not enter <word><heading>" and the list lines as given.
void reportWord(std::string_view word, std::string_view heading, std::initializer_list<std::string_view> lines) {
  LogChannel& log = Logger::instance().channel(0);
  log << "You should not enter " << std::string(word) << std::string(heading);
  for (std::string_view line : lines) log << std::string(line);
  log << std::flush;
}

[[noreturn]] void rejectWord(std::string_view word, std::string_view heading,
                             std::initializer_list<std::string_view> lines) {
  reportWord(word, heading, lines);
  fatalExit(1);
}

}  // namespace

void parseWellStatus(std::string_view word, int& status) {
  if (word == "OPEN") status = 0;
  else if (word == "SHUT") status = -1;
  else rejectWord(word, kHeadingColon, {"OPEN\n", "SHUT\n"});
}

void parseDirection(std::string_view word, int& direction) {
  if (word == "X") direction = 0;
  else if (word == "Y") direction = 1;
  else if (word == "Z") direction = 2;
  else rejectWord(word, kHeadingColon, {"\tX\n", "\tY\n", "\tZ\n"});
}

void parseWellControl(std::string_view word, int& control) {
  static constexpr std::string_view kWords[] = {"BHP", "GRAT", "ORAT", "WRAT", "LRAT", "RESV"};
  for (int i = 0; i < 6; ++i)
    if (word == kWords[i]) {
      control = i;
      return;
    }
  rejectWord(word, kHeadingColon, {"\tBHP\n", "\tGRAT\n", "\tORAT\n", "\tWRAT\n", "\tLRAT\n", "\tRESV\n"});
}

void parseInjectedFluid(std::string_view word, int& fluid) {
  if (word == "WATER") fluid = 0;
  else if (word == "GAS") fluid = 1;
  else if (word == "STEAM-GAS") fluid = 2;
  else if (word == "OIL") fluid = 3;
  else rejectWord(word, kHeadingColon, {"\tWATER\n", "\tGAS\n", "\tSTEAM-GAS\n", "\tOIL\n"});
}

int injectorRateControl(int injectedFluid) {
  switch (injectedFluid) {
    case 0: return 3;
    case 1:
    case 2: return 1;
    case 3: return 2;
    default: return -1;
  }
}

void parseInjectorControl(std::string_view word, int injectedFluid, int& control) {
  if (word == "BHP") control = 0;
  else if (word == "RATE") control = injectorRateControl(injectedFluid);
  else rejectWord(word, kHeadingColon, {"\tBHP\n", "\tRATE\n"});
}

void parseSegmentPressureTerms(std::string_view word, int& pressureTerms, int& frictionTerm) {
  if (word == "H") pressureTerms = 0, frictionTerm = 0;
  else if (word == "HF") pressureTerms = 0, frictionTerm = 1;
  else if (word == "HFA") pressureTerms = 1, frictionTerm = 1;
  else if (word == "HFV") pressureTerms = 2, frictionTerm = 1;
  else if (word == "HFAV") pressureTerms = 3, frictionTerm = 1;
  else rejectWord(word, kHeadingPlain, {"\tH\n", "\tHF\n", "\tHFA\n", "\tHFV\n", "\tHFAV\n"});
}

void parseSegmentFlowModel(std::string_view word, int& flowModel) {
  if (word == "HO") flowModel = 0;
  else if (word == "DF") flowModel = 1;
  else rejectWord(word, kHeadingPlain, {"\tHO\n", "\tDF\n"});
}

void parseSegmentAccumulation(std::string_view word, int& accumulation) {
  if (word == "NOACCU") accumulation = 0;
  else if (word == "ACCU") accumulation = 1;
  else rejectWord(word, kHeadingPlain, {"\tNOACCU\n", "\tACCU\n"});
}

bool parseFlowPath(std::string_view word, int& flowPath) {
  if (word == "TUBING") flowPath = 0;
  else if (word == "ANNULUS") flowPath = 1;
  else {
    reportWord(word, kHeadingPlain, {"\tTUBING\n", "\tANNULUS\n"});
    return false;
  }
  return true;
}

void parsePhaseName(std::string_view word, int& phase) {
  if (word == "WATER") phase = waterPhaseIndex;
  else if (word == "GAS") phase = gasPhaseIndex;
  else if (word == "OIL") phase = oilPhaseIndex;
  else rejectWord(word, kHeadingColon, {"\tWATER\n", "\tGAS\n", "\tOIL\n"});
}

void parseRateConditions(std::string_view word, bool& useStandardConditions) {
  if (word == "STC" || word == "STANDARD_CONDITIONS") useStandardConditions = true;
  else if (word == "RC" || word == "RESERVOIR_CONDITIONS") useStandardConditions = false;
  else
    rejectWord(word, kHeadingPlain, {"\tSTC or STANDARD_CONDITIONS\n", "\tRC or RESERVOIR_CONDITIONS\n"});
}

}  // namespace kova
