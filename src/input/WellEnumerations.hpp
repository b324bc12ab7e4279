#pragma once
// Word -> code parsers of the well keywords (WELSPECS, COMPDAT, WCONPROD,
// WCONINJE, WELSEGS, PSEUDOWELLS, WELL_RATES_AT).
//
// Every parser compares the (already upper-cased) word with its list by exact
// equality, in list order. A word outside the list is reported at message level
// 0 ("You should not enter <word>", the list heading and one line per accepted
// word) and ends the process with status 1; parseFlowPath reports and returns
// false, leaving the decision to its caller.
#include <string_view>

namespace kova {

// COMPDAT column 6, WCONPROD column 2, WCONINJE column 3: OPEN 0, SHUT -1.
void parseWellStatus(std::string_view word, int& status);
// COMPDAT column 13: X 0, Y 1, Z 2.
void parseDirection(std::string_view word, int& direction);
// WCONPROD column 3: BHP 0, GRAT 1, ORAT 2, WRAT 3, LRAT 4, RESV 5.
void parseWellControl(std::string_view word, int& control);
// WCONINJE column 2: WATER 0, GAS 1, STEAM-GAS 2, OIL 3.
void parseInjectedFluid(std::string_view word, int& fluid);
// WCONINJE column 4: BHP 0; RATE is the rate control of the injected fluid
// (see injectorRateControl).
void parseInjectorControl(std::string_view word, int injectedFluid, int& control);
// Rate control of an injected fluid: WRAT 3 for WATER, GRAT 1 for GAS and
// STEAM-GAS, ORAT 2 for OIL (-1 for an unknown fluid code).
int injectorRateControl(int injectedFluid);
// WELSEGS header item 6: H (0,0), HF (0,1), HFA (1,1), HFV (2,1), HFAV (3,1).
void parseSegmentPressureTerms(std::string_view word, int& pressureTerms, int& frictionTerm);
// WELSEGS header item 7: HO 0, DF 1.
void parseSegmentFlowModel(std::string_view word, int& flowModel);
// WELSEGS header item 8: NOACCU 0, ACCU 1.
void parseSegmentAccumulation(std::string_view word, int& accumulation);
// WELSEGS segment column 8: TUBING 0, ANNULUS 1. Reports a word outside the
// list and returns false (the process goes on).
bool parseFlowPath(std::string_view word, int& flowPath);
// PSEUDOWELLS column 7: WATER, GAS, OIL -> the run's phase index of that phase
// (-1 before MODEL).
void parsePhaseName(std::string_view word, int& phase);
// WELL_RATES_AT: STC / STANDARD_CONDITIONS true, RC / RESERVOIR_CONDITIONS false.
void parseRateConditions(std::string_view word, bool& useStandardConditions);

}  // namespace kova
