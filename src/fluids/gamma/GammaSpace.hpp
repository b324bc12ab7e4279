#pragma once
// Compositional-space parameterization of the two-phase gamma formulation.
// A point of the gamma space (d = nc - np coordinates) names one tie-line.
// The space keeps a growing set of vertices, the corners of the simplices
// the tessellation finds, and has the tabulation build a vertex's tie-line
// table the first time a simplex needs it. Phase compositions at any gamma
// point, pressure and temperature are interpolated from the d + 1 vertex
// tables with the barycentric coordinates as weights.
//
// CSPInterpolation answers the formulation's composition and critical-point
// questions at a cell's gamma point; FindGamma (GammaSpaceFindGamma.cpp) maps
// a cell's overall composition to gamma coordinates and a phase fraction by a
// damped Newton iteration.
//
// Failures are results: a pressure or temperature off the tabulation's
// grids, a point off the root cube, a vertex that cannot be built or a table
// band that failed all return false, and the caller switches the cell or cuts
// the step. A cell's simplex memory and its committed vertex ids always
// change together.
//
// Scratch lives in members: not reentrant.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fluids/gamma/GammaPropertyLookup.hpp"
#include "fluids/gamma/TesselationBuilder.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class FluidModel;
class GammaTieLineSource;

// Run facts the gamma space is built with.
struct GammaSpaceInputs {
  std::int32_t cellCount = 0;
  // ACSP_SIMPLEXES (lists of d + 1 corner codes), empty for Kuhn cubes.
  std::vector<std::vector<std::int32_t>> listedSimplices;
  // Seed of the listed walk's random generator.
  std::uint32_t walkSeed = 1;
  // Where the cube corners go.
  std::string pointsFile = "points.txt";
};

class GammaSpace : public TesselationBuilder {
 public:
  // Pressure margin of the critical-point test and its hysteresis.
  static constexpr double kMcpMargin = 15.0;
  static constexpr double kMcpHysteresis = 3.0;
  // FindGamma: residual tolerance, passes, base step factor.
  static constexpr double kResidualTolerance = 1e-6;
  static constexpr int kMaxPasses = 100;
  static constexpr double kBaseStep = 0.5;
  // Vertex coordinate sums: refused above, scaled down to the cap above it.
  static constexpr double kVertexSumLimit = 1.001;
  static constexpr double kVertexSumCap = 0.9999999999;
  // Coordinate sum a limited FindGamma step lands on.
  static constexpr double kStepSumTarget = 0.99;

  GammaSpace(int nc, int np, double gammaMargin, std::shared_ptr<GammaTieLineSource> csat,
             const GammaSpaceInputs& inputs);
  ~GammaSpace() override;

  // Vertex ids of the simplex with these corner codes in the cube into
  // m_vertexIds, building missing vertices with their tables. False when a
  // vertex lies beyond the gamma simplex or its table cannot be built
  // (vertices made before stay).
  bool ensureSimplexVertices(const GammaCube& cube, const std::vector<std::int32_t>& vertexCodes,
                             GammaRegistry& registry);

  // Phase compositions (np x nc, phase 0 first) at the cell's gamma point,
  // with derivatives in p, T and gamma, or values only. With valuesOnly the
  // critical-point flag is updated: aboveMcp = p >= mcp - 18 when it was set,
  // else p >= mcp - 15. With extended properties the property mode also
  // interpolates densities and mobilities at the fractions (two values);
  // otherwise they are left alone. False, logged, with the cell's memory
  // unchanged, on any failure.
  bool CSPInterpolation(const tanglo::ADScalar& p, const tanglo::ADScalar& T, const tanglo::ADScalar* fractions,
                        const tanglo::ADScalar* gamma, std::int32_t cell, FluidModel* fluid, bool valuesOnly,
                        tanglo::ADVector& compositions, std::span<tanglo::ADScalar> densities,
                        std::span<tanglo::ADScalar> mobilities, bool& aboveMcp);

