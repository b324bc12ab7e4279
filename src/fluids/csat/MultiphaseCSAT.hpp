#pragma once
// The CSAT tabulation of runs with three phases: tie-simplex tables
// (triangles in composition space, one vertex per phase) built and kept by
// the tie-simplex builder. A lookup finds the table whose tie-simplex,
// blended over the four nodes of the (p, T) cell, passes within TOL_DIST of
// z; at each of the four nodes it places z's phase fractions in the node's
// multi-resolution status grid (coarse cells first, a cell answering only
// when its four corners agree) and reads the status. Only four equal valid
// statuses answer. Misses are counted; after enough of them a table is built
// through the missed composition (at most 40 tables).
//
// KValueTableGenerator (GENKVALUE) replaces the lookup: it has the builder
// write "KvalsGenerated.dat" for one composition and ends the run, status 0
// after a successful write and 1 on failure.
//
// Three-phase numbering: water 0, gas 1, oil 2; the fractions of z in a
// tie-simplex W, G, O are (nu_o, nu_g, 1 - nu_o - nu_g).
//
// The builder computes its splits and the sample statuses with its own
// multiphase flash on the fluid's fugacities, so the tabulation keeps no
// flash object of its own.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fluids/csat/CSATTabulation.hpp"

namespace kova {

class FluidModel;
class FugacityModel;
class TieSimplexBuilder;
class TieLineTable;

class MultiphaseCSAT : public CSATTabulation {
 public:
  static constexpr std::int32_t kTableLimit = 40;
  static constexpr std::int32_t kMissThreshold = 100;
  static constexpr std::int32_t kInitialMisses = 1000;

  // The builder flashes with fugacities when given (not owned), else with
  // the fluid model's phase models; one of the two is needed.
  MultiphaseCSAT(std::int32_t nc, std::int32_t np, const CSATSettings& settings, const CsatRunContext& context,
                 FluidModel* fluid, FugacityModel* fugacities = nullptr);
  ~MultiphaseCSAT() override;

  bool CSATInterpolation(const tanglo::ADScalar& p, const tanglo::ADScalar& T, std::span<const tanglo::ADScalar> z,
                         std::int32_t& status) override;
  // No split is kept: both do nothing.
  void getPhaseSplit(const tanglo::ADScalar&, const tanglo::ADScalar&, std::span<tanglo::ADScalar>,
                     std::span<tanglo::ADScalar>) override {}
  void getPhaseSplitValues(const tanglo::ADScalar&, const tanglo::ADScalar&, std::span<tanglo::ADScalar>,
                           std::span<double>) override {}

  // First table whose blended tie-simplex passes within TOL_DIST of z;
  // degenerate when two of the cell's four node tie-simplexes coincide.
  bool findSimplex(std::span<const double> z, std::int32_t& table, std::span<double> fractions, bool& degenerate);
  // Least-squares fractions (nu_o, nu_g, 1 - nu_o - nu_g) of z in the
  // tie-simplex and the squared residual; a degenerate simplex gives NaN
  // fractions and an infinite residual.
  void simplexFractions(std::span<const double> z, std::span<const double> simplex, std::span<double> fractions,
                        double& residual) const;
  void nodeFractions(std::span<const double> z, std::int32_t table, std::int32_t pressureNode,
                     std::int32_t temperatureNode, std::span<double> fractions) const;
  // Status of z's fractions in the node's status grid; false without one.
  bool nodeStatus(std::span<const double> z, std::span<const double> fractions, std::int32_t table,
                  std::int32_t pressureNode, std::int32_t temperatureNode, std::int32_t& status);

  TieSimplexBuilder& builder() { return *m_builder; }
  std::int32_t levels() const { return m_levels; }
  std::int32_t missCounter() const { return m_misses; }
  double pressureWeight() const { return m_wp; }
  double temperatureWeight() const { return m_wt; }

 protected:
  // After the default start: gas and oil on the fluid model's reference
  // K-values where the default gave them the same coefficients.
  void separateGasFromOil(double p, double T, std::span<double> K);
  // The temperature node above the cell (the cell's own with one node).
  std::int32_t upperTemperatureNode() const;
  // Statuses of the four nodes of the cell, lazily; true when all four are
  // equal and valid (status written), the statuses left in nodeStatuses.
  bool cornerStatuses(std::span<const double> z, std::int32_t table, std::int32_t& status);

  CsatRunContext m_context;
  FluidModel* m_fluid;
  std::unique_ptr<TieSimplexBuilder> m_builder;
  std::int32_t m_N;
  double m_wp = 0.0;
  double m_wt = 0.0;
  std::vector<double> m_referenceK;
  std::vector<double> m_blended;
  std::vector<double> m_fractions;
  std::vector<double> m_nodeFractions;
  std::vector<double> m_z;
  std::int32_t m_nodeStatuses[4] = {-1, -1, -1, -1};
  double m_tolDist2;
  std::int32_t m_levels;
  std::int32_t m_misses = kInitialMisses;
};

class KValueTableGenerator : public MultiphaseCSAT {
 public:
  KValueTableGenerator(std::int32_t nc, std::int32_t np, const CSATSettings& settings, const CsatRunContext& context,
                       FluidModel* fluid, FugacityModel* fugacities = nullptr);
  ~KValueTableGenerator() override;

  // z: the K-value generation composition. Writes "KvalsGenerated.dat" in
  // the run folder and ends the run (0 written, 1 failed); never returns.
  bool CSATInterpolation(const tanglo::ADScalar& p, const tanglo::ADScalar& T, std::span<const tanglo::ADScalar> z,
                         std::int32_t& status) override;
  // The generation without ending the run: true when the file was written.
  bool generate(std::span<const tanglo::ADScalar> z, const std::string& path = "KvalsGenerated.dat");
};

}  // namespace kova
