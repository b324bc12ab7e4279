#include "tanglo/ADWorkspace.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Check.hpp"
#include "tanglo/ADScalar.hpp"

namespace tanglo {

constinit ADWorkspace ADWorkspace::s_instance;

namespace {
void resetPlans();
}  // namespace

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
  resetPlans();
  setup();
}

void setupWorkspace() { ADWorkspace::instance().setup(); }
void resetWorkspace() { ADWorkspace::instance().reset(); }

namespace {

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

// ---- tournament tree ----------------------------------------------------------

struct Tournament {
  MergeTreeNode* node;
  MergeCursor* cursor;

  void combine(std::size_t p) const {
    MergeTreeNode& P = node[p];
    const MergeTreeNode& L = node[2 * p];
    const MergeTreeNode& R = node[2 * p + 1];
    if (L.state == 0) {
      if (R.state == 0) {
        P.state = 0;
      } else {
        P = R;
        P.state = 2;
      }
    } else if (R.state == 0 || L.block < R.block) {
      P = L;
      P.state = 1;
    } else if (L.block > R.block) {
      P = R;
      P.state = 2;
    } else {
      P.block = R.block;
      P.values[0] = L.values[0] + R.values[0];
      P.values[1] = L.values[1] + R.values[1];
      P.values[2] = L.values[2] + R.values[2];
      P.values[3] = L.values[3] + R.values[3];
      P.state = 3;
    }
  }

  void load(MergeTreeNode& leaf, const MergeCursor& c) const {
    const DerivativeEntry& e = *c.current;
    leaf.block = e.block;
    leaf.values[0] = c.coefficient * e.slots.p_data[0];
    leaf.values[1] = c.coefficient * e.slots.p_data[1];
    leaf.values[2] = c.coefficient * e.slots.p_data[2];
    leaf.values[3] = c.coefficient * e.slots.p_data[3];
  }

  void refresh(std::size_t i) const {
    MergeTreeNode& n = node[i];
    switch (n.state) {
      case 0:
        return;
      case 1:
        refresh(2 * i);
        break;
      case 2:
        refresh(2 * i + 1);
        break;
      case 3:
        refresh(2 * i);
        refresh(2 * i + 1);
        break;
      default: {
        MergeCursor& c = cursor[n.state];
        if (++c.current == c.end) {
          n.state = 0;
        } else {
          load(n, c);
        }
        return;
      }
    }
    combine(i);
  }
};

// Where a kernel writes its result. The result is built in the target itself
// when the target is not one of the operands (a reused residual, in the steady
// state), as long as it fits the target's buffer; should it outgrow it, what
// is written so far moves to the MergeBuffer and the kernel goes on there, to
// be copied out at the end. Either way the target ends with the same content
// and capacity as when the result is always built aside and copied.
struct MergeOutput {
  DerivativeEntry* out;
  DerivativeEntry* limit;
  DerivativeEntry* begin;
  std::size_t worst;  // most entries the result can have
  bool inPlace;

  MergeOutput(DerivativeVector& target, bool aliased, std::size_t worstCase) : worst(worstCase) {
    inPlace = !aliased && target.p_bob != nullptr;
    if (inPlace) {
      begin = target.p_bob;
      limit = target.p_eob;
    } else {
      toBuffer(nullptr, 0);
    }
    out = begin;
  }
  void toBuffer(const DerivativeEntry* written, std::size_t n) {
    ADWorkspace& ws = ADWorkspace::instance();
    ws.mergeBuffer.reserve_discard(worst);
    if (n != 0) std::memcpy(static_cast<void*>(ws.mergeBuffer.p_bob), written, n * sizeof(DerivativeEntry));
    begin = ws.mergeBuffer.p_bob;
    out = begin + n;
    limit = begin + worst;
    inPlace = false;
  }
  // Makes room for n more entries.
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(limit - out) < n) [[unlikely]]
      toBuffer(begin, static_cast<std::size_t>(out - begin));
  }
  void finish(DerivativeVector& target) const {
    if (inPlace) {
      target.p_eos = out;
    } else {
      copyOut(target, begin, static_cast<std::size_t>(out - begin));
    }
  }
};

inline bool isOperand(const DerivativeVector& target, const ExprNode* head) {
  for (const ExprNode* n = head; n != nullptr; n = n->next)
    if (n->gradient == &target) return true;
  return false;
}

