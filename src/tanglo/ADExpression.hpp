#pragma once
// Expression nodes of the AD operators and the bump arena they come from.
//
// An operator on AD values computes its value at once and records the
// gradient as a list of terms (coefficient x gradient of an operand). Only the
// store into an ADScalar merges the operands' gradients, once. Nodes live in a
// process-wide arena used last-in-first-out: a store frees the nodes of its own
// expression (back to the lowest of them) and keeps those taken before it. A
// store may therefore happen while another expression is being built, as in
// `f(x) * (a * b)` where f stores an intermediate value: the nodes of `a * b`,
// taken before f's, stay intact whatever the evaluation order. An expression
// must be stored within the statement that builds it; one that is never
// stored keeps its nodes until a store of an expression built before it.
// ADExpression is move-only so that a named expression cannot be used twice
// by accident (operators scale the nodes of their operands in place).

#include <cstddef>

#include "tanglo/DerivativeVector.hpp"

namespace tanglo {

struct ADExpression;

struct ExprNode {
  double coefficient;
  const DerivativeVector* gradient;  // the operand's own gradient, not a copy
  ExprNode* next;
};

// Bump allocator for ExprNode. The first chunk holds 1000 nodes; when an
// expression needs more before its store, a further chunk (twice as large as
// the previous one) is chained, so nodes already handed out stay valid. The
// chunks are kept and reused after a rewind.
class ExpressionArena {
 public:
  static constexpr std::size_t kInitialNodes = 1000;
  static constexpr std::size_t kMaxChunks = 40;

  constexpr ExpressionArena() = default;
  ExpressionArena(const ExpressionArena&) = delete;
  ExpressionArena& operator=(const ExpressionArena&) = delete;

  static ExpressionArena& instance() { return s_instance; }

  ExprNode* take() {
    if (m_cursor == m_end) [[unlikely]]
      return takeSlow_();
    return m_cursor++;
  }
  // Back to the first node of the first chunk (frees every node).
  void rewind() {
    m_cursor = m_base;
    if (m_current != 0) [[unlikely]]
      rewindSlow_();
  }
  // Frees the nodes of a stored expression (head not null): back to the
  // lowest of them. Every node taken after it belongs to this expression or
  // to an inner one stored already; nodes taken before it (an enclosing
  // expression still being built) stay valid.
  inline void rewindTo(const ADExpression& e);
  // Allocates the first chunk when missing.
  void setup();
  // Frees every chunk (tests); the next take() sets the arena up again.
  void release();

  const ExprNode* base() const { return m_base; }
  const ExprNode* cursor() const { return m_cursor; }
  // Nodes in use since the last rewind.
  std::size_t used() const;
  std::size_t chunkCount() const { return m_chunkCount; }

 private:
  ExprNode* takeSlow_();
  void rewindSlow_();
  void rewindToSlow_(const ExprNode* head);

  ExprNode* m_base = nullptr;    // first node of chunk 0
  ExprNode* m_cursor = nullptr;  // next free node
  ExprNode* m_end = nullptr;     // end of the current chunk
  std::size_t m_current = 0;     // index of the current chunk
  std::size_t m_chunkCount = 0;
  ExprNode* m_chunks[kMaxChunks] = {};
  std::size_t m_chunkSizes[kMaxChunks] = {};

  static ExpressionArena s_instance;
};

// Temporary produced by the operators: the value and the list of terms
// (head null when no operand had a gradient). `low` is the node of the list
// taken first (the lowest address while every live node is in the arena's
// first chunk; beyond it the store finds the lowest node by walking the list).
struct ADExpression {
  double value;
  ExprNode* head;
  ExprNode* tail;
  ExprNode* low;

  // A list whose head is its first node taken (one node, or none).
  ADExpression(double v, ExprNode* h, ExprNode* t) : value(v), head(h), tail(t), low(h) {}
  ADExpression(double v, ExprNode* h, ExprNode* t, ExprNode* l) : value(v), head(h), tail(t), low(l) {}
  ADExpression(ADExpression&&) = default;
  ADExpression& operator=(ADExpression&&) = default;
  ADExpression(const ADExpression&) = delete;
  ADExpression& operator=(const ADExpression&) = delete;

  // Multiplies every coefficient by c (the nodes belong to this expression).
  void scale(double c) {
    if (head == tail) {  // one node (the common case) or none
      if (head != nullptr) head->coefficient *= c;
      return;
    }
    for (ExprNode* n = head; n != nullptr; n = n->next) n->coefficient *= c;
  }
  std::size_t nodeCount() const {
    std::size_t k = 0;
    for (const ExprNode* n = head; n != nullptr; n = n->next) ++k;
    return k;
  }
};

inline void ExpressionArena::rewindTo(const ADExpression& e) {
  if (m_current != 0) [[unlikely]] {
    rewindToSlow_(e.head);
    return;
  }
  // Every live node is in the first chunk, where address order is taking order.
  m_cursor = m_base + (e.low - m_base);
}

}  // namespace tanglo
