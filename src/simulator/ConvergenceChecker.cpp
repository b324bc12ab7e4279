#include "simulator/ConvergenceChecker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "input/SolverControl.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {

constexpr double kRowThreshold = 1e-6;     // normaliser below which a row is not counted
constexpr double kCellScale = 1e-4;        // conservation rows: fraction of the cell's mass
constexpr double kStationaryChange = 0.01; // relative change that counts as "the same"
// The threshold reads two entries of a cell's property row, a miss each
// (the rows are far apart): they are asked for this many cells ahead.
constexpr std::int32_t kThresholdsAhead = 4;

constexpr double kBroken = std::numeric_limits<double>::quiet_NaN();  // a row that is not a number
constexpr double kNotCounted = -1.0;

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// A larger value moves the maximum and its location (strict: an equal value
// keeps the first location). A broken row (NaN) takes the maximum and its
// location and keeps them, so that its group can never pass its tolerance
// and the Newton loop sees a residual that is not a number.
template <typename Location>
void raise(double v, double& max, Location& location, Location where) {
  if (std::isnan(max)) return;
  if (v > max || std::isnan(v)) {
    max = v;
    location = where;
  }
}

void raise(double v, double& max) {
  if (!std::isnan(max) && (v > max || std::isnan(v))) max = v;
}

// Normalised residual |R / N| of a row that counts when its normaliser is
// above the threshold (kNotCounted otherwise). A residual, normaliser or
// threshold (a cell property) that is not finite breaks the row: NaN, which
// counts whatever the threshold.
double rowValue(double R, double N, double threshold) {
  if (!std::isfinite(R) || !std::isfinite(N) || !std::isfinite(threshold)) return kBroken;
  return N > threshold ? std::abs(R / N) : kNotCounted;
}

// A row without threshold.
double rowValue(double R, double N) { return rowValue(R, N, std::numeric_limits<double>::lowest()); }

bool sameSize(double earlier, double current) { return std::abs(earlier - current) / current < kStationaryChange; }

}  // namespace

bool ConvergenceResult::finite() const {
  return std::isfinite(norms.transportMax) && std::isfinite(norms.fugacityMax) && std::isfinite(norms.wellMax) &&
         std::isfinite(norms.connectionMax);
}

ConvergenceResult ConvergenceChecker::result_(int code, const ResidualRecord& r,
                                              ConvergenceResult::Group failing) const {
  return ConvergenceResult{code, r, m_layout.updateStride, failing};
}

ConvergenceChecker::ConvergenceChecker(const CellPropertyLayout& layout, StatisticsCounters& statistics)
    : m_layout(layout), m_statistics(statistics) {}

void ConvergenceChecker::configure(std::int32_t maxNewtonIterations, const SolverControl& control) {
  // The history holds one record per Newton iteration of a step. A run
  // rarely takes more than a few dozen, so only the first ones are laid out
  // here and the rest on the first step that needs them: a typed maximum of a
  // billion iterations must not allocate gigabytes before the first step.
  constexpr std::int32_t kLaidOutIterations = 100;
  m_history.assign(at(std::clamp(maxNewtonIterations, 0, kLaidOutIterations) + 1), ResidualRecord{});
  transportTolerance = control.nonlinear.eps_RHS;
  fugacityTolerance = control.nonlinear.eps_RHS;
  connectionTolerance = control.nonlinear.eps_RHS;
  wellTolerance = control.facility.eps_well;
  equilibriumTolerance = control.reactionSolver.rxnSolverValue1;
  solidTolerance = control.reactionSolver.rxnSolverValue2;
  phaseConstraintTolerance = 1e-5;
  m_reactive.formulation = static_cast<std::int32_t>(control.model.formulation);
}

ResidualRecord& ConvergenceChecker::startRecord_(std::int32_t k) {
  // The geomechanics norms of another solve say nothing about this one: the
  // stationary test compares only norms of the current solve.
  if (k == 0)
    for (ResidualRecord& h : m_history) h.geomechanicsNorm = 0.0;
  if (at(k) >= m_history.size()) m_history.resize(at(k) + 1, ResidualRecord{});
  ResidualRecord& r = m_history[at(k)];
  r.transportMax = r.fugacityMax = r.connectionMax = r.wellMax = 0.0;
  return r;
}

