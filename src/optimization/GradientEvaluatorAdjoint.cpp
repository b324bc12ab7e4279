// The adjoint gradient of the gradient evaluator: one backward sweep over the
// stored time steps of the last forward run. Each step is replayed (its end
// state restored, its controls seeded, its residual assembled there), the
// well rows are reduced, and one transposed solve per step gives the
// multipliers of every functional that depends on the states:
//
//   J_s^T lambda_s = -(dF_s/dx_(s+1) + C_s),   C_s = (dR_(s+1)/dx_(s+1))^T lambda_(s+1)
//
// C_s couples the steps: the residual of step s+1 reads the state x_(s+1)
// through the old amounts of its accumulation, so dR_(s+1)/dx_(s+1) is the
// derivative of the component amounts at x_(s+1); and a standard well's
// heads of step s+1 use the mixture densities of x_(s+1), whose multipliers
// add eta_(s+1) drho_s/dx_(s+1) (see addHeadCoupling). The gradient of every
// row is the sum over the steps of dF_s/du + lambda_s^T dR_s/du (with the
// heads' eta_(s+1) drho_s/du), taken per control and added to the value of
// the control that covers the step.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "adjoint_solvers/AdjointSolver.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/Timer.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/StdWell.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {

namespace {

// Constraint rows drop step contributions at or below this size.
constexpr double kNegligibleContribution = 1e-10;

// The number of unknowns (and equations) of a level-0 item by its status.
std::int32_t unknownCount(const tanglo::ADLevel& level, std::int32_t item) {
  const auto i = static_cast<std::size_t>(item);
  return static_cast<std::int32_t>(level.record.count(static_cast<std::size_t>(level.statuses[i])));
}

// Starts a timer for the lifetime of the scope.
class TimerScope {
 public:
  explicit TimerScope(TimerTicks& t) : m_timer(t) { startTimer(m_timer); }
  ~TimerScope() { stopTimer(m_timer); }
  TimerScope(const TimerScope&) = delete;
  TimerScope& operator=(const TimerScope&) = delete;