inline void prepareMergeState(ADWorkspace& ws, std::size_t terms) {
  ws.lastKernel = MergeKernel::KWay;
  ws.mergeBuffer.clear();
  ws.cursors.reserve_discard(terms + 4);
  ws.cursors.set_size(terms + 4);
  ws.treeLeaves = terms;
  ws.treeNodes = 2 * terms;
  ws.tree.resize_discard(2 * terms);
}

// Tournament tree over any number of terms: node copies of the current
// entries, combined bottom-up and refreshed along the winners' paths.
inline void treeMergeImpl(DerivativeVector& target, const ExprNode* head, std::size_t terms,
                          std::size_t entries) {
  ADWorkspace& ws = ADWorkspace::instance();
  prepareMergeState(ws, terms);

  Tournament t{ws.tree.p_bob, ws.cursors.p_bob};
  std::size_t k = 0;
  for (const ExprNode* n = head; n != nullptr; n = n->next, ++k) {
    MergeCursor& c = t.cursor[4 + k];
    c.coefficient = n->coefficient;
    c.current = n->gradient->p_bob;
    c.end = n->gradient->p_eos;
    MergeTreeNode& leaf = t.node[terms + k];
    if (c.current == c.end) {
      leaf.state = 0;
    } else {
      leaf.state = static_cast<std::int32_t>(4 + k);
      t.load(leaf, c);
    }
  }
  for (std::size_t i = terms - 1; i >= 1; --i) t.combine(i);

  MergeOutput o(target, isOperand(target, head), entries);
  MergeTreeNode& root = t.node[1];
  while (root.state != 0) {
    o.ensure(1);
    o.out->block = root.block;
    std::memcpy(o.out->slots.p_data, root.values, sizeof root.values);
    ++o.out;
    t.refresh(1);
  }
  o.finish(target);
}

// The same tournament for at most kSmallTerms terms, without node copies.
//
// The tree's root always holds the least current block B together with the
// sum, in tree order, of the current entries of the leaves whose block is B
// (a node adds its two children when both reach B, else passes on the one
// that does). This kernel keeps the active leaves sorted by current block
// instead: the front group is the set of leaves at B and the block after it
// is the next smaller block B2. A single leaf at B emits its entries below B2
// as one run; several leaves are added in the tree's order (two by finding
// which one lies left of the other, more by descending the tree over the set),
// so the results are bit-identical to those of the node tree.
constexpr std::size_t kSmallTerms = 64;

// Leaves below every node of the tournament tree over `terms` leaves (bit k =
// leaf k).
inline void buildLeafSets(std::uint64_t* sub, std::size_t terms) {
  for (std::size_t k = 0; k < terms; ++k) sub[terms + k] = std::uint64_t{1} << k;
  for (std::size_t i = terms - 1; i >= 1; --i) sub[i] = sub[2 * i] | sub[2 * i + 1];
}

// The tree adds the masked leaves below node i (at least one is there) at the
// node where they first lie on both sides: descends to that node and returns
// it, or returns 0 when a single masked leaf is below i (its number in leaf).
inline std::size_t splitNode(const std::uint64_t* sub, std::size_t i, std::uint64_t mask, std::size_t& leaf) {
  for (;;) {
    const std::uint64_t m = mask & sub[i];
    if ((m & (m - 1)) == 0) {
      leaf = static_cast<std::size_t>(__builtin_ctzll(m));
      return 0;
    }
    const bool left = (mask & sub[2 * i]) != 0;
    const bool right = (mask & sub[2 * i + 1]) != 0;
    if (left && right) return i;
    i = left ? 2 * i : 2 * i + 1;
  }
}

struct SmallTournament {
  MergeCursor* cursor;                 // cursor of leaf k at cursor[k]
  std::uint64_t sub[2 * kSmallTerms];  // leaves below each tree node (bit k = leaf k)
  std::size_t terms;
  bool haveSub = false;

  void leafValues(std::size_t k, double* v) const {
    const MergeCursor& c = cursor[k];
    const double* s = c.current->slots.p_data;
    v[0] = c.coefficient * s[0];
    v[1] = c.coefficient * s[1];
    v[2] = c.coefficient * s[2];
    v[3] = c.coefficient * s[3];
  }

  static int depth(std::size_t node) { return 63 - __builtin_clzll(node); }