  // Gamma coordinates and the fraction of phase 0 whose interpolated
  // tie-line passes through z (nc values) at p, T. True: gamma[0 .. d-1] and
  // fractions[0] hold the values of the solution (their gradients kept),
  // fractions[1] = 1 - fractions[0] and aboveMcp = p >= mcp - 18. False
  // (logged): gamma and fractions unchanged and the cell's simplex memory and
  // vertex ids as before the call.
  bool FindGamma(const tanglo::ADScalar& p, const tanglo::ADScalar& T, const tanglo::ADScalar* z,
                 tanglo::ADScalar* fractions, tanglo::ADScalar* gamma, std::int32_t cell, FluidModel* fluid,
                 bool& aboveMcp);

  // Interpolation kernels over the located simplex (m_lambda, m_vertexIds,
  // m_pInterval, m_tInterval, m_tTable set). False when a vertex table
  // cannot answer at p.
  bool interpolateCompositions(double p, double wP, double wT, std::span<double> out);
  bool interpolateCompositionsGamma(double p, double wP, double wT, tanglo::ADVector& out);
  bool interpolateCompositionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& wP, const tanglo::ADScalar& wT,
                                 tanglo::ADVector& out);
  // Barycentric average of the vertices' critical pressures (a negative one
  // or zero one counts as the last grid pressure), blended in temperature with m_tWeight.
  double interpolateMcpPressure() const;

  // Densities or mobilities (np values) over the located simplex at the
  // fraction (nu on the two-phase segment, h on an extension): the
  // barycentric sum of the vertices' lookups, blended in temperature. Values
  // (double) or derivatives in p, T, the fraction and gamma (ADScalar).
  // False (logged) when a vertex table cannot answer.
  template <class S>
  bool interpolateProperty(GammaProperty property, GammaFractionPlace place, const S& p, const S& wP, const S& wT,
                           const S& fraction, std::span<S> out);
  // Limits of the gas fraction on the extended tie-line (compositions np x
  // nc, phase 0 first; K = x0 / x1): upper = 1 / (1 - K_min) - 1e-8, lower =
  // 1 / (1 - K_max) + 1e-8; nu at or beyond a limit is moved inside by 1e-8
  // (value only, "Correct Fraction-----------" at level 3). False (logged)
  // when some K is within 1e-8 of 1: the tie-line is critical.
  template <class S>
  bool computeNuLimits(std::span<const S> compositions, S& nu, S& lower, S& upper);
  // Densities and mobilities at the cell's fractions (fractions[0] of phase
  // 0, possibly clamped by computeNuLimits; fractions[1] = 1 - fractions[0]):
  // on the two-phase segment for nu in [0, 1], else on the extension at
  // h = (nu - 1) / (upper - 1) (gas side) or (lower - nu) / lower (oil side).
  bool interpolatePhaseProperties(const tanglo::ADScalar& p, const tanglo::ADScalar& wP, const tanglo::ADScalar& wT,
                                  std::span<tanglo::ADScalar> fractions, std::span<const tanglo::ADScalar> compositions,
                                  std::span<tanglo::ADScalar> densities, std::span<tanglo::ADScalar> mobilities);
  // Densities and mobilities in CSPInterpolation (property samples in the
  // vertex tables). Off unless set.
  void setExtendedProperties(bool on) { m_extendedProperties = on; }

  // Newton kernels of FindGamma.
  static bool residualConverged(const tanglo::ADVector& r, int n);
  static void applyGammaStep(tanglo::ADVector& gammaNew, const tanglo::ADVector& gammaOld, tanglo::ADScalar& nuNew,
                             double nuOld, std::span<const double> dx, double factor, int n);
  static double limitGammaBounds(const tanglo::ADVector& gammaNew, const tanglo::ADVector& gammaOld, int n,
                                 double eps);
  static double limitGammaSum(const tanglo::ADVector& gammaNew, const tanglo::ADVector& gammaOld, int n);
  // Scales a new vertex's point (sum in (0.9999999999, 1.001]) onto the cap;
  // false (logged with the coordinates) above 1.001.
  static bool checkGammaSum(std::span<double> point);

  // Grows every per-item memory to count items (cells and further items
  // such as well nodes that share the formulation).
  void reserveItems(std::int32_t count);
  // First and last node of the tabulation's pressure grid.
  double pressureMin() const { return m_pMin; }
  double pressureMax() const { return m_pMax; }

  std::int32_t vertexCount() const { return static_cast<std::int32_t>(m_registry.m_vertices.size()); }
  const GammaRegistry& registry() const { return m_registry; }
  const std::vector<std::int32_t>& vertexIds() const { return m_vertexIds; }
  const std::vector<std::int32_t>& cellVertexIds(std::int32_t cell) const {
    return m_cellVertexIds[static_cast<std::size_t>(cell)];
  }
  const tanglo::ADVector& lambda() const { return m_lambda; }
  double gammaMargin() const { return m_gammaMargin; }

 private:
  // Brackets p and T and sets the weights; false (logged) off the grids.
  bool bracket(double p, double T);
  // Vertex ids of the located simplex into m_vertexIds: from memory (the
  // cell's ids of that simplex) when the simplex is the remembered one, else
  // ensured and written to memory. False when a vertex could not be made
  // (the cube is then forgotten, so that it is registered afresh).
  bool takeVertexIds(std::int32_t cell, bool sameAsCached, std::vector<std::int32_t>& memory);
  // Tie-line of vertex i at p (blended in temperature with wT) into
  // m_compLow; false (logged) when its table cannot answer.
  bool vertexTieLine(int i, double p, double wP, double wT);

  int m_nc = 0;
  int m_np = 0;
  int m_dim = 0;
  int m_simplexSize = 0;
  int m_ncnp = 0;
  std::shared_ptr<GammaTieLineSource> m_csat;
  double m_pMin = 0.0;
  double m_pMax = 0.0;
  bool m_tInterpolate = false;
  double m_gammaMargin = 0.0;
  double m_mcpMargin = kMcpMargin;
  bool m_extendedProperties = false;
  GammaRegistry m_registry;
  tanglo::ADVector m_lambda;
  std::vector<std::int32_t> m_vertexCodes;
  std::vector<std::int32_t> m_vertexIds;
  std::vector<std::vector<std::int32_t>> m_cellVertexIds;
  std::vector<std::vector<std::int32_t>> m_cellVertexIdsTrial;
  std::shared_ptr<GammaCube> m_cube;
  std::int32_t m_pInterval = 0;
  std::int32_t m_tInterval = 0;
  std::int32_t m_tTable = 0;
  // Temperature weight of the current call (0 without temperature
  // interpolation).
  double m_tWeight = 0.0;

  // Interpolation work.
  tanglo::ADVector m_compAD, m_compADLow, m_compADHigh;
  tanglo::ADScalar m_extensionWeight, m_nuLower, m_nuUpper;
  std::vector<tanglo::ADScalar> m_fractionWork;
  std::vector<double> m_comp, m_compLow, m_compHigh;
  std::vector<double> m_vertexPoint;
  std::vector<std::int32_t> m_key;

  // FindGamma work.
  tanglo::ADVector m_residual;
  tanglo::ADVector m_gamma;
  tanglo::ADVector m_gammaPrev;
  tanglo::ADScalar m_nu;
  tanglo::ADScalar m_nuComplement;
  double m_nuPrev = 0.0;
  tanglo::ADVector m_compGamma;
  std::vector<double> m_matrix;
  std::vector<double> m_rhs;
  std::vector<double> m_step;
  std::vector<std::int32_t> m_savedKey;
};

}  // namespace kova
