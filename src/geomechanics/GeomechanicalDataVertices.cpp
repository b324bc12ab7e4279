// Agglutinated vertices: groups of coincident nodes along fractures and the
// node lists of every element at the four collapse levels (0 keeps every
// node, 1 merges groups touching a boundary condition, 2 also junctions of
// more than two nodes, 3 every group). Merging replaces a node by the
// smallest node of its group.
#include <algorithm>
#include <set>

#include "geomechanics/GeomechanicalData.hpp"

namespace kova {

namespace {
std::size_t idx(int i) { return static_cast<std::size_t>(i); }
}  // namespace

void GeomechanicalData::setupAgglutinatedVertices() {
  // Groups: the fracture node pairs, closed under chains of pairs.
  std::vector<std::set<int>> groups(idx(nodeCount));
  for (int i = 0; i < nodeCount; ++i) groups[idx(i)].insert(i);
  for (const GMFracture& rec : fractures)
    for (std::size_t s = 0; s < rec.nodesA.size(); ++s) {
      groups[idx(rec.nodesA[s])].insert(rec.nodesB[s]);
      groups[idx(rec.nodesB[s])].insert(rec.nodesA[s]);
    }
  auto totalSize = [&groups] {
    std::size_t n = 0;
    for (const std::set<int>& g : groups) n += g.size();
    return n;
  };
  std::size_t before = 0;
  std::size_t after = totalSize();
  std::vector<int> members;
  while (before != after) {
    for (std::set<int>& own : groups) {
      members.assign(own.begin(), own.end());
      for (int q : members) own.insert(groups[idx(q)].begin(), groups[idx(q)].end());
    }
    before = after;
    after = totalSize();
  }

  coincidentNodes.assign(idx(nodeCount), {});
  std::vector<std::vector<int>> allGroups;
  for (int i = 0; i < nodeCount; ++i) {
    coincidentNodes[idx(i)].assign(groups[idx(i)].begin(), groups[idx(i)].end());
    if (coincidentNodes[idx(i)].size() > 1) allGroups.push_back(coincidentNodes[idx(i)]);
  }
  agglutinatedNode.resize(idx(nodeCount));
  for (int i = 0; i < nodeCount; ++i) agglutinatedNode[idx(i)] = i;
  for (const std::vector<int>& g : allGroups)
    for (std::size_t m = 1; m < g.size(); ++m) agglutinatedNode[idx(g[m])] = g[0];

  // Nodes with a boundary condition (loaded faces, prescribed displacements).
  std::vector<bool> boundary(idx(nodeCount), false);
  auto mark = [&](int n) {
    boundary[idx(n)] = true;
    boundary[idx(agglutinatedNode[idx(n)])] = true;
  };
  for (const std::vector<FaceLoad>* loads : {&forceFaces, &tractionFaces, &stressFaces})
    for (const FaceLoad& load : *loads)
      for (int n : faces[idx(load.face)].nodes) mark(n);
  for (const DirichletCondition& d : dirichletConditions) mark(d.node);

  collapseGroups.assign(4, {});
  for (GMCell& c : cells) c.nodesByLevel.assign(4, {});
  for (GMFace& f : faces) f.nodesByLevel.assign(4, {});
  for (GMFracture& r : fractures) {
    r.nodesAByLevel.assign(4, {});
    r.nodesBByLevel.assign(4, {});
  }
  initNodesByLevel_();
  collapseGroups[3] = std::move(allGroups);
  for (int level = 0; level < 3; ++level) {
    collapseGroups[idx(level)] = collectCollapseGroups_(level, boundary);
    std::vector<bool> merged(idx(nodeCount), false);
    for (const std::vector<int>& g : collapseGroups[idx(level)])
      for (std::size_t m = 1; m < g.size(); ++m) merged[idx(g[m])] = true;
    fillNodesByLevel_(merged, level);
  }
}

void GeomechanicalData::initNodesByLevel_() {
  auto init = [this](const std::vector<int>& nodes, std::vector<std::vector<int>>& byLevel) {
    byLevel[0] = nodes;
    byLevel[3].resize(nodes.size());
    for (std::size_t s = 0; s < nodes.size(); ++s) byLevel[3][s] = agglutinatedNode[idx(nodes[s])];
  };
  for (GMCell& c : cells) init(c.nodes, c.nodesByLevel);
  for (GMFace& f : faces) init(f.nodes, f.nodesByLevel);
  for (GMFracture& r : fractures) {
    init(r.nodesA, r.nodesAByLevel);
    init(r.nodesB, r.nodesBByLevel);
  }
}

// Level 1: groups of boundary-condition nodes; level 2: those and every group
// of more than two nodes; level 0: none. One group per qualifying node.
std::vector<std::vector<int>> GeomechanicalData::collectCollapseGroups_(int level,
                                                                        const std::vector<bool>& boundary) const {
  std::vector<std::vector<int>> out;
  for (int i = 0; i < nodeCount; ++i) {
    const std::vector<int>& g = coincidentNodes[idx(i)];
    const bool take = (level == 1 && boundary[idx(i)] && g.size() > 1) || (level == 2 && (boundary[idx(i)] || g.size() > 2));
    if (take) out.push_back(g);
  }
  return out;
}

// Both sides of a fracture record follow the decision taken on side A.
void GeomechanicalData::fillNodesByLevel_(const std::vector<bool>& merged, int level) {
  auto apply = [&](int n) { return merged[idx(n)] ? agglutinatedNode[idx(n)] : n; };
  for (GMCell& c : cells) {
    std::vector<int>& out = c.nodesByLevel[idx(level)];
    out.resize(c.nodes.size());
    for (std::size_t s = 0; s < c.nodes.size(); ++s) out[s] = apply(c.nodes[s]);
  }
  for (GMFace& f : faces) {
    std::vector<int>& out = f.nodesByLevel[idx(level)];
    out.resize(f.nodes.size());
    for (std::size_t s = 0; s < f.nodes.size(); ++s) out[s] = apply(f.nodes[s]);
  }
  for (GMFracture& r : fractures) {
    std::vector<int>& a = r.nodesAByLevel[idx(level)];
    std::vector<int>& b = r.nodesBByLevel[idx(level)];
    a.resize(r.nodesA.size());
    b.resize(r.nodesB.size());
    for (std::size_t s = 0; s < r.nodesA.size(); ++s) {
      const bool m = merged[idx(r.nodesA[s])];
      a[s] = m ? agglutinatedNode[idx(r.nodesA[s])] : r.nodesA[s];
      b[s] = m ? agglutinatedNode[idx(r.nodesB[s])] : r.nodesB[s];
    }
  }
}

}  // namespace kova