 private:
  TimerTicks& m_timer;
};

// The cells a well perforates, each once.
std::vector<std::int32_t> distinctCells(const Well& well) {
  std::vector<std::int32_t> cells(well.cells().begin(), well.cells().end());
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

}  // namespace

double noStickContribution(double v, std::int32_t kind, const NoStickWell& well) {
  const std::int32_t q = well.control;
  const bool onBhp = q == ControlBHP;
  double slope = 1.0;
  if (q == ControlORAT || (onBhp && kind == kControlWOPR))
    slope = well.oilSlope;
  else if (q == ControlGRAT || (onBhp && (kind == kControlWGPR || kind == kControlWGIR)))
    slope = well.gasSlope;
  else if (q == ControlWRAT || (onBhp && (kind == kControlWWPR || kind == kControlWWIR)))
    slope = well.waterSlope;
  else if (q == ControlLRAT || (onBhp && kind == kControlWLPR))
    slope = well.oilSlope + well.waterSlope;
  else if (q == ControlRESV || (onBhp && kind == kControlWFPR))
    slope = well.volumeSlope;
  else if (q < 0)
    slope = 0.0;  // shut: no rate follows the BHP, v stays as it is
  if (slope == 0.0) return v;
  if (onBhp) return v / slope;
  v *= slope;
  const bool awayFromLimit = (v > 0.0 && well.bhp > well.bhpLimit) || (v < 0.0 && well.bhpLimit > well.bhp);
  return awayFromLimit ? v : 0.0;
}

void GradientEvaluator::checkAdjointCoupling() {
  // The steps are coupled through the component amounts of the accumulation
  // alone; a thermal run also accumulates energy, whose coupling is missing:
  // its adjoint gradient would be wrong without a sign of it.
  if (m_problem->flowBlock().formulation().isThermalRun())
    fatal("Error: the adjoint gradient couples the time steps through the component amounts only, and this run "
          "also accumulates thermal energy.\nUse the parameterization FINITE_DIFFERENCES for this run.\n",
          1);
}

bool GradientEvaluator::adjointGradient(std::vector<double>& gradient) {
  OptimizationSettings& s = OptimizationSettings::instance();
  if (m_objectives == nullptr || !m_adjointSolver)
    fatal("Error: the adjoint gradient needs the run's objectives and the adjoint solver.\n", 1);
  checkAdjointCoupling();
  Objectives& objectives = *m_objectives;
  OptimizationProblem& problem = *m_problem;

  s.initializeGradientTimer = s.assembleJacobianTimer = s.setupAdjointTimer = s.solveAdjointTimer =
      s.assembleGradientTimer = 0;
  startTimer(s.initializeGradientTimer);
  const SavedInput saved = beginReplay();
  std::vector<double> values;
  objectives.evaluateObjectives(values);
  objectives.evaluateConstraints(values);

  const std::size_t n = static_cast<std::size_t>(std::max(problem.numControlValues, 0));
  const std::size_t R = objectives.gradientRows;
  const std::size_t K = problem.controls.size();
  const std::size_t cells = static_cast<std::size_t>(problem.flowBlock().reservoir().numItems());
  const std::size_t nu = static_cast<std::size_t>(m_simulator->layout().updateStride);
  std::vector<double> multipliers(objectives.stateRows * cells * nu, 0.0);
  std::vector<double> d;
  gradient.assign(R * n, 0.0);
  m_headMultipliers.clear();
  m_headWells.clear();
  m_switchedBhp.clear();
  std::vector<double> negativeSums(s.bangBang ? n : 0, 0.0);
  stopTimer(s.initializeGradientTimer);

  Logger& log = Logger::instance();
  bool solved = true;
  for (std::int32_t step = problem.numTimeSteps - 1; step >= 0; --step) {
    {
      TimerScope timer(s.assembleJacobianTimer);
      problem.restoreTimeStep(step);
    }
    if (!solveAdjointStep(step, multipliers, d)) {
      log.channel(0) << "Error: the transposed solve of time step " << step << " failed: no adjoint gradient.\n";
      problem.clearControlSeeds();
      solved = false;
      break;
    }
    TimerScope timer(s.assembleGradientTimer);
    addHeadTerms(step, multipliers, d, gradient);
    if (s.useAD)
      addControlTermsAD(multipliers, d);
    else
      addControlTermsFD(multipliers, d);
    const std::int32_t controlStep = problem.timeStepControlSteps.at(static_cast<std::size_t>(step));
    for (std::size_t k = 0; k < R; ++k) {
      for (std::size_t h = 0; h < K; ++h) {
        double v = d[k * K + h];
        if (!std::isfinite(v)) {
          log.channel(log.fileMessageLevel(), log.consoleMessageLevel())
              << "vdf_du_" << step << "[" << k << "] = " << v << "\n";
          v = 0.0;
        }
        if (k >= 1 && std::fabs(v) <= kNegligibleContribution) v = 0.0;
        if (s.optimizationType != 1) {
          if (k * K + h < gradient.size()) gradient[k * K + h] += v;
          continue;
        }
        const std::int32_t i = problem.findControlIndex(controlStep, static_cast<std::int32_t>(h));
        if (i < 0) continue;
        const auto at = static_cast<std::size_t>(i);
        if (k == 0) {
          if (s.noStick) v = noStick(h, v);
          gradient[at] += v;
          if (s.bangBang && v < 0.0) negativeSums[at] += v;
        } else {
          gradient[k * n + at] += v;
        }
      }
    }
    problem.clearControlSeeds();
  }
  if (!solved) std::fill(gradient.begin(), gradient.end(), std::numeric_limits<double>::quiet_NaN());
  if (solved && s.bangBang) applyBangBang(gradient, negativeSums);
  if (solved && s.outputFlag(OutputFlag::Grad)) writeGradient(gradient, n);
  s.printGradientTimings();

  endReplay(saved);
  return solved;
}

GradientEvaluator::SavedInput GradientEvaluator::beginReplay() {
  SimulationData& data = m_simulator->data();
  SavedInput saved;
  saved.blockKinds = data.sequentialBlockKinds;
  m_adjointSolver->setup();
  // The replay sets the data up again from the first input region when it
  // goes back to it: that region carries the transposed solver through the
  // replay, or the steps before it would be solved untransposed.
  std::vector<LinearSolverType>& first = data.inputRegions.front()->solverControl.linear.linearSolvers;
  for (const LinearSolverType code : first) saved.solvers.push_back(codeOf(code));
  first = data.solverControl.linear.linearSolvers;
  return saved;
}

void GradientEvaluator::endReplay(const SavedInput& saved) {
  // The next forward run starts from the deck's input: its own solver list
  // (the set-up of the transposed solves replaced it), processed grid and
  // blocks, in their initial state (a replay may follow as well as a run).
  SimulationData& data = m_simulator->data();
  std::vector<LinearSolverType>& first = data.inputRegions.front()->solverControl.linear.linearSolvers;
  first.clear();
  for (const std::int32_t code : saved.solvers) first.push_back(static_cast<LinearSolverType>(code));
  data.sequentialBlockKinds = saved.blockKinds;
  data.currentRegion = 0;
  ModelAssembly(data).setup();
  data.processGrid();
  m_simulator->layout().numCells = data.grid.nb;
  m_problem->initializeSimulator();
  m_simulator->initializeState();
}

bool GradientEvaluator::solveAdjointStep(std::int32_t step, std::vector<double>& multipliers,
                                         std::vector<double>& controlDerivatives) {
  OptimizationSettings& s = OptimizationSettings::instance();
  Objectives& objectives = *m_objectives;
  const DerivativesEvaluation mode =
      s.useAD ? DerivativesEvaluation::WITH_TANGLO : DerivativesEvaluation::WITH_FINITE_DIFFERENCES;
  const int A = static_cast<int>(objectives.stateRows);
  std::vector<double> rhs;
  {
    TimerScope timer(s.setupAdjointTimer);
    objectives.eval_df_dx(step, mode, rhs);
    const std::size_t rows = m_problem->flowBlock().newton().residual().size();
    if (rhs.size() != static_cast<std::size_t>(A) * rows)
      fatal("Error: the state derivatives of the functionals hold " + std::to_string(rhs.size()) +
                " values where the adjoint needs " + std::to_string(A) + " blocks of " + std::to_string(rows) + ".\n",
            1);
    addAccumulationCoupling(multipliers, rhs);
    addHeadCoupling(rhs);
    Logger& log = Logger::instance();
    for (std::size_t i = 0; i < rhs.size(); ++i) {
      rhs[i] = -rhs[i];
      if (std::isfinite(rhs[i])) continue;
      log.channel(3) << "vdf_dx[" << i << "] = " << rhs[i] << "\n";
      rhs[i] = 0.0;
    }
    const std::vector<AdjointControl> controls = reduceStepWellRows();
    objectives.eval_df_du(step, mode, controlDerivatives);
    const std::size_t K = m_problem->controls.size();
    if (controlDerivatives.size() != objectives.gradientRows * K)
      fatal("Error: the control derivatives of the functionals hold " + std::to_string(controlDerivatives.size()) +
                " values where the adjoint needs " + std::to_string(objectives.gradientRows * K) + ".\n",
            1);
    m_headTerms.clear();
    if (m_problem->headSeeds.empty()) {
      m_adjointSolver->prepareRightHandSides(A, rhs, controlDerivatives, controls);
    } else {
      // The heads join the controls for the well terms: their dF/dh gets
      // the same share of the wells' right-hand sides.
      std::vector<AdjointControl> all = controls;
      const std::vector<double> dFdh = headFunctionalDerivatives(step, mode, all);
      const std::size_t H = all.size() - K, W = all.size(), rowsWithStates = static_cast<std::size_t>(A);
      std::vector<double> joined(rowsWithStates * W, 0.0);
      for (std::size_t k = 0; k < rowsWithStates; ++k) {
        std::copy_n(controlDerivatives.begin() + static_cast<std::ptrdiff_t>(k * K), K,
                    joined.begin() + static_cast<std::ptrdiff_t>(k * W));
        std::copy_n(dFdh.begin() + static_cast<std::ptrdiff_t>(k * H), H,
                    joined.begin() + static_cast<std::ptrdiff_t>(k * W + K));
      }
      m_adjointSolver->prepareRightHandSides(A, rhs, joined, all);
      m_headTerms.assign(rowsWithStates * H, 0.0);
      for (std::size_t k = 0; k < rowsWithStates; ++k) {
        std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(k * W), K,
                    controlDerivatives.begin() + static_cast<std::ptrdiff_t>(k * K));
        std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(k * W + K), H,
                    m_headTerms.begin() + static_cast<std::ptrdiff_t>(k * H));
      }
    }
  }
  TimerScope timer(s.solveAdjointTimer);
  return m_adjointSolver->usesSchur() ? m_adjointSolver->solveSchur(A, rhs, multipliers)
                                      : m_adjointSolver->solveWithSimulatorSystem(A, rhs, multipliers);
}