double ConvergenceChecker::cellValue_(const tanglo::ADLevelSet& unknowns, std::int32_t cell,
                                      std::int32_t column) const {
  const tanglo::ADLevel& level = unknowns.levels[0];
  return level.values[at(cell) * level.unknownsPerCell() + at(column)].value();
}

double ConvergenceChecker::cellThreshold_(const tanglo::ADLevelSet& unknowns, std::int32_t cell) const {
  return kCellScale * cellValue_(unknowns, cell, m_layout.PV) * cellValue_(unknowns, cell, m_layout.DENSITY_TOT);
}

void ConvergenceChecker::prefetchThreshold_(const tanglo::ADLevelSet& unknowns, std::int32_t cell) const {
  const tanglo::ADLevel& level = unknowns.levels[0];
  const tanglo::ADScalar* row = level.values.data() + at(cell) * level.unknownsPerCell();
  __builtin_prefetch(row + m_layout.PV);
  __builtin_prefetch(row + m_layout.DENSITY_TOT);
}

void ConvergenceChecker::scanConnections_(const ResidualInputs& in, ResidualRecord& r) const {
  if (in.connectionRows <= 0 || in.unknowns.levels.size() < 2) return;
  const std::int32_t base = m_layout.numCells * m_layout.updateStride;
  // The residual of the connection's equation (not its unknown) over the
  // row's normaliser.
  for (std::int32_t i = 0; i < in.connectionRows; ++i) {
    const double v = rowValue(in.residual[at(base + i)].value(), in.normalisers[at(base + i)]);
    raise(v, r.connectionMax, r.connectionIndex, i);
  }
}

void ConvergenceChecker::scanWells_(const ResidualInputs& in, ResidualRecord& r) const {
  for (std::size_t w = 0; w < in.wells.size(); ++w) {
    const BlockRows& rows = in.wells[w];
    for (std::int32_t j = 0; j < rows.count; ++j) {
      const std::size_t row = at(rows.first + j);
      const double v = rowValue(in.residual[row].value(), in.normalisers[row], kRowThreshold);
      if (std::isnan(r.wellMax)) return;
      if (v > r.wellMax || std::isnan(v)) {
        r.wellMax = v;
        r.wellIndex = static_cast<std::int32_t>(w);
        r.wellRow = j;
      }
    }
  }
}

void ConvergenceChecker::scanGeomechanicsNorm_(const ResidualInputs& in, ResidualRecord& r) const {
  const BlockRows& rows = *in.geomechanics;
  double s1 = 0.0, s2 = 0.0, largest = 0.0;
  std::int32_t where = -1;
  for (std::int32_t p = 0; p < rows.count; ++p) {
    const double R = in.residual[at(rows.first + p)].value(), N = in.normalisers[at(rows.first + p)];
    s1 += R * R;
    s2 += N * N;
    raise(std::abs(R), largest, where, p);
  }
  double norm = std::sqrt(s1);
  if (s2 > 1e-18) norm /= std::sqrt(s2);
  // The mechanics norm joins the well group's test; a larger well residual
  // found before keeps its place (it must not pass for converged).
  if (norm > r.wellMax || std::isnan(norm)) {
    r.wellMax = norm;
    if (where >= 0) {
      r.wellIndex = where / 3;
      r.wellRow = where;
    }
  }
  r.geomechanicsNorm = std::max(r.geomechanicsNorm, norm);
}

void ConvergenceChecker::reportCommon_(const ResidualRecord& r) const {
  const std::int32_t m = m_layout.updateStride;
  StatisticsCounters& s = m_statistics;
  s.transportResidual = r.transportMax;
  s.transportLocation[0] = r.transportRow / m;
  s.transportLocation[1] = r.transportRow % m;
  s.furtherResidual = r.connectionMax;
  s.wellResidual = r.wellMax;
  s.wellLocation[0] = r.wellIndex;
  s.wellLocation[1] = r.wellRow;
}

