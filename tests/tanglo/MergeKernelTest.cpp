#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "tanglo/ADScalar.hpp"
#include "tanglo/ADWorkspace.hpp"

using tanglo::ADExpression;
using tanglo::ADScalar;
using tanglo::ADWorkspace;
using tanglo::DerivativeEntry;
using tanglo::DerivativeVector;
using tanglo::MergeKernel;

namespace {

// A value whose gradient has the given blocks, slots from `slots` (4 per block).
ADScalar withBlocks(const std::vector<std::uint64_t>& blocks, const std::vector<double>& slots) {
  ADScalar a(1.0);
  DerivativeVector& g = a.gradient();
  g.resize_discard(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    g[i].block = blocks[i];
    for (int s = 0; s < 4; ++s) g[i].slots[s] = slots[4 * i + s];
  }
  return a;
}

ADScalar unitBlocks(const std::vector<std::uint64_t>& blocks) {
  return withBlocks(blocks, std::vector<double>(4 * blocks.size(), 1.0));
}

ADExpression sumOf(const std::vector<ADScalar>& xs, const std::vector<double>& k) {
  ADExpression e = xs[0] * k[0];
  for (std::size_t i = 1; i < xs.size(); ++i) e = std::move(e) + xs[i] * k[i];
  return e;
}

void expectSorted(const DerivativeVector& g) {
  for (std::size_t i = 1; i < g.size(); ++i) ASSERT_LT(g[i - 1].block, g[i].block);
}

// Plain dense reference: variable -> sum of coefficient x derivative.
using Reference = std::map<std::uint64_t, double>;

Reference reference(const std::vector<ADScalar>& xs, const std::vector<double>& k) {
  Reference r;
  for (std::size_t i = 0; i < xs.size(); ++i)
    for (const DerivativeEntry& e : xs[i].gradient())
      for (int s = 0; s < 4; ++s) r[4 * e.block + s] += k[i] * e.slots.p_data[s];
  return r;
}

void expectEqual(const DerivativeVector& g, const Reference& ref, bool dropsZeroBlocks) {
  expectSorted(g);
  std::set<std::uint64_t> refBlocks, refNonZero;
  for (const auto& [v, d] : ref) {
    refBlocks.insert(v >> 2);
    if (d != 0.0) refNonZero.insert(v >> 2);
    ASSERT_EQ(g.derivative(v), d) << "variable " << v;
  }
  std::set<std::uint64_t> blocks;
  for (const DerivativeEntry& e : g) blocks.insert(e.block);
  EXPECT_EQ(blocks, dropsZeroBlocks ? refNonZero : refBlocks);
}

}  // namespace

