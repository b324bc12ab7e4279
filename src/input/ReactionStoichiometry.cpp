#include "input/ReactionStoichiometry.hpp"

namespace kova {

ReactionStoichiometry::~ReactionStoichiometry() = default;
ReactionStoichiometryWithSolids::~ReactionStoichiometryWithSolids() = default;

}  // namespace kova
