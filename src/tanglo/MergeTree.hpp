#pragma once
// Tournament merge tree: the k-way sum of an expression's terms in the
// tree's order of additions, which every k-way path (the node tree, the small
// tournament, a replayed plan) reproduces bit for bit.

#include <cstddef>
#include <cstdint>

#include "tanglo/ADExpression.hpp"
#include "tanglo/DerivativeVector.hpp"

namespace tanglo::detail {

// Most terms of the small tournament (one bit per leaf in a 64-bit set) and of
// a recorded merge plan.
constexpr std::size_t kSmallTerms = 64;

// Leaves below every node of the tournament tree over `terms` leaves (bit k =
// leaf k).
inline void buildLeafSets(std::uint64_t* sub, std::size_t terms) {
  for (std::size_t k = 0; k < terms; ++k) sub[terms + k] = std::uint64_t{1} << k;
  for (std::size_t i = terms - 1; i >= 1; --i) sub[i] = sub[2 * i] | sub[2 * i + 1];
}

// The tree adds the masked leaves below node i (at least one is there) at the
// node where they first lie on both sides: descends to that node and returns
// it, or returns 0 when a single masked leaf is below i (its number in leaf).
inline std::size_t splitNode(const std::uint64_t* sub, std::size_t i, std::uint64_t mask, std::size_t& leaf) {
  for (;;) {
    const std::uint64_t m = mask & sub[i];
    if ((m & (m - 1)) == 0) {
      leaf = static_cast<std::size_t>(__builtin_ctzll(m));
      return 0;
    }
    const bool left = (mask & sub[2 * i]) != 0;
    const bool right = (mask & sub[2 * i + 1]) != 0;
    if (left && right) return i;
    i = left ? 2 * i : 2 * i + 1;
  }
}

// target = sum of the terms of the list, by the node-copying tournament tree
// (any number of terms; `entries` is the total entry count of the terms).
void treeMerge(DerivativeVector& target, const ExprNode* head, std::size_t terms, std::size_t entries);
// The same sum for at most kSmallTerms terms, without node copies. The caller
// has prepared the merge state (prepareMergeState).
void smallMerge(DerivativeVector& target, const ExprNode* head, std::size_t terms, std::size_t entries);

}  // namespace tanglo::detail
