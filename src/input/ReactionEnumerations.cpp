#include "input/ReactionEnumerations.hpp"

#include "input/RunControlEnumerations.hpp"

namespace kova {

std::int32_t parseReactionModelType(std::string_view word) {
  if (word == "CO2_SEQ") return 2;
  if (word == "GENERAL") return 1;
  rejectEnumerationWord(word, {"GENERAL", "CO2_SEQ"},
                        "for reaction model type.The following are the supported eaction model types:\n");
}

std::int32_t parseKineticReactionType(std::string_view word) {
  if (word == "MINDISSPREC") return 0;
  if (word == "MINDISSANORTHITE") return 1;
  if (word == "ELEMENTARYRATELAW") return 2;
  if (word == "ANORTHVARSURFACE") return 3;
  rejectEnumerationWord(word, {"MINDISSPREC", "MINDISSANORTHITE", "ELEMENTARYRATELAW", "ANORTHVARSURFACE"},
                        "for kinetic reaction type.The following are the supported kinetic reactions:\n");
}

}  // namespace kova
