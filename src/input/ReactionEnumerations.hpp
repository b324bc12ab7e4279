#pragma once
// Word -> code parsers of the reaction keywords RXNMODEL and KINRXNDATA.
//
// Both compare the (already upper-cased) word exactly with their list, in list
// order. Another word is reported on standard output as "You should not enter
// ", the word, the list's heading and the accepted words, written one after
// another without separators and followed by two line ends; the process then
// ends with status 1.
#include <cstdint>
#include <string_view>

namespace kova {

// RXNMODEL: CO2_SEQ 2, GENERAL 1 (0 means no reaction model).
std::int32_t parseReactionModelType(std::string_view word);
// KINRXNDATA word 2: MINDISSPREC 0, MINDISSANORTHITE 1, ELEMENTARYRATELAW 2, ANORTHVARSURFACE 3.
std::int32_t parseKineticReactionType(std::string_view word);

}  // namespace kova
