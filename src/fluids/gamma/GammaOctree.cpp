/*
 * Finds the leaf cube around a point and makes the cubes on the way there as they are needed.
 * createRoot checks the settings and makes the top cube; locate walks down from it, with isLeaf
 * deciding where to stop, childIndex picking a half in each coordinate and child fetching or
 * making the cube there. Parents share ownership of their children, and the caller's id counter
 * moves on by one for each cube made.
 */
#include "fluids/gamma/GammaOctree.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

}  // namespace

GammaOctree::GammaOctree(int dim, std::vector<double> origin, double size, double precision, double finest,
                         std::int32_t id)
    : m_dim(dim),
      m_childCount(std::int64_t{1} << dim),
      m_origin(std::move(origin)),
      m_size(size),
      m_precision(precision),
      m_finestSize(finest),
      m_id(id),
      m_childOrigin(sz(dim)) {}

std::shared_ptr<GammaOctree> GammaOctree::createRoot(int dim, double precision, double gammaMargin,
                                                     std::int32_t& idCounter) {
  if (dim >= kMaxDimension) fatal("Compositional space dimension is too high\n", 1);
  // A two-phase fluid of two components has no gamma coordinate to refine.
  if (dim < 1) fatal("Compositional space dimension is too low (" + std::to_string(dim) + ")\n", 1);
  // With gammaMargin 0.01, h is 0.0001, the edge 0.9998 and the finest edge about 0.000488, so a
  // precision of 0.0004 ends the run.
  const double h = 0.01 * gammaMargin;
  const double edge = 1.0 - 2.0 * h;
  const double finest = edge / kDivisions;
  if (!(finest <= precision)) fatal("Precision for Octree is too high\n", 1);
  auto root = std::shared_ptr<GammaOctree>(
      new GammaOctree(dim, std::vector<double>(sz(dim), h), edge, precision, finest, idCounter));
  ++idCounter;
  return root;
}

bool GammaOctree::isLeaf() const {
  // Halving an edge of 0.9998 at precision 0.01 first passes this test at 0.9998 / 64, about
  // 0.0156.
  if (!(m_size < 2.0 * m_precision)) return false;
  if (!m_refineBoundary) return true;
  double farSum = m_dim * m_size;
  for (const double o : m_origin) farSum += o;
  // The finest-edge test ends the descent for cubes whose far corner stays past the face; the
  // factor 2 leaves room for rounding.
  return farSum < 1.0 + kBoundaryTolerance || m_size < 2.0 * m_finestSize;
}

std::int64_t GammaOctree::childIndex(std::span<const double> point) const {
  std::int64_t index = 0;
  const double half = 0.5 * m_size;
  // Running from the last coordinate down puts coordinate 0 in bit 0, the layout child decodes: in
  // two dimensions a point high in coordinate 1 alone gives 2.
  for (int i = m_dim - 1; i >= 0; --i)
    index = 2 * index + (std::abs(point[sz(i)] - m_origin[sz(i)]) >= half ? 1 : 0);
  return index;
}

std::shared_ptr<GammaOctree> GammaOctree::child(std::int64_t index, std::int32_t& idCounter, double halfSize) {
  auto found = m_children.find(index);
  if (found != m_children.end()) return found->second;
  for (int i = 0; i < m_dim; ++i)
    m_childOrigin[sz(i)] = m_origin[sz(i)] + static_cast<double>((index >> i) & 1) * halfSize;
  auto made =
      std::shared_ptr<GammaOctree>(new GammaOctree(m_dim, m_childOrigin, halfSize, m_precision, m_finestSize, idCounter));
  made->m_refineBoundary = m_refineBoundary;
  ++idCounter;
  m_children.emplace(index, made);
  return made;
}

bool GammaOctree::locate(std::span<const double> point, std::int32_t& idCounter, std::int32_t& id,
                         std::vector<double>& origin, double& size) {
  GammaOctree* cube = this;
  for (int i = 0; i < m_dim; ++i) {
    const double x = point[sz(i)];
    // The negated test refuses NaN as well, and it runs before the descent so that a refused point
    // creates no cubes.
    if (!(m_origin[sz(i)] <= x && x <= m_origin[sz(i)] + m_size)) {
      Logger& log = Logger::instance();
      log.channel(log.fileMessageLevel(), log.consoleMessageLevel()) << "Out of bounds problem\n";
      return false;
    }
  }
  // Children halve the parent exactly, so a point inside the root lies inside
  // the child its index picks.
  while (!cube->isLeaf()) {
    const std::int64_t index = cube->childIndex(point);
    cube = cube->child(index, idCounter, 0.5 * cube->m_size).get();
  }
  id = cube->m_id;
  origin.assign(cube->m_origin.begin(), cube->m_origin.end());
  size = cube->m_size;
  return true;
}

std::int64_t GammaOctree::cubeCount() const {
  std::int64_t n = 1;
  for (const auto& entry : m_children) n += entry.second->cubeCount();
  return n;
}

}  // namespace kova
