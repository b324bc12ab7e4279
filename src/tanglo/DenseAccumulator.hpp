#pragma once
// Dense accumulator of the AD stores: the sum of an expression's terms over a
// contiguous block range, compressed back into a sparse gradient.

#include <cstddef>
#include <cstdint>

#include "brolk/containers/pod_vector_unbounded.hpp"
#include "tanglo/ADExpression.hpp"
#include "tanglo/DerivativeVector.hpp"

namespace tanglo {

// Four slots of one block.
struct DenseBlock {
  double values[4];
};

// Dense accumulator: blocks of four doubles over a contiguous block range.
class DenseAccumulator {
 public:
  // Sets the extent to `span` blocks starting at `firstBlock` and zeroes it
  // (grows the buffer when the span exceeds it).
  void clear(std::uint64_t firstBlock, std::uint64_t span);
  // Adds coefficient x gradient; every block must lie within the extent.
  void accumulate(double coefficient, const DerivativeVector& gradient);
  // Adds the terms of an expression list.
  void accumulate(const ExprNode* head);
  // Writes the blocks with a non-zero (or NaN) slot into target, in order.
  void compress(DerivativeVector& target) const;

  std::size_t capacity() const { return m_blocks.capacity(); }
  std::size_t extent() const { return m_blocks.size(); }
  void reserve(std::size_t blocks) { m_blocks.reserve_discard(blocks); }
  void release() { m_blocks.reserve_keep(0); }

 private:
  brolk::pod_vector_unbounded<DenseBlock> m_blocks;  // size = current extent
  std::uint64_t m_first = 0;
};

}  // namespace tanglo