void GradientEvaluator::addAccumulationCoupling(const std::vector<double>& multipliers, std::vector<double>& rhs) {
  const std::size_t A = m_objectives->stateRows;
  if (A == 0 || rhs.empty()) return;
  FlowTransportBlock& block = m_problem->flowBlock();
  ReservoirBlock& reservoir = block.reservoir();
  const CellPropertyLayout& layout = m_simulator->layout();
  const std::size_t M = rhs.size() / A;
  const std::size_t nu = static_cast<std::size_t>(layout.updateStride);
  const std::int32_t cells = reservoir.numItems();
  const std::size_t blockSize = static_cast<std::size_t>(cells) * nu;
  if (multipliers.size() < A * blockSize) return;
  const std::span<const std::int32_t> equation = block.formulation().primaryVariableMap();
  const tanglo::ADLevel& level = block.unknowns.levels.at(0);
  for (std::int32_t c = 0; c < cells; ++c) {
    const std::int32_t count = unknownCount(level, c);
    const std::uint64_t first = level.firstVariable[static_cast<std::size_t>(c)];
    const CellRow row = reservoir.row(c);
    const std::size_t base = static_cast<std::size_t>(c) * nu;
    for (std::int32_t p = 0; p < layout.numComponents; ++p) {
      const tanglo::ADScalar& moles = row[static_cast<std::size_t>(layout.COMP_MOLES + p)];
      const auto e = static_cast<std::size_t>(equation[static_cast<std::size_t>(p)]);
      for (std::int32_t j = 0; j < count; ++j) {
        const double w = moles.derivative(first + static_cast<std::uint64_t>(j));
        if (w == 0.0) continue;
        for (std::size_t k = 0; k < A; ++k)
          rhs[k * M + base + static_cast<std::size_t>(j)] += w * multipliers[k * blockSize + base + e];
      }
    }
  }
}

