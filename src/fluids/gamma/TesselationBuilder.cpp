/*
 * Finds the simplex that holds a gamma point and the point's barycentric weights in it. setup must
 * run first: it creates the octree root, sizes the per-cell memory and chooses between listed
 * simplices and the built-in splits of a cube. locateSimplex then tries the cube and simplex
 * remembered for the cell; on a miss it asks the octree for a cube, registers it if new, and picks
 * a simplex by the cube's kind. A simplex is described by corner codes and one inverted matrix.
 * The steps pass the local point and the simplex key through members, so their order matters.
 */
#include "fluids/gamma/TesselationBuilder.hpp"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <numeric>
#include <utility>

#include "common/DenseSolve.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/gamma/GammaOctree.hpp"

namespace kova {

namespace {

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

int bit(std::int32_t code, int j) { return (code >> j) & 1; }

}  // namespace

TesselationBuilder::TesselationBuilder(int dimension, std::string pointsFile)
    : m_dimension(dimension), m_pointsFile(std::move(pointsFile)) {
  // Emptied once here, because registerCube reopens the file in append mode for every new cube.
  std::ofstream truncate(m_pointsFile, std::ios::trunc);
}

TesselationBuilder::~TesselationBuilder() = default;

void TesselationBuilder::setup(int nc, int np, double precision, double gammaMargin, GammaRegistry& registry,
                               std::int32_t cellCount, const std::vector<std::vector<std::int32_t>>& listedSimplices,
                               std::uint32_t walkSeed) {
  m_components = nc;
  m_phases = np;
  m_dimension = nc - np;
  m_root = GammaOctree::createRoot(m_dimension, precision, gammaMargin, registry.m_nextId);
  const int d = m_dimension;
  m_vertexCount = d + 1;
  m_margin = 0.01 * gammaMargin;
  m_cornerCount = std::int64_t{1} << d;
  m_divisions = GammaOctree::kDivisions;
  m_finestSize = m_root->finestSize();

  m_point.assign(sz(d), 0.0);
  m_localPoint.assign(sz(d), 0.0);
  m_localPointAD.resize(sz(d));
  m_barycentric.assign(sz(d + 1), 0.0);
  m_cubeOrigin.assign(sz(d), 0.0);
  m_cellCube.assign(sz(std::max(cellCount, 0)), 0);
  // An empty key means that the cell remembers nothing; the cube id 0 beside it has no meaning
  // then.
  m_cellSimplex.assign(sz(std::max(cellCount, 0)), {});
  m_permutation.assign(sz(d), 0);
  m_vertexMatrix.assign(sz((d + 1) * (d + 1)), 0.0);
  m_pivots.assign(sz(2 * (d + 1)), 0);

  if (listedSimplices.empty()) {
    m_hasListedSimplices = false;
    std::vector<std::int32_t> corner(sz(d + 1), 0);
    for (int k = 0; k < d; ++k) corner[sz(k + 1)] = std::int32_t{1} << k;
    // The inversion works with m_dimension and m_pivots, so both have to be set before this call.
    addSimplexMatrix(corner, m_cornerMatrix);
    m_simplexKey.assign(sz(d), 0);
  } else {
    m_hasListedSimplices = true;
    m_listedMatrices.assign(listedSimplices.size(), {});
    m_simplexKey.assign(1, 0);
    buildListedTessellation(listedSimplices);
    m_random.seed(walkSeed);
  }
}

// Row i of V is corner i with a 1 appended, and the weights solve V^T lambda = (point, 1), hence
// lambda = M (point, 1). For codes 0, 1, 2 with d = 2 the first row of M is (-1, -1, 1), that is
// lambda_0 = 1 - x - y.
void TesselationBuilder::addSimplexMatrix(std::span<const std::int32_t> codes, std::vector<double>& matrix) {
  const int n = m_dimension + 1;
  // V column-major: its inverse comes back column-major, which read row-major
  // is (V^-1)^T = M.
  matrix.assign(sz(n * n), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m_dimension; ++j) matrix[sz(i + j * n)] = bit(codes[sz(i)], j);
    matrix[sz(i + m_dimension * n)] = 1.0;
  }
  if (!invertDenseMatrix(n, matrix.data(), n, m_pivots.data()))
    fatal("Unable to invert the matrix while adding simplex\n", 1);
}

// Stops at the first weight out of range, so m_barycentric is complete only when this returns
// true. The test is negated so that a NaN counts as outside.
bool TesselationBuilder::barycentricInside(const std::vector<double>& matrix) {
  const int d = m_dimension;
  for (int i = 0; i <= d; ++i) {
    const double* row = matrix.data() + sz(i * (d + 1));
    double l = row[d];
    for (int j = 0; j < d; ++j) l += row[j] * m_localPoint[sz(j)];
    m_barycentric[sz(i)] = l;
    if (!(l >= -kInsideTolerance && l <= 1.0 + kInsideTolerance)) return false;
  }
  return true;
}

