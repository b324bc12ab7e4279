#include "tanglo/ADWorkspace.hpp"

#include "tanglo/ADScalar.hpp"
#include "tanglo/MergeOutput.hpp"
#include "tanglo/MergePlan.hpp"
#include "tanglo/MergeTree.hpp"

namespace tanglo {

using namespace detail;

constinit ADWorkspace ADWorkspace::s_instance;

ADWorkspace& ADWorkspace::instance() { return s_instance; }

void ADWorkspace::setup() {
  arena().setup();
  if (temporary.capacity() < kTemporaryEntries) temporary.reserve_discard(kTemporaryEntries);
  temporary.set_size(kTemporaryEntries);
  if (accumulator.capacity() < kAccumulatorBlocks) accumulator.reserve(kAccumulatorBlocks);
  if (cursors.capacity() < kTreeTerms + 4) cursors.reserve_discard(kTreeTerms + 4);
  cursors.set_size(kTreeTerms + 4);
  treeLeaves = kTreeTerms;
  treeNodes = 2 * kTreeTerms;
  tree.resize_discard(2 * kTreeTerms);
  if (mergeBuffer.capacity() < kMergeEntries) mergeBuffer.reserve_discard(kMergeEntries);
  mergeBuffer.set_size(kMergeEntries);
}

void ADWorkspace::reset() {
  arena().release();
  temporary.reserve_keep(0);
  mergeBuffer.reserve_keep(0);
  cursors.reserve_keep(0);
  tree.reserve_keep(0);
  accumulator.release();
  lastGather = GatherStatistics{};
  lastKernel = MergeKernel::None;
  planReplays = 0;
  detail::resetPlans();
  setup();
}

void setupWorkspace() { ADWorkspace::instance().setup(); }
void resetWorkspace() { ADWorkspace::instance().reset(); }

namespace {

inline void kWayMergeImpl(DerivativeVector& target, const ExprNode* head, const TermList& t,
                          std::size_t terms, std::size_t entries) {
  if (terms <= kSmallTerms) {
    smallKWay(target, head, t, terms, entries);
  } else {
    treeMerge(target, head, terms, entries);
  }
}

inline void denseMergeImpl(DerivativeVector& target, const ExprNode* head, std::uint64_t smallest,
                           std::uint64_t span) {
  ADWorkspace& ws = ADWorkspace::instance();
  ws.lastKernel = MergeKernel::Dense;
  ws.accumulator.clear(smallest, span);
  ws.accumulator.accumulate(head);
  ws.accumulator.compress(target);
}

struct Gather {
  std::uint64_t smallest = ~std::uint64_t{0};
  std::uint64_t largest = 0;
  std::size_t entries = 0;
  std::size_t terms = 0;
};

inline Gather gather(const ExprNode* head) {
  Gather g;
  for (const ExprNode* n = head; n != nullptr; n = n->next) {
    ++g.terms;
    const DerivativeVector& d = *n->gradient;
    if (d.p_eos == d.p_bob) continue;
    g.entries += static_cast<std::size_t>(d.p_eos - d.p_bob);
    if (d.p_bob->block < g.smallest) g.smallest = d.p_bob->block;
    if ((d.p_eos - 1)->block > g.largest) g.largest = (d.p_eos - 1)->block;
  }
  return g;
}

// The gather over a listed store of at most kSmallTerms terms.
inline Gather gather(const TermList& t, std::size_t terms) {
  Gather g;
  g.terms = terms;
  g.entries = t.entries;
  for (std::size_t k = 0; k < terms; ++k) {
    if (t.count[k] == 0) continue;
    const std::uint64_t first = t.begin[k]->block, last = t.begin[k][t.count[k] - 1].block;
    if (first < g.smallest) g.smallest = first;
    if (last > g.largest) g.largest = last;
  }
  return g;
}

// A store whose terms with a gradient all hold the same blocks (operands that
// depend on one cell's unknowns only, as in the cell properties) and whose
// span goes to the dense accumulator: summed block by block into the target,
// each block's terms in list order from zero, the blocks left all zero
// dropped. That is the accumulator's sum and compression, bit for bit, without
// clearing and compressing its extent. False, with nothing written, for any
// other store (an operand that is the target included).
bool storeSameBlocks(DerivativeVector& target, const TermList& t, std::size_t terms) {
  if (t.signature == 0 || t.aliased || t.entries == 0) return false;
  std::size_t k = 0;
  while (t.count[k] == 0) ++k;
  const DerivativeEntry* const blocks = t.begin[k];
  const std::size_t count = t.count[k];
  for (++k; k < terms; ++k) {
    if (t.count[k] == 0) continue;
    if (t.count[k] != count) return false;
    for (std::size_t i = 0; i < count; ++i)
      if (t.begin[k][i].block != blocks[i].block) return false;
  }
  const std::uint64_t smallest = blocks[0].block;
  const std::uint64_t span = blocks[count - 1].block - smallest + 1;
  if (span > ADWorkspace::kSpanFactor * t.entries) return false;
  target.reserve_discard(count);
  DerivativeEntry* out = target.p_bob;
  for (std::size_t i = 0; i < count; ++i) {
    Slots sum{};
    for (std::size_t j = 0; j < terms; ++j)
      if (t.count[j] != 0) sum = sum + scaledSlots(t.coefficient[j], t.begin[j][i].slots.p_data);
    out->block = blocks[i].block;
    storeSlots(out->slots.p_data, sum);
    const bool nonZero = out->slots.p_data[0] != 0.0 || out->slots.p_data[1] != 0.0 ||
                         out->slots.p_data[2] != 0.0 || out->slots.p_data[3] != 0.0;
    out += nonZero ? 1 : 0;
  }
  target.p_eos = out;
  ADWorkspace& ws = ADWorkspace::instance();
  ws.lastKernel = MergeKernel::Dense;
  ws.lastGather = GatherStatistics{smallest, span, t.entries, terms};
  return true;
}

}  // namespace

// ---- kernels ----------------------------------------------------------------------

void twoWayMerge(DerivativeVector& target, double a, const DerivativeVector& x, double b,
                 const DerivativeVector& y) {
  ADWorkspace& ws = ADWorkspace::instance();
  ws.lastKernel = MergeKernel::TwoWay;
  const std::size_t nx = static_cast<std::size_t>(x.p_eos - x.p_bob);
  const std::size_t ny = static_cast<std::size_t>(y.p_eos - y.p_bob);
  if (nx == 1 && ny == 1) {
    // One entry each (a cell's unknowns in one block), written in place. On
    // one block the sum is formed before it is written, so the target may be
    // an operand (x = x / y).
    const DerivativeEntry& ex = *x.p_bob;
    const DerivativeEntry& ey = *y.p_bob;
    if (ex.block == ey.block && target.capacity() >= 1) {
      const Slots sum = scaledSlots(a, ex.slots.p_data) + scaledSlots(b, ey.slots.p_data);
      DerivativeEntry* out = target.p_bob;
      out->block = ex.block;
      storeSlots(out->slots.p_data, sum);
      target.p_eos = out + 1;
      return;
    }
    if (ex.block != ey.block && target.capacity() >= 2 && &target != &x && &target != &y) {
      DerivativeEntry* out = target.p_bob;
      if (ex.block < ey.block) {
        copyScaled(out, a, ex);
        copyScaled(out + 1, b, ey);
      } else {
        copyScaled(out, b, ey);
        copyScaled(out + 1, a, ex);
      }
      target.p_eos = out + 2;
      return;
    }
  }
  MergeOutput o(target, &target == &x || &target == &y, nx + ny);
  const DerivativeEntry* px = x.p_bob;
  const DerivativeEntry* ex = x.p_eos;
  const DerivativeEntry* py = y.p_bob;
  const DerivativeEntry* ey = y.p_eos;
  while (px != ex && py != ey) {
    o.ensure(1);
    DerivativeEntry* out = o.out++;
    if (py->block < px->block) {
      copyScaled(out, b, *py++);
    } else if (py->block == px->block) {
      out->block = px->block;
      out->slots.p_data[0] = a * px->slots.p_data[0] + b * py->slots.p_data[0];
      out->slots.p_data[1] = a * px->slots.p_data[1] + b * py->slots.p_data[1];
      out->slots.p_data[2] = a * px->slots.p_data[2] + b * py->slots.p_data[2];
      out->slots.p_data[3] = a * px->slots.p_data[3] + b * py->slots.p_data[3];
      ++px;
      ++py;
    } else {
      copyScaled(out, a, *px++);
    }
  }
  o.ensure(static_cast<std::size_t>((ex - px) + (ey - py)));
  DerivativeEntry* out = o.out;
  while (px != ex) copyScaled(out++, a, *px++);
  while (py != ey) copyScaled(out++, b, *py++);
  o.out = out;
  o.finish(target);
}

void kWayMerge(DerivativeVector& target, const ExprNode* head) {
  TermList t;
  std::size_t terms = listTerms(head, target, t);
  if (terms == 0) {
    target.clear();
    return;
  }
  if (t.signature != 0) {
    if (t.entries != 0 && replayAny(target, t, terms, false)) return;
    smallKWay(target, head, t, terms, t.entries);
  } else {
    const Gather g = gather(head);
    kWayMergeImpl(target, head, t, g.terms, g.entries);
  }
}

void kWayMergeTree(DerivativeVector& target, const ExprNode* head) {
  const Gather g = gather(head);
  if (g.terms == 0) {
    target.clear();
    return;
  }
  treeMerge(target, head, g.terms, g.entries);
}

void denseMerge(DerivativeVector& target, const ExprNode* head) {
  const Gather g = gather(head);
  if (g.entries == 0) {
    target.clear();
    return;
  }
  denseMergeImpl(target, head, g.smallest, g.largest - g.smallest + 1);
}

void storeNodes(DerivativeVector& target, const ExprNode* head) {
  const ExprNode* second = head->next;
  if (second == nullptr) {
    ADWorkspace::instance().lastKernel = MergeKernel::ScaledCopy;
    scaledCopy(target, head->coefficient, *head->gradient);
    return;
  }
  if (second->next == nullptr) {
    twoWayMerge(target, head->coefficient, *head->gradient, second->coefficient, *second->gradient);
    return;
  }
  TermList t;
  const std::size_t terms = listTerms(head, target, t);
  if (storeSameBlocks(target, t, terms)) return;
  ADWorkspace& ws = ADWorkspace::instance();
  // A recorded plan gives the result and the gather statistics at once.
  if (replayAny(target, t, terms, true)) return;
  const Gather g = t.signature != 0 ? gather(t, terms) : gather(head);
  if (g.entries == 0) {
    ws.lastKernel = MergeKernel::None;
    target.clear();
    return;
  }
  const std::uint64_t span = g.largest - g.smallest + 1;
  ws.lastGather = GatherStatistics{g.smallest, span, g.entries, g.terms};
  if (span > ADWorkspace::kSpanFactor * g.entries) {
    kWayMergeImpl(target, head, t, g.terms, g.entries);
  } else {
    denseMergeImpl(target, head, g.smallest, span);
  }
}

namespace {

// Visits the blocks of a x + b y in ascending order with the target entry of
// the same block: f(t, px, py) with px or py null where that operand lacks the
// block. Stops and returns false at the first block the target lacks.
template <class F>
bool forTwoInTarget(DerivativeVector& target, const DerivativeVector& x, const DerivativeVector& y, F&& f) {
  DerivativeEntry* t = target.p_bob;
  DerivativeEntry* const tEnd = target.p_eos;
  const DerivativeEntry* px = x.p_bob;
  const DerivativeEntry* py = y.p_bob;
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  while (px != x.p_eos || py != y.p_eos) {
    const std::uint64_t bx = px != x.p_eos ? px->block : kNone;
    const std::uint64_t by = py != y.p_eos ? py->block : kNone;
    const std::uint64_t b = bx < by ? bx : by;
    while (t != tEnd && t->block < b) ++t;
    if (t == tEnd || t->block != b) return false;
    f(*t, bx == b ? px++ : nullptr, by == b ? py++ : nullptr);
    ++t;
  }
  return true;
}

// target += a x + b y when every block of x and y is in the target (and the
// target is neither operand): each slot becomes (a x + b y) + t, or (a x) + t,
// (b y) + t where one operand lacks the block, the sums a store of the two
// terms into a temporary followed by a merge-add gives. False, with nothing
// written, otherwise.
bool addTwoInPlace(DerivativeVector& target, double a, const DerivativeVector& x, double b,
                   const DerivativeVector& y) {
  if (&target == &x || &target == &y) return false;
  if (!forTwoInTarget(target, x, y, [](DerivativeEntry&, const DerivativeEntry*, const DerivativeEntry*) {}))
    return false;
  forTwoInTarget(target, x, y, [a, b](DerivativeEntry& t, const DerivativeEntry* ex, const DerivativeEntry* ey) {
    double* out = t.slots.p_data;
    if (ex != nullptr && ey != nullptr) {
      storeSlots(out, (scaledSlots(a, ex->slots.p_data) + scaledSlots(b, ey->slots.p_data)) + loadSlots(out));
    } else if (ex != nullptr) {
      storeSlots(out, scaledSlots(a, ex->slots.p_data) + loadSlots(out));
    } else {
      storeSlots(out, scaledSlots(b, ey->slots.p_data) + loadSlots(out));
    }
  });
  ADWorkspace::instance().lastKernel = MergeKernel::TwoWay;
  return true;
}

}  // namespace

void addNodes(DerivativeVector& target, const ExprNode* head) {
  // Adding to a constant is storing: the merge into the empty target would
  // only copy the stored sum.
  if (target.p_eos == target.p_bob) {
    storeNodes(target, head);
    return;
  }
  if (head->next == nullptr) {
    scaledMergeAdd(target, head->coefficient, *head->gradient);
    return;
  }
  const ExprNode* second = head->next;
  if (second->next == nullptr &&
      addTwoInPlace(target, head->coefficient, *head->gradient, second->coefficient, *second->gradient))
    return;
  DerivativeVector& temp = ADWorkspace::instance().temporary;
  storeNodes(temp, head);
  mergeAdd(target, temp);
}

}  // namespace tanglo
