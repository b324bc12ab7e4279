#pragma once
// Internal to the merge kernels: packed arithmetic on the four slots of a
// gradient block, and scaled copies of entries and gradients.

#include <cstddef>
#include <cstring>

#include "tanglo/DerivativeVector.hpp"

namespace tanglo::detail {

// Four slots as two pairs of doubles, so that the slot arithmetic compiles
// to packed instructions (each lane is the same IEEE operation as the scalar
// code, so results are unchanged).
typedef double SlotPair __attribute__((vector_size(16)));
struct Slots {
  SlotPair lo, hi;
};
inline Slots loadSlots(const double* p) {
  SlotPair lo, hi;
  std::memcpy(&lo, p, sizeof lo);
  std::memcpy(&hi, p + 2, sizeof hi);
  return Slots{lo, hi};
}
inline void storeSlots(double* p, const Slots& q) {
  std::memcpy(p, &q.lo, sizeof q.lo);
  std::memcpy(p + 2, &q.hi, sizeof q.hi);
}
inline Slots scaledSlots(double k, const double* p) {
  const Slots q = loadSlots(p);
  const SlotPair kk = {k, k};
  return Slots{kk * q.lo, kk * q.hi};
}
inline Slots operator+(const Slots& x, const Slots& y) { return Slots{x.lo + y.lo, x.hi + y.hi}; }

inline void copyScaled(DerivativeEntry* out, double k, const DerivativeEntry& in) {
  out->block = in.block;
  storeSlots(out->slots.p_data, scaledSlots(k, in.slots.p_data));
}

// Copies the first n entries of the merge buffer into target.
inline void copyOut(DerivativeVector& target, const DerivativeEntry* src, std::size_t n) {
  target.reserve_discard(n);
  target.p_eos = target.p_bob + n;
  if (n != 0) std::memcpy(static_cast<void*>(target.p_bob), src, n * sizeof(DerivativeEntry));
}

// Scaled copy of one term: target = k x g (target may be g itself).
inline void scaledCopy(DerivativeVector& target, double k, const DerivativeVector& g) {
  const std::size_t n = static_cast<std::size_t>(g.p_eos - g.p_bob);
  if (&target != &g) target.resize_discard(n);
  DerivativeEntry* out = target.p_bob;
  const DerivativeEntry* in = g.p_bob;
  for (std::size_t i = 0; i < n; ++i) copyScaled(out + i, k, in[i]);
}

}  // namespace tanglo::detail
