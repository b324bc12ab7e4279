#pragma once
// Process-wide work buffers of the AD stores and the gradient merge kernels.
//
// Storing an expression sums its terms (coefficient x operand gradient):
//  - one term: scaled copy;
//  - two terms: two-way merge;
//  - more: a gather over the terms, then the k-way tournament merge when the
//    block span exceeds 13 x the total entry count, else dense accumulation.
// A k-way store that repeats the pattern of an earlier one (same terms, entry
// counts and meeting blocks: the next cell of a residual loop) replays a
// recorded merge plan instead of running the tournament; the result is the
// same bit for bit, and the kernel choice and statistics are unchanged.
// Every kernel builds its result aside in the MergeBuffer (or accumulator), so
// the target may also be one of the operands. All buffers only grow; in the
// steady state no kernel allocates. Main thread only; kernels do not nest.
//
// Files: the store dispatch, gathers and two-way merge here (ADWorkspace.cpp);
// the tournament tree (MergeTree), recorded merge plans (MergePlan), the
// dense accumulator (DenseAccumulator) and merge-add (MergeAdd.cpp); the
// output buffer and slot arithmetic they share (MergeOutput, SlotArithmetic).

#include <cstddef>
#include <cstdint>

#include "brolk/containers/pod_vector_unbounded.hpp"
#include "tanglo/ADExpression.hpp"
#include "tanglo/DenseAccumulator.hpp"
#include "tanglo/DerivativeVector.hpp"

namespace tanglo {

struct MergeCursor {
  double coefficient;
  const DerivativeEntry* current;
  const DerivativeEntry* end;
};

// Node of the tournament tree. State 0 empty, 1 holds the left child's entry,
// 2 the right child's, 3 the sum of both (equal blocks); 4 or more marks a
// leaf and is the index of its cursor (4 + term number).
struct MergeTreeNode {
  std::int32_t state;
  std::uint64_t block;
  double values[4];
};

// What the last gather saw (stores of three or more terms).
struct GatherStatistics {
  std::uint64_t smallestBlock = 0;
  std::uint64_t span = 0;
  std::uint64_t entries = 0;
  std::uint64_t terms = 0;
};

enum class MergeKernel { None, ScaledCopy, TwoWay, KWay, Dense };

class ADWorkspace {
 public:
  static constexpr std::size_t kTemporaryEntries = 100;
  static constexpr std::size_t kAccumulatorBlocks = 32000;
  static constexpr std::size_t kTreeTerms = 500;
  static constexpr std::size_t kMergeEntries = 100;
  static constexpr std::uint64_t kSpanFactor = 13;

  static ADWorkspace& instance();

  // Allocates every buffer at its start-up size (buffers only grow).
  void setup();
  // Frees every buffer, then sets up again (tests).
  void reset();

  ExpressionArena& arena() { return ExpressionArena::instance(); }

  DerivativeVector temporary;
  brolk::pod_vector_unbounded<DerivativeEntry> mergeBuffer;
  brolk::pod_vector_unbounded<MergeCursor> cursors;
  brolk::pod_vector_unbounded<MergeTreeNode> tree;
  std::uint64_t treeLeaves = 0;
  std::uint64_t treeNodes = 0;
  DenseAccumulator accumulator;
  GatherStatistics lastGather;
  MergeKernel lastKernel = MergeKernel::None;
  // k-way stores done by replaying a recorded merge plan (since the last reset).
  std::uint64_t planReplays = 0;

 private:
  static ADWorkspace s_instance;
};

// Called once by the program entry before any AD value is used.
void setupWorkspace();
// Back to the start-up state (tests).
void resetWorkspace();

// ---- kernels --------------------------------------------------------------------
// target = a x x + b x y.
void twoWayMerge(DerivativeVector& target, double a, const DerivativeVector& x, double b,
                 const DerivativeVector& y);
// target = sum of the terms of the list, by the tournament tree.
void kWayMerge(DerivativeVector& target, const ExprNode* head);
// The same sum by the node-copying tournament tree that kWayMerge uses beyond
// 64 terms (gives bit-identical results for any number of terms).
void kWayMergeTree(DerivativeVector& target, const ExprNode* head);
// target = sum of the terms of the list, by the dense accumulator; blocks whose
// four slots are all zero are dropped.
void denseMerge(DerivativeVector& target, const ExprNode* head);
// target += other.
void mergeAdd(DerivativeVector& target, const DerivativeVector& other);
// target += k x other.
void scaledMergeAdd(DerivativeVector& target, double k, const DerivativeVector& other);

}  // namespace tanglo
