#pragma once
// Sparse gradient of an AD value: entries sorted by strictly increasing block
// index, each block holding the derivatives of four consecutive variables
// (variable v lives in slot v & 3 of block v >> 2). Empty means constant.

#include <cstddef>
#include <cstdint>

#include "brolk/containers/pod_block.hpp"
#include "brolk/containers/pod_vector_unbounded.hpp"

namespace tanglo {

struct DerivativeEntry {
  std::uint64_t block;
  brolk::pod_block<double, 4> slots;
};

class DerivativeVector : public brolk::pod_vector_unbounded<DerivativeEntry> {
 public:
  using Base = brolk::pod_vector_unbounded<DerivativeEntry>;
  DerivativeVector() = default;
  DerivativeVector(std::size_t capacity, std::size_t size) : Base(capacity, size) {}
  DerivativeVector(const DerivativeVector&) = default;
  DerivativeVector(DerivativeVector&&) noexcept = default;
  DerivativeVector& operator=(const DerivativeVector&) = default;
  DerivativeVector& operator=(DerivativeVector&&) noexcept = default;

  // Derivative with respect to variable v (0 when the gradient has no entry).
  double derivative(std::uint64_t v) const {
    const std::uint64_t b = v >> 2;
    const DerivativeEntry* e = p_bob;
    while (e != p_eos && e->block < b) ++e;
    return (e != p_eos && e->block == b) ? e->slots.p_data[v & 3] : 0.0;
  }

  // This gradient becomes c * from: same blocks, every slot scaled. `from`
  // may be this vector itself (scaling in place).
  void assignScaled(const DerivativeVector& from, double c) {
    const std::size_t entries = from.size();
    if (&from != this) resize_discard(entries);
    for (std::size_t e = 0; e < entries; ++e) {
      p_bob[e].block = from.p_bob[e].block;
      for (std::size_t s = 0; s < 4; ++s) p_bob[e].slots.p_data[s] = c * from.p_bob[e].slots.p_data[s];
    }
  }
};

}  // namespace tanglo
