#include "tanglo/ADExpression.hpp"

#include <cstdint>

#include "brolk/memory/allocators/pod_buffer_alloc.hpp"
#include "platform/Check.hpp"

namespace tanglo {

constinit ExpressionArena ExpressionArena::s_instance;

void ExpressionArena::setup() {
  if (m_chunkCount != 0) return;
  m_chunks[0] = brolk::heap_allocate<ExprNode>(kInitialNodes);
  m_chunkSizes[0] = kInitialNodes;
  m_chunkCount = 1;
  m_current = 0;
  m_base = m_cursor = m_chunks[0];
  m_end = m_base + kInitialNodes;
}

void ExpressionArena::release() {
  for (std::size_t i = 0; i < m_chunkCount; ++i) {
    brolk::heap_free(m_chunks[i]);
    m_chunks[i] = nullptr;
    m_chunkSizes[i] = 0;
  }
  m_chunkCount = 0;
  m_current = 0;
  m_base = m_cursor = m_end = nullptr;
}

ExprNode* ExpressionArena::takeSlow_() {
  if (m_chunkCount == 0) {
    setup();
    return m_cursor++;
  }
  // Current chunk full: move on to the next one, chaining a larger chunk when
  // there is none yet. Nodes already handed out stay where they are.
  const std::size_t next = m_current + 1;
  if (next == m_chunkCount) {
    KOVA_CHECK((m_chunkCount < kMaxChunks));
    const std::size_t n = m_chunkSizes[m_current] * 2;
    m_chunks[next] = brolk::heap_allocate<ExprNode>(n);
    m_chunkSizes[next] = n;
    ++m_chunkCount;
  }
  m_current = next;
  m_cursor = m_chunks[next];
  m_end = m_cursor + m_chunkSizes[next];
  return m_cursor++;
}

void ExpressionArena::rewindSlow_() {
  m_current = 0;
  m_cursor = m_base;
  m_end = m_base + m_chunkSizes[0];
}

void ExpressionArena::rewindToSlow_(const ExprNode* head) {
  // Nodes are spread over chunks 0 .. m_current: order them by (chunk, offset).
  const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  std::size_t lowChunk = m_current + 1, lowOffset = 0;
  for (const ExprNode* n = head; n != nullptr; n = n->next) {
    std::size_t c = 0;
    while (c <= m_current &&
           !(address(n) >= address(m_chunks[c]) && address(n) < address(m_chunks[c] + m_chunkSizes[c])))
      ++c;
    KOVA_CHECK((c <= m_current));  // a node of this arena, taken since the last full rewind
    const std::size_t offset = static_cast<std::size_t>(address(n) - address(m_chunks[c])) / sizeof(ExprNode);
    if (c < lowChunk || (c == lowChunk && offset < lowOffset)) {
      lowChunk = c;
      lowOffset = offset;
    }
  }
  m_current = lowChunk;
  m_cursor = m_chunks[lowChunk] + lowOffset;
  m_end = m_chunks[lowChunk] + m_chunkSizes[lowChunk];
}

std::size_t ExpressionArena::used() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < m_current; ++i) n += m_chunkSizes[i];
  return n + static_cast<std::size_t>(m_cursor - (m_chunkCount ? m_chunks[m_current] : m_cursor));
}

}  // namespace tanglo