bool ConvergenceChecker::stationary_(std::int32_t k, const ResidualRecord& cur, bool withWells) const {
  for (std::int32_t i = 0; i < k && at(i) < m_history.size(); ++i) {
    const ResidualRecord& h = m_history[at(i)];
    if (h.transportRow != cur.transportRow || !sameSize(h.transportMax, cur.transportMax)) continue;
    if (withWells && !(std::abs(h.wellMax - cur.wellMax) <= kStationaryChange * std::abs(cur.wellMax))) continue;
    return true;
  }
  return false;
}

ConvergenceResult ConvergenceChecker::test(const ResidualInputs& in) {
  const std::int32_t k = m_statistics.newtonIteration;
  ResidualRecord& r = startRecord_(k);
  const std::int32_t n = m_layout.numCells, m = m_layout.updateStride, C = m_layout.unknownsPerCell;
  for (std::int32_t c = 0; c < n; ++c) {
    if (c + kThresholdsAhead < n) prefetchThreshold_(in.unknowns, c + kThresholdsAhead);
    const double theta = cellThreshold_(in.unknowns, c);
    for (std::int32_t i = 0; i < m; ++i) {
      const std::int32_t row = c * m + i;
      const bool conservation = i < C;
      const double v =
          rowValue(in.residual[at(row)].value(), in.normalisers[at(row)], conservation ? theta : kRowThreshold);
      if (v == kNotCounted) continue;
      if (conservation)
        raise(v, r.transportMax, r.transportRow, row);
      else
        raise(v, r.fugacityMax, r.fugacityRow, row);
    }
  }
  scanConnections_(in, r);
  scanWells_(in, r);
  if (in.geomechanics != nullptr) scanGeomechanicsNorm_(in, r);

  reportCommon_(r);
  m_statistics.fugacityResidual = r.fugacityMax;
  m_statistics.fugacityLocation[0] = r.fugacityRow / m;
  m_statistics.fugacityLocation[1] = r.fugacityRow % m;

  using Group = ConvergenceResult::Group;
  const Group failing = !(r.transportMax < transportTolerance) ? Group::Conservation
                        : !(r.fugacityMax < fugacityTolerance) ? Group::Local
                        : !(r.wellMax < wellTolerance)         ? Group::Well
                        : !(r.connectionMax < connectionTolerance) ? Group::Connection
                                                                   : Group::None;
  // The connection rows are equations of their own: their residual takes part
  // in the decision like every other group.
  if (r.transportMax < transportTolerance && r.fugacityMax < fugacityTolerance && r.wellMax < wellTolerance &&
      r.connectionMax < connectionTolerance)
    return result_(kConverged, r, failing);
  if (stationary_(k, r, true)) return result_(kStationary, r, failing);
  if (in.geomechanics != nullptr && k > 0) {
    for (std::int32_t i = 0; i < k; ++i)
      if (sameSize(m_history[at(i)].geomechanicsNorm, r.geomechanicsNorm)) {
        std::cout << "GEOMECH STACK STATIONARY POINT" << std::endl;
        return result_(kGeomechanicsStationary, r, failing);
      }
  }
  return result_(kNotConverged, r, failing);
}