void GradientEvaluator::addHeadCoupling(std::vector<double>& rhs) {
  const std::size_t A = m_objectives->stateRows;
  if (A == 0 || rhs.empty()) return;
  FlowTransportBlock& block = m_problem->flowBlock();
  const auto& wells = block.facilities().wells();
  const tanglo::ADLevel& level = block.unknowns.levels.at(0);
  const std::size_t M = rhs.size() / A;
  const std::size_t nu = static_cast<std::size_t>(m_simulator->layout().updateStride);
  for (std::size_t w = 0; w < wells.size(); ++w) {
    const std::vector<double>* later = laterHeadMultipliers(w);
    if (later == nullptr || !Facilities::isOpen(*wells[w])) continue;
    const std::vector<double>& eta = *later;
    const auto* well = static_cast<const StdWell*>(wells[w].get());
    const std::size_t n = well->mixtureDensities.size();
    const auto add = [&](std::size_t i, std::uint64_t column, std::size_t position) {
      const double v = well->mixtureDensities[i].derivative(column);
      if (v == 0.0 || position >= M) return;
      for (std::size_t k = 0; k < A; ++k) rhs[k * M + position] += eta[k * n + i] * v;
    };
    const std::vector<std::int32_t> cells = distinctCells(*well);
    for (std::size_t i = 0; i < n; ++i) {
      for (const std::int32_t c : cells) {
        const std::uint64_t first = level.firstVariable[static_cast<std::size_t>(c)];
        for (std::int32_t j = 0; j < unknownCount(level, c); ++j)
          add(i, first + static_cast<std::uint64_t>(j), static_cast<std::size_t>(c) * nu + static_cast<std::size_t>(j));
      }
      // A standard well's node has one unknown, its BHP, in the well's first
      // row (unless the next step's switch set the BHP to its new target).
      if (unknownCount(level, well->firstItem()) > 0 && (w >= m_switchedBhp.size() || m_switchedBhp[w] < 0))
        add(i, level.firstVariable[static_cast<std::size_t>(well->firstItem())], static_cast<std::size_t>(well->offset()));
    }
  }
}

const std::vector<double>* GradientEvaluator::laterHeadMultipliers(std::size_t w) {
  // The well list may change between input regions: the multipliers stay
  // with the well of their name and perforation count.
  const auto& wells = m_problem->flowBlock().facilities().wells();
  if (w >= wells.size() || w >= m_headMultipliers.size() || m_headWells[w] != wells[w]->name) return nullptr;
  const auto* well = dynamic_cast<const StdWell*>(wells[w].get());
  const std::vector<double>& eta = m_headMultipliers[w];
  if (well == nullptr || eta.empty() || eta.size() != m_objectives->stateRows * well->mixtureDensities.size())
    return nullptr;
  return &eta;
}