// The three kernels and the automatic choice against a dense reference.
// Coefficients and slots are small multiples of 1/2, so every sum is exact
// whatever the order of the additions.
TEST(MergeKernels, RandomExpressionsMatchDenseReference) {
  tanglo::resetWorkspace();
  std::mt19937 rng(12345);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int chosenKWay = 0, chosenDense = 0;
  // Targets reused across trials: their buffers are sometimes large enough to
  // build the result in place, sometimes too small.
  ADScalar reused, reusedPair;
  for (int trial = 0; trial < 3000; ++trial) {
    const int terms = uniform(3, 40);
    const int spanRange = std::vector<int>{4, 16, 64, 400, 5000}[uniform(0, 4)];
    const std::uint64_t base = static_cast<std::uint64_t>(uniform(0, 1000));
    std::vector<ADScalar> xs;
    std::vector<double> k;
    for (int t = 0; t < terms; ++t) {
      if (t > 0 && uniform(0, 9) == 0) {  // the same operand twice
        xs.push_back(xs[static_cast<std::size_t>(uniform(0, t - 1))]);
      } else {
        std::set<std::uint64_t> bs;
        const int n = uniform(1, 6);
        for (int i = 0; i < n; ++i) bs.insert(base + static_cast<std::uint64_t>(uniform(0, spanRange - 1)));
        std::vector<std::uint64_t> blocks(bs.begin(), bs.end());
        std::vector<double> slots;
        for (std::size_t i = 0; i < 4 * blocks.size(); ++i) slots.push_back(uniform(0, 3) == 0 ? 0.0 : uniform(-8, 8) * 0.5);
        xs.push_back(withBlocks(blocks, slots));
      }
      k.push_back(uniform(0, 7) == 0 ? 0.0 : uniform(-6, 6) * 0.5);
    }
    const Reference ref = reference(xs, k);
    SCOPED_TRACE(trial);

    ADScalar chosen = sumOf(xs, k);
    const MergeKernel kernel = ADWorkspace::instance().lastKernel;
    ASSERT_TRUE(kernel == MergeKernel::KWay || kernel == MergeKernel::Dense);
    const auto& st = ADWorkspace::instance().lastGather;
    EXPECT_EQ(kernel == MergeKernel::KWay, st.span > 13 * st.entries);
    (kernel == MergeKernel::KWay ? chosenKWay : chosenDense)++;
    expectEqual(chosen.gradient(), ref, kernel == MergeKernel::Dense);
    reused = sumOf(xs, k);
    expectEqual(reused.gradient(), ref, kernel == MergeKernel::Dense);
    reusedPair = xs[0] * k[0] + xs[1] * k[1];
    EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::TwoWay);
    expectEqual(reusedPair.gradient(), reference({xs[0], xs[1]}, {k[0], k[1]}), false);

    DerivativeVector kway, dense;
    {
      ADExpression e = sumOf(xs, k);
      tanglo::kWayMerge(kway, e.head);
      tanglo::ExpressionArena::instance().rewind();
    }
    expectEqual(kway, ref, false);
    {
      ADExpression e = sumOf(xs, k);
      tanglo::denseMerge(dense, e.head);
      tanglo::ExpressionArena::instance().rewind();
    }
    expectEqual(dense, ref, true);

    // Two-way merge on the first two terms, into one of its own operands.
    ADScalar target = xs[0];
    tanglo::twoWayMerge(target.gradient(), k[0], target.gradient(), k[1], xs[1].gradient());
    expectEqual(target.gradient(), reference({xs[0], xs[1]}, {k[0], k[1]}), false);

    // Merge-add and scaled merge-add against the same reference.
    DerivativeVector acc = xs[0].gradient();
    tanglo::scaledMergeAdd(acc, k[1], xs[1].gradient());
    tanglo::mergeAdd(acc, xs[2].gradient());
    expectEqual(acc, reference({xs[0], xs[1], xs[2]}, {1.0, k[1], 1.0}), false);
  }
  EXPECT_GT(chosenKWay, 100);
  EXPECT_GT(chosenDense, 100);
}

TEST(MergeKernels, SelectionBoundaryIsSpanAgainstThirteenTimesEntries) {
  tanglo::resetWorkspace();
  const ADScalar a = unitBlocks({0}), b = unitBlocks({1});
  const ADScalar at38 = unitBlocks({38}), at39 = unitBlocks({39});
  ADScalar r = a + b + at38;  // span 39 = 13 x 3 entries
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::Dense);
  EXPECT_EQ(ADWorkspace::instance().lastGather.span, 39u);
  r = a + b + at39;  // span 40 > 39
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::KWay);
  EXPECT_EQ(r.gradient().size(), 3u);
  r = a + b;
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::TwoWay);
  r = a * 2.0;
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::ScaledCopy);
}