ConvergenceResult ConvergenceChecker::testReactive(const ResidualInputs& in) {
  const std::int32_t k = m_statistics.newtonIteration;
  ResidualRecord& r = startRecord_(k);
  r.solidMax = r.equilibriumMax = r.phaseConstraintMax = 0.0;
  const CellPropertyLayout& L = m_layout;
  const std::int32_t n = L.numCells, m = L.updateStride, NC = L.numComponents;
  const std::int32_t E = L.nElems, K = L.nkr, Q = L.neqr;
  const double tau = m_reactive.equilibriumSaturationThreshold;
  const std::int32_t code = m_reactive.formulation;

  // Mean normaliser of every row in cell, the scale of a conservation row
  // whose own normaliser is too small.
  m_rowMeans.assign(at(m), 0.0);
  for (std::int32_t c = 0; c < n; ++c)
    for (std::int32_t i = 0; i < m; ++i) m_rowMeans[at(i)] += in.normalisers[at(c * m + i)];
  for (double& mean : m_rowMeans) mean /= n;

  // A cell with (almost) no oil relaxes its own conservation and fugacity rows
  // to 1.0; the other cells keep their tolerances.
  double strictTransport = 0.0, relaxedTransport = 0.0, strictFugacity = 0.0, relaxedFugacity = 0.0;
  for (std::int32_t c = 0; c < n; ++c) {
    const std::int32_t b = c * m;
    const double thetaT = cellThreshold_(in.unknowns, c);
    const double thetaS = kCellScale * cellValue_(in.unknowns, c, L.PV);
    const double s = cellValue_(in.unknowns, c, L.SAT + m_reactive.oilPhase);
    const bool relaxed = tau >= s;
    std::int32_t tE = b + E, sE = b + E + K, qE = b + E + K + Q;
    if (relaxed && (code == 0 || code == 2)) {
      tE = b + 2;
      sE = qE = b + NC + K;
    }
    const auto R = [&](std::int32_t row) { return in.residual[at(row)].value(); };
    const auto N = [&](std::int32_t row) { return in.normalisers[at(row)]; };
    const std::int32_t transportEnd = std::min(tE, qE);
    for (std::int32_t row = b; row < transportEnd; ++row) {
      // A row whose own normaliser is too small is scaled by the row's mean;
      // a broken normaliser or threshold breaks the row.
      const double scale = N(row) > thetaT ? N(row) : m_rowMeans[at(row - b)];
      const double v = std::isfinite(N(row)) && std::isfinite(thetaT) ? rowValue(R(row), scale) : kBroken;
      raise(v, r.transportMax, r.transportRow, row);
      raise(v, relaxed ? relaxedTransport : strictTransport);
    }
    const auto scan = [&](std::int32_t first, std::int32_t end, double threshold, bool absolute, double& max,
                          std::int32_t& location) {
      for (std::int32_t row = first; row < end; ++row) {
        const double v = rowValue(R(row), absolute ? std::abs(N(row)) : N(row), threshold);
        if (v != kNotCounted) raise(v, max, location, row);
      }
    };
    if (!(s <= tau + 1e-10)) scan(transportEnd, sE, thetaS, false, r.solidMax, r.solidRow);
    if (!(code == 0 && s < 0.01)) scan(sE, qE, 0.0, true, r.equilibriumMax, r.equilibriumRow);
    const std::int32_t phaseEnd = std::min(qE + 2, b + m);
    scan(qE, phaseEnd, 0.0, false, r.phaseConstraintMax, r.phaseConstraintRow);
    for (std::int32_t row = phaseEnd; row < b + m; ++row) {
      const double v = rowValue(R(row), N(row), kRowThreshold);
      if (v == kNotCounted) continue;
      raise(v, r.fugacityMax, r.fugacityRow, row);
      raise(v, relaxed ? relaxedFugacity : strictFugacity);
    }
  }
  scanConnections_(in, r);
  scanWells_(in, r);
  if (in.geomechanics != nullptr) {
    const BlockRows& rows = *in.geomechanics;
    for (std::int32_t p = 0; p < rows.count; ++p) {
      const std::size_t row = at(rows.first + p);
      const double v = rowValue(in.residual[row].value(), in.normalisers[row], kRowThreshold);
      if (std::isnan(r.wellMax)) break;
      if (v > r.wellMax || std::isnan(v)) {
        r.wellMax = v;
        r.wellIndex = rows.first + p;
        r.wellRow = p;
      }
    }
  }

  reportCommon_(r);
  StatisticsCounters& st = m_statistics;
  st.fugacityResidual = r.fugacityMax;
  st.fugacityLocation[0] = r.fugacityRow / m;
  st.fugacityLocation[1] = r.fugacityRow % m - NC - 2;
  st.phaseConstraintResidual = r.phaseConstraintMax;
  st.phaseConstraintLocation[0] = r.phaseConstraintRow / m;
  st.phaseConstraintLocation[1] = r.phaseConstraintRow % m - NC;
  st.equilibriumResidual = r.equilibriumMax;
  st.equilibriumLocation[0] = r.equilibriumRow / m;
  st.equilibriumLocation[1] = r.equilibriumRow % m - K - E;
  st.solidResidual = r.solidMax;
  st.solidLocation[0] = r.solidRow / m;
  st.solidLocation[1] = r.solidRow % m - E;

  const bool transportOk = strictTransport < transportTolerance && relaxedTransport < 1.0;
  const bool fugacityOk = strictFugacity < fugacityTolerance && relaxedFugacity < 1.0;
  const bool solidOk = r.solidMax < solidTolerance;
  const bool equilibriumOk = r.equilibriumMax < equilibriumTolerance;
  const bool phaseOk = r.phaseConstraintMax < phaseConstraintTolerance;
  const bool wellOk = r.wellMax < wellTolerance;

  LogChannel& log = Logger::instance().channel(3);
  const std::int32_t np = L.numPhases, ns = L.ns;
  const auto cellOf = [m](std::int32_t row) { return row / m; };
  const auto inCell = [m](std::int32_t row) { return row % m; };
  if (!transportOk)
    log << "maxTransportResidual = " << r.transportMax << "  in block " << cellOf(r.transportRow) << "  component "
        << inCell(r.transportRow) << std::endl;
  if (!solidOk)
    log << "maxSolidResidual = " << r.solidMax << "  in block " << cellOf(r.solidRow) << "  solid "
        << inCell(r.solidRow) - E << std::endl;
  if (!fugacityOk)
    log << "maxFugacityResidual = " << r.fugacityMax << "  in block " << cellOf(r.fugacityRow) << "  component "
        << inCell(r.fugacityRow) - np - ns - NC << std::endl;
  if (!wellOk) log << "maxWellResidual = " << r.wellMax << std::endl;
  if (!phaseOk)
    log << "maxPhaseConstResidual = " << r.phaseConstraintMax << "  in block " << cellOf(r.phaseConstraintRow)
        << "  phase " << inCell(r.phaseConstraintRow) - ns - NC << std::endl;
  if (!equilibriumOk) {
    log << "maxEquilibriumResidual = " << r.equilibriumMax << "  in block " << cellOf(r.equilibriumRow) << "  rxn "
        << inCell(r.equilibriumRow) - ns - E << std::endl;
    log << "Xcp Water = ";
    if (n > 0)
      for (std::int32_t i = 0; i < NC; ++i)
        log << cellValue_(in.unknowns, 0, L.XCP + m_reactive.oilPhase * NC + i) << ",  ";
    log << std::endl;
  }

  using Group = ConvergenceResult::Group;
  const Group failing = !transportOk                                 ? Group::Conservation
                        : !fugacityOk                                ? Group::Local
                        : !wellOk                                    ? Group::Well
                        : !(r.connectionMax < connectionTolerance)   ? Group::Connection
                        : !(solidOk && phaseOk && equilibriumOk)     ? Group::Reaction
                                                                     : Group::None;
  if (transportOk && fugacityOk && wellOk && r.connectionMax < connectionTolerance && solidOk && phaseOk &&
      equilibriumOk)
    return result_(kConverged, r, failing);
  if (stationary_(k, r, false)) return result_(kStationary, r, failing);
  return result_(kNotConverged, r, failing);
}