std::vector<double> GradientEvaluator::headFunctionalDerivatives(std::int32_t step, DerivativesEvaluation mode,
                                                                 std::vector<AdjointControl>& heads) {
  // The functionals read the heads through the well rates alone, as they
  // read a well's controls: the derivatives come from the same code with
  // the seeded heads standing in for the controls.
  const auto& wells = m_problem->flowBlock().facilities().wells();
  std::vector<OptimizationControl> standIns;
  for (const OptimizationProblem::HeadSeed& seed : m_problem->headSeeds) {
    Well& well = *wells.at(static_cast<std::size_t>(seed.wellIndex));
    // The seeded densities themselves, for derivatives by perturbation.
    auto* standard = dynamic_cast<StdWell*>(&well);
    for (std::int32_t i = 0; i < seed.count; ++i) {
      OptimizationControl c;
      c.kind = -1;
      c.wellIndex = seed.wellIndex;
      c.adIndex = seed.firstColumn + i;
      if (standard != nullptr && static_cast<std::size_t>(i) < standard->headSeeds().size())
        c.seedTarget = &standard->headSeeds()[static_cast<std::size_t>(i)];
      standIns.push_back(c);
      AdjointControl h;
      h.column = static_cast<std::int32_t>(c.adIndex);
      h.well = seed.wellIndex;
      h.cells = distinctCells(well);
      heads.push_back(std::move(h));
    }
  }
  std::vector<double> out;
  std::swap(m_problem->controls, standIns);
  m_objectives->eval_df_du(step, mode, out);
  std::swap(m_problem->controls, standIns);
  const std::size_t size = m_objectives->stateRows * standIns.size();
  if (out.size() < size)
    fatal("Error: the head derivatives of the functionals hold " + std::to_string(out.size()) +
              " values where the adjoint needs " + std::to_string(size) + ".\n",
          1);
  for (double& v : out)
    if (!std::isfinite(v)) v = 0.0;
  return out;
}