void TesselationBuilder::setLocalPoint(const std::vector<double>& origin, double size) {
  for (int j = 0; j < m_dimension; ++j) m_localPoint[sz(j)] = (m_point[sz(j)] - origin[sz(j)]) / size;
}

// Walks from corner 0 to the opposite corner, adding the axis with the largest local coordinate
// first. The local point (0.2, 0.7) has the permutation (0, 1) and the codes 0, 2, 3, with weights
// 0.3, 0.5 and 0.2.
void TesselationBuilder::kuhnCodes(const std::vector<std::int32_t>& permutation,
                                   std::vector<std::int32_t>& codes) const {
  const int d = m_dimension;
  codes.resize(sz(d + 1));
  codes[0] = 0;
  for (int k = 1; k <= d; ++k) codes[sz(k)] = codes[sz(k - 1)] + (std::int32_t{1} << permutation[sz(d - k)]);
}

// Kuhn matrices are inverted on first use and kept by permutation. They are in local coordinates,
// so cubes of different sizes share them. For a corner simplex the key is not read.
const std::vector<double>& TesselationBuilder::simplexMatrix(int kind, const std::vector<std::int32_t>& key) {
  if (kind == GammaCube::kListed) return m_listedMatrices[sz(key[0])];
  if (kind == GammaCube::kCorner) return m_cornerMatrix;
  auto found = m_kuhnMatrices.find(key);
  if (found == m_kuhnMatrices.end()) {
    std::vector<std::int32_t> codes;
    kuhnCodes(key, codes);
    found = m_kuhnMatrices.emplace(key, std::vector<double>{}).first;
    addSimplexMatrix(codes, found->second);
  }
  return found->second;
}

bool TesselationBuilder::locateKuhnSimplex(std::vector<std::int32_t>& codes) {
  std::iota(m_permutation.begin(), m_permutation.end(), 0);
  // The stable sort gives equal coordinates a fixed order, so a point on a face shared by two
  // simplices gets the same key each time.
  std::stable_sort(m_permutation.begin(), m_permutation.end(), [this](std::int32_t a, std::int32_t b) {
    return m_localPoint[sz(a)] < m_localPoint[sz(b)];
  });
  m_simplexKey.assign(m_permutation.begin(), m_permutation.end());
  kuhnCodes(m_simplexKey, codes);
  return barycentricInside(simplexMatrix(GammaCube::kKuhn, m_simplexKey));
}

// Changes m_localPoint even on a miss, so the caller must set it again for the cube it ends up
// with. The codes are rebuilt in the order of the matrix rows, which ties weight i to code i.
bool TesselationBuilder::findCachedSimplex(GammaRegistry& registry, std::vector<std::int32_t>& codes,
                                           std::shared_ptr<GammaCube>& cube) {
  const auto c = sz(m_currentCell);
  const std::vector<std::int32_t>& key = m_cellSimplex[c];
  if (key.empty()) return false;
  auto found = registry.m_cubes.find(m_cellCube[c]);
  if (found == registry.m_cubes.end()) return false;
  const GammaCube& remembered = *found->second;
  setLocalPoint(remembered.m_origin, remembered.m_size);
  if (!barycentricInside(simplexMatrix(remembered.m_kind, key))) return false;
  m_simplexKey = key;
  if (remembered.m_kind == GammaCube::kListed) {
    codes = m_simplices[sz(key[0])];
  } else if (remembered.m_kind == GammaCube::kKuhn) {
    kuhnCodes(key, codes);
  } else {
    codes.assign(sz(m_dimension + 1), 0);
    for (int k = 0; k < m_dimension; ++k) codes[sz(k + 1)] = std::int32_t{1} << k;
  }
  cube = found->second;
  return true;
}

std::shared_ptr<GammaCube> TesselationBuilder::registerCube(std::int32_t id, const std::vector<double>& origin,
                                                            double size, GammaRegistry& registry) {
  auto cube = std::make_shared<GammaCube>();
  cube->m_dimension = m_dimension;
  cube->m_size = size;
  cube->m_origin = origin;
  // Becomes the coordinate sum of the corner farthest from the origin. With d = 2 and size 0.25,
  // origin (0.25, 0.25) gives 1.0 and a Kuhn cube; origin (0.5, 0.25) gives 1.25 and a corner
  // cube, whose simplex leaves out the far corner beyond the unit simplex.
  double farSum = m_dimension * size;
  for (const double o : origin) farSum += o;
  if (m_hasListedSimplices) {
    cube->m_kind = GammaCube::kListed;
  } else if (farSum > 1.0 + GammaOctree::kBoundaryTolerance) {
    cube->m_kind = GammaCube::kCorner;
    Logger& log = Logger::instance();
    log.channel(3, log.fileMessageLevel()) << "Boundary cube encountered! Extrapolation used\n";
  } else {
    cube->m_kind = GammaCube::kKuhn;
  }
  registry.m_cubes[id] = cube;
  std::ofstream points(m_pointsFile, std::ios::app);
  // Writes one line per corner; bit j of k chooses the near or the far side along axis j.
  for (std::int64_t k = 0; k < m_cornerCount; ++k) {
    for (int j = 0; j < m_dimension; ++j)
      points << std::setw(10) << static_cast<double>((k >> j) & 1) * size + origin[sz(j)];
    points << "\n";
  }
  return cube;
}

