/*
 * Differentiates the objective and constraints of an optimization with respect to its controls,
 * either by moving one control at a time and rerunning the model, or by handing the work to the
 * adjoint method. Forward runs and functional values come through a small interface, whose default
 * implementation here wraps the problem and its objectives. The adjoint result is then
 * regularized, mapped to the reduced controls and returned; the finite-difference result is
 * already in the reduced space. The difference loop takes its base values from the last forward
 * run, so that run must have been made at the current controls. Moved controls are put back after
 * each column, but the simulator keeps the perturbed state until another run.
 */
#include "optimization/GradientEvaluator.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ios>
#include <limits>
#include <numeric>
#include <random>

#include "adjoint_solvers/AdjointSolver.hpp"
#include "common/Fatal.hpp"
#include "common/RandomGenerator.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

namespace {

[[noreturn]] void notAvailable(const std::string& what) { fatal(what + " is not available in this build\n", 1); }

// A failed perturbed run is tried again with the step cut by this factor, at
// most kStepCuts times.
constexpr double kStepCutFactor = 0.1;
constexpr int kStepCuts = 3;

// The problem's forward run and the values of the run's objectives and
// constraints. With slack constraints the first value is the penalized
// objective, so that its quotients carry the penalty's dependence on the
// controls through the moved constraints.
class ObjectiveFunctionals final : public GradientFunctionals {
 public:
  ObjectiveFunctionals(OptimizationProblem& problem, Objectives* objectives)
      : m_problem(problem), m_objectives(objectives) {}
  int simulate() override { return m_problem.simulate(); }
  void values(std::vector<double>& out) override {
    Objectives& o = objectives();
    o.evaluateObjectives(out);
    // The penalty is computed while out still holds the objective values alone, so this must stay
    // ahead of evaluateConstraints.
    if (o.numSlackVariables > 0 && !out.empty()) out.front() = o.penalizedObjective(out);
    o.evaluateConstraints(out);
  }
  std::size_t objectiveValueCount() const override { return objectives().numObjectives; }
  std::size_t gradientRows() const override { return objectives().gradientRows; }
  std::size_t multiplierRows() const override { return objectives().stateRows; }
  // Row 0 yields one line per objective, since they share that row, and row k yields constraint k
  // - 1. A row past the last constraint gives an empty list.
  std::vector<FunctionalLine> rowFunctionals(std::size_t row) const override {
    Objectives& o = objectives();
    std::vector<FunctionalLine> lines;
    auto add = [&lines](const Functional& f) { lines.push_back({f.name, f.value, f.activeSteps}); };
    if (row == 0) {
      for (const auto& f : o.objectives) add(*f);
    } else if (row - 1 < o.constraints.size()) {
      add(*o.constraints[row - 1]);
    }
    return lines;
  }

