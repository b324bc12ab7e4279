#include "input/ReactionEnumerations.hpp"

#include <initializer_list>
#include <iostream>

#include "common/Fatal.hpp"

namespace kova {

namespace {

// The reaction parsers write their refusal straight to standard output, piece
// after piece with no separator, then two line ends, and end the process with
// status 1.
[[noreturn]] void rejectReactionWord(std::string_view word, std::string_view what, std::string_view heading,
                                     std::initializer_list<std::string_view> accepted) {
  std::cout << "You should not enter " << word << what << heading;
  for (std::string_view a : accepted) std::cout << a;
  std::cout << "\n\n" << std::flush;
  fatalExit(1);
}

}  // namespace

std::int32_t parseReactionModelType(std::string_view word) {
  if (word == "CO2_SEQ") return 2;
  if (word == "GENERAL") return 1;
  rejectReactionWord(word, "for reaction model type.", "The following are the supported eaction model types:",
                     {"GENERAL", "CO2_SEQ"});
}

std::int32_t parseKineticReactionType(std::string_view word) {
  if (word == "MINDISSPREC") return 0;
  if (word == "MINDISSANORTHITE") return 1;
  if (word == "ELEMENTARYRATELAW") return 2;
  if (word == "ANORTHVARSURFACE") return 3;
  rejectReactionWord(word, "for kinetic reaction type.", "The following are the supported kinetic reactions:",
                     {"MINDISSPREC", "MINDISSANORTHITE", "ELEMENTARYRATELAW", "ANORTHVARSURFACE"});
}

}  // namespace kova