TEST(MergeKernels, SpecialCases) {
  tanglo::resetWorkspace();
  // x * x: one entry per block, slots doubled.
  const ADScalar x = withBlocks({2, 7}, {1, 2, 3, 4, 5, 6, 7, 8});
  ADScalar sq = x + x;
  ASSERT_EQ(sq.gradient().size(), 2u);
  EXPECT_EQ(sq.gradient()[1].slots[3], 16.0);
  // Cancelling terms: two-way and k-way keep zero slots, dense drops the block.
  ADScalar zero = x - x;
  EXPECT_EQ(zero.gradient().size(), 2u);
  const ADScalar far = unitBlocks({1000});
  ADScalar kz = x - x + far;  // span 999 > 13 x 5: k-way
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::KWay);
  EXPECT_EQ(kz.gradient().size(), 3u);
  const ADScalar near = unitBlocks({3});
  ADScalar dz = x - x + near;  // span 6: dense
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::Dense);
  ASSERT_EQ(dz.gradient().size(), 1u);
  EXPECT_EQ(dz.gradient()[0].block, 3u);
  // Blocks {0}, {1000}, {2000}: k-way, three entries in order.
  ADScalar spread = unitBlocks({2000}) + unitBlocks({0}) + unitBlocks({1000});
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::KWay);
  ASSERT_EQ(spread.gradient().size(), 3u);
  EXPECT_EQ(spread.gradient()[0].block, 0u);
  EXPECT_EQ(spread.gradient()[2].block, 2000u);
  // {0,1}, {1,2}, {2,3}: dense; an all-zero block goes, a NaN block stays.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ADScalar p = withBlocks({0, 1}, {1, 1, 1, 1, 0, 0, 0, 0});
  const ADScalar q = withBlocks({1, 2}, {0, 0, 0, 0, nan, 0, 0, 0});
  const ADScalar s = withBlocks({2, 3}, {0, 0, 0, 0, 2, 0, 0, 0});
  ADScalar d = p + q + s;
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::Dense);
  ASSERT_EQ(d.gradient().size(), 3u);  // block 1 is all zero
  EXPECT_EQ(d.gradient()[1].block, 2u);
  EXPECT_TRUE(std::isnan(d.gradient()[1].slots[0]));
}

TEST(MergeKernels, MergeAddLeavesOtherBlocksAlone) {
  tanglo::resetWorkspace();
  ADScalar t = withBlocks({1, 5, 9}, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3});
  const ADScalar o = withBlocks({5}, {10, 10, 10, 10});
  tanglo::mergeAdd(t.gradient(), o.gradient());
  ASSERT_EQ(t.gradient().size(), 3u);
  EXPECT_EQ(t.gradient()[0].slots[0], 1.0);
  EXPECT_EQ(t.gradient()[1].slots[2], 12.0);
  EXPECT_EQ(t.gradient()[2].slots[3], 3.0);
  DerivativeVector empty;
  tanglo::scaledMergeAdd(empty, 2.0, o.gradient());
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].slots[1], 20.0);
  // Into its own operand: target += k x target, every slot distinct.
  for (const double k : {-1.0, -0.5, 2.5}) {
    SCOPED_TRACE(k);
    ADScalar self = withBlocks({2, 6}, {1, -2, 3, 4, 0.5, 6, -7, 8});
    const ADScalar before = self;
    tanglo::scaledMergeAdd(self.gradient(), k, self.gradient());
    expectEqual(self.gradient(), reference({before}, {1.0 + k}), false);
  }
  ADScalar self = withBlocks({3}, {1, 2, 3, 4});
  tanglo::mergeAdd(self.gradient(), self.gradient());
  expectEqual(self.gradient(), reference({withBlocks({3}, {1, 2, 3, 4})}, {2.0}), false);
}

// Merge-add where the other gradient's blocks are all in the target, some are,
// or none are, with the new blocks before, between and after the target's:
// scaled and unscaled, into a target with spare room and into one without.
TEST(MergeKernels, MergeAddAddsInPlaceAndInsertsWhereBlocksAreNew) {
  tanglo::resetWorkspace();
  const std::vector<std::uint64_t> targetBlocks = {2, 5, 9, 14};
  const std::vector<std::vector<std::uint64_t>> otherBlocks = {
      {5, 9}, {2, 5, 9, 14}, {9}, {5, 7}, {0, 5}, {1, 3, 6}, {9, 14, 20}, {15, 16}, {0}, {5, 9, 10, 30}};
  for (const bool roomy : {false, true}) {
    for (const auto& blocks : otherBlocks) {
      for (const double k : {1.0, -2.5}) {
        SCOPED_TRACE(::testing::Message() << "blocks " << blocks.size() << " first " << blocks[0] << " k " << k
                                          << " roomy " << roomy);
        std::vector<double> tSlots, oSlots;
        for (std::size_t i = 0; i < 4 * targetBlocks.size(); ++i) tSlots.push_back(0.5 * static_cast<double>(i + 1));
        for (std::size_t i = 0; i < 4 * blocks.size(); ++i) oSlots.push_back(-0.25 * static_cast<double>(i + 3));
        ADScalar t = withBlocks(targetBlocks, tSlots);
        if (roomy) t.gradient().reserve_keep(16);
        const ADScalar before = t;
        const ADScalar o = withBlocks(blocks, oSlots);
        if (k == 1.0)
          tanglo::mergeAdd(t.gradient(), o.gradient());
        else
          tanglo::scaledMergeAdd(t.gradient(), k, o.gradient());
        expectEqual(t.gradient(), reference({before, o}, {1.0, k}), false);
      }
    }
  }
}

