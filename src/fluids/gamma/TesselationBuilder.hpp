#pragma once
// Simplices of the gamma-space octree: for a gamma point, a simplex of d + 1
// corners of its leaf cube that contains it, and the point's barycentric
// coordinates in that simplex with derivatives with respect to the gamma
// variables.
//
// A leaf cube is cut in one of three ways, fixed when the cube is first met:
//   LISTED  the unit-cube tessellation given with ACSP_SIMPLEXES, searched by a
//           jump-and-walk over its simplices (TesselationBuilderListed.cpp);
//   KUHN    the d! sorted-coordinate simplices; the simplex follows from
//           sorting the local coordinates;
//   CORNER  a cube reaching past the face where the coordinates sum to 1 uses
//           only its corner simplex at the lowest corner and extrapolates.
//
// Local frame of a cube: u = (x - origin) / size. A corner is named by its
// code, bit j set when u_j = 1. The matrix M of a simplex with corners
// c_0 .. c_d is (V^-1)^T, V's row i being (bits of c_i, 1), so that
// lambda_i = M[i][d] + sum_j M[i][j] u_j is the weight of corner c_i.
//
// Each grid cell remembers the cube and simplex of its last call, so repeated
// calls for the cell usually take one inside test. Every new cube appends its
// 2^d corners to "points.txt".
//
// Scratch lives in members: not reentrant.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class GammaOctree;

// A registered leaf cube.
struct GammaCube {
  static constexpr int kListed = 0;
  static constexpr int kKuhn = 1;
  static constexpr int kCorner = 2;

  int m_dimension = 0;
  double m_size = 0.0;
  std::vector<double> m_origin;
  int m_kind = kKuhn;
};

// Cubes and vertices met so far, shared by every call of one gamma space.
struct GammaRegistry {
  // Id counter of the octree cubes.
  std::int32_t m_nextId = 0;
  // Gamma point of each vertex; the index is the vertex id.
  std::vector<std::vector<double>> m_vertices;
  // Registered leaf cubes by octree id.
  std::map<std::int32_t, std::shared_ptr<GammaCube>> m_cubes;
  // Lattice key of a vertex -> vertex id.
  std::map<std::vector<std::int32_t>, std::int32_t> m_vertexKeys;
  // Lattice keys of the vertices whose tie-line table could not be built.
  // A table depends on its gamma point alone (every construction starts
  // from the same K-values), so such a vertex fails again: it is not tried
  // again, and every later request of it fails at once.
  std::set<std::vector<std::int32_t>> m_failedKeys;
};

class TesselationBuilder {
 public:
  // Inside-test tolerance on the barycentric coordinates.
  static constexpr double kInsideTolerance = 1e-12;

  // Dimension d; creates or truncates the corner file (by default
  // "points.txt" in the working folder, which is the run folder).
  explicit TesselationBuilder(int dimension, std::string pointsFile = "points.txt");
  virtual ~TesselationBuilder();
  TesselationBuilder(const TesselationBuilder&) = delete;
  TesselationBuilder& operator=(const TesselationBuilder&) = delete;

  // Root cube, work storage and the per-cell memory of cellCount cells. With
  // listed simplices (lists of d + 1 corner codes) the listed tessellation is
  // built and the walk's random generator seeded with walkSeed. Ends the run
  // (status 1) on a dimension of 32 or more, a precision below the finest
  // edge, a malformed or singular listed simplex or a degenerate facet.
  void setup(int nc, int np, double precision, double gammaMargin, GammaRegistry& registry, std::int32_t cellCount,
             const std::vector<std::vector<std::int32_t>>& listedSimplices, std::uint32_t walkSeed);

  // Simplex holding gamma (d values with their gradients) for the cell: the
  // barycentric coordinates into lambda (d + 1 entries; values only, gradients
  // emptied, with valuesOnly), the corner codes in the order of lambda, the
  // registered cube, and whether the simplex is the one remembered for the
  // cell. False (logged, the cell's memory unchanged) when the point lies
  // outside the root cube or no simplex holds it.
  bool locateSimplex(const tanglo::ADScalar* gamma, std::int32_t cell, GammaRegistry& registry,
                     tanglo::ADVector& lambda, std::vector<std::int32_t>& vertexCodes, std::shared_ptr<GammaCube>& cube,
                     bool& sameAsCached, bool valuesOnly);

