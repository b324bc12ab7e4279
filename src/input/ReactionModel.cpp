#include "input/ReactionModel.hpp"

namespace kova {

ReactionLayout& ReactionModel::layout() {
  static ReactionLayout values;
  return values;
}

void ReactionModel::setLayout(std::int32_t nc, std::int32_t nAq, std::int32_t np, std::int32_t ns) {
  ReactionLayout& l = layout();
  l.speciesPerPhase = nc + nAq;
  l.phases = np;
  l.ns = ns;
}

void ReactionModel::resetLayout() { layout() = ReactionLayout(); }

}  // namespace kova
