// How the pieces of the mechanics model are connected: the pair sets that
// shape the mechanics Jacobian and its coupling with the flow unknowns, the
// records of flow connections whose transmissibility follows the mechanics,
// and the nodes on the boundaries of the regions.
#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/InputCursor.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

namespace {
std::size_t idx(int i) { return static_cast<std::size_t>(i); }
}  // namespace

void GeomechanicalData::setupConnections() {
  nodeConnections.clear();
  auto link = [this](int a, int b) { nodeConnections.emplace(std::min(a, b), std::max(a, b)); };
  std::vector<const std::vector<int>*> levels;
  for (const GMCell& c : cells) {
    // Pairs are unordered, so one order of the slots suffices; a level list
    // equal to the node list adds nothing new.
    levels.clear();
    for (const std::vector<int>& level : c.nodesByLevel)
      if (level != c.nodes) levels.push_back(&level);
    const std::size_t n = c.nodes.size();
    for (std::size_t l = 0; l < n; ++l)
      for (std::size_t m = l + 1; m < n; ++m) {
        if (c.nodes[l] == c.nodes[m]) continue;
        link(c.nodes[l], c.nodes[m]);
        // Slots merged at a level give (a, a).
        for (const std::vector<int>* level : levels) link((*level)[l], (*level)[m]);
      }
  }
  std::vector<int> sides;
  for (const GMFracture& rec : fractures) {
    sides = rec.nodesA;
    sides.insert(sides.end(), rec.nodesB.begin(), rec.nodesB.end());
    for (int a : sides)
      for (int b : sides)
        if (a != b) link(a, b);
  }
  fractureConnections = {{0, 0}};

  fracturePointNodes.clear();
  for (const GMFracture& rec : fractures)
    for (int p : rec.pointIndices)
      for (std::size_t s = 0; s < rec.nodesA.size(); ++s) {
        fracturePointNodes.emplace(p, rec.nodesA[s]);
        fracturePointNodes.emplace(p, rec.nodesB[s]);
      }

  flowCellNodes.clear();
  flowCellCells.clear();
  for (int k = 0; k < static_cast<int>(cells.size()); ++k) {
    const int f = cellFlowCell[idx(k)];
    if (f < 0) continue;
    flowCellCells.emplace(f, k);
    const GMCell& c = cells[idx(k)];
    for (std::size_t s = 0; s < c.nodes.size(); ++s) {
      flowCellNodes.emplace(f, c.nodes[s]);
      for (const std::vector<int>& level : c.nodesByLevel)
        if (level[s] != c.nodes[s]) flowCellNodes.emplace(f, level[s]);
    }
  }
  flowCellFracturePoints.clear();
  flowCellFractures.clear();
  for (int r = 0; r < static_cast<int>(fractures.size()); ++r) {
    const int f = fracturedFaceFlowCell[idx(r)];
    if (f < 0) continue;
    const GMFracture& rec = fractures[idx(r)];
    for (int p : rec.pointIndices) flowCellFracturePoints.emplace(f, p);
    flowCellFractures.emplace(f, r);
    for (std::size_t s = 0; s < rec.nodesA.size(); ++s) {
      flowCellNodes.emplace(f, rec.nodesA[s]);
      flowCellNodes.emplace(f, rec.nodesB[s]);
    }
  }
}

// GMUPDATETRANS: records (connection, type, ...) read like every other GM*
// number: connection and flow-cell numbers are 1-based and stored 0-based.
//   type 1: four ignored values;
//   type 2: cell i1, weight w1, cell i2, weight w2, two ignored values;
//   type 3: two items, a count k and k items, an item being (cell, weight,
//           ignored, ignored).
// Per connection the lists get (connection, type, cells...) and (weights...).
void GeomechanicalData::setupTransUpdate() {
  const int n = flowConnectionCount;
  transUpdateIndices.assign(idx(n), {});
  transUpdateWeights.assign(idx(n), {});
  transUpdateCount = 0;
  InputCursor in(m_input.kind(6), InputCursor::keywordOf(6));
  const long cellLimit = flowCellCount;
  while (!in.atEnd()) {
    in.beginRecord();
    const int c = in.integer("connection number", 1, n) - 1;
    const double typeValue = in.value("connection type");
    const int type = static_cast<int>(typeValue);
    std::vector<int>& indices = transUpdateIndices[idx(c)];
    std::vector<double>& weights = transUpdateWeights[idx(c)];
    auto item = [&] {
      indices.push_back(in.integer("flow-cell number", 1, cellLimit) - 1);
      weights.push_back(in.value("weight"));
      in.value("item value");
      in.value("item value");
    };
    switch (type) {
      case 1:
        for (int k = 0; k < 4; ++k) in.value("type-1 value");
        break;
      case 2:
        indices.insert(indices.end(), {c, 2});
        indices.push_back(in.integer("flow-cell number", 1, cellLimit) - 1);
        weights.push_back(in.value("weight"));
        indices.push_back(in.integer("flow-cell number", 1, cellLimit) - 1);
        weights.push_back(in.value("weight"));
        in.value("type-2 value");
        in.value("type-2 value");
        ++transUpdateCount;
        break;
      case 3: {
        indices.insert(indices.end(), {c, 3});
        item();
        item();
        const int k = in.integer("item count", 0, 1 << 20);
        for (int j = 0; j < k; ++j) item();
        ++transUpdateCount;
        break;
      }
      default: {
        std::ostringstream msg;
        msg << "Illegal connection type: " << typeValue << "\n";
        fatal(msg.str(), -1);
      }
    }
  }
  Logger::instance().channel(0) << "    uptranses connections       :" << "\t" << transUpdateCount << "\t" << n << "\n";
}

void GeomechanicalData::setupRegionsBoundary() {
  int regionSlots = regionCount;
  for (const GMCell& c : cells) regionSlots = std::max(regionSlots, c.region + 1);
  std::vector<std::set<int>> nodeRegions(idx(nodeCount));
  for (const GMCell& c : cells)
    for (int n : c.nodes) nodeRegions[idx(n)].insert(c.region);
  std::vector<std::set<int>> boundary(idx(regionSlots));
  for (int n = 0; n < nodeCount; ++n)
    if (nodeRegions[idx(n)].size() > 1)
      for (int r : nodeRegions[idx(n)]) boundary[idx(r)].insert(n);
  std::set<int> touching;
  for (GMCell& c : cells) {
    touching = {c.region};
    for (int n : c.nodes) touching.insert(nodeRegions[idx(n)].begin(), nodeRegions[idx(n)].end());
    c.regionsTouching.assign(touching.begin(), touching.end());
  }
  for (const GMFace& f : faces)
    if (f.cellCount == 1 && !f.nodes.empty())
      for (int n : f.nodes) boundary[idx(cells[idx(f.cells[0])].region)].insert(n);
  regionBoundaryNodes.assign(idx(regionSlots), {});
  for (int r = 0; r < regionSlots; ++r) regionBoundaryNodes[idx(r)].assign(boundary[idx(r)].begin(), boundary[idx(r)].end());
}

}  // namespace kova