// target += (two-term expression) gives, bit for bit, what storing the two
// terms into a temporary and merge-adding it gives: with the terms' blocks all
// in the target (added in place), one of them new, the target one of the
// terms, and the target a constant (the sum is stored). Slot values are not dyadic, so a changed order of additions shows.
TEST(MergeKernels, AddingATwoTermExpressionEqualsStoreThenMergeAdd) {
  tanglo::resetWorkspace();
  const std::vector<std::uint64_t> targetBlocks = {1, 4, 6, 11};
  struct Case {
    std::vector<std::uint64_t> x, y;
    bool targetIsX;
  };
  const std::vector<Case> cases = {{{4}, {4}, false},        {{1, 6}, {4, 6, 11}, false}, {{11}, {1}, false},
                                   {{4, 5}, {6}, false},     {{4}, {12}, false},          {{0}, {1}, false},
                                   {{1, 4, 6, 11}, {6}, true}};
  auto slotsFor = [](std::size_t count, double seed) {
    std::vector<double> v;
    for (std::size_t i = 0; i < 4 * count; ++i) v.push_back(std::sin(seed + 0.731 * static_cast<double>(i)) / 3.0);
    return v;
  };
  // Into a constant: the same gradient as the store of the expression.
  for (const Case& c : cases) {
    const ADScalar x = withBlocks(c.x, slotsFor(c.x.size(), 0.7));
    const ADScalar y = withBlocks(c.y, slotsFor(c.y.size(), 1.9));
    ADScalar sum = 2.0;
    sum += x * y - 3.0 * x;
    const ADScalar stored = x * y - 3.0 * x;
    EXPECT_EQ(sum.value(), 2.0 + stored.value());
    ASSERT_EQ(sum.gradient().size(), stored.gradient().size());
    for (std::size_t i = 0; i < stored.gradient().size(); ++i) {
      EXPECT_EQ(sum.gradient()[i].block, stored.gradient()[i].block);
      for (int s = 0; s < 4; ++s) EXPECT_EQ(sum.gradient()[i].slots[s], stored.gradient()[i].slots[s]);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "x " << c.x.size() << "@" << c.x[0] << " y " << c.y.size() << "@" << c.y[0]);
    ADScalar t = withBlocks(targetBlocks, slotsFor(targetBlocks.size(), 0.1));
    ADScalar x = withBlocks(c.x, slotsFor(c.x.size(), 1.3));
    const ADScalar y = withBlocks(c.y, slotsFor(c.y.size(), 2.9));
    x.setValue(1.7);
    t.setValue(0.3);
    ADScalar& xs = c.targetIsX ? t : x;
    // Reference: the two terms stored, then merge-added.
    DerivativeVector expected = t.gradient();
    {
      const ADScalar product = xs * y;
      tanglo::mergeAdd(expected, product.gradient());
    }
    t += xs * y;
    ASSERT_EQ(t.gradient().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(t.gradient()[i].block, expected[i].block);
      for (int s = 0; s < 4; ++s) EXPECT_EQ(t.gradient()[i].slots[s], expected[i].slots[s]) << "entry " << i;
    }
  }
}

// Block indices beyond 32 bits are ordered by their full value.
TEST(MergeKernels, TournamentComparesFullBlockIndices) {
  tanglo::resetWorkspace();
  const std::uint64_t high = std::uint64_t{1} << 32;
  ADScalar r = unitBlocks({high}) + unitBlocks({1}) + unitBlocks({high + 1}) * 2.0 + unitBlocks({5});
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::KWay);
  ASSERT_EQ(r.gradient().size(), 4u);
  EXPECT_EQ(r.gradient()[0].block, 1u);
  EXPECT_EQ(r.gradient()[1].block, 5u);
  EXPECT_EQ(r.gradient()[2].block, high);
  EXPECT_EQ(r.gradient()[3].block, high + 1);
  EXPECT_EQ(r.gradient()[3].slots[0], 2.0);
}