  // Sum of two leaves: left one + right one at their common ancestor.
  void pair(std::size_t a, std::size_t b, double* v) const {
    std::size_t ia = terms + a, ib = terms + b;
    const int da = depth(ia), db = depth(ib);
    if (da > db) ia >>= da - db; else ib >>= db - da;
    if (ia > ib) std::swap(a, b);
    double l[4], r[4];
    leafValues(a, l);
    leafValues(b, r);
    v[0] = l[0] + r[0];
    v[1] = l[1] + r[1];
    v[2] = l[2] + r[2];
    v[3] = l[3] + r[3];
  }

  void buildSub() {
    buildLeafSets(sub, terms);
    haveSub = true;
  }

  // Sum of the masked leaves below node i (at least one is there).
  void sum(std::size_t i, std::uint64_t mask, double* v) const {
    std::size_t k = 0;
    i = splitNode(sub, i, mask, k);
    if (i == 0) {
      leafValues(k, v);
      return;
    }
    double l[4], r[4];
    sum(2 * i, mask, l);
    sum(2 * i + 1, mask, r);
    v[0] = l[0] + r[0];
    v[1] = l[1] + r[1];
    v[2] = l[2] + r[2];
    v[3] = l[3] + r[3];
  }
};

// The caller has prepared the merge state (prepareMergeState).
inline void smallMergeImpl(DerivativeVector& target, const ExprNode* head, std::size_t terms,
                           std::size_t entries) {
  ADWorkspace& ws = ADWorkspace::instance();

  SmallTournament t;
  t.cursor = ws.cursors.p_bob + 4;
  t.terms = terms;
  // Active leaves sorted by current block: block[p], leaf number leaf[p], for
  // p in [first, last).
  std::uint64_t block[kSmallTerms];
  std::uint32_t leaf[kSmallTerms];
  std::size_t first = 0, last = 0;
  bool aliased = false;
  std::size_t k = 0;
  for (const ExprNode* n = head; n != nullptr; n = n->next, ++k) {
    MergeCursor& c = t.cursor[k];
    c.coefficient = n->coefficient;
    c.current = n->gradient->p_bob;
    c.end = n->gradient->p_eos;
    aliased |= n->gradient == &target;
    if (c.current != c.end) {
      const std::uint64_t b = c.current->block;
      std::size_t p = last++;
      for (; p > 0 && block[p - 1] > b; --p) {
        block[p] = block[p - 1];
        leaf[p] = leaf[p - 1];
      }
      block[p] = b;
      leaf[p] = static_cast<std::uint32_t>(k);
    }
  }

  MergeOutput o(target, aliased, entries);
  while (first != last) {
    o.ensure(1);
    const std::uint64_t least = block[first];
    std::size_t group = first + 1;
    while (group != last && block[group] == least) ++group;
    if (group - first == 1) {
      // One leaf: its entries below the next block go out as a run (cut
      // short where the output buffer ends, to be resumed next round).
      const std::uint64_t next = group != last ? block[group] : ~std::uint64_t{0};
      MergeCursor& c = t.cursor[leaf[first]];
      const double a = c.coefficient;
      const DerivativeEntry* e = c.current;
      DerivativeEntry* out = o.out;
      do {
        copyScaled(out++, a, *e);
        ++e;
      } while (e != c.end && e->block < next && out != o.limit);
      o.out = out;
      c.current = e;
    } else {
      DerivativeEntry* out = o.out++;
      out->block = least;
      if (group - first == 2) {
        t.pair(leaf[first], leaf[first + 1], out->slots.p_data);
      } else {
        if (!t.haveSub) t.buildSub();
        std::uint64_t mask = 0;
        for (std::size_t p = first; p < group; ++p) mask |= std::uint64_t{1} << leaf[p];
        t.sum(1, mask, out->slots.p_data);
      }
      for (std::size_t p = first; p < group; ++p) ++t.cursor[leaf[p]].current;
    }
    // The group's leaves that go on move next to the sorted rest, then are
    // inserted into it (nearest first); exhausted leaves drop out.
    std::size_t w = group;
    for (std::size_t p = group; p-- > first;) {
      const MergeCursor& c = t.cursor[leaf[p]];
      if (c.current == c.end) continue;
      --w;
      block[w] = c.current->block;
      leaf[w] = leaf[p];
    }
    for (std::size_t p = group; p-- > w;) {
      const std::uint64_t b = block[p];
      const std::uint32_t l = leaf[p];
      std::size_t q = p;
      for (; q + 1 < last && block[q + 1] < b; ++q) {
        block[q] = block[q + 1];
        leaf[q] = leaf[q + 1];
      }
      block[q] = b;
      leaf[q] = l;
    }
    first = w;
  }
  o.finish(target);
}

