#include "formulations/ReactionStoichiometry.hpp"

namespace kova {

ReactionStoichiometry::~ReactionStoichiometry() = default;
ReactionStoichiometryWithSolids::~ReactionStoichiometryWithSolids() = default;

}  // namespace kova