// A dense span larger than the 32000-block accumulator grows it instead of
// writing past its end.
TEST(MergeKernels, DenseSpanBeyondAccumulatorGrowsIt) {
  tanglo::resetWorkspace();
  std::vector<ADScalar> xs;
  for (int t = 0; t < 3; ++t) {
    std::vector<std::uint64_t> blocks;
    for (std::uint64_t b = static_cast<std::uint64_t>(t); b < 39000; b += 13) blocks.push_back(b);
    xs.push_back(unitBlocks(blocks));
  }
  const std::vector<double> k{1.0, 2.0, 0.5};
  ADScalar r = sumOf(xs, k);
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::Dense);
  EXPECT_GT(ADWorkspace::instance().lastGather.span, ADWorkspace::kAccumulatorBlocks);
  EXPECT_GE(ADWorkspace::instance().accumulator.capacity(), ADWorkspace::instance().lastGather.span);
  expectEqual(r.gradient(), reference(xs, k), true);
}

// += with several terms goes through the workspace temporary.
TEST(MergeKernels, AddAssignOfLongExpressions) {
  tanglo::resetWorkspace();
  std::vector<ADScalar> xs{unitBlocks({3, 9}), unitBlocks({0, 9}), unitBlocks({4000}), unitBlocks({12})};
  ADScalar acc = withBlocks({1, 9, 20}, std::vector<double>(12, 1.0));
  Reference ref = reference({acc}, {1.0});
  const Reference more = reference(xs, {1.0, -2.0, 0.5, 3.0});
  for (const auto& [v, d] : more) ref[v] += d;
  acc += xs[0] - xs[1] * 2.0 + xs[2] * 0.5 + xs[3] * 3.0;
  expectEqual(acc.gradient(), ref, false);
}

// The k-way kernel against the node-copying tournament tree with arbitrary
// doubles: the sums of three or more equal blocks must come out in the tree's
// order, bit for bit. Targets start with various capacities (too small, large
// enough, an operand itself); content and capacity must match either way.
TEST(MergeKernels, KWayIsBitIdenticalToTheTournamentTree) {
  tanglo::resetWorkspace();
  std::mt19937 rng(777);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::uniform_real_distribution<double> real(-3.0, 3.0);
  for (int trial = 0; trial < 1500; ++trial) {
    SCOPED_TRACE(trial);
    const int terms = std::vector<int>{1, 2, 3, 5, 7, 19, 33, 64, 65, 90}[uniform(0, 9)];
    const int spanRange = std::vector<int>{3, 8, 40, 5000}[uniform(0, 3)];
    std::vector<ADScalar> xs;
    for (int t = 0; t < terms; ++t) {
      if (t > 0 && uniform(0, 6) == 0) {
        xs.push_back(xs[static_cast<std::size_t>(uniform(0, t - 1))]);
        continue;
      }
      std::set<std::uint64_t> bs;
      const int n = uniform(0, 8);  // 0: an operand with an empty gradient
      for (int i = 0; i < n; ++i) bs.insert(static_cast<std::uint64_t>(uniform(0, spanRange - 1)));
      std::vector<double> slots;
      for (std::size_t i = 0; i < 4 * bs.size(); ++i) slots.push_back(real(rng));
      xs.push_back(withBlocks(std::vector<std::uint64_t>(bs.begin(), bs.end()), slots));
    }
    std::vector<double> k;
    for (int t = 0; t < terms; ++t) k.push_back(real(rng));
    // Nodes built by hand so that empty gradients take part too.
    auto build = [&](const DerivativeVector* replaceFirst) {
      tanglo::ExprNode* head = nullptr;
      tanglo::ExprNode* tail = nullptr;
      for (int t = 0; t < terms; ++t) {
        tanglo::ExprNode* n = tanglo::ExpressionArena::instance().take();
        n->coefficient = k[static_cast<std::size_t>(t)];
        n->gradient = (t == 0 && replaceFirst != nullptr) ? replaceFirst : &xs[static_cast<std::size_t>(t)].gradient();
        n->next = nullptr;
        (tail != nullptr ? tail->next : head) = n;
        tail = n;
      }
      return head;
    };
    const int capacityCase = uniform(0, 2);
    auto startTarget = [&](DerivativeVector& g) {
      if (capacityCase == 1) g.reserve_discard(1);
      if (capacityCase == 2) g.reserve_discard(1000);
      g.set_size(0);
    };
    DerivativeVector fast, tree;
    startTarget(fast);
    startTarget(tree);
    tanglo::kWayMerge(fast, build(nullptr));
    tanglo::ExpressionArena::instance().rewind();
    tanglo::kWayMergeTree(tree, build(nullptr));
    tanglo::ExpressionArena::instance().rewind();
    ASSERT_EQ(fast.size(), tree.size());
    EXPECT_EQ(fast.capacity(), tree.capacity());
    if (fast.size() != 0) {
      EXPECT_EQ(0, std::memcmp(fast.data(), tree.data(), fast.size() * sizeof(DerivativeEntry)));
    }
    expectSorted(fast);

    // The target as its own first operand.
    DerivativeVector self = xs[0].gradient();
    tanglo::kWayMerge(self, build(&self));
    tanglo::ExpressionArena::instance().rewind();
    ASSERT_EQ(self.size(), tree.size());
    if (self.size() != 0) {
      EXPECT_EQ(0, std::memcmp(self.data(), tree.data(), self.size() * sizeof(DerivativeEntry)));
    }
  }
}