// ---- replayed merge plans --------------------------------------------------------
//
// Residual code stores the same shape of expression over and over: one cell
// after another, the same number of terms, the same entry count per term and
// the same pattern of equal blocks. For such a store the tournament's work is
// fixed by that pattern: which entries meet in which output entry, in which
// order the output entries come, and in which order the tree adds the entries
// that meet. A plan records exactly that and is replayed as long as the next
// store shows the same pattern, so the result stays bit-identical to the
// tree's. A plan is a list of segments in output order: a run (consecutive
// entries of one term that meet no other entry, copied scaled) or a group
// (entries of several terms on one block, added in the tree's order).
// Replaying checks that a group's entries share their block and that each
// segment starts above the block where the previous one ended (entries within
// a term are increasing); a store that does not fit goes to the tournament.
constexpr std::size_t kPlanEntries = 256;  // entries of a store a plan may cover
constexpr std::size_t kPlanSlots = 8;
// Building a plan costs a few ordinary merges; a budget that grows by one per
// k-way store and pays kPlanCost per build keeps stores that never repeat a
// pattern from paying for plans they will not reuse (at most one build per
// kPlanCost stores once the budget is spent).
constexpr int kPlanCost = 16;
constexpr int kPlanBudgetMax = 256;

struct PlanSegment {
  std::uint16_t members;  // 0: a run; else the number of entries of the group
  std::uint16_t term;     // run: its term; group: index of its first member
  std::uint16_t first;    // run: its first entry; group: index of its first addition
  std::uint16_t length;   // run: its length; group: number of additions
  std::uint16_t result;   // group: scratch value of the sum
};

struct MergePlan {
  std::uint64_t signature = 0;  // 0: slot unused
  std::uint32_t terms = 0, entries = 0, outputs = 0, segments = 0;
  std::uint16_t count[kSmallTerms];            // entries per term
  PlanSegment segment[kPlanEntries];
  std::uint16_t member[2 * kPlanEntries];      // group members: (term, entry number) pairs
  std::uint16_t add[kPlanEntries][3];          // scratch[dst] = scratch[a] + scratch[b]
};

struct PlanCache {
  MergePlan plan[kPlanSlots];
  std::size_t victim = 0;
  int budget = kPlanBudgetMax;
  // Scratch of the groups: member values (scratch i = member i), then sums.
  DenseBlock value[2 * kPlanEntries];

  void reset() {
    for (MergePlan& p : plan) p.signature = 0;
    victim = 0;
    budget = kPlanBudgetMax;
  }
};

PlanCache g_plans;

void resetPlans() { g_plans.reset(); }

// The terms of a store of at most kSmallTerms terms, as the gather saw them.
struct TermList {
  double coefficient[kSmallTerms];
  const DerivativeEntry* begin[kSmallTerms];
  std::uint16_t count[kSmallTerms];
  std::size_t entries = 0;
  std::uint64_t signature = 0;
  bool aliased = false;
};

