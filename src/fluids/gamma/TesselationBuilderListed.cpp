// The listed tessellation: one user-given tessellation of the unit cube used
// in every octree cube. Set-up finds the distinct facets of its simplices and
// which simplices share them; a point is then found by a stochastic
// visibility walk that starts at the cell's last simplex (or the nearest of a
// few random ones) and crosses, step by step, a facet that separates the
// current simplex from the point.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/gamma/TesselationBuilder.hpp"

namespace kova {

namespace {

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

int bit(std::int32_t code, int j) { return (code >> j) & 1; }

// Determinant of the n x n row-major matrix a (overwritten), by elimination
// with partial pivoting.
double determinant(std::vector<double>& a, int n) {
  double det = 1.0;
  for (int k = 0; k < n; ++k) {
    int pivot = k;
    for (int r = k + 1; r < n; ++r)
      if (std::abs(a[sz(r * n + k)]) > std::abs(a[sz(pivot * n + k)])) pivot = r;
    if (a[sz(pivot * n + k)] == 0.0) return 0.0;
    if (pivot != k) {
      for (int c = 0; c < n; ++c) std::swap(a[sz(k * n + c)], a[sz(pivot * n + c)]);
      det = -det;
    }
    det *= a[sz(k * n + k)];
    for (int r = k + 1; r < n; ++r) {
      const double f = a[sz(r * n + k)] / a[sz(k * n + k)];
      for (int c = k + 1; c < n; ++c) a[sz(r * n + c)] -= f * a[sz(k * n + c)];
    }
  }
  return det;
}

void walkMessage(const char* text) {
  Logger& log = Logger::instance();
  log.channel(3, log.fileMessageLevel()) << text;
}

}  // namespace

std::vector<double> TesselationBuilder::centroid(std::span<const std::int32_t> codes) const {
  std::vector<double> c(sz(m_dimension), 0.0);
  for (const std::int32_t code : codes)
    for (int j = 0; j < m_dimension; ++j) c[sz(j)] += bit(code, j);
  for (double& v : c) v /= static_cast<double>(codes.size());
  return c;
}

// The normal is the null vector of the facet's edge matrix E (d - 1 rows of
// corner differences), n_k = (-1)^k det(E without column k): it is defined
// for every facet that spans a hyperplane, including those parallel to the
// cube's main diagonal.
std::vector<double> TesselationBuilder::facetNormal(const std::vector<std::int32_t>& facet) const {
  const int d = m_dimension;
  const int m = d - 1;
  std::vector<double> normal(sz(d), 0.0);
  std::vector<double> minor(sz(m * m), 0.0);
  double length2 = 0.0;
  for (int k = 0; k < d; ++k) {
    for (int r = 0; r < m; ++r) {
      int column = 0;
      for (int j = 0; j < d; ++j) {
        if (j == k) continue;
        minor[sz(r * m + column)] = bit(facet[sz(r + 1)], j) - bit(facet[0], j);
        ++column;
      }
    }
    normal[sz(k)] = (k % 2 == 0 ? 1.0 : -1.0) * determinant(minor, m);
    length2 += normal[sz(k)] * normal[sz(k)];
  }
  if (!(length2 > 0.0)) fatal("Unable to invert the matrix while computing facet normal\n", 1);
  const double length = std::sqrt(length2);
  for (double& v : normal) v /= length;
  return normal;
}

void TesselationBuilder::buildListedTessellation(const std::vector<std::vector<std::int32_t>>& simplices) {
  const int d = m_dimension;
  m_simplices = simplices;
  for (std::size_t i = 0; i < m_simplices.size(); ++i) {
    std::vector<std::int32_t>& simplex = m_simplices[i];
    if (simplex.size() != sz(d + 1))
      fatal("ACSP_SIMPLEXES: simplex " + std::to_string(i + 1) + " has " + std::to_string(simplex.size()) +
                " corners; the gamma space needs " + std::to_string(d + 1) + "\n",
            1);
    for (const std::int32_t code : simplex)
      if (code < 0 || code >= m_cornerCount)
        fatal("ACSP_SIMPLEXES: simplex " + std::to_string(i + 1) + " names corner " + std::to_string(code) +
                  ", outside 0 .. " + std::to_string(m_cornerCount - 1) + "\n",
              1);
    std::sort(simplex.begin(), simplex.end());
    addSimplexMatrix(simplex, m_listedMatrices[i]);
    m_centroids.push_back(centroid(simplex));
    std::vector<std::int32_t> facetIds(sz(d + 1), 0);
    for (int k = 0; k <= d; ++k) {
      std::vector<std::int32_t> facet;
      facet.reserve(sz(d));
      for (int v = 0; v <= d; ++v)
        if (v != k) facet.push_back(simplex[sz(v)]);
      const auto found = std::find(m_facets.begin(), m_facets.end(), facet);
      std::int32_t id = static_cast<std::int32_t>(found - m_facets.begin());
      if (found == m_facets.end()) {
        m_facetNormals.push_back(facetNormal(facet));
        m_facetCentroids.push_back(centroid(facet));
        m_facets.push_back(std::move(facet));
        m_facetSimplices.push_back({static_cast<std::int32_t>(i)});
      } else {
        m_facetSimplices[sz(id)].push_back(static_cast<std::int32_t>(i));
      }
      facetIds[sz(k)] = id;
    }
    m_simplexFacets.push_back(std::move(facetIds));
  }
  m_simplexCount = static_cast<std::int32_t>(m_simplices.size());
  m_walkKey.assign(1, 0);
  m_sample.reserve(sz(d));
  m_candidates.reserve(sz(d + 1));
}

std::int32_t TesselationBuilder::nextFacet(std::int32_t simplex, std::int32_t crossed) {
  const int d = m_dimension;
  m_candidates.clear();
  const std::vector<std::int32_t>& corners = m_simplices[sz(simplex)];
  for (int k = 0; k <= d; ++k) {
    const std::int32_t facet = m_simplexFacets[sz(simplex)][sz(k)];
    if (facet == crossed || m_facetSimplices[sz(facet)].size() < 2) continue;
    // Facet k leaves out corner k: the corner opposite the facet.
    const std::int32_t opposite = corners[sz(k)];
    const std::vector<double>& n = m_facetNormals[sz(facet)];
    const std::vector<double>& c = m_facetCentroids[sz(facet)];
    double sideVertex = 0.0, sidePoint = 0.0;
    for (int j = 0; j < d; ++j) {
      sideVertex += (bit(opposite, j) - c[sz(j)]) * n[sz(j)];
      sidePoint += (m_localPoint[sz(j)] - c[sz(j)]) * n[sz(j)];
    }
    if (sideVertex * sidePoint < 0.0) m_candidates.push_back(facet);
  }
  if (m_candidates.empty()) return crossed;
  if (m_candidates.size() == 1) return m_candidates[0];
  return m_candidates[draw() % m_candidates.size()];
}

bool TesselationBuilder::walkToSimplex(std::vector<std::int32_t>& codes) {
  const int d = m_dimension;
  const std::vector<std::int32_t>& remembered = m_cellSimplex[sz(m_currentCell)];
  if (!remembered.empty() && remembered[0] >= 0 && remembered[0] < m_simplexCount) {
    m_walkKey[0] = remembered[0];
  } else {
    const std::int32_t draws = std::min<std::int32_t>(d, m_simplexCount);
    m_sample.clear();
    for (std::int32_t s = 0; s < draws; ++s) m_sample.push_back(static_cast<std::int32_t>(draw() % sz(m_simplexCount)));
    m_walkKey[0] = m_sample.empty() ? 0 : m_sample[0];
    double nearest = d;
    for (const std::int32_t s : m_sample) {
      double dist = 0.0;
      for (int j = 0; j < d; ++j) {
        const double e = m_localPoint[sz(j)] - m_centroids[sz(s)][sz(j)];
        dist += e * e;
      }
      if (dist < nearest) {
        nearest = dist;
        m_walkKey[0] = s;
      }
    }
  }
  std::int32_t crossed = -1;
  for (std::int32_t step = 0; step < m_simplexCount; ++step) {
    const std::int32_t current = m_walkKey[0];
    if (barycentricInside(m_listedMatrices[sz(current)])) {
      codes = m_simplices[sz(current)];
      m_simplexKey.assign(1, current);
      return true;
    }
    crossed = nextFacet(current, crossed);
    if (crossed < 0) {
      walkMessage("Jump-and-walk: intersected facet not found\n");
      return false;
    }
    const std::vector<std::int32_t>& sides = m_facetSimplices[sz(crossed)];
    m_walkKey[0] = sides[0] == current ? sides[1] : sides[0];
  }
  walkMessage("Jump-and-walk: reached max number of simpleces visited (loop detected)\n");
  return false;
}

}  // namespace kova