 private:
  // The constructor accepts a null pointer; the run ends here, at the first use that needs the
  // objectives. Simulating alone does not pass through this check.
  Objectives& objectives() const {
    if (m_objectives == nullptr) fatal("Error: the gradient evaluator has no objectives to differentiate.\n", 1);
    return *m_objectives;
  }
  OptimizationProblem& m_problem;
  Objectives* m_objectives;
};

// count distinct indices below n, drawn uniformly (a partial shuffle, so the
// draw ends whatever the generator gives), in ascending order.
std::vector<std::int32_t> randomSubset(std::size_t n, std::size_t count, RandomGenerator& generator) {
  // Needs count <= n. Position k is swapped with a position from k to n - 1, so an index already
  // drawn cannot come up again: with n = 5 and count = 2, the first draw covers positions 0 to 4
  // and the second 1 to 4.
  std::vector<std::int32_t> all(n);
  std::iota(all.begin(), all.end(), 0);
  for (std::size_t k = 0; k < count; ++k) {
    std::uniform_int_distribution<std::size_t> pick(k, n - 1);
    std::swap(all[k], all[pick(generator)]);
  }
  all.resize(count);
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace

// One column of the finite differences: control L moved from O by M.
struct GradientEvaluator::Perturbation {
  std::vector<double> u;       // the controls, u[L] moved
  std::size_t control = 0;     // L
  double origin = 0.0;         // O
  double step = 0.0;           // M
  std::int32_t scheme = 1;     // 1 forward, -1 backward, 2 central
  std::vector<double> lower;   // values at O − M (central), else the base values
  std::vector<double> upper;   // values at the perturbed controls
};

GradientEvaluator::GradientEvaluator(Simulator& simulator, Objectives* objectives, OptimizationProblem& problem,
                                     const std::string& parameterization)
    : GradientEvaluator(simulator, std::make_unique<ObjectiveFunctionals>(problem, objectives), problem,
                        parameterization) {
  // Set after the delegated constructor has finished, because that one initializes the pointer to
  // null. With functionals handed in directly it stays null.
  m_objectives = objectives;
}

GradientEvaluator::GradientEvaluator(Simulator& simulator, std::unique_ptr<GradientFunctionals> functionals,
                                     OptimizationProblem& problem, const std::string& parameterization)
    : m_simulator(&simulator),
      m_problem(&problem),
      m_objectives(nullptr),
      m_useFiniteDifferences(parameterization == "FINITE_DIFFERENCES"),
      m_functionals(std::move(functionals)) {
  // Finite differences need no transposed solves: the holder (and its
  // solver-word check) belongs to the adjoint method only.
  if (!m_useFiniteDifferences) {
    const OptimizationSettings& s = OptimizationSettings::instance();
    AdjointSettings adjoint;
    adjoint.solverName = s.adjointSolver;
    adjoint.maxIterations = s.adjointMaxIterations;
    adjoint.tolerance = s.adjointTolerance;
    adjoint.verbosity = s.adjointPrintLevel;
    m_adjointSolver = std::make_unique<AdjointSolver>(simulator, adjoint);
  }
}

// Defined here, where AdjointSolver is a complete type, as the unique_ptr member requires. The
// arrow calls the solver's own reset; the holder itself is released afterwards with the other
// members.
GradientEvaluator::~GradientEvaluator() {
  if (m_adjointSolver) m_adjointSolver->reset();
}

int GradientEvaluator::evaluate(std::vector<double>& gradient, bool mapToReduced) {
  // A gradient supplied by the functionals is returned as it is, without regularization, mapping
  // or a gradient file.
  if (m_functionals->gradient(gradient)) return 1;
  if (!m_useFiniteDifferences) {
    // The full-space gradient; the chain rule of the regularization and the
    // mapping to reduced controls come after it.
    std::vector<double> full;
    // A failed solve does not stop the steps below: the NaN entries pass through them, and the
    // caller learns of the failure from the return value 0.
    const bool computed = adjointGradient(full);
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    const bool regularized = OptimizationSettings::instance().regularizationActive;
    // Decides where the prior term enters. With either of these reductions it is applied to the
    // finished gradient after the mapping, otherwise to the full-space gradient before it.
    const bool afterMapping = reduction.pcaGradientFiltering || reduction.multiModalPcaUpdate;
    if (regularized && !afterMapping) addRegularizationGradient(full);
    if (mapToReduced && reduction.reductionActive) {
      // Each gradient row (objective, then constraints) is mapped on its own.
      const auto n = static_cast<std::size_t>(std::max(m_problem->numControlValues, 0));
      const auto r = static_cast<std::size_t>(std::max(reduction.getReducedSize(), 0));
      // The row count follows from the flat length. With n = 4, r = 2 and 12 entries there are 3
      // rows; row 1 is read from entries 4 to 7 and written to entries 2 and 3.
      const std::size_t rows = n == 0 ? 0 : full.size() / n;
      if (gradient.size() < rows * r) gradient.resize(rows * r, 0.0);
      std::vector<double> row;
      for (std::size_t k = 0; k < rows; ++k) {
        row.assign(full.begin() + static_cast<std::ptrdiff_t>(k * n),
                   full.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
        reduction.mapGradient(row, gradient.data() + k * r);
      }
      // From here full has the length of the mapped result, so the bound check on the scaled entry
      // below refers to the space that is returned. The caller's vector may be longer than that.
      full.assign(gradient.begin(), gradient.begin() + static_cast<std::ptrdiff_t>(rows * r));
    } else {
      if (gradient.size() < full.size()) gradient.resize(full.size(), 0.0);
      std::copy(full.begin(), full.end(), gradient.begin());
    }
    if (regularized && afterMapping) Regularization::instance().recalculateDamping(gradient);
    // A non-negative setting names one flat entry that is returned 1 percent too large; a negative
    // one, or one past the end, changes nothing.
    const std::int64_t broken = OptimizationSettings::instance().brokenGradientEntry;
    if (broken >= 0 && static_cast<std::size_t>(broken) < full.size())
      gradient[static_cast<std::size_t>(broken)] *= 1.01;
    return computed ? 1 : 0;
  }
  const int result = finiteDifferenceGradient(gradient);
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (result != 0 && s.outputFlag(OutputFlag::Grad)) writeGradient(gradient, gradient.size());
  return result;
}

void GradientEvaluator::addRegularizationGradient(std::vector<double>& g) const {
  // The prior term is a function of the logarithms of the controls: the
  // gradient goes to log space (times u_i) in every row, takes the prior
  // term and the damping there, and comes back (divided by u_i).
  std::vector<double> u;
  m_problem->getControls(u, false);
  const std::size_t n = u.size();
  if (n == 0) return;
  // By the chain rule dF/d(ln u) = u dF/du: a derivative of 0.5 at u = 200 becomes 100. The index
  // modulo n pairs the entries of each row with the same controls.
  for (std::size_t e = 0; e < g.size(); ++e) g[e] *= u[e % n];
  Regularization::instance().recalculateDamping(g);
  for (std::size_t e = 0; e < g.size(); ++e) g[e] /= u[e % n];
}

int GradientEvaluator::finiteDifferenceGradient(std::vector<double>& gradient) {
  const auto steps = static_cast<std::size_t>(m_problem->numControlSteps);
  // With every step marked active, perturbationMask excludes no control that has a step in range,
  // so production optimization gets no zeroed columns here. The flags stay set after the call.
  for (OptimizationControl& c : m_problem->controls) c.activeInStep.assign(steps, true);
  std::vector<std::int32_t> chosen;
  const bool differenced =
      perturbControls(gradient, static_cast<std::size_t>(std::max(m_problem->numControlValues, 0)), chosen);
  // The base run leaves the simulator (and the functionals) at the current controls.
  const int base = m_functionals->simulate();
  return differenced ? base : 0;
}

// Walks the controls and their values in control-vector order, one entry per value. Only the first
// step of a value decides; a value without steps, or with a first step out of range, stays
// perturbable. Other optimization types exclude nothing.
std::vector<bool> GradientEvaluator::perturbationMask(std::size_t n) const {
  std::vector<bool> mask(n, true);
  if (OptimizationSettings::instance().optimizationType != 1) return mask;
  std::size_t i = 0;
  for (const OptimizationControl& c : m_problem->controls) {
    for (const std::vector<std::int32_t>& steps : c.valueSteps) {
      if (i >= n) return mask;
      const std::int32_t first = steps.empty() ? -1 : steps.front();
      if (first >= 0 && static_cast<std::size_t>(first) < c.activeInStep.size())
        mask[i] = c.activeInStep[static_cast<std::size_t>(first)];
      ++i;
    }
  }
  return mask;
}

// Subtracts the value counts of the controls passed so far. With two controls of 3 values each, i
// = 4 leaves 4 - 3 + 1, so it is value 2 of the second control. An index past them all gets a
// plain number.
std::string GradientEvaluator::valueName(std::size_t i) const {
  std::size_t first = 0;
  for (const OptimizationControl& c : m_problem->controls) {
    if (i < first + c.values.size()) return c.name + ", value " + std::to_string(i - first + 1);
    first += c.values.size();
  }
  return "value " + std::to_string(i + 1);
}

int GradientEvaluator::apply(const std::vector<double>& u, bool simulate) {
  m_problem->setControls(u);
  if (simulate) return m_functionals->simulate();
  m_problem->applyControls();
  return 1;
}

// With origin 100 and step 1, forward evaluates at 101, backward at 99, and central at 99 and then
// 101. For backward, upper therefore holds the values at the smaller control. A failed run returns
// with the control still moved; the caller restores it.
bool GradientEvaluator::perturbedValues(Perturbation& p, bool simulate) {
  const std::size_t L = p.control;
  p.u[L] = p.scheme == 1 ? p.origin + p.step : p.origin - p.step;
  if (apply(p.u, simulate) == 0) return false;
  if (p.scheme == 2) {
    m_functionals->values(p.lower);
    p.u[L] = p.origin + p.step;
    if (apply(p.u, simulate) == 0) return false;
  }
  m_functionals->values(p.upper);
  return true;
}

void GradientEvaluator::logControlBanner(std::size_t control, std::size_t n) const {
  Logger& log = Logger::instance();
  const std::string border(42, '@');
  std::string middle = "@@@      control # " + std::to_string(control + 1) + "/" + std::to_string(n);
  // Pads the text to 38 characters, so that the closing " @@@" brings it to the 42 of the border.
  if (middle.size() < 38) middle.append(38 - middle.size(), ' ');
  log.channel(1) << "\n" << border << "\n" << border << "\n";
  log.channel(0) << middle << " @@@" << "\n";
  log.channel(1) << border << "\n" << border << "\n\n";
}

bool GradientEvaluator::perturbControls(std::vector<double>& out, std::size_t maxCount,
                                        std::vector<std::int32_t>& chosen) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const double h = s.checkPerturbationMin;
  const double hMax = s.checkPerturbationMax;
  // A zero step would divide by zero in every quotient.
  if (!(h > 0.0) || !(hMax > 0.0))
    fatal("Error: the finite-difference steps (OPTCHCK) must be positive, not " + std::to_string(h) + ":" +
              std::to_string(hMax) + ".\n",
          1);
  Perturbation p;
  m_problem->getControls(p.u, true);
  const std::size_t n = p.u.size();
  const std::size_t count = std::min(n, maxCount);
  const std::vector<bool> mask = perturbationMask(n);
  const std::size_t rows = m_functionals->gradientRows();
  const std::size_t stateRows = std::min(m_functionals->multiplierRows(), rows);
  const std::size_t objectiveValues = m_functionals->objectiveValueCount();

  std::vector<double> base;
  // Must be read before the first perturbation, as no separate base run is made here.
  m_functionals->values(base);
  if (rows > 0 && base.size() < rows - 1 + std::max<std::size_t>(objectiveValues, 1))
    fatal("Error: the functional values do not cover the gradient rows.\n", 1);
  if (out.size() < rows * n) out.resize(rows * n, 0.0);

  // Steps and columns: every chosen control at the one step, or one control
  // at steps growing geometrically (a step sweep).
  std::vector<double> steps;
  std::vector<std::size_t> columns;
  chosen.clear();
  if (count > 0) {
    RandomGenerator& generator = RandomGenerator::instance();
    if (h == hMax) {
      if (count == n) {
        chosen.resize(n);
        std::iota(chosen.begin(), chosen.end(), 0);
      } else {
        chosen = randomSubset(n, count, generator);
      }
      steps.assign(count, h);
      for (const std::int32_t c : chosen) columns.push_back(static_cast<std::size_t>(c));
    } else {
      // The ratio makes the last step land on hMax: for 0.001 to 0.1 with count 3 it is
      // exp(ln(100) / 2) = 10, giving 0.001, 0.01 and 0.1. A single step has no interval to divide
      // and uses h.
      const double ratio = count > 1 ? std::exp(std::log(hMax / h) / static_cast<double>(count - 1)) : 1.0;
      const auto c0 = static_cast<std::int32_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(generator));
      chosen.assign(count, c0);
      for (std::size_t m = 0; m < count; ++m) {
        steps.push_back(h * std::pow(ratio, static_cast<double>(m)));
        // In a sweep the column is the step number, not the control index, because all columns
        // belong to one control. Since count <= n they fit in a row.
        columns.push_back(m);
      }
    }
  }

  p.scheme = s.checkDirection;
  // Doubles as the sign and width of the quotient: 1 forward, -1 backward, and 2 for central,
  // whose points lie two steps apart.
  const double divisor = static_cast<double>(p.scheme);
  // The rows that depend on the controls alone are differenced first,
  // without runs; then the simulation pass fills the others.
  const bool controlOnlyPass = stateRows < rows;
  // With 5 rows of which 3 depend on the states, pass 0 fills rows 3 and 4, and pass 1 fills rows
  // 1 and 2. Row 0 is written in both, so the simulated pass must come last for its value to
  // stand.
  for (int pass = controlOnlyPass ? 0 : 1; pass < 2; ++pass) {
    const bool simulate = pass == 1;
    const std::size_t firstRow = simulate ? 1 : stateRows;
    const std::size_t endRow = simulate ? stateRows : rows;
    for (std::size_t m = 0; m < chosen.size(); ++m) {
      const auto L = static_cast<std::size_t>(chosen[m]);
      const std::size_t q = columns[m];
      if (simulate) logControlBanner(L, n);
      auto setColumn = [&](auto quotient) {
        if (rows == 0) return;
        out[q] = quotient(0);
        // Objective values precede the constraints while all objectives share row 0, hence the
        // offset. With 2 objective values, row 1 reads value 2.
        for (std::size_t j = std::max<std::size_t>(firstRow, 1); j < endRow; ++j)
          out[j * n + q] = quotient(j + objectiveValues - 1);
      };
      if (!mask[L]) {
        setColumn([](std::size_t) { return 0.0; });
        continue;
      }
      p.control = L;
      p.origin = p.u[L];
      double step = steps[m];
      bool ok = false;
      for (int cut = 0;; ++cut) {
        // The step is relative to the control's size: 0.01 at a control of 200 moves it by 2. At
        // zero that would vanish, so the step is taken as it is.
        p.step = p.origin == 0.0 ? step : step * std::fabs(p.origin);
        ok = perturbedValues(p, simulate);
        if (ok || cut == kStepCuts) break;
        Logger::instance().channel(0) << "Warning: the perturbed simulation of control # " << L + 1 << "/" << n
                                      << " (" << valueName(L) << ") failed to converge with step " << p.step
                                      << "; trying again with a step " << 1.0 / kStepCutFactor
                                      << " times smaller.\n";
        step *= kStepCutFactor;
      }
      // The saved origin is assigned back rather than the step subtracted, so no rounding builds
      // up over the columns. Writing the controls without a run then clears the move from the
      // simulator input before the next column or the return.
      p.u[L] = p.origin;
      apply(p.u, false);
      if (!ok) {
        Logger::instance().channel(0) << "Error: the perturbed simulations of control # " << L + 1 << "/" << n
                                      << " (" << valueName(L)
                                      << ") failed to converge at every step; no finite-difference gradient.\n";
        // Marks just this column, in the rows of the current pass; columns not yet reached keep
        // what out held before.
        setColumn([](std::size_t) { return std::numeric_limits<double>::quiet_NaN(); });
        return false;
      }
      // Only the central scheme fills lower; the one-sided schemes compare with the shared base
      // values.
      const std::vector<double>& reference = p.scheme == 2 ? p.lower : base;
      if (p.upper.size() < base.size() || reference.size() < base.size())
        fatal("Error: the functional values do not cover the gradient rows.\n", 1);
      // Backward example: base 10, moved value 9.8 and step 2 give (9.8 - 10) / (-1 * 2) = 0.1.
      // The step is the one of the successful attempt, after any cuts.
      setColumn([&](std::size_t v) { return (p.upper[v] - reference[v]) / (divisor * p.step); });
    }
  }
  return true;
}

void GradientEvaluator::writeGradient(const std::vector<double>& values, std::size_t count) const {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const bool append = s.outputFlag(OutputFlag::GradAll);
  std::ofstream file(s.runBaseName + ".opt.grad", append ? std::ios::app : std::ios::trunc);
  if (!file) return;
  file << std::scientific;
  file.precision(16);
  // Keeps a count larger than the vector from reading past its end.
  count = std::min(count, values.size());
  for (std::size_t i = 0; i < count; ++i) file << values[i] << (append ? " " : "\n");
  if (append) file << "\n";
}

}  // namespace kova
