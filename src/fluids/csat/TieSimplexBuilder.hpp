#pragma once
// Tie-simplex tables of the multiphase compositional-space tabulation. A
// tie-simplex is the set of the three equilibrium phase compositions of one
// overall composition at one pressure and temperature: a triangle in
// composition space inside which every composition splits into the same
// three phases. The builder keeps a list of tables, each holding the
// tie-simplexes of one overall composition over the whole (p, T) grid, the
// pressure at which the tie-simplex collapses (MCP) at every temperature, and
// per grid node a lazily filled phase-status grid over the phase fractions
// of the tie-simplex. The same machinery writes K-value tables in deck syntax
// for one composition ("KvalsGenerated.dat").
//
// Three phases in the run's numbering (water 0, gas 1, oil 2); phase order
// the identity, so phase 0 is the reference phase of every K-vector here:
// K[i + nc (k - 1)] = x of component i in phase k over phase 0. A tie-simplex
// is stored as np x nc doubles, vertex j = x[nc j .. nc j + nc - 1].
//
// Every split and every sample status comes from the builder's own
// multiphase flash solver (successive substitution and Newton on the fluid's
// fugacities), started from K-values of the fluid's fugacity coefficients at
// the composition or from a stored tie-simplex. The status-only flash objects
// of the flash fluids derive a status from fractions they are handed and
// compute no compositions, so they cannot supply a split.
//
// Work vectors and the solver are members: not reentrant.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fluids/csat/CSATTabulation.hpp"
#include "fluids/csat/TieLineTable.hpp"
#include "fluids/flash/MultiphaseFlashSolver.hpp"
#include "fluids/flash/PhaseFractionSolver.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class FluidModel;
class FugacityModel;
struct StatisticsCounters;

// K-value tables of one generation: [temperature][pressure][component].
struct GeneratedKValues {
  using Table = std::vector<std::vector<std::vector<double>>>;
  Table gasLiquid;
  Table liquidLiquid;
  // fallback[it][ip]: node (ip, it) took the two-phase fallback.
  std::vector<std::vector<bool>> fallback;
};

class TieSimplexBuilder {
 public:
  // Area below which a tie-simplex counts as collapsed, and above which it
  // is clearly three-phase (the MCP search accepts what lies between).
  static constexpr double kCollapsedArea = 0.001;
  static constexpr double kThreePhaseArea = 0.05;
  static constexpr int kMaxFlashIterations = 100;
  static constexpr int kMaxMcpIterations = 100;
  // Start K-values at (p, T) for composition z: (np - 1) x nc values
  // relative to phase 0. False when there are none.
  using InitialKValues = std::function<bool(double p, double T, std::span<const double> z, std::span<double> K)>;

  // fluid: the fugacities of the solver, not owned. pressures and
  // temperatures: the tabulation's grids. samples: N, the divisions of each
  // phase-fraction direction of the status grids (at least 2). From the run:
  // the statistics, the EOS keyword's SSI and EOS tolerances (the flashes'
  // tolerances) and the phase indices (water, gas and oil all given).
  TieSimplexBuilder(int nc, int np, FugacityModel* fluid, std::vector<double> pressures,
                    std::vector<double> temperatures, int samples, const CsatRunContext& run);
  // The same on the fugacities of a fluid model's phase models (kept by the
  // builder).
  TieSimplexBuilder(int nc, int np, FluidModel& fluid, std::vector<double> pressures,
                    std::vector<double> temperatures, int samples, const CsatRunContext& run);
  TieSimplexBuilder(const TieSimplexBuilder&) = delete;
  TieSimplexBuilder& operator=(const TieSimplexBuilder&) = delete;
  virtual ~TieSimplexBuilder();

  // Replaces the start K-values of the initial split (default: ratios of the
  // fugacity coefficients of the phases at the composition itself).
  void setInitialKValues(InitialKValues start) { m_initialK = std::move(start); }
  // The default start: K_k = phi_0 / phi_k of the phases' fugacity
  // coefficients, the water phase at a water-rich composition and the
  // others at z; false when an evaluation fails or a ratio is not positive.
  bool defaultInitialK(double p, double T, std::span<const double> z, std::span<double> K);

  // --- Tables -------------------------------------------------------------
  // Builds the table of composition z (values read) and appends it. False,
  // with "CSAT: Problems with Tie-Simplex computations", when the sweep
  // fails; the list is then unchanged.
  bool addTieSimplexTable(std::span<const double> z);
  bool addTieSimplexTable(const tanglo::ADScalar* z);
  // The grid sweep: tie-simplexes at every node, the MCP per temperature.
  bool fillTieSimplexTable(std::span<const double> z, TieLineTable& table);
  // A three-phase split of z at (P[ip], T[it]), then at (P[ip], 340 K), then
  // of a fixed trial composition; on success K from the split.
  bool initialSplit(int ip, int it, std::span<const double> z);
  // Bisection for the collapse pressure between P[ip-1] and P[ip] at T[it]:
  // 1 found and stored, -1 not.
  int computeMCP(int ip, int it, TieLineTable& table);