bool TesselationBuilder::locateSimplex(const tanglo::ADScalar* gamma, std::int32_t cell, GammaRegistry& registry,
                                       tanglo::ADVector& lambda, std::vector<std::int32_t>& vertexCodes,
                                       std::shared_ptr<GammaCube>& cube, bool& sameAsCached, bool valuesOnly) {
  const int d = m_dimension;
  m_currentCell = cell;
  for (int j = 0; j < d; ++j) m_point[sz(j)] = gamma[j].value();

  sameAsCached = findCachedSimplex(registry, vertexCodes, cube);
  if (!sameAsCached) {
    std::int32_t id = 0;
    double size = 0.0;
    if (!m_root->locate(m_point, registry.m_nextId, id, m_cubeOrigin, size)) {
      Logger& log = Logger::instance();
      log.channel(log.fileMessageLevel(), log.consoleMessageLevel()) << "TesselationBuilder: unable to locate simplex!\n";
      return false;
    }
    auto found = registry.m_cubes.find(id);
    cube = found != registry.m_cubes.end() ? found->second : registerCube(id, m_cubeOrigin, size, registry);
    setLocalPoint(cube->m_origin, cube->m_size);
    bool located = true;
    if (cube->m_kind == GammaCube::kListed) {
      located = walkToSimplex(vertexCodes);
    } else if (cube->m_kind == GammaCube::kKuhn) {
      located = locateKuhnSimplex(vertexCodes);
    } else {
      // There is no inside test for this kind: the local point (0.8, 0.6) gets the weights -0.4,
      // 0.8 and 0.6, an extrapolation. findCachedSimplex does test, so such a point misses the
      // memory next time. The key only has to be non-empty to mark the cell as remembered.
      m_simplexKey.assign(1, 0);
      vertexCodes.assign(sz(d + 1), 0);
      for (int k = 0; k < d; ++k) vertexCodes[sz(k + 1)] = std::int32_t{1} << k;
    }
    if (!located) {
      Logger& log = Logger::instance();
      log.channel(log.fileMessageLevel(), log.consoleMessageLevel()) << "TesselationBuilder: unable to locate simplex!\n";
      return false;
    }
    // Written only after a simplex was found, so a failed search leaves the cell's memory as it
    // was.
    m_cellCube[sz(cell)] = id;
  }

  const std::vector<double>& matrix = simplexMatrix(cube->m_kind, m_simplexKey);
  if (lambda.size() != sz(d + 1)) lambda.resize(sz(d + 1));
  if (valuesOnly) {
    for (int i = 0; i <= d; ++i) {
      const double* row = matrix.data() + sz(i * (d + 1));
      double l = row[d];
      for (int j = 0; j < d; ++j) l += row[j] * m_localPoint[sz(j)];
      lambda[sz(i)] = l;
    }
  } else {
    // The scaling also applies to the derivatives: in a cube of size 0.25 a local coordinate
    // changes 4 times as fast as gamma.
    const double inverseSize = 1.0 / cube->m_size;
    for (int j = 0; j < d; ++j)
      m_localPointAD[sz(j)] = (gamma[j] - cube->m_origin[sz(j)]) * inverseSize;
    for (int i = 0; i <= d; ++i) {
      const double* row = matrix.data() + sz(i * (d + 1));
      tanglo::ADScalar& l = lambda[sz(i)];
      l = row[d];
      for (int j = 0; j < d; ++j) l += m_localPointAD[sz(j)] * row[j];
    }
  }
  m_cellSimplex[sz(cell)] = m_simplexKey;
  return true;
}

// Cube and key must have been saved together, since the key is read according to that cube's kind.
// FindGamma uses this to undo the passes of a failed iteration; an empty key brings back a cell
// without memory.
void TesselationBuilder::restoreCellMemory(std::int32_t cell, std::int32_t cube, const std::vector<std::int32_t>& key) {
  m_cellCube[sz(cell)] = cube;
  m_cellSimplex[sz(cell)] = key;
}

// Only grows: existing cells keep their memory and new ones start with an empty key.
void TesselationBuilder::reserveCells(std::int32_t count) {
  if (count <= cellCapacity()) return;
  m_cellCube.resize(sz(count), 0);
  m_cellSimplex.resize(sz(count));
}

}  // namespace kova
