#pragma once
// Node coordinates of four mechanics elements of different kinds, apart from
// each other: a 1 x 2 x 3 hexahedron (nodes 0-7), a wedge of triangle legs
// 1.5 and 1 and height 2.5 (8-13), a 1 x 2 x 1.5 corner tetrahedron (14-17)
// and a 2 x 1 x 3 quadratic tetrahedron (18-21, then its mid-edge nodes
// 22-27 in the VTK order of its type). Total volume 6 + 1.875 + 0.5 + 1 =
// 9.375; every element has three or more nodes on z = 0.
#include <vector>

namespace kova::test {

inline std::vector<std::vector<double>> mixedElementPoints() {
  const std::vector<std::vector<double>> corners{
      {0, 0, 0},   {1, 0, 0},   {1, 2, 0},   {0, 2, 0},   {0, 0, 3}, {1, 0, 3}, {1, 2, 3}, {0, 2, 3},  // hex
      {2, 0, 0},   {3.5, 0, 0}, {2, 1, 0},   {2, 0, 2.5}, {3.5, 0, 2.5}, {2, 1, 2.5},                // wedge
      {5, 0, 0},   {6, 0, 0},   {5, 2, 0},   {5, 0, 1.5},                                            // tet
      {7, 0, 0},   {9, 0, 0},   {7, 1, 0},   {7, 0, 3}};                                             // quadratic tet
  std::vector<std::vector<double>> points = corners;
  static constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  for (const auto& e : kEdges) {
    std::vector<double> mid(3);
    for (std::size_t d = 0; d < 3; ++d) mid[d] = 0.5 * (corners[18 + e[0]][d] + corners[18 + e[1]][d]);
    points.push_back(mid);
  }
  return points;
}

}  // namespace kova::test
