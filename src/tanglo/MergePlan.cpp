#include "tanglo/MergePlan.hpp"

#include <algorithm>
#include <cstring>

#include "tanglo/DenseAccumulator.hpp"
#include "tanglo/MergeOutput.hpp"

namespace tanglo::detail {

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

namespace {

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

}  // namespace

bool replayAny(DerivativeVector& target, const TermList& t, std::size_t terms, bool rule) {
  if (t.entries > kPlanEntries || t.signature == 0) return false;
  for (const MergePlan& p : g_plans.plan)
    if (p.signature == t.signature && p.terms == terms && replayPlan(p, t, terms, target, rule)) return true;
  return false;
}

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
  smallMerge(target, head, terms, entries);
}

void resetPlans() { g_plans.reset(); }

}  // namespace tanglo::detail
