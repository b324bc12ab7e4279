#pragma once
// Small mechanics meshes for tests: a block of nx x ny x nz hexahedra (unequal
// spacings per direction), optionally split into tetrahedra (six per hex) or
// wedges (two per hex), with optionally displaced interior nodes. Gives the
// mesh as GM* deck text (GMDIMS, GMCOORDINATES, GMELEMENTS, GMFACES) or straight
// into a GeomechanicsInput. Numbers in the output are 1-based, as in a deck.
//
// A hexahedral mesh can be cut by a fracture along the plane of node column
// i = fractureAt: the cells on its high-x side use a second node at every
// position of the plane (except, with fractureTips, along the plane's edge
// j = ny, whose nodes both sides share), and the plane's quadrilaterals
// become faces with two cells, listed as one fracture (GMBCFRACTURE). The
// whole mesh can be rotated (coordinates multiplied by `rotation`).
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "input/GeomechanicsInput.hpp"

namespace kova::test {

struct TinyMesh {
  enum class Split { None, Tetrahedra, Wedges };

  int nx = 1, ny = 1, nz = 1;
  std::array<double, 3> spacing{1.0, 2.0, 3.0};
  Split split = Split::None;
  double distortion = 0.0;  // interior nodes moved by up to this fraction of a spacing
  bool boundaryFaces = true;  // hexahedral meshes: one quadrilateral per boundary face
  int fractureAt = -1;        // node column of the cut plane, 1..nx-1; none below 1
  bool fractureTips = false;  // the plane's edge j = ny stays one node
  std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row

  struct Element {
    int vtk = 12;
    std::vector<int> nodes;  // 0-based
    int flowCell = 0;        // 0-based
  };
  struct Face {
    int vtk = 9;
    std::vector<int> nodes;
    std::vector<int> cells;
  };

  int baseNodeCount() const { return (nx + 1) * (ny + 1) * (nz + 1); }
  int nodeCount() const { return baseNodeCount() + static_cast<int>(duplicatedNodes().size()); }
  int node(int i, int j, int k) const { return i + (nx + 1) * (j + (ny + 1) * k); }
  bool fractured() const { return fractureAt > 0 && fractureAt < nx && split == Split::None; }

  // Plane nodes that get a second node, in order; the second node of entry e
  // is baseNodeCount() + e.
  std::vector<int> duplicatedNodes() const {
    std::vector<int> out;
    if (!fractured()) return out;
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        if (!(fractureTips && j == ny)) out.push_back(node(fractureAt, j, k));
    return out;
  }
  // The node a cell of column cellI uses for base node n.
  int nodeFor(int n, int cellI) const {
    if (!fractured() || cellI < fractureAt || n % (nx + 1) != fractureAt) return n;
    const std::vector<int> dup = duplicatedNodes();
    for (std::size_t e = 0; e < dup.size(); ++e)
      if (dup[e] == n) return baseNodeCount() + static_cast<int>(e);
    return n;
  }

  std::vector<double> coordinates() const {
    std::vector<double> xyz = baseCoordinates();
    for (int n : duplicatedNodes())
      for (int d = 0; d < 3; ++d) xyz.push_back(xyz[3 * n + d]);
    for (std::size_t p = 0; p < xyz.size(); p += 3) {
      const double x[3] = {xyz[p], xyz[p + 1], xyz[p + 2]};
      for (int r = 0; r < 3; ++r) xyz[p + r] = rotation[3 * r] * x[0] + rotation[3 * r + 1] * x[1] + rotation[3 * r + 2] * x[2];
    }
    return xyz;
  }