// Tries to replay plan p; false when the store does not fit it. With `rule`
// the result is taken only when its block span (known once the output is
// built: its first and last blocks) sends the store to the k-way merge; then
// the gather statistics are set from it.
bool replayPlan(const MergePlan& p, const TermList& t, std::size_t terms, DerivativeVector& target,
                bool rule) {
  std::uint32_t differ = 0;
  for (std::size_t k = 0; k < terms; ++k) differ |= static_cast<std::uint32_t>(t.count[k] ^ p.count[k]);
  if (differ != 0) return false;
  const std::size_t m = p.outputs;
  // Built in the target when it is no operand and large enough, else aside
  // (a store that turns out not to fit must leave the target's buffer as it
  // was, and the target grows to exactly the result, as with the tournament).
  const bool aside = t.aliased || target.capacity() < m;
  DerivativeEntry* begin;
  if (aside) {
    ADWorkspace& ws = ADWorkspace::instance();
    ws.mergeBuffer.reserve_discard(m);
    begin = ws.mergeBuffer.p_bob;
  } else {
    begin = target.p_bob;
  }
  DerivativeEntry* out = begin;
  DenseBlock* v = g_plans.value;
  std::uint64_t bad = 0;
  // Block where the previous segment ended; the first segment has none.
  std::uint64_t prev = 0;
  std::uint64_t any = 0;
  for (std::size_t s = 0, n = p.segments; s < n; ++s) {
    const PlanSegment& g = p.segment[s];
    if (g.members == 0) {
      const DerivativeEntry* d = t.begin[g.term] + g.first;
      const double a = t.coefficient[g.term];
      bad |= any & static_cast<std::uint64_t>(d->block <= prev);
      for (std::size_t i = 0, L = g.length; i < L; ++i) copyScaled(out + i, a, d[i]);
      out += g.length;
      prev = d[g.length - 1].block;
    } else {
      const std::uint16_t* mb = p.member + 2 * g.term;
      const std::uint64_t block = t.begin[mb[0]][mb[1]].block;
      if (g.members == 2) {
        // Two entries: one addition, whose order does not matter.
        const DerivativeEntry& x = t.begin[mb[0]][mb[1]];
        const DerivativeEntry& y = t.begin[mb[2]][mb[3]];
        const double a = t.coefficient[mb[0]], b = t.coefficient[mb[2]];
        bad |= y.block ^ block;
        bad |= any & static_cast<std::uint64_t>(block <= prev);
        out->block = block;
        storeSlots(out->slots.p_data, scaledSlots(a, x.slots.p_data) + scaledSlots(b, y.slots.p_data));
        ++out;
        prev = block;
        any = 1;
        continue;
      }
      for (std::size_t i = 0, M = g.members; i < M; ++i) {
        const std::uint16_t* src = mb + 2 * i;
        const DerivativeEntry& d = t.begin[src[0]][src[1]];
        const double a = t.coefficient[src[0]];
        bad |= d.block ^ block;
        storeSlots(v[g.term + i].values, scaledSlots(a, d.slots.p_data));
      }
      for (std::size_t i = g.first, end = g.first + g.length; i < end; ++i) {
        const std::uint16_t* op = p.add[i];
        storeSlots(v[op[0]].values, loadSlots(v[op[1]].values) + loadSlots(v[op[2]].values));
      }
      bad |= any & static_cast<std::uint64_t>(block <= prev);
      out->block = block;
      std::memcpy(out->slots.p_data, v[g.result].values, sizeof(DenseBlock));
      ++out;
      prev = block;
    }
    any = 1;
  }
  if (bad != 0) return false;
  ADWorkspace& ws = ADWorkspace::instance();
  if (rule) {
    const std::uint64_t smallest = begin->block;
    const std::uint64_t span = prev - smallest + 1;
    if (span <= ADWorkspace::kSpanFactor * t.entries) return false;
    ws.lastGather = GatherStatistics{smallest, span, t.entries, terms};
  }
  prepareMergeState(ws, terms);
  ++ws.planReplays;
  if (g_plans.budget < kPlanBudgetMax) ++g_plans.budget;
  if (aside) {
    copyOut(target, begin, m);
  } else {
    target.p_eos = target.p_bob + m;
  }
  return true;
}