  // --- Status grid of a node (tie-simplex phase-fraction grid) ------------
  // Bounds of the tie-simplex with these K-values into the scratch record.
  // False when the phase-fraction solver cannot prepare them or the bounds
  // are inverted or empty.
  bool sampleNuBounds(std::span<const double> K);
  // Defines the node's bounds and pre-fills the degenerate samples with -1.
  // A node whose bounds cannot be defined is marked defined with every
  // sample -1 (the lookup then finds no status there) and false returned.
  bool defineNuBounds(int it, int ip, TieLineTable& table);
  // z = (1 - nu1 - nu2) x0 + nu1 x1 + nu2 x2 (values written). A value
  // outside [1e-9, 0.999999999]: false without clamp, else clamped keeping
  // the sum.
  bool sampleComposition(double nu2, double nu1, const double* x, tanglo::ADScalar* z, bool clamp) const;
  // Status of sample (i, j) of node (ip, it) of table h, computed, recorded
  // under key i + N j and returned (-1: no valid status).
  int statusAtSample(int h, int ip, int it, int i, int j, bool clamp);
  // The phase status of composition z at (p, T), from a three-phase flash
  // started at the tie-simplex's K-values; -1 when the flash fails, unless
  // z's fractions in the tie-simplex (by vertex) are given: they then stand
  // for the flash's.
  int phaseStatusNear(double p, double T, const double* z, const double* simplex,
                      const double* sampleFractions = nullptr);

  // --- K-value generation --------------------------------------------------
  // Three-phase equilibrium of z over the grid, K-value tables from it and
  // the file at path. False (with the reason logged) when no three-phase
  // split is found at the first node or the file cannot be written.
  bool generateKValueTables(std::span<const double> z, const std::string& path = "KvalsGenerated.dat");
  bool generateKValueTables(const tanglo::ADScalar* z, const std::string& path = "KvalsGenerated.dat");
  // The tables of the last generation.
  const GeneratedKValues& generatedKValues() const { return m_generated; }
  // Smoothing in 1/T of the nodes that fell back to two phases (it >= 2).
  static void smoothFallbackNodes(GeneratedKValues& k, std::span<const double> temperatures);
  // The file in deck syntax (KVTABLIM, GASLIQKV, LIQLIQKV); false when it
  // cannot be opened or written.
  static bool writeKValueFile(const std::string& path, std::span<const double> pressures,
                              std::span<const double> temperatures, const GeneratedKValues& k);
  // Slope of ln K against 1/T between (Ta, a) and (Tb, b); magnitudes below
  // 1e-20 count as 1e-20.
  static double logKSlope(double a, double b, double Ta, double Tb);
  // The value at Tc on the line of ln K against 1/T through (Ta, a), (Tb, b).
  static double extrapolateLogK(double a, double b, double Ta, double Tb, double Tc);
  // exp(ln b + s (1/Tc - 1/Tb)), b below 1e-20 in magnitude taken as 1e-20.
  static double extendLogK(double b, double Tb, double Tc, double s);

  // --- Geometry -------------------------------------------------------------
  // sum_i (b_i - a_i)(c_i - a_i) over n components.
  static double dotDifference(const double* a, const double* b, const double* c, int n);
  // Area of the triangle of the first three vertices of x (n components).
  static double simplexArea(const double* x, int n);
  // K[i + nc k] = x[i + nc order[k+1]] / x[i + nc order[0]]; K resized.
  static void simplexKValues(const double* x, int nc, int np, const int* order, std::vector<double>& K);

  // --- Access ------------------------------------------------------------
  int numComponents() const { return m_nc; }
  int numPhases() const { return m_np; }
  int samples() const { return m_samples; }
  const std::vector<double>& pressures() const { return m_pressures; }
  const std::vector<double>& temperatures() const { return m_temperatures; }
  std::size_t tableCount() const { return m_tables.size(); }
  TieLineTable& table(std::size_t h) { return *m_tables[h]; }
  const TieLineTable& table(std::size_t h) const { return *m_tables[h]; }
  const NuBounds& scratchBounds() const { return m_scratch; }
  const std::vector<double>& kValues() const { return m_K; }
  const std::vector<double>& split() const { return m_x; }
  const std::vector<double>& fractions() const { return m_nu; }

 private:
  // Three-phase flash of m_z at (p, T) from m_K (rewritten); true on
  // success with an area not below kCollapsedArea.
  bool threePhaseFlash(double p, double T, double ssTolerance, double newtonTolerance);
  bool threePhaseFlashOf(double p, double T, const double* z, double ssTolerance, double newtonTolerance);
  // Two-phase flash of z at (p, T) over the phases (a, b) from m_K (first
  // nc entries: x_b / x_a); the other phase's block and fraction zero.
  bool twoPhaseFlashOf(double p, double T, const double* z, int a, int b, double ssTolerance,
                       double newtonTolerance);
  // The split of z at (p, T) for initialSplit: start K, three-phase flash.
  bool splitWithThreePhases(double p, double T, std::span<const double> z);

  std::unique_ptr<FugacityModel> m_ownFugacities;
  int m_nc;
  int m_np;
  FugacityModel* m_fluid;
  StatisticsCounters& m_statistics;
  double m_ssTolerance, m_newtonTolerance;
  int m_water, m_gas, m_oil;
  PhaseFractionSolver m_nuSolver;
  std::vector<double> m_fixedNu;
  std::vector<double> m_pressures;
  std::vector<double> m_temperatures;
  int m_numPressures;
  int m_numTemperatures;
  bool m_severalTemperatures;
  std::vector<std::unique_ptr<TieLineTable>> m_tables;
  std::vector<int> m_order;
  std::vector<double> m_K;
  std::vector<double> m_savedK;
  std::unique_ptr<MultiphaseFlashSolver> m_solver;
  NuBounds m_scratch;
  std::vector<double> m_nu;
  std::vector<double> m_x;
  std::vector<double> m_z;
  tanglo::ADVector m_zAD;
  int m_samples;
  InitialKValues m_initialK;
  // Scratch of the status flashes, the MCP search and the start K-values.
  std::vector<double> m_sampleZ, m_q, m_trialZ, m_fugacities, m_bounds, m_pairNu;
  std::vector<int> m_pairOrder;
  GeneratedKValues m_generated;
};

}  // namespace kova
