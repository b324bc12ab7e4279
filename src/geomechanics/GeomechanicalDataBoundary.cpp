// Boundary conditions and linear equation constraints of the mechanics model,
// rebuilt from the current input on every call (set-up, region switch, after
// the simulator restores the node lists).
#include <limits>
#include <set>

#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/InputCursor.hpp"

namespace kova {

namespace {

// Face loads read as groups of `width` values (face, value[, component]);
// a trailing incomplete group is not read.
void readFaceLoads(const std::vector<double>& values, int kind, int width, int faceCount,
                   std::vector<FaceLoad>& loads) {
  InputCursor in(values, InputCursor::keywordOf(kind));
  // Integer division drops an incomplete group: 7 values at width 3 make 2 loads and the seventh
  // stays unread.
  const std::size_t count = values.size() / static_cast<std::size_t>(width);
  loads.assign(count, FaceLoad{});
  for (FaceLoad& load : loads) {
    in.beginRecord();
    load.face = in.integer("face number", 1, faceCount) - 1;
    load.value = in.value("load value");
    // Kind 50 picks one of six stress components, kind 16 one of three directions; two-value
    // records keep component 0.
    if (width == 3) load.component = in.integer("component", 1, kind == 50 ? 6 : 3) - 1;
  }
}

}  // namespace

// The geometry must be in place first, because face displacements are spread over the nodes that
// faces holds at the time of the call. Loads are replaced by assign, while displacements and
// constraints are appended and therefore cleared first, so a repeated call keeps nothing from the
// earlier one.
void GeomechanicalData::setupBoundaryConditions() {
  const GeomechanicsInput& in = m_input;
  readFaceLoads(in.kind(15), 15, 2, faceCount, forceFaces);
  readFaceLoads(in.kind(16), 16, 3, faceCount, tractionFaces);
  readFaceLoads(in.kind(50), 50, 3, faceCount, stressFaces);
  forceFaceCount = static_cast<int>(forceFaces.size());
  tractionFaceCount = static_cast<int>(tractionFaces.size());
  stressFaceCount = static_cast<int>(stressFaces.size());
  Logger& logger = Logger::instance();
  logger.channel(3) << "Neumann faces in model   : \t" << forceFaceCount + tractionFaceCount + stressFaceCount
                    << "\n";

  dirichletConditions.clear();
  auto add = [this](int node, int component, double value) {
    dirichletConditions.push_back(DirichletCondition{node, component, value, value != 0.0});
  };
  // Per-direction pairs: the first pair of a node wins within one keyword.
  for (int component = 0; component < 3; ++component) {
    const int kind = 17 + component;
    InputCursor pairs(in.kind(kind), InputCursor::keywordOf(kind));
    // The set is new for each direction, so a node can still be fixed in x, y and z. With the
    // pairs (5, 0.1) and (5, 0.2) in kind 17, node 4 gets 0.1 and the second pair is read but
    // dropped.
    std::set<int> seen;
    for (std::size_t r = 0; r < in.kind(kind).size() / 2; ++r) {
      pairs.beginRecord();
      const int node = pairs.integer("node number", 1, nodeCount) - 1;
      const double value = pairs.value("displacement");
      if (seen.insert(node).second) add(node, component, value);
    }
  }
  // Every node of a face, in the face's slot order.
  InputCursor faceDisp(in.kind(52), InputCursor::keywordOf(52));
  for (std::size_t r = 0; r < in.kind(52).size() / 3; ++r) {
    faceDisp.beginRecord();
    const int face = faceDisp.integer("face number", 1, faceCount) - 1;
    const double value = faceDisp.value("displacement");
    const int component = faceDisp.integer("component", 1, 3) - 1;
    const GMFace& f = faces[face];
    // No duplicate check applies here: two listed faces that share a node each add a condition for
    // it.
    for (int j = 0; j < f.nodeCount; ++j) add(f.nodes[j], component, value);
  }
  InputCursor nodeDisp(in.kind(51), InputCursor::keywordOf(51));
  for (std::size_t r = 0; r < in.kind(51).size() / 3; ++r) {
    nodeDisp.beginRecord();
    const int node = nodeDisp.integer("node number", 1, nodeCount) - 1;
    const double value = nodeDisp.value("displacement");
    // The value is read in its own statement before the component, because the record order is
    // node, value, component.
    add(node, nodeDisp.integer("component", 1, 3) - 1, value);
  }
  dirichletCount = static_cast<int>(dirichletConditions.size());
  logger.channel(3) << "Dirichlet nodes in model : \t" << dirichletCount << "\n";

  constraints.clear();
  InputCursor eq(in.kind(49), "GMEQCONSTRAINT");
  while (!eq.atEnd()) {
    eq.beginRecord();
    EquationConstraint c;
    // A constraint of n terms takes 3n + 2 values: the count, n nodes, n components, n
    // coefficients and the factor. For n = 2 that is 8 values.
    const int n = eq.integer("term count", 1, static_cast<long>(eq.remaining()));
    c.termCount = n;
    c.nodes.resize(n);
    c.components.resize(n);
    std::vector<double> coefficients(n);
    for (int& node : c.nodes) node = eq.integer("node number", 1, nodeCount) - 1;
    for (int& component : c.components) component = eq.integer("component", 1, 3) - 1;
    for (double& a : coefficients) a = eq.value("coefficient");
    c.factor = eq.value("closing factor");
    // All n rows are equal: coefficients (1, -1) are stored as two rows of (1, -1).
    c.coefficientRows.assign(n, coefficients);
    constraints.push_back(std::move(c));
  }
  constraintCount = static_cast<int>(constraints.size());
  logger.channel(3) << "Constrained equations in model : \t" << constraintCount << "\n";
}

}  // namespace kova