  std::vector<double> baseCoordinates() const {
    std::vector<double> xyz;
    xyz.reserve(3 * static_cast<std::size_t>(baseNodeCount()));
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          const bool inside = i > 0 && i < nx && j > 0 && j < ny && k > 0 && k < nz;
          const double d = inside ? distortion * std::sin(1.0 + 3.0 * i + 5.0 * j + 7.0 * k) : 0.0;
          xyz.push_back((i + d) * spacing[0]);
          xyz.push_back((j - 0.7 * d) * spacing[1]);
          xyz.push_back((k + 0.4 * d) * spacing[2]);
        }
    return xyz;
  }

  std::vector<Element> elements() const {
    std::vector<Element> out;
    const std::vector<double> xyz = baseCoordinates();
    auto volume = [&xyz](const std::vector<int>& n) {
      const double* p0 = &xyz[3 * n[0]];
      double a[3], b[3], c[3];
      for (int d = 0; d < 3; ++d) {
        a[d] = xyz[3 * n[1] + d] - p0[d];
        b[d] = xyz[3 * n[2] + d] - p0[d];
        c[d] = xyz[3 * n[3] + d] - p0[d];
      }
      return (a[1] * b[2] - a[2] * b[1]) * c[0] + (a[2] * b[0] - a[0] * b[2]) * c[1] + (a[0] * b[1] - a[1] * b[0]) * c[2];
    };
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const int h[8] = {node(i, j, k),         node(i + 1, j, k),         node(i + 1, j + 1, k),
                            node(i, j + 1, k),     node(i, j, k + 1),         node(i + 1, j, k + 1),
                            node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
          const int flow = i + nx * (j + ny * k);
          if (split == Split::None) {
            out.push_back({12, std::vector<int>(h, h + 8), flow});
            for (int& n : out.back().nodes) n = nodeFor(n, i);
          } else if (split == Split::Wedges) {
            out.push_back({13, {h[0], h[1], h[2], h[4], h[5], h[6]}, flow});
            out.push_back({13, {h[0], h[2], h[3], h[4], h[6], h[7]}, flow});
          } else {
            static constexpr int tets[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6},
                                               {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
            for (const auto& t : tets) {
              std::vector<int> n{h[t[0]], h[t[1]], h[t[2]], h[t[3]]};
              if (volume(n) < 0.0) std::swap(n[1], n[2]);
              out.push_back({10, n, flow});
            }
          }
        }
    return out;
  }

  // Boundary quadrilaterals of a hexahedral mesh, each with its one cell.
  std::vector<Face> faces() const {
    std::vector<Face> out;
    if (split != Split::None) return out;
    if (!boundaryFaces) return fractureFaces();
    auto cell = [this](int i, int j, int k) { return i + nx * (j + ny * k); };
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j) {
        out.push_back({9, {node(0, j, k), node(0, j, k + 1), node(0, j + 1, k + 1), node(0, j + 1, k)}, {cell(0, j, k)}});
        out.push_back({9, {node(nx, j, k), node(nx, j + 1, k), node(nx, j + 1, k + 1), node(nx, j, k + 1)},
                       {cell(nx - 1, j, k)}});
      }
    for (int k = 0; k < nz; ++k)
      for (int i = 0; i < nx; ++i) {
        out.push_back({9, {node(i, 0, k), node(i + 1, 0, k), node(i + 1, 0, k + 1), node(i, 0, k + 1)}, {cell(i, 0, k)}});
        out.push_back({9, {node(i, ny, k), node(i, ny, k + 1), node(i + 1, ny, k + 1), node(i + 1, ny, k)},
                       {cell(i, ny - 1, k)}});
      }
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        out.push_back({9, {node(i, j, 0), node(i, j + 1, 0), node(i + 1, j + 1, 0), node(i + 1, j, 0)}, {cell(i, j, 0)}});
        out.push_back({9, {node(i, j, nz), node(i + 1, j, nz), node(i + 1, j + 1, nz), node(i, j + 1, nz)},
                       {cell(i, j, nz - 1)}});
      }
    for (Face& f : out)
      for (int& n : f.nodes) n = nodeFor(n, f.cells[0] % nx);
    for (const Face& f : fractureFaces()) out.push_back(f);
    return out;
  }

  // The cut plane's quadrilaterals: nodes of the low-x cell, then both cells.
  std::vector<Face> fractureFaces() const {
    std::vector<Face> out;
    if (!fractured()) return out;
    auto cell = [this](int i, int j, int k) { return i + nx * (j + ny * k); };
    const int i = fractureAt;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        out.push_back({9, {node(i, j, k), node(i, j + 1, k), node(i, j + 1, k + 1), node(i, j, k + 1)},
                       {cell(i - 1, j, k), cell(i, j, k)}});
    return out;
  }
  // Face numbers (0-based) of the fracture faces in faces().
  int firstFractureFace() const { return static_cast<int>(faces().size() - fractureFaces().size()); }

  // GMDIMS, GMCOORDINATES, GMELEMENTS and GMFACES (when there are faces).
  std::string deckText() const {
    const std::vector<Element> cells = elements();
    const std::vector<Face> fs = faces();
    std::ostringstream s;
    s.precision(17);
    s << "GMDIMS\n" << nodeCount() << " " << cells.size() << " " << fs.size() << " /\nGMCOORDINATES\n";
    const std::vector<double> xyz = coordinates();
    for (std::size_t i = 0; i < xyz.size(); i += 3) s << xyz[i] << " " << xyz[i + 1] << " " << xyz[i + 2] << "\n";
    s << "/\nGMELEMENTS\n";
    for (const Element& e : cells) {
      s << e.vtk << " " << e.nodes.size();
      for (int n : e.nodes) s << " " << n + 1;
      s << " " << e.flowCell + 1 << "\n";
    }
    s << "/\n";
    if (!fs.empty()) {
      s << "GMFACES\n";
      for (const Face& f : fs) {
        s << f.vtk << " " << f.nodes.size();
        for (int n : f.nodes) s << " " << n + 1;
        s << " " << f.cells.size();
        for (int c : f.cells) s << " " << c + 1;
        s << "\n";
      }
      s << "/\n";
    }
    return s.str();
  }

  // The same mesh as the reader would store it, with Young's modulus 1e4 and
  // Poisson's ratio 0.25 in every cell.
  GeomechanicsInput input() const {
    GeomechanicsInput in;
    const std::vector<Element> cells = elements();
    const std::vector<Face> fs = faces();
    in.kind(2) = {static_cast<double>(nodeCount()), static_cast<double>(cells.size()), static_cast<double>(fs.size())};
    in.kind(3) = coordinates();
    std::vector<double>& e = in.kind(7);
    for (const Element& c : cells) {
      e.push_back(c.vtk);
      e.push_back(static_cast<double>(c.nodes.size()));
      for (int n : c.nodes) e.push_back(n + 1);
      e.push_back(c.flowCell + 1);
    }
    std::vector<double>& f = in.kind(11);
    for (const Face& face : fs) {
      f.push_back(face.vtk);
      f.push_back(static_cast<double>(face.nodes.size()));
      for (int n : face.nodes) f.push_back(n + 1);
      f.push_back(static_cast<double>(face.cells.size()));
      for (int c : face.cells) f.push_back(c + 1);
    }
    in.kind(21).assign(cells.size(), 1e4);
    in.kind(22).assign(cells.size(), 0.25);
    // One fracture: (face, flow cell) pairs, flow cell of the low-x cell.
    const std::vector<Face> cut = fractureFaces();
    if (!cut.empty()) {
      in.kind(42) = {2.0 * static_cast<double>(cut.size())};
      const int first = firstFractureFace();
      for (std::size_t f = 0; f < cut.size(); ++f)
        in.kind(43).insert(in.kind(43).end(), {static_cast<double>(first + static_cast<int>(f) + 1), cut[f].cells[0] + 1.0});
    }
    return in;
  }

  int flowCellCount() const { return nx * ny * nz; }
};

}  // namespace kova::test