bool ConvergenceChecker::facilityConverged(std::span<const tanglo::ADScalar> residual,
                                           std::span<const double> normalisers, std::int32_t totalRows) const {
  for (std::int32_t row = m_layout.numCells * m_layout.updateStride; row < totalRows; ++row) {
    const double v = rowValue(residual[at(row)].value(), normalisers[at(row)], kRowThreshold);
    if (std::isnan(v) || v > wellTolerance) return false;
  }
  return true;
}

void ConvergenceChecker::cellResidualMaxima(const tanglo::ADLevelSet& unknowns,
                                            std::span<const tanglo::ADScalar> residual,
                                            std::span<const double> normalisers, std::vector<double>& out) const {
  const std::int32_t n = m_layout.numCells, m = m_layout.updateStride, C = m_layout.unknownsPerCell;
  out.assign(at(n), 0.0);
  for (std::int32_t c = 0; c < n; ++c) {
    const double theta = cellThreshold_(unknowns, c);
    double& largest = out[at(c)];
    for (std::int32_t i = 0; i < m; ++i) {
      const std::size_t row = at(c * m + i);
      const double v = rowValue(residual[row].value(), normalisers[row], i < C ? theta : kRowThreshold);
      if (v != kNotCounted) raise(v, largest);
    }
  }
}

}  // namespace kova
