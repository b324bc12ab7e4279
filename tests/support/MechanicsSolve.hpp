#pragma once
// Stand-alone solves of the mechanics block for tests: general element meshes
// (any mix of the supported cell kinds, with every boundary face found), the
// block's AD Jacobian gathered into compressed rows and a Newton loop on the
// sparse direct solver.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/GeomechanicsInput.hpp"
#include "platform/Pardiso.hpp"
#include "support/TinyMeshes.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova::test {

// Nodes, cells and boundary faces of a mesh (0-based numbers).
struct ElementMesh {
  std::vector<double> xyz;  // x, y, z per node
  std::vector<TinyMesh::Element> cells;
  std::vector<TinyMesh::Face> faces;

  int nodeCount() const { return static_cast<int>(xyz.size() / 3); }
  double x(int node, int d) const { return xyz[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(d)]; }

  // The mesh as the reader would store it, Young's modulus and Poisson's
  // ratio alike in every cell.
  GeomechanicsInput input(double young, double poisson) const {
    GeomechanicsInput in;
    in.kind(2) = {static_cast<double>(nodeCount()), static_cast<double>(cells.size()), static_cast<double>(faces.size())};
    in.kind(3) = xyz;
    std::vector<double>& e = in.kind(7);
    for (const TinyMesh::Element& c : cells) {
      e.push_back(c.vtk);
      e.push_back(static_cast<double>(c.nodes.size()));
      for (int n : c.nodes) e.push_back(n + 1);
      e.push_back(c.flowCell + 1);
    }
    std::vector<double>& f = in.kind(11);
    for (const TinyMesh::Face& face : faces) {
      f.push_back(face.vtk);
      f.push_back(static_cast<double>(face.nodes.size()));
      for (int n : face.nodes) f.push_back(n + 1);
      f.push_back(static_cast<double>(face.cells.size()));
      for (int c : face.cells) f.push_back(c + 1);
    }
    in.kind(21).assign(cells.size(), young);
    in.kind(22).assign(cells.size(), poisson);
    return in;
  }

  // Flow cells: one per mechanics cell's flowCell, the largest plus one.
  int flowCellCount() const {
    int n = 0;
    for (const TinyMesh::Element& c : cells) n = std::max(n, c.flowCell + 1);
    return n;
  }

  // Boundary faces whose nodes all lie on the plane x_axis = value.
  std::vector<int> facesOnPlane(int axis, double value) const {
    std::vector<int> out;
    for (std::size_t f = 0; f < faces.size(); ++f) {
      bool on = true;
      for (int n : faces[f].nodes) on = on && std::abs(x(n, axis) - value) < 1e-9;
      if (on) out.push_back(static_cast<int>(f));
    }
    return out;
  }
};

