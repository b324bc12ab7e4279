#pragma once
// Convergence decision of a Newton solve. After each residual evaluation the
// checker normalises every residual row by the normaliser the assembly wrote
// beside it, takes the largest normalised value of each group of rows
// (conservation, local constraints or fugacities, connections, wells, and in
// reactive runs solids, equilibrium reactions and phase constraints), compares
// the group maxima with the tolerances of the solver control, reports maxima
// and locations to the run statistics, and detects a stalled Newton loop from
// the records of the earlier iterations of the same solve.
//
// Row layout of the residual: the n cells first (cell c owns rows c*m ..
// c*m + m - 1, m the layout's update stride; its first C rows, C the
// formulation's unknowns per cell, are conservation rows), then one row per
// connection with unknowns, then the wells and the geomechanics block at their
// own offsets.
//
//   ConvergenceChecker checker(layout, statistics);
//   checker.configure(control.nonlinear.maxNewtonIterations, control);
//   ... per Newton iteration (statistics.newtonIteration = k):
//   ConvergenceResult r = checker.test(inputs);   // r.code: 512, 8, 2048 or 4
#include <cstdint>
#include <span>
#include <vector>

#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

struct CellPropertyLayout;
struct StatisticsCounters;
class SolverControl;

// Result codes of a test.
inline constexpr int kConverged = 512;
inline constexpr int kStationary = 8;
inline constexpr int kGeomechanicsStationary = 2048;
inline constexpr int kNotConverged = 4;

// Rows of one equation block in the global residual.
struct BlockRows {
  std::int32_t first = 0;
  std::int32_t count = 0;
};

// What one test reads; all of it is owned by the Newton solver.
struct ResidualInputs {
  // Level 0: one property row per cell (PV, DENSITY_TOT, saturations, mole
  // fractions); level 1 (when present): per connection with unknowns, of
  // which column 0 is read.
  const tanglo::ADLevelSet& unknowns;
  std::span<const tanglo::ADScalar> residual;
  std::span<const double> normalisers;
  // Connections that carry unknowns (one row each after the cell rows).
  std::int32_t connectionRows = 0;
  // Every well of the facilities, in well order.
  std::span<const BlockRows> wells;
  // The coupled geomechanics block, or nullptr.
  const BlockRows* geomechanics = nullptr;
};

// One Newton iteration's maxima and their locations.
struct ResidualRecord {
  std::int32_t transportRow = 0;
  std::int32_t fugacityRow = 0;
  std::int32_t connectionIndex = 0;
  std::int32_t wellIndex = 0;
  std::int32_t wellRow = 0;
  double transportMax = 0.0;
  double fugacityMax = 0.0;
  double connectionMax = 0.0;
  double wellMax = 0.0;
  std::int32_t solidRow = 0;
  std::int32_t equilibriumRow = 0;
  std::int32_t phaseConstraintRow = 0;
  double solidMax = 0.0;
  double equilibriumMax = 0.0;
  double phaseConstraintMax = 0.0;
  // Largest geomechanics relative residual norm at this iteration number in
  // the current solve.
  double geomechanicsNorm = 0.0;
};

// What one test found: its code (512, 8, 2048 or 4) and the largest
// normalised residual of every group with its row. The Newton solver decides
// on these norms (a group that is not a number fails the iteration) and
// names the failing row in its step report.
struct ConvergenceResult {
  // The first group, in this order, at or above its tolerance (None when
  // every group passed; Reaction: solids, equilibrium or phase constraints).
  enum class Group : std::int8_t { None, Conservation, Local, Well, Connection, Reaction };

  int code = kNotConverged;
  ResidualRecord norms;
  std::int32_t rowsPerCell = 1;  // the layout's update stride: row / rowsPerCell is the cell
  Group failing = Group::None;

  // True when the conservation, local, connection and well maxima are all
  // finite numbers.
  bool finite() const;
};

// The reaction settings the reactive test reads.
struct ReactiveCheckSettings {
  std::int32_t oilPhase = 1;  // phase whose saturation decides the relaxation
  // A cell whose oil saturation is at or below it skips its equilibrium
  // reactions and has its conservation and fugacity rows relaxed.
  double equilibriumSaturationThreshold = 0.0;
  // Nonlinear formulation code (0 natural, 2 molar change the row ranges).
  std::int32_t formulation = 0;
};

class ConvergenceChecker {
 public:
  // The layout gives the counts and columns; the statistics receive the maxima
  // and give the Newton iteration number that indexes the history.
  ConvergenceChecker(const CellPropertyLayout& layout, StatisticsCounters& statistics);

  // Sizes the history to maxNewtonIterations + 1 cleared records and takes
  // the tolerances of the solver control.
  void configure(std::int32_t maxNewtonIterations, const SolverControl& control);
  void setReactiveSettings(const ReactiveCheckSettings& settings) { m_reactive = settings; }

  // Runs without equilibrium reactions.
  ConvergenceResult test(const ResidualInputs& in);
  // Runs with equilibrium reactions.
  ConvergenceResult testReactive(const ResidualInputs& in);
  // Every row from the first connection row on (connections and wells) with a
  // normaliser above 1e-6 within wellTolerance.
  bool facilityConverged(std::span<const tanglo::ADScalar> residual, std::span<const double> normalisers,
                         std::int32_t totalRows) const;
  // Largest normalised residual of each cell (n values).
  void cellResidualMaxima(const tanglo::ADLevelSet& unknowns, std::span<const tanglo::ADScalar> residual,
                          std::span<const double> normalisers, std::vector<double>& out) const;

  const std::vector<ResidualRecord>& history() const { return m_history; }

  double transportTolerance = 1e-4;
  double fugacityTolerance = 1e-4;
  double wellTolerance = 1e-6;
  double connectionTolerance = 1e-4;
  double solidTolerance = 1e-4;
  double equilibriumTolerance = 1e-4;
  double phaseConstraintTolerance = 1e-4;

 private:
  // The record of the current iteration (grown when the solve runs past the
  // configured iteration count) with its four common maxima cleared.
  ResidualRecord& startRecord_(std::int32_t k);
  void scanConnections_(const ResidualInputs& in, ResidualRecord& r) const;
  void scanWells_(const ResidualInputs& in, ResidualRecord& r) const;
  // Geomechanics block of the standard test: relative residual norm.
  void scanGeomechanicsNorm_(const ResidualInputs& in, ResidualRecord& r) const;
  void reportCommon_(const ResidualRecord& r) const;
  ConvergenceResult result_(int code, const ResidualRecord& r, ConvergenceResult::Group failing) const;
  bool stationary_(std::int32_t k, const ResidualRecord& cur, bool withWells) const;
  double cellThreshold_(const tanglo::ADLevelSet& unknowns, std::int32_t cell) const;
  // Asks for the two row entries cellThreshold_ reads.
  void prefetchThreshold_(const tanglo::ADLevelSet& unknowns, std::int32_t cell) const;
  double cellValue_(const tanglo::ADLevelSet& unknowns, std::int32_t cell, std::int32_t column) const;

  const CellPropertyLayout& m_layout;
  StatisticsCounters& m_statistics;
  ReactiveCheckSettings m_reactive;
  std::vector<ResidualRecord> m_history;
  std::vector<double> m_rowMeans;  // reactive test: normaliser mean per row in cell
};

}  // namespace kova