// Records the plan of a store into p; false (p left unused) when the store
// breaks the gradient invariants or exceeds the plan's limits.
bool buildPlan(MergePlan& p, const TermList& t, std::size_t terms, std::size_t entries) {
  p.signature = 0;
  if (entries > kPlanEntries || entries == 0 || terms > kSmallTerms || terms < 2) return false;
  // Every entry as (block, term, entry number), sorted by block.
  struct Item {
    std::uint64_t block;
    std::uint16_t term, entry;
  };
  Item items[kPlanEntries];
  std::size_t e = 0;
  for (std::size_t k = 0; k < terms; ++k) {
    const DerivativeEntry* d = t.begin[k];
    for (std::size_t j = 0; j < t.count[k]; ++j, ++e) {
      if (j > 0 && d[j].block <= d[j - 1].block) return false;
      items[e] = Item{d[j].block, static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(j)};
    }
    p.count[k] = t.count[k];
  }
  std::sort(items, items + entries, [](const Item& a, const Item& b) { return a.block < b.block; });

  // Leaves below every tree node (bit k = term k), as in the tournament.
  std::uint64_t sub[2 * kSmallTerms];
  buildLeafSets(sub, terms);

  std::uint16_t leafScratch[kSmallTerms];
  std::uint32_t members = 0, adds = 0, segments = 0, outputs = 0;
  std::uint32_t next = 0;  // next scratch value
  // Scratch value of the tree-ordered sum of the masked leaves below node i.
  auto sum = [&](auto&& self, std::size_t i, std::uint64_t mask) -> std::uint16_t {
    std::size_t k = 0;
    i = splitNode(sub, i, mask, k);
    if (i == 0) return leafScratch[k];
    const std::uint16_t l = self(self, 2 * i, mask);
    const std::uint16_t r = self(self, 2 * i + 1, mask);
    const std::uint16_t z = static_cast<std::uint16_t>(next++);
    p.add[adds][0] = z;
    p.add[adds][1] = l;
    p.add[adds][2] = r;
    ++adds;
    return z;
  };
  for (std::size_t g = 0; g < entries;) {
    std::size_t h = g + 1;
    while (h < entries && items[h].block == items[g].block) ++h;
    PlanSegment& s = p.segment[segments];
    if (h - g == 1) {
      // A single entry: extends the run of its term when the previous
      // segment is that term's run ending just before it.
      const Item& it = items[g];
      if (segments > 0) {
        PlanSegment& r = p.segment[segments - 1];
        if (r.members == 0 && r.term == it.term && r.first + r.length == it.entry) {
          ++r.length;
          ++outputs;
          g = h;
          continue;
        }
      }
      s = PlanSegment{0, it.term, it.entry, 1, 0};
    } else {
      // Scratch values: the members first, then the sums.
      next = members + static_cast<std::uint32_t>(h - g);
      if (next + (h - g) > 2 * kPlanEntries) return false;
      std::uint64_t mask = 0;
      for (std::size_t i = g; i < h; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << items[i].term;
        if ((mask & bit) != 0) return false;
        mask |= bit;
        const std::uint32_t q = members + static_cast<std::uint32_t>(i - g);
        leafScratch[items[i].term] = static_cast<std::uint16_t>(q);
        p.member[2 * q] = items[i].term;
        p.member[2 * q + 1] = items[i].entry;
      }
      const std::uint32_t firstAdd = adds;
      const std::uint16_t result = sum(sum, 1, mask);
      s = PlanSegment{static_cast<std::uint16_t>(h - g), static_cast<std::uint16_t>(members),
                      static_cast<std::uint16_t>(firstAdd), static_cast<std::uint16_t>(adds - firstAdd), result};
      members += static_cast<std::uint32_t>(h - g);
    }
    ++segments;
    ++outputs;
    g = h;
  }
  p.terms = static_cast<std::uint32_t>(terms);
  p.entries = static_cast<std::uint32_t>(entries);
  p.outputs = outputs;
  p.segments = segments;
  p.signature = t.signature;
  return true;
}

// Replays the first recorded plan that fits the store (see replayPlan).
inline bool replayAny(DerivativeVector& target, const TermList& t, std::size_t terms, bool rule) {
  if (t.entries > kPlanEntries || t.signature == 0) return false;
  for (const MergePlan& p : g_plans.plan)
    if (p.signature == t.signature && p.terms == terms && replayPlan(p, t, terms, target, rule)) return true;
  return false;
}

// k-way merge of at most kSmallTerms terms for which no recorded plan fits:
// records the store's plan when the budget allows (before the merge, while
// the operands are intact) and replays it, else runs the tournament.
void smallKWay(DerivativeVector& target, const ExprNode* head, const TermList& t, std::size_t terms,
               std::size_t entries) {
  PlanCache& c = g_plans;
  if (c.budget < kPlanBudgetMax) ++c.budget;
  if (entries <= kPlanEntries && c.budget >= kPlanCost) {
    c.budget -= kPlanCost;
    MergePlan& p = c.plan[c.victim];
    c.victim = (c.victim + 1) % kPlanSlots;
    if (buildPlan(p, t, terms, entries) && replayPlan(p, t, terms, target, false)) return;
  }
  prepareMergeState(ADWorkspace::instance(), terms);
  smallMergeImpl(target, head, terms, entries);
}