namespace {

// Bitwise equality of two gradients.
void expectSameBits(const DerivativeVector& a, const DerivativeVector& b) {
  ASSERT_EQ(a.size(), b.size());
  if (a.size() != 0) {
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(DerivativeEntry)));
  }
}

// The same sum through the node-copying tournament tree (the k-way reference).
DerivativeVector treeSum(const std::vector<const ADScalar*>& xs, const std::vector<double>& k) {
  tanglo::ExprNode* head = nullptr;
  tanglo::ExprNode* tail = nullptr;
  for (std::size_t t = 0; t < xs.size(); ++t) {
    tanglo::ExprNode* n = tanglo::ExpressionArena::instance().take();
    n->coefficient = k[t];
    n->gradient = &xs[t]->gradient();
    n->next = nullptr;
    (tail != nullptr ? tail->next : head) = n;
    tail = n;
  }
  DerivativeVector out;
  tanglo::kWayMergeTree(out, head);
  tanglo::ExpressionArena::instance().rewind();
  return out;
}

}  // namespace

// Stores that repeat one pattern of blocks (the usual residual loop) are
// replayed from a recorded plan: the results must stay bit-identical to the
// tournament tree, also when another pattern with the same entry counts
// comes in between, when the target is an operand, and when it is too small.
TEST(MergeKernels, ReplayedStoresMatchTheTournamentTree) {
  tanglo::resetWorkspace();
  std::mt19937 rng(4242);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::uniform_real_distribution<double> real(-3.0, 3.0);
  std::uint64_t replays = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    // A fresh workspace: plans may be recorded at once (the recording budget
    // is full).
    tanglo::resetWorkspace();
    const int terms = std::vector<int>{3, 4, 7, 19, 40, 64}[uniform(0, 5)];
    // Two block patterns with the same entry count per term; the second
    // shifts the blocks of one term so that different entries meet.
    std::vector<std::vector<std::uint64_t>> blocksA(terms), blocksB(terms);
    for (int t = 0; t < terms; ++t) {
      const int n = uniform(1, 4);
      // Bases far apart (the first two at the ends): a span for the k-way merge.
      const std::uint64_t base = 100000 * static_cast<std::uint64_t>(t == 0 ? 0 : t == 1 ? 9 : uniform(0, 9));
      std::set<std::uint64_t> bs;
      while (static_cast<int>(bs.size()) < n) bs.insert(base + static_cast<std::uint64_t>(uniform(0, 5)));
      blocksA[t].assign(bs.begin(), bs.end());
      blocksB[t] = blocksA[t];
    }
    for (std::uint64_t& b : blocksB[static_cast<std::size_t>(uniform(0, terms - 1))]) b += 1;
    std::vector<ADScalar> xs(static_cast<std::size_t>(terms));
    std::vector<double> k(static_cast<std::size_t>(terms));
    ADScalar target;
    for (int round = 0; round < 6; ++round) {
      const auto& blocks = (round == 3) ? blocksB : blocksA;
      for (int t = 0; t < terms; ++t) {
        std::vector<double> slots;
        for (std::size_t i = 0; i < 4 * blocks[t].size(); ++i) slots.push_back(real(rng));
        xs[static_cast<std::size_t>(t)] = withBlocks(blocks[t], slots);
        k[static_cast<std::size_t>(t)] = real(rng);
      }
      std::vector<const ADScalar*> ptrs;
      for (const ADScalar& x : xs) ptrs.push_back(&x);
      const DerivativeVector expected = treeSum(ptrs, k);
      if (round == 4) target = ADScalar();  // no buffer: built aside
      target = sumOf(xs, k);
      ASSERT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::KWay);
      expectSameBits(target.gradient(), expected);
      // The target as its own first operand.
      if (round == 5) {
        ADScalar self = xs[0];
        ptrs[0] = &self;
        const DerivativeVector selfExpected = treeSum(ptrs, k);
        ADExpression e = self * k[0];
        for (std::size_t i = 1; i < xs.size(); ++i) e = std::move(e) + xs[i] * k[i];
        self = std::move(e);
        expectSameBits(self.gradient(), selfExpected);
      }
    }
    replays += ADWorkspace::instance().planReplays;
  }
  // Most stores of a repeated pattern are replays.
  EXPECT_GT(replays, 1500u);
}

