#pragma once
// Stoichiometry objects of the reaction model. The data model only constructs,
// copies and destroys them; the reaction model fills them.
#include <cstdint>
#include <vector>

namespace kova {

class ReactionStoichiometry {
 public:
  ReactionStoichiometry() = default;
  ReactionStoichiometry(const ReactionStoichiometry&) = default;
  ReactionStoichiometry& operator=(const ReactionStoichiometry&) = default;
  virtual ~ReactionStoichiometry();
};

class ReactionStoichiometryWithSolids : public ReactionStoichiometry {
 public:
  ReactionStoichiometryWithSolids() = default;
  ReactionStoichiometryWithSolids(const ReactionStoichiometryWithSolids&) = default;
  ReactionStoichiometryWithSolids& operator=(const ReactionStoichiometryWithSolids&) = default;
  ~ReactionStoichiometryWithSolids() override;

  std::vector<std::int32_t> solidIndices;  // per-solid index list
};

}  // namespace kova
