#pragma once
// Lazily refined octree over the gamma coordinates of the two-phase
// compositional-space parameterization. The root covers [h, 1 - h]^d (h a
// small margin); a cube gets children only when a point is located inside it
// and it is not a leaf yet, so the tree grows where the simulation goes.
//
// Leaf rule for a cube of edge s and origin o: s < 2 precision and either
// boundary refinement is off, the far corner lies inside the valid simplex
// (d s + sum o < 1.001), or s is the finest edge (1 - 2h) / 2048. Interior
// cubes stop at the first level below twice the precision; cubes reaching past
// the face where the coordinates sum to 1 go down to the finest edge.
//
// Every cube (the root included) draws its id from a counter owned by the
// caller, so ids are unique over the tree and grow in creation order.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace kova {

class GammaOctree {
 public:
  // Divisions of the root edge at the finest level (eleven halvings).
  static constexpr int kDivisions = 2048;
  // Smallest dimension refused by the root set-up.
  static constexpr int kMaxDimension = 32;
  // How far past the sum-1 face a far corner may lie in a coarse leaf.
  static constexpr double kBoundaryTolerance = 0.001;

  // Root of dimension dim: margin h = 0.01 gammaMargin, edge 1 - 2h, finest
  // edge (1 - 2h) / 2048. Ends the run (status 1) with "Compositional space
  // dimension is too high" for dim >= 32 (or below 1), and with "Precision for
  // Octree is too high" when the finest edge exceeds the precision. The root
  // takes the counter's next id.
  static std::shared_ptr<GammaOctree> createRoot(int dim, double precision, double gammaMargin,
                                                 std::int32_t& idCounter);

  // Leaf cube holding point (d values): id, origin (resized to d) and edge,
  // creating cubes on the way. A point outside this cube (or not a number)
  // logs "Out of bounds problem" and returns false with nothing changed.
  bool locate(std::span<const double> point, std::int32_t& idCounter, std::int32_t& id, std::vector<double>& origin,
              double& size);
  // Child index of a point: bit i set when coordinate i lies in the upper
  // half (the midpoint goes up).
  std::int64_t childIndex(std::span<const double> point) const;
  // The child with that index, created (with the counter's next id) when
  // missing.
  std::shared_ptr<GammaOctree> child(std::int64_t index, std::int32_t& idCounter, double halfSize);
  bool isLeaf() const;

  std::int32_t id() const { return m_id; }
  double size() const { return m_size; }
  double finestSize() const { return m_finestSize; }
  const std::vector<double>& origin() const { return m_origin; }
  // Cubes of this subtree, this one included.
  std::int64_t cubeCount() const;

 private:
  GammaOctree(int dim, std::vector<double> origin, double size, double precision, double finest, std::int32_t id);

  int m_dim = 0;
  std::int64_t m_childCount = 0;
  std::vector<double> m_origin;
  double m_size = 0.0;
  double m_precision = 0.0;
  double m_finestSize = 0.0;
  bool m_refineBoundary = true;
  std::int32_t m_id = 0;
  std::map<std::int64_t, std::shared_ptr<GammaOctree>> m_children;
  std::vector<double> m_childOrigin;
};

}  // namespace kova
