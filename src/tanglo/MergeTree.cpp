#include "tanglo/MergeTree.hpp"

#include <cstring>
#include <utility>

#include "tanglo/MergeOutput.hpp"

namespace tanglo::detail {

namespace {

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

}  // namespace

// Tournament tree over any number of terms: node copies of the current
// entries, combined bottom-up and refreshed along the winners' paths.
void treeMerge(DerivativeVector& target, const ExprNode* head, std::size_t terms, std::size_t entries) {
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

void smallMerge(DerivativeVector& target, const ExprNode* head, std::size_t terms, std::size_t entries) {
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

}  // namespace tanglo::detail