// A replayed plan still obeys the kernel choice: the same entry counts over a
// narrow span go to the dense accumulator, with its statistics.
TEST(MergeKernels, ReplayKeepsTheKernelChoice) {
  tanglo::resetWorkspace();
  ADScalar r;
  for (int i = 0; i < 3; ++i) {
    r = unitBlocks({2000}) + unitBlocks({0}) * 2.0 + unitBlocks({1000});
    EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::KWay);
    EXPECT_EQ(ADWorkspace::instance().lastGather.span, 2001u);
    EXPECT_EQ(ADWorkspace::instance().lastGather.entries, 3u);
    EXPECT_EQ(ADWorkspace::instance().lastGather.terms, 3u);
  }
  EXPECT_GE(ADWorkspace::instance().planReplays, 2u);
  ASSERT_EQ(r.gradient().size(), 3u);
  EXPECT_EQ(r.gradient()[0].slots[0], 2.0);
  // The same pattern (blocks in the same order) over span 3 <= 13 x 3:
  // dense, and the block scaled by zero is dropped.
  const std::uint64_t replays = ADWorkspace::instance().planReplays;
  r = unitBlocks({2}) + unitBlocks({0}) * 0.0 + unitBlocks({1});
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::Dense);
  EXPECT_EQ(ADWorkspace::instance().planReplays, replays);
  EXPECT_EQ(ADWorkspace::instance().lastGather.smallestBlock, 0u);
  EXPECT_EQ(ADWorkspace::instance().lastGather.span, 3u);
  ASSERT_EQ(r.gradient().size(), 2u);
  EXPECT_EQ(r.gradient()[0].block, 1u);
}

// Two one-entry operands (a cell's unknowns in one block) into targets of
// every capacity, in both block orders and on the same block.
TEST(MergeKernels, TwoWayOfSingleEntries) {
  tanglo::resetWorkspace();
  const ADScalar x = withBlocks({4}, {1, 2, 3, 4});
  const ADScalar y = withBlocks({9}, {0.5, 0.5, 0.5, 0.5});
  const ADScalar z = withBlocks({4}, {-1, 0, 1, 2});
  struct Case {
    const ADScalar* u;
    const ADScalar* v;
  };
  for (const Case c : {Case{&x, &y}, Case{&y, &x}, Case{&x, &z}}) {
    for (std::size_t capacity : {0, 1, 2, 8}) {
      ADScalar r;
      if (capacity != 0) r.gradient().reserve_discard(capacity);
      r = *c.u * 3.0 + *c.v * -2.0;
      EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::TwoWay);
      expectEqual(r.gradient(), reference({*c.u, *c.v}, {3.0, -2.0}), false);
      EXPECT_GE(r.gradient().capacity(), r.gradient().size());
    }
    // Into one of its own operands (r = 3 r - 2 v).
    ADScalar r = *c.u;
    tanglo::twoWayMerge(r.gradient(), 3.0, r.gradient(), -2.0, c.v->gradient());
    expectEqual(r.gradient(), reference({*c.u, *c.v}, {3.0, -2.0}), false);
    r = *c.v;
    tanglo::twoWayMerge(r.gradient(), 3.0, c.u->gradient(), -2.0, r.gradient());
    expectEqual(r.gradient(), reference({*c.u, *c.v}, {3.0, -2.0}), false);
  }
}

