#include "tanglo/ADWorkspace.hpp"

#include <cstring>
#include <utility>

#include "platform/Check.hpp"
#include "tanglo/ADScalar.hpp"

namespace tanglo {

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
  setup();
}

void setupWorkspace() { ADWorkspace::instance().setup(); }
void resetWorkspace() { ADWorkspace::instance().reset(); }

namespace {

inline void copyScaled(DerivativeEntry* out, double k, const DerivativeEntry& in) {
  out->block = in.block;
  out->slots.p_data[0] = k * in.slots.p_data[0];
  out->slots.p_data[1] = k * in.slots.p_data[1];
  out->slots.p_data[2] = k * in.slots.p_data[2];
  out->slots.p_data[3] = k * in.slots.p_data[3];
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
    for (std::size_t k = 0; k < terms; ++k) sub[terms + k] = std::uint64_t{1} << k;
    for (std::size_t i = terms - 1; i >= 1; --i) sub[i] = sub[2 * i] | sub[2 * i + 1];
    haveSub = true;
  }

  // Sum of the masked leaves below node i (at least one is there).
  void sum(std::size_t i, std::uint64_t mask, double* v) const {
    for (;;) {
      const std::uint64_t m = mask & sub[i];
      if ((m & (m - 1)) == 0) {
        leafValues(static_cast<std::size_t>(__builtin_ctzll(m)), v);
        return;
      }
      const bool left = (mask & sub[2 * i]) != 0;
      const bool right = (mask & sub[2 * i + 1]) != 0;
      if (left && right) break;
      i = left ? 2 * i : 2 * i + 1;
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

inline void smallMergeImpl(DerivativeVector& target, const ExprNode* head, std::size_t terms,
                           std::size_t entries) {
  ADWorkspace& ws = ADWorkspace::instance();
  prepareMergeState(ws, terms);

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

inline void kWayMergeImpl(DerivativeVector& target, const ExprNode* head, std::size_t terms,
                          std::size_t entries) {
  if (terms <= kSmallTerms) {
    smallMergeImpl(target, head, terms, entries);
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
  DenseBlock* acc = m_blocks.p_bob - 0;
  for (const DerivativeEntry* e = gradient.p_bob; e != gradient.p_eos; ++e) {
    double* a = acc[e->block - m_first].values;
    a[0] += c * e->slots.p_data[0];
    a[1] += c * e->slots.p_data[1];
    a[2] += c * e->slots.p_data[2];
    a[3] += c * e->slots.p_data[3];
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
  }
  DerivativeEntry* out = target.p_bob;
  for (std::size_t i = 0; i < span; ++i) {
    if (!nonZero(b[i])) continue;
    out->block = m_first + i;
    std::memcpy(out->slots.p_data, b[i].values, sizeof b[i].values);
    ++out;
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
  const Gather g = gather(head);
  if (g.terms == 0) {
    target.clear();
    return;
  }
  kWayMergeImpl(target, head, g.terms, g.entries);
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
  const Gather g = gather(head);
  ADWorkspace& ws = ADWorkspace::instance();
  if (g.entries == 0) {
    ws.lastKernel = MergeKernel::None;
    target.clear();
    return;
  }
  const std::uint64_t span = g.largest - g.smallest + 1;
  ws.lastGather = GatherStatistics{g.smallest, span, g.entries, g.terms};
  if (span > ADWorkspace::kSpanFactor * g.entries) {
    kWayMergeImpl(target, head, g.terms, g.entries);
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
