/*
 * Interpolates phase compositions at a gamma point from tie-line tables held at the corners of the
 * simplex around it. CSPInterpolation brackets pressure and temperature, locates the simplex,
 * obtains its vertex ids through takeVertexIds and then sums the vertex tie-lines with the
 * barycentric weights. Vertices are made on demand by ensureSimplexVertices, and a vertex id
 * doubles as the index of its table in the tie-line source. The bracket, the weights and the
 * vertex ids are members that the interpolation kernels read, so these steps must come first and
 * belong to the same call.
 */
#include "fluids/gamma/GammaSpace.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/csat/CSATTabulation.hpp"
#include "fluids/gamma/GammaTieLineSource.hpp"

namespace kova {

namespace {

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

int bit(std::int32_t code, int j) { return (code >> j) & 1; }

}  // namespace

GammaSpace::GammaSpace(int nc, int np, double gammaMargin, std::shared_ptr<GammaTieLineSource> csat,
                       const GammaSpaceInputs& inputs)
    : TesselationBuilder(nc - np, inputs.pointsFile),
      m_nc(nc),
      m_np(np),
      m_dim(nc - np),
      m_csat(std::move(csat)),
      m_gammaMargin(gammaMargin) {
  const std::vector<double>& pressures = m_csat->pressureGrid();
  // Pressure interpolation reads node m_pInterval + 1, so a single pressure node could not be
  // used; a single temperature node is fine and switches temperature blending off.
  if (pressures.size() < 2 || m_csat->temperatureGrid().empty())
    fatal("Gamma space: the tie-line tabulation needs at least two pressure nodes and one temperature node\n", 1);
  m_pMin = pressures.front();
  m_pMax = pressures.back();
  setup(nc, np, m_csat->octreePrecision(), gammaMargin, m_registry, inputs.cellCount, inputs.listedSimplices,
        inputs.walkSeed);
  const int d = m_dim;
  m_lambda.resize(sz(d + 1));
  m_vertexCodes.assign(sz(d + 1), 0);
  m_vertexIds.assign(sz(d + 1), 0);
  m_cellVertexIds.assign(sz(std::max(inputs.cellCount, 0)), {});
  m_cellVertexIdsTrial.assign(sz(std::max(inputs.cellCount, 0)), {});
  m_ncnp = nc * np;
  m_simplexSize = d + 1;
  // With one temperature node there is no upper neighbour, and the kernels then read a single
  // table node per vertex.
  m_tInterpolate = m_csat->temperatureGrid().size() > 1;
  m_compAD.resize(sz(m_ncnp));
  m_compADLow.resize(sz(m_ncnp));
  m_compADHigh.resize(sz(m_ncnp));
  m_comp.assign(sz(m_ncnp), 0.0);
  m_compLow.assign(sz(m_ncnp), 0.0);
  m_compHigh.assign(sz(m_ncnp), 0.0);
  m_vertexPoint.assign(sz(d), 0.0);
  m_key.assign(sz(d), 0);
  m_residual.resize(sz(d + 1));
  m_gamma.resize(sz(d + 1));
  m_gammaPrev.resize(sz(d + 1));
  m_compGamma.resize(sz(m_ncnp));
  // The work arrays have d + 1 rows because the unknowns are the d gamma coordinates and one phase
  // fraction.
  m_matrix.assign(sz((d + 1) * (d + 1)), 0.0);
  m_rhs.assign(sz(d + 1), 0.0);
  m_step.assign(sz(d + 1), 0.0);
}

GammaSpace::~GammaSpace() { Logger::instance().channel(1) << "Number of POINTS = " << vertexCount() << "\n"; }

void GammaSpace::reserveItems(std::int32_t count) {
  // Memories never shrink, so ids already remembered for existing cells survive; both id lists
  // grow together with the base class's cell memory.
  if (count <= cellCapacity()) return;
  reserveCells(count);
  m_cellVertexIds.resize(sz(count));
  m_cellVertexIdsTrial.resize(sz(count));
}

bool GammaSpace::bracket(double p, double T) {
  const std::vector<double>& pressures = m_csat->pressureGrid();
  const std::vector<double>& temperatures = m_csat->temperatureGrid();
  const auto lastP = static_cast<std::int32_t>(pressures.size()) - 1;
  const auto lastT = static_cast<std::int32_t>(temperatures.size()) - 1;
  // Both searches must return 0; otherwise the call ends before any simplex is located or vertex
  // built.
  if (regularSearch(pressures, lastP, p, m_pInterval) != 0 || regularSearch(temperatures, lastT, T, m_tInterval) != 0) {
    Logger::instance().channel(3) << "Incorrect Pressure/Temperature for CSPInterpolation, P= " << p << "\n";
    return false;
  }
  if (m_tInterpolate) {
    m_tTable = m_tInterval + 1;
    // With nodes at 300 and 350, T = 310 gives a weight of 10 / 50 = 0.2 towards the upper node.
    m_tWeight = (T - temperatures[sz(m_tInterval)]) / (temperatures[sz(m_tTable)] - temperatures[sz(m_tInterval)]);
  } else {
    // Keeps the table index on an existing node when there is nothing to blend.
    m_tTable = m_tInterval;
    m_tWeight = 0.0;
  }
  return true;
}

bool GammaSpace::checkGammaSum(std::span<double> point) {
  double sum = 0.0;
  for (const double g : point) sum += g;
  // Negated so that a NaN coordinate is refused along with a sum that is too large.
  if (!(sum <= kVertexSumLimit)) {
    LogChannel& log = Logger::instance().channel(3);
    log << "Octree problem, sum of gamma is > 1. Exit...\n";
    for (const double g : point) log << g << "\t";
    log << "\n";
    return false;
  }
  // Scaling keeps the ratios between coordinates: (0.6, 0.4005) sums to 1.0005 and becomes about
  // (0.5997, 0.4003).
  if (sum > kVertexSumCap)
    for (double& g : point) g *= kVertexSumCap / sum;
  return true;
}

bool GammaSpace::ensureSimplexVertices(const GammaCube& cube, const std::vector<std::int32_t>& vertexCodes,
                                       GammaRegistry& registry) {
  const int d = m_dim;
  const double f = m_finestSize;
  const double h = m_margin;
  // Rounds the cube's edge to a whole number of finest edges, so noise in the division does no
  // harm: a ratio of 8.0000001 gives floor(7.5000001) + 1 = 8.
  const double span = std::floor(cube.m_size / f - 0.5) + 1.0;
  for (int i = 0; i <= d; ++i) {
    const std::int32_t code = vertexCodes[sz(i)];
    for (int j = 0; j < d; ++j) {
      m_vertexPoint[sz(j)] = bit(code, j) * cube.m_size + cube.m_origin[sz(j)];
      // The key counts finest edges from the margin, so a corner shared by cubes of different
      // sizes has one key. With h = 0.0001, f = 0.0005, origin 0.0041 and span 8, the lower corner
      // gets 8 and the upper one 16. It is taken from the unscaled corner, so the scaling in
      // checkGammaSum cannot change it.
      m_key[sz(j)] =
          static_cast<std::int32_t>(std::floor((cube.m_origin[sz(j)] - h) / f + 0.5) + bit(code, j) * span);
    }
    // Known corners are reused before any other check, so a table is built once however many
    // simplices touch it.
    const auto found = registry.m_vertexKeys.find(m_key);
    if (found != registry.m_vertexKeys.end()) {
      m_vertexIds[sz(i)] = found->second;
      continue;
    }
    if (!checkGammaSum(m_vertexPoint)) return false;
    // A corner whose table failed is remembered and refused at once, which spares repeating the
    // construction on later visits.
    if (registry.m_failedKeys.count(m_key) != 0) {
      Logger::instance().channel(3) << "Problem in MCP calculations (the vertex failed before)\n";
      return false;
    }
    // The id is fixed before the table is added, and the count check after it relies on that
    // order.
    const auto id = static_cast<std::int32_t>(registry.m_vertices.size());
    if (!m_csat->addTieLineTable(m_vertexPoint, m_extendedProperties)) {
      registry.m_failedKeys.insert(m_key);
      Logger::instance().channel(3) << "Problem in MCP calculations\n";
      return false;
    }
    // A vertex id is also the index of its table: the two lists grow together.
    if (m_csat->tableCount() != id + 1)
      fatal("Gamma space: the tie-line tabulation holds " + std::to_string(m_csat->tableCount()) +
                " tables for " + std::to_string(id + 1) + " vertices\n",
            1);
    // Registered after the table exists, so a failed construction leaves no vertex without a
    // table.
    registry.m_vertexKeys.emplace(m_key, id);
    registry.m_vertices.push_back(m_vertexPoint);
    m_vertexIds[sz(i)] = id;
  }
  return true;
}

bool GammaSpace::CSPInterpolation(const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                                  const tanglo::ADScalar* fractions, const tanglo::ADScalar* gamma,
                                  std::int32_t cell, FluidModel* fluid, bool valuesOnly,
                                  tanglo::ADVector& compositions, std::span<tanglo::ADScalar> densities,
                                  std::span<tanglo::ADScalar> mobilities, bool& aboveMcp) {
  // Must come before the vertices are taken, since a missing one has its table built by this model
  // during the call.
  m_csat->setGammaFluidModel(fluid);
  if (!bracket(p.value(), T.value())) return false;

  // Saved before the simplex search, which works on this cell's memory, so that a failed vertex
  // build can put the old cube and simplex back.
  const std::int32_t savedCube = cellCube(cell);
  m_savedKey = cellSimplex(cell);
  bool sameAsCached = false;
  if (!locateSimplex(gamma, cell, m_registry, m_lambda, m_vertexCodes, m_cube, sameAsCached, valuesOnly)) {
    Logger::instance().channel(0) << "Interpolate gamma, unable to find simplex\n";
    return false;
  }
  if (!takeVertexIds(cell, sameAsCached, m_cellVertexIds[sz(cell)])) {
    // The cell's simplex goes with the vertex ids it never got.
    restoreCellMemory(cell, savedCube, m_savedKey);
    Logger::instance().channel(0) << "Interpolate gamma, unable to add points into the gamma space\n";
    return false;
  }

  const double pValue = p.value();
  const std::vector<double>& pressures = m_csat->pressureGrid();
  const double pSpan = pressures[sz(m_pInterval + 1)] - pressures[sz(m_pInterval)];
  if (valuesOnly) {
    const double wP = (pValue - pressures[sz(m_pInterval)]) / pSpan;
    // Works in m_comp first, so the caller's compositions are not touched when a vertex table
    // cannot answer.
    if (!interpolateCompositions(pValue, wP, m_tWeight, m_comp)) return false;
    for (int j = 0; j < m_ncnp; ++j) compositions[sz(j)] = m_comp[sz(j)];
    const double mcp = interpolateMcpPressure();
    // The lower threshold for a flag already set stops it flipping back and forth near the
    // critical pressure. With mcp = 200 the flag comes on at 185 and goes off below 182; at 183 it
    // keeps its state.
    aboveMcp = aboveMcp ? pValue >= mcp - (m_mcpMargin + kMcpHysteresis) : pValue >= mcp - m_mcpMargin;
    return true;
  }
  // The weights are formed again from the AD inputs because m_tWeight is a plain number and would
  // drop the temperature derivative.
  tanglo::ADScalar wP = (p - pressures[sz(m_pInterval)]) / pSpan;
  tanglo::ADScalar wT = 0.0;
  if (m_tInterpolate) {
    const std::vector<double>& temperatures = m_csat->temperatureGrid();
    wT = (T - temperatures[sz(m_tInterval)]) / (temperatures[sz(m_tTable)] - temperatures[sz(m_tInterval)]);
  }
  if (!interpolateCompositionsAD(p, wP, wT, compositions)) return false;
  if (!m_extendedProperties || fractions == nullptr) return true;
  // Works on a copy because the property step may move the fraction inside its limits, while the
  // caller's fractions are read-only.
  m_fractionWork.assign(fractions, fractions + 2);
  return interpolatePhaseProperties(p, wP, wT, m_fractionWork,
                                    std::span<const tanglo::ADScalar>(compositions.data(), compositions.size()),
                                    densities, mobilities);
}

bool GammaSpace::takeVertexIds(std::int32_t cell, bool sameAsCached, std::vector<std::int32_t>& memory) {
  // The size test matters for a cell whose id memory is still empty: even a matching simplex must
  // then go through ensureSimplexVertices.
  if (sameAsCached && memory.size() == sz(m_simplexSize)) {
    m_vertexIds = memory;
    return true;
  }
  // On failure the cube is erased through the cell's current cube id, so the caller must restore
  // the cell's memory after this returns and not before.
  if (ensureSimplexVertices(*m_cube, m_vertexCodes, m_registry)) {
    memory = m_vertexIds;
    return true;
  }
  // Forget the cube so that it is registered afresh next time.
  m_registry.m_cubes.erase(cellCube(cell));
  return false;
}

// ---- interpolation over the located simplex ---------------------------------

bool GammaSpace::vertexTieLine(int i, double p, double wP, double wT) {
  const std::int32_t table = m_vertexIds[sz(i)];
  const int t0 = m_tInterpolate ? m_tInterval : 0;
  // m_compLow serves as both the lower node's result and the output: with 0.30 at the lower node,
  // 0.40 at the upper one and wT = 0.2 it ends as 0.32.
  bool ok = m_csat->interpolateTieLine(p, t0, m_pInterval, wP, table, m_compLow);
  if (ok && m_tInterpolate) {
    ok = m_csat->interpolateTieLine(p, m_tTable, m_pInterval, wP, table, m_compHigh);
    if (ok)
      for (int j = 0; j < m_ncnp; ++j) m_compLow[sz(j)] += wT * (m_compHigh[sz(j)] - m_compLow[sz(j)]);
  }
  if (!ok) Logger::instance().channel(3) << "CSP FAIL TO INTERPOLATE\n";
  return ok;
}

bool GammaSpace::interpolateCompositions(double p, double wP, double wT, std::span<double> out) {
  // The sum builds up in place, so after a false return out may hold the share of the vertices
  // done so far and must be discarded.
  std::fill(out.begin(), out.begin() + m_ncnp, 0.0);
  for (int i = 0; i < m_simplexSize; ++i) {
    if (!vertexTieLine(i, p, wP, wT)) return false;
    const double l = m_lambda[sz(i)].value();
    for (int j = 0; j < m_ncnp; ++j) out[sz(j)] += l * m_compLow[sz(j)];
  }
  return true;
}

// Gives derivatives with respect to gamma alone: p, wP and wT come in as plain numbers, and the
// barycentric weights are the sole AD factors.
bool GammaSpace::interpolateCompositionsGamma(double p, double wP, double wT, tanglo::ADVector& out) {
  for (int j = 0; j < m_ncnp; ++j) out[sz(j)] = 0.0;
  for (int i = 0; i < m_simplexSize; ++i) {
    if (!vertexTieLine(i, p, wP, wT)) return false;
    // Table values are plain numbers here: derivatives through the weights.
    for (int j = 0; j < m_ncnp; ++j) out[sz(j)] += m_lambda[sz(i)] * m_compLow[sz(j)];
  }
  return true;
}

// Here the table values carry derivatives in p and T and the weights those in gamma, so the
// products combine both. The caller's vector is filled directly and is incomplete after a false
// return.
bool GammaSpace::interpolateCompositionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& wP,
                                           const tanglo::ADScalar& wT, tanglo::ADVector& out) {
  for (int j = 0; j < m_ncnp; ++j) out[sz(j)] = 0.0;
  for (int i = 0; i < m_simplexSize; ++i) {
    const std::int32_t table = m_vertexIds[sz(i)];
    const int t0 = m_tInterpolate ? m_tInterval : 0;
    if (!m_csat->interpolateTieLineAD(p, t0, m_pInterval, wP, table, m_compADLow)) {
      Logger::instance().channel(3) << "CSP FAIL TO INTERPOLATE\n";
      return false;
    }
    if (m_tInterpolate) {
      if (!m_csat->interpolateTieLineAD(p, m_tTable, m_pInterval, wP, table, m_compADHigh)) {
        Logger::instance().channel(3) << "CSP FAIL TO INTERPOLATE\n";
        return false;
      }
      for (int j = 0; j < m_ncnp; ++j) {
        const tanglo::ADScalar& low = m_compADLow[sz(j)];
        // The blend goes to m_compAD because low refers into m_compADLow, which has to stay intact
        // while it is read twice.
        m_compAD[sz(j)] = low + wT * (m_compADHigh[sz(j)] - low);
      }
    } else {
      for (int j = 0; j < m_ncnp; ++j) m_compAD[sz(j)] = m_compADLow[sz(j)];
    }
    for (int j = 0; j < m_ncnp; ++j) out[sz(j)] += m_lambda[sz(i)] * m_compAD[sz(j)];
  }
  return true;
}

// Needs the simplex, its vertex ids and the temperature bracket of a completed location. Nodes
// without a critical point still count: with weights 0.25 and 0.75, a critical pressure of 200 and
// a missing one on a grid ending at 400, the result is 50 + 300 = 350.
double GammaSpace::interpolateMcpPressure() const {
  const auto nodePc = [this](std::int32_t table, std::int32_t t) {
    const double pc = m_csat->criticalPressure(table, t);
    // No critical point in the pressure range: the last grid pressure.
    return pc <= 0.0 ? m_pMax : pc;
  };
  double mcp = 0.0;
  for (int i = 0; i < m_simplexSize; ++i) {
    const std::int32_t table = m_vertexIds[sz(i)];
    double pc = nodePc(table, m_tInterpolate ? m_tInterval : 0);
    // The replacement by the last grid pressure happens per temperature node before blending, so a
    // zero or negative marker never enters the average.
    if (m_tInterpolate) pc += m_tWeight * (nodePc(table, m_tTable) - pc);
    mcp += m_lambda[sz(i)].value() * pc;
  }
  return mcp;
}

}  // namespace kova