void GradientEvaluator::addHeadTerms(std::int32_t step, const std::vector<double>& multipliers, std::vector<double>& d,
                                     std::vector<double>& gradient) {
  const std::size_t A = m_objectives->stateRows;
  FlowTransportBlock& block = m_problem->flowBlock();
  const auto& wells = block.facilities().wells();
  const tanglo::ADLevel& level = block.unknowns.levels.at(0);
  const tanglo::ADVector& residual = block.newton().residual();
  const std::size_t nu = static_cast<std::size_t>(m_simulator->layout().updateStride);
  const std::size_t K = m_problem->controls.size();
  const std::size_t blockSize = A > 0 ? multipliers.size() / A : 0;
  const std::size_t H = A > 0 ? m_headTerms.size() / A : 0;
  const auto later = [this](std::size_t w) { return laterHeadMultipliers(w); };
  // The later heads through this step's mixture densities: eta_(s+1) drho_s/du.
  for (std::size_t w = 0; w < wells.size(); ++w) {
    const std::vector<double>* eta = later(w);
    if (eta == nullptr) continue;
    const auto& rho = dynamic_cast<const StdWell&>(*wells[w]).mixtureDensities;
    for (std::size_t h = 0; h < K; ++h) {
      const std::int64_t v = m_problem->controls[h].adIndex;
      if (v < 0) continue;
      for (std::size_t i = 0; i < rho.size(); ++i) {
        const double g = rho[i].derivative(static_cast<std::uint64_t>(v));
        if (g == 0.0) continue;
        for (std::size_t k = 0; k < A; ++k) d[k * K + h] += (*eta)[k * rho.size() + i] * g;
      }
    }
  }
  // A well the next step's switch put on a new BHP target took its heads
  // at that target: the BHP derivative of the densities goes to the target.
  const std::size_t n = static_cast<std::size_t>(std::max(m_problem->numControlValues, 0));
  const bool byValue = OptimizationSettings::instance().optimizationType == 1;
  for (std::size_t w = 0; w < wells.size() && w < m_switchedBhp.size(); ++w) {
    const std::vector<double>* eta = later(w);
    if (eta == nullptr || m_switchedBhp[w] < 0) continue;
    const StdWell& well = dynamic_cast<const StdWell&>(*wells[w]);
    if (unknownCount(level, well.firstItem()) == 0) continue;
    const std::uint64_t bhp = level.firstVariable[static_cast<std::size_t>(well.firstItem())];
    const auto at = static_cast<std::size_t>(m_switchedBhp[w]);
    const auto& rho = well.mixtureDensities;
    for (std::size_t i = 0; i < rho.size(); ++i) {
      const double g = rho[i].derivative(bhp);
      if (g == 0.0) continue;
      for (std::size_t k = 0; k < A; ++k) {
        const std::size_t position = byValue ? (k == 0 ? at : k * n + at) : k * K + at;
        if (position < gradient.size()) gradient[position] += (*eta)[k * rho.size() + i] * g;
      }
    }
  }
  // This step's heads: mu = dF/dh + lambda^T dR/dh (reduced rows of the
  // well's cells) plus eta_(s+1) drho_s/dh_s.
  std::vector<std::vector<double>> heads(wells.size());
  std::size_t j = 0;
  for (const OptimizationProblem::HeadSeed& seed : m_problem->headSeeds) {
    const auto w = static_cast<std::size_t>(seed.wellIndex);
    const auto& well = dynamic_cast<const StdWell&>(*wells.at(w));
    const auto n = static_cast<std::size_t>(seed.count);
    const std::vector<double>* eta = later(w);
    std::vector<double>& mu = heads[w];
    mu.assign(A * n, 0.0);
    const std::vector<std::int32_t> cells = distinctCells(well);
    for (std::size_t i = 0; i < n; ++i, ++j) {
      const auto column = static_cast<std::uint64_t>(seed.firstColumn) + i;
      for (std::size_t k = 0; k < A && j < H; ++k) mu[k * n + i] = m_headTerms[k * H + j];
      for (const std::int32_t c : cells)
        for (std::int32_t r = 0; r < unknownCount(level, c); ++r) {
          const std::size_t row = static_cast<std::size_t>(c) * nu + static_cast<std::size_t>(r);
          const double g = residual[row].derivative(column);
          if (g == 0.0) continue;
          for (std::size_t k = 0; k < A; ++k) mu[k * n + i] += g * multipliers[k * blockSize + row];
        }
      if (eta == nullptr) continue;
      const std::size_t m = well.mixtureDensities.size();
      for (std::size_t l = 0; l < m; ++l) {
        const double g = well.mixtureDensities[l].derivative(column);
        if (g == 0.0) continue;
        for (std::size_t k = 0; k < A; ++k) mu[k * n + i] += (*eta)[k * m + l] * g;
      }
    }
  }
  m_headMultipliers = std::move(heads);
  m_headWells.assign(wells.size(), std::string());
  for (std::size_t w = 0; w < wells.size(); ++w)
    if (!m_headMultipliers[w].empty()) m_headWells[w] = wells[w]->name;
  // At the start of an input region a well on BHP is set to its target and
  // its heads taken there: where this step starts one, the wells' BHP
  // controls of the step (the position in the gradient) receive the BHP
  // derivative of the densities of the step before.
  m_switchedBhp.assign(wells.size(), -1);
  const auto& steps = m_problem->timeStepControlSteps;
  const auto s = static_cast<std::size_t>(step);
  if (step == 0 || s >= steps.size() || steps[s - 1] == steps[s]) return;
  for (std::size_t h = 0; h < K; ++h) {
    const OptimizationControl& c = m_problem->controls[h];
    if (c.adIndex < 0 || !c.seeded || c.kind != kControlWBHP || c.wellIndex < 0 ||
        laterHeadMultipliers(static_cast<std::size_t>(c.wellIndex)) == nullptr)
      continue;
    const std::int32_t at = byValue ? m_problem->findControlIndex(steps[s], static_cast<std::int32_t>(h))
                                    : static_cast<std::int32_t>(h);
    if (at >= 0) m_switchedBhp[static_cast<std::size_t>(c.wellIndex)] = at;
  }
}