// Promotes tetrahedra to 10-node quadratic ones (a node at every edge
// midpoint, shared between cells) when quadratic is set, then lists the
// boundary faces (faces of one cell only) with their kinds: 3- or 6-node
// triangles, 4-node quadrilaterals.
inline void completeMesh(ElementMesh& mesh, bool quadratic) {
  std::map<std::pair<int, int>, int> midpoints;
  auto midpoint = [&mesh, &midpoints](int a, int b) {
    const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
    const auto found = midpoints.find(key);
    if (found != midpoints.end()) return found->second;
    const int node = mesh.nodeCount();
    for (int d = 0; d < 3; ++d) mesh.xyz.push_back(0.5 * (mesh.x(a, d) + mesh.x(b, d)));
    midpoints.emplace(key, node);
    return node;
  };
  static constexpr int kTetEdges[6][2] = {{0, 1}, {1, 2}, {0, 2}, {0, 3}, {1, 3}, {2, 3}};
  if (quadratic)
    for (TinyMesh::Element& c : mesh.cells) {
      if (c.vtk != 10) continue;
      c.vtk = 24;
      const std::vector<int> v = c.nodes;
      for (const auto& e : kTetEdges) c.nodes.push_back(midpoint(v[e[0]], v[e[1]]));
    }
  // Local faces by corner slots per cell kind.
  static const std::vector<std::vector<int>> kTetFaces{{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
  static const std::vector<std::vector<int>> kWedgeFaces{{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
  static const std::vector<std::vector<int>> kHexFaces{{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                       {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  std::map<std::vector<int>, std::pair<int, TinyMesh::Face>> seen;  // sorted corners -> count, face
  for (std::size_t ci = 0; ci < mesh.cells.size(); ++ci) {
    const TinyMesh::Element& c = mesh.cells[ci];
    const auto& local = c.vtk == 12 ? kHexFaces : c.vtk == 13 ? kWedgeFaces : kTetFaces;
    for (const std::vector<int>& slots : local) {
      TinyMesh::Face face;
      for (int s : slots) face.nodes.push_back(c.nodes[static_cast<std::size_t>(s)]);
      face.vtk = face.nodes.size() == 4 ? 9 : 5;
      if (c.vtk == 24) {
        face.vtk = 22;
        const std::vector<int> v = face.nodes;
        face.nodes.push_back(midpoint(v[0], v[1]));
        face.nodes.push_back(midpoint(v[1], v[2]));
        face.nodes.push_back(midpoint(v[2], v[0]));
      }
      face.cells = {static_cast<int>(ci)};
      std::vector<int> key(face.nodes.begin(), face.nodes.begin() + static_cast<long>(slots.size()));
      std::sort(key.begin(), key.end());
      auto& entry = seen[key];
      if (entry.first++ == 0) entry.second = face;
    }
  }
  mesh.faces.clear();
  for (auto& [key, entry] : seen)
    if (entry.first == 1) mesh.faces.push_back(entry.second);
}

// The TinyMesh's nodes and cells, completed as above.
inline ElementMesh elementMesh(const TinyMesh& tiny, bool quadratic = false) {
  ElementMesh mesh;
  mesh.xyz = tiny.coordinates();
  mesh.cells = tiny.elements();
  completeMesh(mesh, quadratic);
  return mesh;
}

// Jacobian of residual rows with respect to the variables [0, n) in
// compressed rows, counted from 1 (the direct solver's convention).
struct SparseJacobian {
  int n = 0;
  std::vector<int> rowStarts, columns;
  std::vector<double> values;
};

inline void gatherJacobian(const std::vector<tanglo::ADScalar>& rows, SparseJacobian& out) {
  out.n = static_cast<int>(rows.size());
  out.rowStarts.assign(1, 1);
  out.columns.clear();
  out.values.clear();
  for (const tanglo::ADScalar& r : rows) {
    const tanglo::DerivativeVector& g = r.gradient();
    for (const tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
      for (int s = 0; s < 4; ++s) {
        const std::uint64_t v = 4 * e->block + static_cast<std::uint64_t>(s);
        if (v < rows.size() && e->slots.p_data[s] != 0.0) {
          out.columns.push_back(static_cast<int>(v) + 1);
          out.values.push_back(e->slots.p_data[s]);
        }
      }
    out.rowStarts.push_back(static_cast<int>(out.columns.size()) + 1);
  }
}

// x = A^-1 b by the sparse direct solver; false when it reports an error.
inline bool solveDirect(const SparseJacobian& a, std::vector<double> b, std::vector<double>& x) {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int error = 0;
  const int mtype = 11;
  platform::PARDISOINIT(pt, mtype, 0, iparm, dparm, error);
  if (error != 0) return false;
  x.assign(b.size(), 0.0);
  platform::PARDISO(pt, 1, 1, mtype, 13, a.n, a.values.data(), a.rowStarts.data(), a.columns.data(), nullptr, 1, iparm,
                    0, b.data(), x.data(), error, dparm);
  int released = 0;
  platform::PARDISO(pt, 1, 1, mtype, -1, a.n, nullptr, a.rowStarts.data(), a.columns.data(), nullptr, 1, iparm, 0,
                    nullptr, nullptr, released, dparm);
  return error == 0;
}

// A mechanics block on its own model, displacements seeded as variables
// 0..3N-1 of its own storage once build() is called.
struct MechanicsProblem {
  std::unique_ptr<GeomechanicalData> model;
  std::unique_ptr<MechanicsEquations> mech;

  MechanicsProblem(const GeomechanicsInput& input, int flowCells)
      : model(std::make_unique<GeomechanicalData>(input, flowCells)) {}
  void build() {
    mech = std::make_unique<MechanicsEquations>(model.get());
    mech->seedOwnDisplacements(0);
  }
  void fix(int node, int component, double value = 0.0) {
    DirichletCondition bc;
    bc.node = node;
    bc.component = component;
    bc.value = value;
    model->dirichletConditions.push_back(bc);
  }
  std::vector<tanglo::ADScalar> residual() {
    mech->computeResidual();
    std::vector<tanglo::ADScalar> rows;
    mech->assembleResidual(rows);
    return rows;
  }
  static double largest(const std::vector<tanglo::ADScalar>& rows) {
    double m = 0.0;
    for (const tanglo::ADScalar& r : rows) m = std::max(m, std::abs(r.value()));
    return m;
  }
  // Newton iterations on the direct solver until the largest residual is
  // below tolerance; gives the largest residual before each iteration and
  // after the last.
  std::vector<double> solve(int iterations, double tolerance) {
    std::vector<double> norms;
    SparseJacobian jac;
    std::vector<double> rhs, dx;
    for (int it = 0;; ++it) {
      const std::vector<tanglo::ADScalar> rows = residual();
      norms.push_back(largest(rows));
      if (norms.back() < tolerance || it == iterations) break;
      gatherJacobian(rows, jac);
      rhs.resize(rows.size());
      for (std::size_t r = 0; r < rows.size(); ++r) rhs[r] = rows[r].value();
      if (!solveDirect(jac, rhs, dx) || mech->newtonUpdate(dx) != 0) {
        norms.push_back(-1.0);
        break;
      }
    }
    return norms;
  }
};

}  // namespace kova::test
