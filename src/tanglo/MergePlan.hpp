#pragma once
// Recorded merge plans: a k-way store that repeats the pattern of an earlier
// one (same terms, entry counts and meeting blocks: the next cell of a
// residual loop) is replayed from the plan recorded for it instead of running
// the tournament, with bit-identical results (see MergePlan.cpp).

#include <cstddef>
#include <cstdint>

#include "tanglo/ADExpression.hpp"
#include "tanglo/DerivativeVector.hpp"
#include "tanglo/MergeTree.hpp"

namespace tanglo::detail {

// The terms of a store of at most kSmallTerms terms, as the gather saw them.
struct TermList {
  double coefficient[kSmallTerms];
  const DerivativeEntry* begin[kSmallTerms];
  std::uint16_t count[kSmallTerms];
  std::size_t entries = 0;
  std::uint64_t signature = 0;
  bool aliased = false;
};

// Lists the terms of a store (the first kSmallTerms of them) with their
// entry counts; returns the number of terms. The signature (terms and
// entries) picks the plans worth trying.
inline std::size_t listTerms(const ExprNode* head, const DerivativeVector& target, TermList& t) {
  std::size_t terms = 0, entries = 0;
  bool aliased = false;
  const ExprNode* n = head;
  for (; n != nullptr && terms < kSmallTerms; n = n->next, ++terms) {
    const DerivativeVector& d = *n->gradient;
    const std::size_t count = static_cast<std::size_t>(d.p_eos - d.p_bob);
    aliased |= &d == &target;
    entries += count;
    t.coefficient[terms] = n->coefficient;
    t.begin[terms] = d.p_bob;
    t.count[terms] = static_cast<std::uint16_t>(count);
  }
  if (n != nullptr || entries > 0xffff) {
    // Too long for the list (signature 0): the caller gathers from the nodes.
    t.signature = 0;
  } else {
    t.signature = (static_cast<std::uint64_t>(terms) << 32 | entries) | (std::uint64_t{1} << 63);
  }
  t.entries = entries;
  t.aliased = aliased;
  return terms;
}

// Replays the first recorded plan that fits the store; false when none does.
// With `rule` the result is taken only when its block span sends the store to
// the k-way merge, and the gather statistics are set from it.
bool replayAny(DerivativeVector& target, const TermList& t, std::size_t terms, bool rule);
// k-way merge of at most kSmallTerms terms for which no recorded plan fits:
// records the store's plan when the budget allows (before the merge, while
// the operands are intact) and replays it, else runs the small tournament.
void smallKWay(DerivativeVector& target, const ExprNode* head, const TermList& t, std::size_t terms,
               std::size_t entries);
// Forgets every recorded plan and refills the recording budget (tests).
void resetPlans();

}  // namespace tanglo::detail
