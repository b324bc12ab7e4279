// Fractures of the mechanics mesh: which faces are cut, the records that pair
// the two sides of every fractured face, and the contact points of those
// records located in the two cells beside the face.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/InputCursor.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

namespace {

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

double distance(const std::vector<double>& a, const double* b) {
  double s = 0.0;
  for (int d = 0; d < 3; ++d) s += (a[idx(d)] - b[d]) * (a[idx(d)] - b[d]);
  return std::sqrt(s);
}

// The 4-point rule of the same face element.
int fracturedFaceKind(int kind) {
  switch (kind) {
    case StandardElements::Triangle3: return StandardElements::Triangle4;
    case StandardElements::QuadraticTriangle3: return StandardElements::QuadraticTriangle4;
    case StandardElements::Quad1: return StandardElements::Quad4;
    // Kinds without an entry stay as they are, including those already switched, so applying this
    // twice to a face changes nothing more.
    default: return kind;
  }
}

}  // namespace

// Leaves the faces grouped by fracture in fractureFaces and their flow cells in one flat list,
// fracture after fracture. setupFractureFaces numbers its records in that same order, and
// setupConnections relies on it when it looks up a record's flow cell by the record number, so
// both lists must be filled in step.
void GeomechanicalData::setupFractures() {
  fracturesEnabled = true;
  fractureFaces.clear();
  fracturedFaceFlowCell.clear();
  fracturedFaceCount = 0;
  const long faceLimit = faceCount;
  const long cellLimit = flowCellCount;

  // Kind 42: per fracture its value count in kind 43 (two per face); kind 43:
  // (face, flow cell) pairs, 1-based, flow cell 0 for none.
  InputCursor counts(m_input.kind(42), InputCursor::keywordOf(42));
  InputCursor pairs(m_input.kind(43), InputCursor::keywordOf(43));
  while (!counts.atEnd()) {
    counts.beginRecord();
    const int values = counts.integer("value count", 0, std::numeric_limits<int>::max());
    // Only the size is set here; the face numbers follow from kind 43. Counts of 4 and 6 make
    // fractures of 2 and 3 faces, which take the first 2 and the next 3 pairs.
    fractureFaces.emplace_back(idx(values / 2));
  }
  fractureCount = static_cast<int>(fractureFaces.size());
  for (std::vector<int>& faceList : fractureFaces)
    for (int& face : faceList) {
      pairs.beginRecord();
      face = pairs.integer("face number", 1, faceLimit) - 1;
      // Flow cell 0 becomes -1, and setupConnections skips records with a negative flow cell.
      fracturedFaceFlowCell.push_back(pairs.integer("flow-cell number", 0, cellLimit) - 1);
      ++fracturedFaceCount;
    }

  fractureContactValues.clear();
  for (double v : m_input.kind(48)) fractureContactValues.push_back(static_cast<int>(v));

  // Kind 41: (fracture, face, flow cell) triples replace kinds 42 and 43; the
  // fractures are the distinct fracture numbers in ascending order.
  const std::vector<double>& triples = m_input.kind(41);
  // With fewer than three values the result of kinds 42 and 43 stays in force. Otherwise it is
  // overwritten, although those kinds have already been read and range-checked.
  if (triples.size() >= 3) {
    InputCursor in(triples, InputCursor::keywordOf(41));
    std::vector<std::array<int, 3>> read(triples.size() / 3);
    for (std::array<int, 3>& t : read) {
      in.beginRecord();
      t[0] = in.integer("fracture number", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
      t[1] = in.integer("face number", 1, faceLimit) - 1;
      t[2] = in.integer("flow-cell number", 0, cellLimit) - 1;
    }
    // The map sorts the fracture numbers and removes repeats, then numbers them from 0. Triples
    // for fractures 7, 2, 7 give fracture 0 for number 2 and fracture 1 for number 7.
    std::map<int, int> fractureOfNumber;
    for (const std::array<int, 3>& t : read) fractureOfNumber.emplace(t[0], 0);
    int next = 0;
    for (auto& entry : fractureOfNumber) entry.second = next++;
    fractureCount = next;
    fractureFaces.assign(idx(fractureCount), {});
    fracturedFaceFlowCell.clear();
    for (const auto& [number, fracture] : fractureOfNumber)
      for (const std::array<int, 3>& t : read)
        if (t[0] == number) {
          // Within a fracture the input order is kept. In the example of 7, 2, 7 the flat order
          // becomes second, first, third triple, in both lists.
          fractureFaces[idx(fracture)].push_back(t[1]);
          fracturedFaceFlowCell.push_back(t[2]);
        }
    fracturedFaceCount = static_cast<int>(read.size());
  }

  // Level 3 turns the fractures off, but the face lists and counts built above remain.
  if (collapseLevel == 3) fracturesEnabled = false;
  LogChannel& log = Logger::instance().channel(1);
  log << "    fractures amount          :" << "\t" << fractureCount << "\n";
  log << "    fractured faces amount    :" << "\t" << fracturedFaceCount << "\n";
  if (fractureCount < 1 || fracturedFaceCount < 1) fracturesEnabled = false;
}

// Works in passes that depend on each other: records and face kinds, second-side nodes and contact
// points, tip distances, neighbours, shared nodes. It needs the lists of setupFractures and the
// face centres, nodes and cells of the mesh. Tips need nodesB, and the shared nodes need the
// neighbour lists as well as the node lists of every record.
void GeomechanicalData::setupFractureFaces() {
  // Contact pairs (status, table number) per fracture; (0, 1) where kind 48
  // gives none.
  const std::size_t givenPairs = fractureContactValues.size() / 2;
  auto pairOf = [&](int f) -> std::pair<int, int> {
    // Pairs are matched by the 0-based fracture index, so fracture 2 uses values 4 and 5. When
    // kind 41 is given, that index follows the ascending fracture numbers, not the numbers
    // themselves.
    if (idx(f) < givenPairs) return {fractureContactValues[2 * idx(f)], fractureContactValues[2 * idx(f) + 1]};
    return {0, 1};
  };

  fractures.assign(idx(fracturedFaceCount), GMFracture{});
  int r = 0;
  for (int f = 0; f < fractureCount; ++f) {
    const std::vector<int>& faceList = fractureFaces[idx(f)];
    // The record number r runs on across fractures while l restarts, which makes the records of a
    // fracture consecutive.
    for (std::size_t l = 0; l < faceList.size(); ++l, ++r) {
      const int g = faceList[l];
      GMFace& face = faces[idx(g)];
      GMFracture& rec = fractures[idx(r)];
      rec.face = g;
      rec.fractureStatus = pairOf(f).first;
      // Table numbers are 1-based in the input, so the default pair (0, 1) means status 0 with
      // table 0.
      rec.contactTable = pairOf(f).second - 1;
      rec.fracture = f;
      face.elementKind = fracturedFaceKind(face.elementKind);
      if (face.cellCount < 2) {
        std::ostringstream msg;
        msg << "Fracture # " << f << " global face # " << g << " local face # " << l << " has " << face.cellCount
            << " associated grid cells\n"
            << "Must be 2\n";
        fatal(msg.str(), 1);
      }
    }
  }

  // Second-side nodes and contact points.
  int point = 0;
  for (GMFracture& rec : fractures) {
    const GMFace& face = faces[idx(rec.face)];
    const GMCell& second = cells[idx(face.cells[1])];
    rec.nodesA = face.nodes;
    rec.nodesB.assign(face.nodes.size(), -999);
    rec.kind = face.elementKind;
    rec.pointCount = elements->kind(rec.kind).gaussCount;
    rec.pointIndices.resize(idx(rec.pointCount));
    // Contact points are numbered through all records: with 4 points each, the first record owns 0
    // to 3 and the second 4 to 7.
    for (int& p : rec.pointIndices) p = point++;
    for (std::size_t s = 0; s < rec.nodesA.size(); ++s) {
      // The comparison is exact, without a tolerance, so both sides must carry identical
      // coordinates. Where the second cell uses the very node of the face, that node matches
      // itself and nodesB equals nodesA in this slot, which is how a tip is recognised below.
      for (int m : second.nodes)
        if (nodeCoordinates[idx(m)] == nodeCoordinates[idx(rec.nodesA[s])]) rec.nodesB[s] = m;
      if (rec.nodesB[s] < 0) {
        std::ostringstream msg;
        msg << "GMFRACTURE: fracture " << rec.fracture + 1 << ", face " << rec.face + 1 << ": node "
            << rec.nodesA[s] + 1 << " has no node at the same position in the face's second cell "
            << face.cells[1] + 1 << "\n";
        fatal(msg.str(), 1);
      }
    }
  }

  // Records of each fracture are consecutive: [begin, end) per fracture.
  std::vector<int> begin(idx(fractureCount) + 1, 0);
  // Running sum of the face counts: fractures of 2 and 3 faces give 0, 2, 5.
  for (int f = 0; f < fractureCount; ++f) begin[idx(f) + 1] = begin[idx(f)] + static_cast<int>(fractureFaces[idx(f)].size());
  auto centreOf = [this](const GMFracture& rec) -> const std::vector<double>& { return faces[idx(rec.face)].centre; };

  // Tips: a face with a node that is the same on both sides. Its distance is
  // half that from its centre to the node; other faces of the fracture get
  // at most their centre distance to it. Scaled to a largest value of 1.
  for (GMFracture& rec : fractures) {
    rec.tip = false;
    // The largest double stands for "no tip met yet", so that any real distance wins the minimum
    // below.
    rec.tipDistance = std::numeric_limits<double>::max();
  }
  for (int f = 0; f < fractureCount; ++f) {
    for (int a = begin[idx(f)]; a < begin[idx(f) + 1]; ++a) {
      GMFracture& rec = fractures[idx(a)];
      bool tipFace = false;
      for (std::size_t s = 0; s < rec.nodesA.size(); ++s)
        if (rec.nodesA[s] == rec.nodesB[s]) {
          rec.tip = tipFace = true;
          rec.tipDistance = 0.5 * distance(centreOf(rec), nodeCoordinates[idx(rec.nodesB[s])].data());
        }
      if (!tipFace) continue;
      for (int q = begin[idx(f)]; q < begin[idx(f) + 1]; ++q)
        if (q != a)
          fractures[idx(q)].tipDistance =
              std::min(fractures[idx(q)].tipDistance, distance(centreOf(rec), centreOf(fractures[idx(q)]).data()));
    }
    // For three faces in a straight row with centres 10 apart and a tip node 6 from the first
    // centre, the distances 3, 10, 20 become 0.15, 0.5, 1. In a fracture without a tip all entries
    // are still the largest double, so each becomes 1. The check on largest avoids a division by
    // zero.
    double largest = 0.0;
    for (int a = begin[idx(f)]; a < begin[idx(f) + 1]; ++a) largest = std::max(largest, fractures[idx(a)].tipDistance);
    if (largest > 0.0)
      for (int a = begin[idx(f)]; a < begin[idx(f) + 1]; ++a) fractures[idx(a)].tipDistance /= largest;
  }

  // Neighbours: the record itself, then the fracture's other records in order.
  for (int f = 0; f < fractureCount; ++f)
    for (int a = begin[idx(f)]; a < begin[idx(f) + 1]; ++a) {
      GMFracture& rec = fractures[idx(a)];
      // The record must come first, because the shared-node pass starts at entry 1 to skip it. The
      // others are all records of the fracture, whether or not they touch this one, and
      // neighbourCount includes the record itself.
      rec.neighbours = {a};
      rec.neighbourDistances = {0.0};
      for (int q = begin[idx(f)]; q < begin[idx(f) + 1]; ++q)
        if (q != a) {
          rec.neighbours.push_back(q);
          rec.neighbourDistances.push_back(distance(centreOf(rec), centreOf(fractures[idx(q)]).data()));
        }
      rec.neighbourCount = static_cast<int>(rec.neighbours.size());
    }

  // Shared nodes per side.
  for (int a = 0; a < fracturedFaceCount; ++a) {
    GMFracture& rec = fractures[idx(a)];
    // The member pointer selects the side, so nodes are compared only within the same side. If
    // node s of record 4 also occurs in records 5 and 6, out[s] is {4, 5, 6}.
    auto share = [&](const std::vector<int> GMFracture::*side, std::vector<std::vector<int>>& out) {
      const std::vector<int>& own = rec.*side;
      out.assign(own.size(), {});
      for (std::size_t s = 0; s < own.size(); ++s) {
        out[s] = {a};
        for (std::size_t k = 1; k < rec.neighbours.size(); ++k) {
          const int q = rec.neighbours[k];
          for (int node : fractures[idx(q)].*side)
            if (node == own[s]) out[s].push_back(q);
        }
      }
    };
    share(&GMFracture::nodesA, rec.sharedA);
    share(&GMFracture::nodesB, rec.sharedB);
  }
  Logger::instance().channel(3) << "\nDETECT INTERSECTION\n";
}

// Each contact point is placed in space with the face's shape functions, then Newton's method
// finds the reference coordinates that map to that position in each adjacent cell. Call it after
// setupFractureFaces, which switches the face kinds and so fixes the number of points, and which
// ensures two cells per face.
void GeomechanicalData::findFracturedCellGaussPoints() {
  std::vector<double> k(9), kInverse(9);
  double xiFace[3] = {0.0, 0.0, 0.0};
  for (std::size_t r = 0; r < fractures.size(); ++r) {
    GMFracture& rec = fractures[r];
    const GMFace& face = faces[idx(rec.face)];
    const int points = elements->kind(face.elementKind).gaussCount;
    rec.cellPoints.assign(idx(face.cellCount * points), std::vector<double>(3, 0.0));
    rec.cellInverseJacobians.assign(idx(face.cellCount * points), std::vector<double>(9, 0.0));
    for (int c = 0; c < face.cellCount; ++c) {
      const int cellIndex = face.cells[idx(c)];
      const GMCell& cell = cells[idx(cellIndex)];
      auto fail = [&](int q, const char* why) {
        std::ostringstream msg;
        msg << "Fractured face " << rec.face + 1 << " (fracture " << rec.fracture + 1 << "): contact point " << q + 1
            << " is not found in cell " << cellIndex + 1 << ": " << why << "\n";
        fatal(msg.str(), 1);
      };
      for (int q = 0; q < points; ++q) {
        elements->gaussPoint(face.elementKind, q, xiFace);
        double target[3] = {0.0, 0.0, 0.0};
        for (int j = 0; j < face.nodeCount; ++j) {
          const double n = elements->shapeValue(j, face.elementKind, xiFace);
          for (int b = 0; b < 3; ++b) target[b] += n * nodeCoordinates[idx(face.nodes[idx(j)])][idx(b)];
        }
        double xi[3] = {2.0, 2.0, 2.0};
        double sum = 0.0;
        int iteration = 0;
        do {
          // The test comes before the evaluation, so 50 passes are allowed and the 51st ends the
          // run.
          if (iteration++ == kContactPointIterations) fail(q, "the Newton search does not converge");
          double residual[3] = {target[0], target[1], target[2]};
          std::fill(k.begin(), k.end(), 0.0);
          for (int j = 0; j < cell.nodeCount; ++j) {
            const std::array<double, 3>& x = nodeCoordinates[idx(cell.nodes[idx(j)])];
            const double n = elements->shapeValue(j, cell.elementKind, xi);
            for (int b = 0; b < 3; ++b) residual[b] -= n * x[idx(b)];
            for (int a = 0; a < 3; ++a) {
              const double d = elements->shapeDerivative(j, cell.elementKind, a, xi);
              // The matrix holds the derivative of the residual, target minus mapped point, hence
              // the minus sign; row b is the space direction and column a the reference direction.
              for (int b = 0; b < 3; ++b) k[idx(3 * b + a)] -= d * x[idx(b)];
            }
          }
          const double det = invertSmallMatrix(k, kInverse);
          // Written as a negated comparison so that a NaN determinant fails too.
          if (!(std::abs(det) > 0.0) || !std::isfinite(det)) fail(q, "the cell map is singular on the way");
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) xi[a] -= kInverse[idx(3 * a + b)] * residual[b];
          // The residual belongs to the point before the update just made. A cell with a linear
          // map is therefore solved by the first step but needs a second pass to confirm it, and
          // the stored point is one step better than the one tested.
          sum = std::abs(residual[0]) + std::abs(residual[1]) + std::abs(residual[2]);
          // Without this check a NaN sum would end the loop as if converged, since NaN > 1e-5 is
          // false.
          if (!std::isfinite(sum)) fail(q, "the Newton search diverges");
        } while (sum > 1e-5);
        std::vector<double>& stored = rec.cellPoints[idx(c * points + q)];
        std::copy(xi, xi + 3, stored.begin());
        // The Jacobian is built afresh at the final point, with positive sign and with rows for
        // the reference directions, the transpose of the layout used in the search. The Newton
        // matrix can't be reused for that reason, and because it belongs to the previous point.
        std::fill(k.begin(), k.end(), 0.0);
        for (int j = 0; j < cell.nodeCount; ++j) {
          const std::array<double, 3>& x = nodeCoordinates[idx(cell.nodes[idx(j)])];
          for (int a = 0; a < 3; ++a) {
            const double d = elements->shapeDerivative(j, cell.elementKind, a, xi);
            for (int b = 0; b < 3; ++b) k[idx(3 * a + b)] += d * x[idx(b)];
          }
        }
        const double det = invertSmallMatrix(k, kInverse);
        if (!(std::abs(det) > 0.0) || !std::isfinite(det)) fail(q, "the cell Jacobian is singular there");
        // The first cell's points come first: with 4 points per face, point 1 of the second cell
        // is entry 1 * 4 + 1 = 5.
        rec.cellInverseJacobians[idx(c * points + q)] = kInverse;
      }
    }
  }
}

}  // namespace kova