std::vector<AdjointControl> GradientEvaluator::reduceStepWellRows() {
  std::vector<OptimizationControl>& list = m_problem->controls;
  std::vector<AdjointControl> controls(list.size());
  for (std::size_t h = 0; h < list.size(); ++h) {
    const OptimizationControl& c = list[h];
    if (c.adIndex > std::numeric_limits<std::int32_t>::max())
      fatal("Error: the adjoint gradient has more variables than the well-row reduction can number.\n", 1);
    controls[h].column = static_cast<std::int32_t>(c.adIndex);
    controls[h].well = c.wellIndex;
    controls[h].cells = c.cells;
  }
  m_adjointSolver->reduceWellRows(controls);
  // The reduction moves a well's control row into the rows of all its
  // perforated cells: every seeded control of the well acts on them.
  const auto& wells = m_problem->flowBlock().facilities().wells();
  for (std::size_t h = 0; h < list.size(); ++h) {
    OptimizationControl& c = list[h];
    if (c.adIndex < 0) continue;
    std::vector<std::int32_t>& cells = controls[h].cells;
    const auto addCellsOf = [&cells](const Well& well) {
      if (Facilities::isOpen(well))
        for (const std::int32_t cell : well.cells())
          if (std::find(cells.begin(), cells.end(), cell) == cells.end()) cells.push_back(cell);
    };
    if (c.kind == kControlPERM && !cells.empty()) {
      // A cell's permeability value scales the inflow of every well
      // perforating the cell: those wells' rows, reduced, land in all their
      // perforated cells.
      for (const auto& well : wells) {
        const auto perforated = well->cells();
        if (std::find(perforated.begin(), perforated.end(), cells.front()) != perforated.end()) addCellsOf(*well);
      }
    } else if (c.wellIndex >= 0 && static_cast<std::size_t>(c.wellIndex) < wells.size()) {
      addCellsOf(*wells[static_cast<std::size_t>(c.wellIndex)]);
    }
    c.cells = cells;
  }
  return controls;
}

template <class Fn>
void GradientEvaluator::forEachControlRow(std::size_t control, Fn&& fn) {
  FlowTransportBlock& block = m_problem->flowBlock();
  const tanglo::ADLevel& level = block.unknowns.levels.at(0);
  const std::size_t nu = static_cast<std::size_t>(m_simulator->layout().updateStride);
  for (const std::int32_t c : m_problem->controls[control].cells) {
    const std::int32_t count = unknownCount(level, c);
    for (std::int32_t r = 0; r < count; ++r) fn(static_cast<std::size_t>(c) * nu + static_cast<std::size_t>(r));
  }
}

void GradientEvaluator::addControlTermsAD(const std::vector<double>& multipliers, std::vector<double>& d) {
  const tanglo::ADVector& residual = m_problem->flowBlock().newton().residual();
  const std::size_t A = m_objectives->stateRows;
  const std::size_t K = m_problem->controls.size();
  const std::size_t blockSize = A > 0 ? multipliers.size() / A : 0;
  for (std::size_t h = 0; h < K; ++h) {
    const std::int64_t v = m_problem->controls[h].adIndex;
    if (v < 0) continue;
    forEachControlRow(h, [&](std::size_t row) {
      const double w = residual[row].derivative(static_cast<std::uint64_t>(v));
      if (w == 0.0) return;
      for (std::size_t k = 0; k < A; ++k) d[k * K + h] += w * multipliers[k * blockSize + row];
    });
  }
}

template <class Fn>
void GradientEvaluator::residualDifferences(Fn&& fn) {
  const double eps = OptimizationSettings::instance().checkPerturbationMin;
  FlowTransportBlock& block = m_problem->flowBlock();
  const tanglo::ADVector& residual = block.newton().residual();
  m_problem->perturbControl(-1, eps);
  reduceStepWellRows();
  std::vector<double> base(residual.size());
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = residual[i].value();
  for (std::size_t h = 0; h < m_problem->controls.size(); ++h) {
    if (m_problem->controls[h].adIndex < 0) continue;
    const double g = m_problem->perturbControl(static_cast<std::int32_t>(h), eps);
    reduceStepWellRows();
    forEachControlRow(h, [&](std::size_t row) { fn(h, row, (residual[row].value() - base[row]) / g); });
  }
  // The step as the sweep replayed it: assembled at the unperturbed values
  // (perturbControl put every value back; the wells keep their records and
  // the seeds) and reduced.
  block.linearize(m_simulator->clock().dt);
  reduceStepWellRows();
}

void GradientEvaluator::addControlTermsFD(const std::vector<double>& multipliers, std::vector<double>& d) {
  const std::size_t A = m_objectives->stateRows;
  const std::size_t K = m_problem->controls.size();
  const std::size_t blockSize = A > 0 ? multipliers.size() / A : 0;
  residualDifferences([&](std::size_t h, std::size_t row, double w) {
    for (std::size_t k = 0; k < A; ++k) d[k * K + h] += w * multipliers[k * blockSize + row];
  });
}

