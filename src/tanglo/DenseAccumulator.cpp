#include "tanglo/DenseAccumulator.hpp"

#include <cstring>

#include "platform/Check.hpp"
#include "tanglo/SlotArithmetic.hpp"

namespace tanglo {

using detail::loadSlots;
using detail::scaledSlots;
using detail::storeSlots;

void DenseAccumulator::clear(std::uint64_t firstBlock, std::uint64_t span) {
  // A span beyond the buffer grows it rather than writing past its end.
  m_blocks.resize_discard(static_cast<std::size_t>(span));
  if (span != 0) std::memset(static_cast<void*>(m_blocks.p_bob), 0, span * sizeof(DenseBlock));
  m_first = firstBlock;
}

void DenseAccumulator::accumulate(double c, const DerivativeVector& gradient) {
  const std::size_t extent = static_cast<std::size_t>(m_blocks.p_eos - m_blocks.p_bob);
  if (gradient.p_eos != gradient.p_bob) {
    KOVA_CHECK((gradient.p_bob->block >= m_first));
    KOVA_CHECK(((gradient.p_eos - 1)->block - m_first < extent));
  }
  DenseBlock* acc = m_blocks.p_bob;
  const std::uint64_t first = m_first;
  for (const DerivativeEntry* e = gradient.p_bob, *end = gradient.p_eos; e != end; ++e) {
    double* a = acc[e->block - first].values;
    storeSlots(a, loadSlots(a) + scaledSlots(c, e->slots.p_data));
  }
}

void DenseAccumulator::accumulate(const ExprNode* head) {
  for (const ExprNode* n = head; n != nullptr; n = n->next) accumulate(n->coefficient, *n->gradient);
}

void DenseAccumulator::compress(DerivativeVector& target) const {
  const DenseBlock* b = m_blocks.p_bob;
  const std::size_t span = static_cast<std::size_t>(m_blocks.p_eos - m_blocks.p_bob);
  auto nonZero = [](const DenseBlock& x) {
    return x.values[0] != 0.0 || x.values[1] != 0.0 || x.values[2] != 0.0 || x.values[3] != 0.0;
  };
  // A target that can hold the whole span is filled in one pass; otherwise
  // the kept blocks are counted first so that it grows to exactly that.
  if (target.capacity() < span) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < span; ++i) count += nonZero(b[i]) ? 1 : 0;
    target.clear_and_reserve(count);
    DerivativeEntry* out = target.p_bob;
    for (std::size_t i = 0; i < span; ++i) {
      if (!nonZero(b[i])) continue;
      out->block = m_first + i;
      std::memcpy(out->slots.p_data, b[i].values, sizeof b[i].values);
      ++out;
    }
    target.p_eos = out;
    return;
  }
  // Room for every block: each one is written and kept when non-zero,
  // without a branch on the values.
  DerivativeEntry* out = target.p_bob;
  for (std::size_t i = 0; i < span; ++i) {
    out->block = m_first + i;
    std::memcpy(out->slots.p_data, b[i].values, sizeof b[i].values);
    out += nonZero(b[i]) ? 1 : 0;
  }
  target.p_eos = out;
}

}  // namespace tanglo