// The dense path into a target that already holds the whole span (the
// branch-free compress) drops all-zero blocks and keeps NaN blocks.
TEST(MergeKernels, DenseIntoLargeTarget) {
  tanglo::resetWorkspace();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ADScalar p = withBlocks({0, 1}, {1, 1, 1, 1, 0, 0, 0, 0});
  const ADScalar q = withBlocks({1, 2}, {0, 0, 0, 0, nan, 0, 0, 0});
  const ADScalar s = withBlocks({2, 3}, {0, 0, 0, 0, 2, 0, 0, 0});
  ADScalar d;
  d.gradient().reserve_discard(16);
  d = p + q + s;
  EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::Dense);
  ASSERT_EQ(d.gradient().size(), 3u);
  EXPECT_EQ(d.gradient()[0].block, 0u);
  EXPECT_EQ(d.gradient()[1].block, 2u);
  EXPECT_TRUE(std::isnan(d.gradient()[1].slots[0]));
  EXPECT_EQ(d.gradient()[2].block, 3u);
  EXPECT_EQ(d.gradient()[2].slots[0], 2.0);
}

// Stores whose terms with a gradient all hold the same blocks (the cell
// properties' case) are summed block by block: bit for bit the dense
// accumulator's sum, all-zero blocks dropped, NaN blocks kept, constants
// mixed in, whatever the target held before.
TEST(MergeKernels, StoresOnSharedBlocksEqualTheDenseAccumulator) {
  tanglo::resetWorkspace();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ADScalar a = withBlocks({6, 7}, {0.1, -2.5, 3.0, 1e-17, 1.0, 0.0, 4.0, -0.3});
  const ADScalar b = withBlocks({6, 7}, {0.7, 1.25, -3.0, 2e-17, -1.0, 0.0, 0.0, 0.3});
  const ADScalar c = withBlocks({6, 7}, {1.0 / 3.0, 0.2, 0.0, -1e-17, 0.0, 0.0, -4.0, 0.0});
  const ADScalar withNan = withBlocks({6, 7}, {0.0, nan, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  const ADScalar constant(2.0);
  struct Case {
    std::vector<const ADScalar*> terms;
    std::vector<double> k;
  };
  // The second case cancels block 7 (1 - 1, 0, 4 - 4, -0.3 + 0.3): dropped.
  const std::vector<Case> cases = {
      {{&a, &b, &c}, {1.5, -0.7, 3.0}},
      {{&a, &b, &c}, {1.0, 1.0, 1.0}},
      {{&a, &constant, &b, &c, &a}, {0.3, 5.0, -1.1, 7.0, 2.0}},
      {{&c, &withNan, &a}, {2.0, 1.0, -1.0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& t = cases[i];
    const auto expression = [&t] {
      ADExpression e = *t.terms[0] * t.k[0];
      for (std::size_t j = 1; j < t.terms.size(); ++j) e = std::move(e) + *t.terms[j] * t.k[j];
      return e;
    };
    DerivativeVector dense;
    {
      ADExpression e = expression();
      tanglo::denseMerge(dense, e.head);
      tanglo::ExpressionArena::instance().rewind();
    }
    // Targets without a buffer, with room for one block, and with room for more.
    for (std::size_t held : {0, 1, 8}) {
      ADScalar r;
      if (held != 0) r = withBlocks(std::vector<std::uint64_t>(1, 1), std::vector<double>(4, 9.0));
      if (held > 1) r.gradient().reserve_keep(held);
      r = expression();
      EXPECT_EQ(ADWorkspace::instance().lastKernel, MergeKernel::Dense);
      EXPECT_EQ(ADWorkspace::instance().lastGather.span, 2u);
      EXPECT_EQ(ADWorkspace::instance().lastGather.smallestBlock, 6u);
      ASSERT_EQ(r.gradient().size(), dense.size());
      EXPECT_EQ(std::memcmp(r.gradient().data(), dense.data(), dense.size() * sizeof(DerivativeEntry)), 0);
    }
    EXPECT_EQ(dense.size(), i == 1 ? 1u : 2u);
  }
}
