#include "tanglo/ADWorkspace.hpp"

#include <cstring>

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

inline void kWayMergeImpl(DerivativeVector& target, const ExprNode* head, std::size_t terms,
                          std::size_t entries) {
  ADWorkspace& ws = ADWorkspace::instance();
  ws.lastKernel = MergeKernel::KWay;
  ws.mergeBuffer.reserve_discard(entries);
  ws.mergeBuffer.clear();
  ws.cursors.reserve_discard(terms + 4);
  ws.cursors.set_size(terms + 4);
  ws.treeLeaves = terms;
  ws.treeNodes = 2 * terms;
  ws.tree.resize_discard(2 * terms);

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

  DerivativeEntry* out = ws.mergeBuffer.p_bob;
  MergeTreeNode& root = t.node[1];
  while (root.state != 0) {
    out->block = root.block;
    std::memcpy(out->slots.p_data, root.values, sizeof root.values);
    ++out;
    t.refresh(1);
  }
  copyOut(target, ws.mergeBuffer.p_bob, static_cast<std::size_t>(out - ws.mergeBuffer.p_bob));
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
}

// ---- kernels ----------------------------------------------------------------------

void twoWayMerge(DerivativeVector& target, double a, const DerivativeVector& x, double b,
                 const DerivativeVector& y) {
  ADWorkspace& ws = ADWorkspace::instance();
  ws.lastKernel = MergeKernel::TwoWay;
  const std::size_t nx = static_cast<std::size_t>(x.p_eos - x.p_bob);
  const std::size_t ny = static_cast<std::size_t>(y.p_eos - y.p_bob);
  ws.mergeBuffer.reserve_discard(nx + ny);
  DerivativeEntry* out = ws.mergeBuffer.p_bob;
  const DerivativeEntry* px = x.p_bob;
  const DerivativeEntry* ex = x.p_eos;
  const DerivativeEntry* py = y.p_bob;
  const DerivativeEntry* ey = y.p_eos;
  while (px != ex && py != ey) {
    if (py->block < px->block) {
      copyScaled(out++, b, *py++);
    } else if (py->block == px->block) {
      out->block = px->block;
      out->slots.p_data[0] = a * px->slots.p_data[0] + b * py->slots.p_data[0];
      out->slots.p_data[1] = a * px->slots.p_data[1] + b * py->slots.p_data[1];
      out->slots.p_data[2] = a * px->slots.p_data[2] + b * py->slots.p_data[2];
      out->slots.p_data[3] = a * px->slots.p_data[3] + b * py->slots.p_data[3];
      ++out;
      ++px;
      ++py;
    } else {
      copyScaled(out++, a, *px++);
    }
  }
  while (px != ex) copyScaled(out++, a, *px++);
  while (py != ey) copyScaled(out++, b, *py++);
  copyOut(target, ws.mergeBuffer.p_bob, static_cast<std::size_t>(out - ws.mergeBuffer.p_bob));
}

void kWayMerge(DerivativeVector& target, const ExprNode* head) {
  const Gather g = gather(head);
  if (g.terms == 0) {
    target.clear();
    return;
  }
  kWayMergeImpl(target, head, g.terms, g.entries);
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