  int dimension() const { return m_dimension; }
  double margin() const { return m_margin; }
  double finestSize() const { return m_finestSize; }
  const std::vector<std::int32_t>& simplexKey() const { return m_simplexKey; }
  // The cell's remembered cube id and simplex key (empty: none yet).
  std::int32_t cellCube(std::int32_t cell) const { return m_cellCube[static_cast<std::size_t>(cell)]; }
  const std::vector<std::int32_t>& cellSimplex(std::int32_t cell) const {
    return m_cellSimplex[static_cast<std::size_t>(cell)];
  }
  // Grows the per-cell memory to count items (never shrinks).
  void reserveCells(std::int32_t count);
  std::int32_t cellCapacity() const { return static_cast<std::int32_t>(m_cellCube.size()); }
  // Puts back a cell's memory saved from cellCube and cellSimplex.
  void restoreCellMemory(std::int32_t cell, std::int32_t cube, const std::vector<std::int32_t>& key);
  const std::shared_ptr<GammaOctree>& root() const { return m_root; }

  // Listed tessellation, for inspection: the sorted simplices, the distinct
  // facets, and the simplices of each facet.
  const std::vector<std::vector<std::int32_t>>& listedSimplices() const { return m_simplices; }
  const std::vector<std::vector<std::int32_t>>& facets() const { return m_facets; }
  const std::vector<std::vector<std::int32_t>>& facetSimplices() const { return m_facetSimplices; }
  // Unit normal of a facet given by its corner codes.
  std::vector<double> facetNormal(const std::vector<std::int32_t>& facet) const;
  // Centroid of corner codes in the local frame.
  std::vector<double> centroid(std::span<const std::int32_t> codes) const;

 protected:
  // Matrix M of the simplex with these corner codes into matrix; ends the run
  // when the corners are affinely dependent.
  void addSimplexMatrix(std::span<const std::int32_t> codes, std::vector<double>& matrix);
  // Barycentric coordinates of m_localPoint into m_barycentric; false at the
  // first one outside [-1e-12, 1 + 1e-12].
  bool barycentricInside(const std::vector<double>& matrix);
  std::shared_ptr<GammaCube> registerCube(std::int32_t id, const std::vector<double>& origin, double size,
                                          GammaRegistry& registry);
  bool locateKuhnSimplex(std::vector<std::int32_t>& codes);
  bool findCachedSimplex(GammaRegistry& registry, std::vector<std::int32_t>& codes, std::shared_ptr<GammaCube>& cube);
  // Corner codes of a Kuhn simplex from its permutation.
  void kuhnCodes(const std::vector<std::int32_t>& permutation, std::vector<std::int32_t>& codes) const;
  // Matrix of the simplex of a key in a cube of the given kind.
  const std::vector<double>& simplexMatrix(int kind, const std::vector<std::int32_t>& key);
  void setLocalPoint(const std::vector<double>& origin, double size);

  // Listed mode (TesselationBuilderListed.cpp).
  void buildListedTessellation(const std::vector<std::vector<std::int32_t>>& simplices);
  bool walkToSimplex(std::vector<std::int32_t>& codes);
  std::int32_t nextFacet(std::int32_t simplex, std::int32_t crossed);
  std::uint32_t draw() { return static_cast<std::uint32_t>(m_random()); }

  int m_components = 0;
  int m_phases = 0;
  int m_dimension = 0;
  int m_vertexCount = 0;
  std::int64_t m_cornerCount = 0;
  double m_margin = 0.0;
  int m_divisions = 0;
  double m_finestSize = 0.0;
  std::shared_ptr<GammaOctree> m_root;
  std::string m_pointsFile;

  std::vector<double> m_point;
  std::vector<double> m_localPoint;
  tanglo::ADVector m_localPointAD;
  std::vector<double> m_barycentric;
  std::vector<double> m_cubeOrigin;
  std::int32_t m_currentCell = 0;
  bool m_hasListedSimplices = false;
  std::map<std::vector<std::int32_t>, std::vector<double>> m_kuhnMatrices;
  std::vector<double> m_cornerMatrix;
  std::vector<std::int32_t> m_simplexKey;
  std::vector<std::int32_t> m_cellCube;
  std::vector<std::vector<std::int32_t>> m_cellSimplex;
  std::vector<std::int32_t> m_permutation;
  std::vector<double> m_vertexMatrix;
  std::vector<int> m_pivots;

  // Listed tessellation.
  std::vector<std::vector<std::int32_t>> m_simplices;
  std::int32_t m_simplexCount = 0;
  std::vector<std::vector<double>> m_listedMatrices;
  std::vector<std::vector<double>> m_centroids;
  std::vector<std::vector<std::int32_t>> m_facets;
  std::vector<std::vector<std::int32_t>> m_simplexFacets;
  std::vector<std::vector<std::int32_t>> m_facetSimplices;
  std::vector<std::vector<double>> m_facetNormals;
  std::vector<std::vector<double>> m_facetCentroids;
  std::vector<std::int32_t> m_walkKey;
  std::vector<std::int32_t> m_sample;
  std::vector<std::int32_t> m_candidates;
  std::minstd_rand m_random;
};

}  // namespace kova