inline void kWayMergeImpl(DerivativeVector& target, const ExprNode* head, const TermList& t,
                          std::size_t terms, std::size_t entries) {
  if (terms <= kSmallTerms) {
    smallKWay(target, head, t, terms, entries);
  } else {
    treeMergeImpl(target, head, terms, entries);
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

// Lists the terms of a store (the first kSmallTerms of them) with their
// entry counts; returns the number of terms. The signature (terms and
// entries) picks the plans worth trying.
inline std::size_t listTerms(const ExprNode* head, const DerivativeVector& target, TermList& t) {
  std::size_t terms = 0, entries = 0;
  bool aliased = false;
  const ExprNode* n = head;
  for (; n != nullptr && terms < kSmallTerms; n = n->next, ++terms) {
    const DerivativeVector& d = *n->gradient;
    const std::size_t count = static_cast<std::size_t>(d.p_eos - d.p_bob);
    aliased |= &d == &target;
    entries += count;
    t.coefficient[terms] = n->coefficient;
    t.begin[terms] = d.p_bob;
    t.count[terms] = static_cast<std::uint16_t>(count);
  }
  if (n != nullptr || entries > 0xffff) {
    // Too long for the list (signature 0): the caller gathers from the nodes.
    t.signature = 0;
  } else {
    t.signature = (static_cast<std::uint64_t>(terms) << 32 | entries) | (std::uint64_t{1} << 63);
  }
  t.entries = entries;
  t.aliased = aliased;
  return terms;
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
  if (target.capacity() < n + m) target.reserve_keep(n + m);

  const DerivativeEntry* o = other.p_bob;
  const DerivativeEntry* oEnd = other.p_eos;
  // First target entry whose block is not below other's first block.
  DerivativeEntry* first = target.p_bob;
  DerivativeEntry* last = target.p_eos;
  {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (first[mid].block < o->block) lo = mid + 1; else hi = mid;
    }
    first += lo;
  }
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
  // Save the tail aside, then merge it with other back into the target.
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
      out->block = t->block;
      for (int s = 0; s < 4; ++s)
        out->slots.p_data[s] = (Scaled ? k * o->slots.p_data[s] : o->slots.p_data[s]) + t->slots.p_data[s];
      ++out;
      ++o;
      ++t;
    } else {
      *out++ = *t++;
    }
  }
  while (o != oEnd) put(*o++);
  while (t != tEnd) *out++ = *t++;
  target.p_eos = out;
}

}  // namespace

// ---- dense accumulator ---------------------------------------------------------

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

// ---- kernels ----------------------------------------------------------------------

void twoWayMerge(DerivativeVector& target, double a, const DerivativeVector& x, double b,
                 const DerivativeVector& y) {
  ADWorkspace& ws = ADWorkspace::instance();
  ws.lastKernel = MergeKernel::TwoWay;
  const std::size_t nx = static_cast<std::size_t>(x.p_eos - x.p_bob);
  const std::size_t ny = static_cast<std::size_t>(y.p_eos - y.p_bob);
  if (nx == 1 && ny == 1 && &target != &x && &target != &y) {
    // One entry each (a cell's unknowns in one block), written in place.
    const DerivativeEntry& ex = *x.p_bob;
    const DerivativeEntry& ey = *y.p_bob;
    if (ex.block == ey.block && target.capacity() >= 1) {
      DerivativeEntry* out = target.p_bob;
      out->block = ex.block;
      storeSlots(out->slots.p_data, scaledSlots(a, ex.slots.p_data) + scaledSlots(b, ey.slots.p_data));
      target.p_eos = out + 1;
      return;
    }
    if (ex.block != ey.block && target.capacity() >= 2) {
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
  treeMergeImpl(target, head, g.terms, g.entries);
}

void denseMerge(DerivativeVector& target, const ExprNode* head) {
  const Gather g = gather(head);
  if (g.entries == 0) {
    target.clear();
    return;
  }
  denseMergeImpl(target, head, g.smallest, g.largest - g.smallest + 1);
}

void mergeAdd(DerivativeVector& target, const DerivativeVector& other) {
  mergeAddImpl<false>(target, 1.0, other);
}

void scaledMergeAdd(DerivativeVector& target, double k, const DerivativeVector& other) {
  mergeAddImpl<true>(target, k, other);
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

void addNodes(DerivativeVector& target, const ExprNode* head) {
  if (head->next == nullptr) {
    scaledMergeAdd(target, head->coefficient, *head->gradient);
    return;
  }
  DerivativeVector& temp = ADWorkspace::instance().temporary;
  storeNodes(temp, head);
  mergeAdd(target, temp);
}

}  // namespace tanglo
