// Merge-add of one gradient into another (the += of a one-term expression and
// of a stored temporary), scaled or not; the target may be the operand itself.

#include <cstring>

#include "tanglo/ADWorkspace.hpp"
#include "tanglo/SlotArithmetic.hpp"

namespace tanglo {

namespace {

using detail::copyScaled;

template <bool Scaled>
void mergeAddImpl(DerivativeVector& target, double k, const DerivativeVector& other) {
  const std::size_t m = static_cast<std::size_t>(other.p_eos - other.p_bob);
  if (m == 0) return;
  if (&target == &other) {
    for (DerivativeEntry* e = target.p_bob; e != target.p_eos; ++e)
      for (double& s : e->slots.p_data) s = s + (Scaled ? k * s : s);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(target.p_eos - target.p_bob);
  const DerivativeEntry* o = other.p_bob;
  const DerivativeEntry* oEnd = other.p_eos;
  const auto addInto = [k](DerivativeEntry& t, const DerivativeEntry& e) {
    for (int s = 0; s < 4; ++s)
      t.slots.p_data[s] = (Scaled ? k * e.slots.p_data[s] : e.slots.p_data[s]) + t.slots.p_data[s];
  };
  // First target entry whose block is not below other's first block.
  std::size_t position;
  {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (target.p_bob[mid].block < o->block) lo = mid + 1; else hi = mid;
    }
    position = lo;
  }
  // While the target holds every block of other (a sum adding to blocks it
  // has already), the entries are added where they are: no entry moves.
  {
    DerivativeEntry* t = target.p_bob + position;
    DerivativeEntry* const tEnd = target.p_eos;
    while (o != oEnd && t != tEnd && t->block <= o->block) {
      if (t->block == o->block) addInto(*t, *o++);
      ++t;
    }
    if (o == oEnd) return;
    position = static_cast<std::size_t>(t - target.p_bob);
  }
  // Other's entries from o on include a block the target lacks (at or after
  // `position`): the target's tail from there is set aside and merged back.
  if (target.capacity() < n + m) target.reserve_keep(n + m);
  DerivativeEntry* first = target.p_bob + position;
  DerivativeEntry* last = target.p_eos;
  DerivativeEntry* out = first;
  auto put = [&](const DerivativeEntry& e) {
    if constexpr (Scaled) {
      copyScaled(out, k, e);
    } else {
      *out = e;
    }
    ++out;
  };
  if (first == last) {
    while (o != oEnd) put(*o++);
    target.p_eos = out;
    return;
  }
  ADWorkspace& ws = ADWorkspace::instance();
  const std::size_t tailLength = static_cast<std::size_t>(last - first);
  ws.mergeBuffer.reserve_discard(tailLength);
  std::memcpy(static_cast<void*>(ws.mergeBuffer.p_bob), first, tailLength * sizeof(DerivativeEntry));
  const DerivativeEntry* t = ws.mergeBuffer.p_bob;
  const DerivativeEntry* tEnd = t + tailLength;
  while (t != tEnd && o != oEnd) {
    if (o->block < t->block) {
      put(*o++);
    } else if (o->block == t->block) {
      *out = *t++;
      addInto(*out++, *o++);
    } else {
      *out++ = *t++;
    }
  }
  while (o != oEnd) put(*o++);
  while (t != tEnd) *out++ = *t++;
  target.p_eos = out;
}

}  // namespace

void mergeAdd(DerivativeVector& target, const DerivativeVector& other) {
  mergeAddImpl<false>(target, 1.0, other);
}

void scaledMergeAdd(DerivativeVector& target, double k, const DerivativeVector& other) {
  mergeAddImpl<true>(target, k, other);
}

}  // namespace tanglo