void GradientEvaluator::collectResidualDerivativesAD(std::vector<std::vector<double>>& result) {
  const tanglo::ADVector& residual = m_problem->flowBlock().newton().residual();
  result.assign(m_problem->controls.size(), {});
  for (std::size_t h = 0; h < result.size(); ++h) {
    const std::int64_t v = m_problem->controls[h].adIndex;
    if (v < 0) continue;
    forEachControlRow(h, [&](std::size_t row) {
      result[h].push_back(residual[row].derivative(static_cast<std::uint64_t>(v)));
    });
  }
}

void GradientEvaluator::collectResidualDerivativesFD(std::vector<std::vector<double>>& result) {
  result.assign(m_problem->controls.size(), {});
  residualDifferences([&](std::size_t h, std::size_t, double w) { result[h].push_back(w); });
}

double GradientEvaluator::noStick(std::size_t h, double v) {
  const OptimizationControl& c = m_problem->controls[h];
  if (c.seeded || c.wellIndex < 0) return v;
  const auto& wells = m_problem->flowBlock().facilities().wells();
  if (static_cast<std::size_t>(c.wellIndex) >= wells.size()) return v;
  const Well& well = *wells[static_cast<std::size_t>(c.wellIndex)];
  if (well.numPerforations() == 0) return v;
  const WellState& state = well.state();
  const PhaseIndexSet& phases = m_simulator->data().phases;
  const auto slope = [&](std::int32_t p) {
    return p >= 0 && static_cast<std::size_t>(p) < state.phaseSlopes.size() ? state.phaseSlopes[static_cast<std::size_t>(p)]
                                                                          : 0.0;
  };
  NoStickWell w;
  w.control = well.hasCurrentControl() ? well.currentControl().kind : ControlNone;
  w.oilSlope = slope(phases.oil);
  w.gasSlope = slope(phases.gas);
  w.waterSlope = slope(phases.water);
  w.volumeSlope = state.volumeSlope;
  w.bhp = well.bhpValueAD().value();
  for (const WellControl& control : well.controls)
    if (control.kind == ControlBHP) {
      w.bhpLimit = control.bhpLimit.value();
      break;
    }
  return noStickContribution(v, c.kind, w);
}

void GradientEvaluator::applyBangBang(std::vector<double>& gradient, const std::vector<double>& negativeSums) const {
  const std::size_t n = static_cast<std::size_t>(std::max(m_problem->numControlValues, 0));
  if (gradient.size() < n || negativeSums.size() < n) return;
  const std::vector<double> G(gradient.begin(), gradient.begin() + static_cast<std::ptrdiff_t>(n));
  const auto uniform = [&](std::size_t f) { return (G[f] - negativeSums[f]) * negativeSums[f] == 0.0; };
  for (std::size_t h = 0; h < m_problem->controls.size(); ++h) {
    const OptimizationControl& control = m_problem->controls[h];
    if (control.valueSteps.empty() || control.valueSteps.front().empty() || control.valueSteps.back().empty())
      continue;
    const std::int32_t first = control.valueSteps.front().front();
    const std::int32_t last = control.valueSteps.back().back();
    const auto index = [&](std::int32_t t) { return m_problem->findControlIndex(t, static_cast<std::int32_t>(h)); };
    std::vector<std::vector<std::size_t>> groups;
    for (std::int32_t t = first; t <= last; ++t) {
      const std::int32_t f = index(t);
      if (f < 0 || static_cast<std::size_t>(f) >= n) continue;
      const auto uf = static_cast<std::size_t>(f);
      if (!uniform(uf)) continue;
      // Values covering several control steps are grouped once.
      if (!groups.empty() && std::find(groups.back().begin(), groups.back().end(), uf) != groups.back().end())
        continue;
      if (groups.empty()) {
        groups.push_back({uf});
        continue;
      }
      const std::int32_t g = index(t - 1 < first ? first : t - 1);
      if (g < 0 || static_cast<std::size_t>(g) >= n) continue;
      const auto ug = static_cast<std::size_t>(g);
      if (G[ug] * G[uf] > 0.0 && uniform(ug))
        groups.back().push_back(uf);
      else
        groups.push_back({uf});
    }
    for (const std::vector<std::size_t>& group : groups) {
      double sum = 0.0;
      for (const std::size_t f : group) sum += G[f];
      for (const std::size_t f : group) gradient[f] = sum;
    }
  }
}

}  // namespace kova
