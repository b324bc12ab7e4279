/*
 * Connects an optimizer that works through IPOPT's problem callbacks to a reservoir-style forward
 * simulation. The callbacks hand over a point x, reduced controls first and slack variables behind
 * them; a new point goes through updateControls, which simulates and caches objective and
 * constraint values, and computeGradient then fills one array with the objective row and the
 * constraint rows. Callbacks for an unchanged point answer from these caches, so the order
 * simulate, evaluate, differentiate must hold. Names and bounds of the functionals are read once
 * through layout, and counters and options are shared through the OptimizationSettings singleton.
 */
#include "optimization/NLPsolver.hpp"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <ios>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/VectorDump.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/Functional.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

// Since this never returns, callers can test a pointer, call it, and use the pointer afterwards
// without an else branch.
[[noreturn]] void notAvailable(const std::string& what) { fatal(what + " is not available in this build\n", 1); }

const char* newOrCurrent(bool newX) { return newX ? "new" : "current"; }

// A titled vector at the message levels (file, console).
void printAt(int level, const char* title, int count, const double* values) {
  // The levels are pushed for this one vector only; the pop must follow on the same path, or later
  // messages would keep these levels.
  Logger& log = Logger::instance();
  log.pushMessageLevels(level, level);
  printTitledVector('-', title, count, values);
  log.popMessageLevels();
}

// The part of a functional's name from its first " @ " on (empty without one).
std::string targetPart(const std::string& name) {
  // The separator stays in the result: "ABCD @ X" gives " @ X", ready to be appended to a log
  // line.
  const std::size_t at = name.find(" @ ");
  return at == std::string::npos ? std::string() : name.substr(at);
}

// Append mode keeps the records of earlier simulations. A file that cannot be opened ends the run,
// so callers need not test the stream.
std::ofstream openForAppending(const std::string& fileName) {
  std::ofstream out(fileName, std::ios::out | std::ios::app);
  if (!out.is_open()) fatal("NLPsolver::saveControlsToFile_: could not open file " + fileName + " for saving\n", 1);
  return out;
}

}  // namespace

// An empty list, or a first entry that is not an Objective (the cast then gives null), counts as
// maximized.
bool firstObjectiveMinimized(const Objectives& objectives) {
  const auto* first = objectives.objectives.empty() ? nullptr
                                                    : dynamic_cast<const Objective*>(objectives.objectives.front().get());
  return first != nullptr && first->minimize;
}

// The reference names the slot in the shared settings, so the assignment registers the solver for
// everyone who reads it there. A solver already registered is kept, and the three arguments are
// then unused.
ActiveSolverHold::ActiveSolverHold(Simulator& simulator, Objectives& objectives, OptimizationProblem& problem) {
  std::shared_ptr<NLPsolver>& active = OptimizationSettings::instance().nlpSolver;
  if (active == nullptr) active = std::make_shared<NLPsolver>(simulator, objectives, problem);
}

// Empties the slot even when the constructor found a solver already in it, so the next hold builds
// a new one.
ActiveSolverHold::~ActiveSolverHold() { OptimizationSettings::instance().nlpSolver.reset(); }

// Dereferences the slot without a test: valid only while a solver is registered, which the
// constructor ensures at the start of the hold.
NLPsolver& ActiveSolverHold::solver() const { return *OptimizationSettings::instance().nlpSolver; }

// Keeps the address of the objectives, which must therefore outlive the solver. The gradient
// method is taken from the settings at this moment, so it has to be set before construction.
NLPsolver::NLPsolver(Simulator& simulator, Objectives& objectives, OptimizationProblem& problem)
    : m_simulator(simulator),
      m_objectives(&objectives),
      m_problem(problem),
      m_gradientEvaluator(std::make_unique<GradientEvaluator>(simulator, &objectives, problem,
                                                              OptimizationSettings::instance().gradientMethod)) {}

// Supplies neither objectives nor a gradient evaluator. The services below test for them and end
// the run through notAvailable, except initializeConstraintSlacks, which then does nothing.
NLPsolver::NLPsolver(Simulator& simulator, OptimizationProblem& problem)
    : m_simulator(simulator), m_problem(problem) {}

// Defined here, where GradientEvaluator is a complete type, as the destruction of a unique_ptr to
// it requires.
NLPsolver::~NLPsolver() = default;

// ---- Evaluation services -------------------------------------------------------------
// The run's forward simulation, its Objectives and its gradient evaluator.

int NLPsolver::simulateControls() { return m_problem.simulate(); }

void NLPsolver::evaluateFunctionals(std::vector<double>& values) {
  if (m_objectives == nullptr) notAvailable("The evaluation of objectives and constraints");
  m_objectives->evaluateObjectives(values);
  // With slack constraints the optimizer sees the penalized objective.
  if (m_objectives->numSlackVariables > 0 && !values.empty()) values[0] = m_objectives->penalizedObjective(values);
  // The constraints go behind the objectives in the same vector: updateControls reads constraint k
  // at index objectiveCount + k.
  m_objectives->evaluateConstraints(values);
}

// One call fills the objective row and the constraint rows together, which is why eval_grad_f and
// eval_jac_g can share its result. A zero status from the evaluator becomes false.
bool NLPsolver::evaluateGradient(std::vector<double>& gradients) {
  if (m_gradientEvaluator == nullptr) notAvailable("The gradient evaluator");
  return m_gradientEvaluator->evaluate(gradients, true) != 0;
}

// Kind 0 checks the derivative norms and does not use the gradient passed in; every other kind
// checks that gradient itself.
void NLPsolver::runConsistencyCheck(std::vector<double>& gradients) {
  if (m_gradientEvaluator == nullptr) notAvailable("The gradient consistency checks (OPTCHCK)");
  // The tests report their failures; the optimization goes on.
  if (OptimizationSettings::instance().checkKind == 0)
    m_gradientEvaluator->checkDerivativeNorms();
  else
    m_gradientEvaluator->checkGradient(gradients);
}

// Gathers names, bounds and sense in the order the optimizer numbers them. Slack constraints are
// listed apart from the ordinary ones, because they become variables in x and not rows of g.
FunctionalLayout NLPsolver::functionalLayout() const {
  if (m_objectives == nullptr) notAvailable("The objectives and constraints");
  FunctionalLayout layout;
  const Objectives& o = *m_objectives;
  layout.minimize = firstObjectiveMinimized(o);
  for (const auto& f : o.objectives) layout.objectiveNames.push_back(f->name);
  const auto boundsOf = [](const Constraint& c) {
    // A missing bound reads as 0: a list holding only 5 gives the pair (5, 0), an empty list (0,
    // 0).
    return std::array<double, 2>{c.bounds.size() > 0 ? c.bounds[0] : 0.0, c.bounds.size() > 1 ? c.bounds[1] : 0.0};
  };
  for (const auto& f : o.constraints) {
    layout.constraintNames.push_back(f->name);
    // The unchecked cast relies on every entry of the constraints list being a Constraint.
    layout.constraintBounds.push_back(boundsOf(static_cast<const Constraint&>(*f)));
  }
  // Position s here is also the position of the slack variable behind the reduced controls in x.
  for (std::size_t s = 0; s < o.numSlackVariables; ++s) {
    const Constraint& c = o.slackConstraint(s);
    layout.slackNames.push_back(c.name);
    layout.slackBounds.push_back(boundsOf(c));
  }
  return layout;
}

// Index s counts the slack constraints from 0. The constraint value is the one stored in the
// constraint at the time of the call, so it belongs to the last evaluation.
SlackState NLPsolver::slackState(std::int32_t s) const {
  if (m_objectives == nullptr) notAvailable("The slack constraints (SLCK)");
  const Constraint& c = m_objectives->slackConstraint(static_cast<std::size_t>(s));
  return SlackState{c.slackValue, c.slackWeight, c.value};
}

// Writes into the constraint itself, so the next penalized objective sees the value;
// updateControls therefore calls this before evaluateFunctionals.
void NLPsolver::setSlackValue(std::int32_t s, double value) {
  if (m_objectives == nullptr) notAvailable("The slack constraints (SLCK)");
  m_objectives->slackConstraint(static_cast<std::size_t>(s)).slackValue = value;
}

void NLPsolver::initializeConstraintSlacks() {
  if (m_objectives != nullptr) m_objectives->initializeConstraintSlacks();
}

// The number of control variables the optimizer sees, without slacks. updateControls uses it to
// split x, so it must not change during a run.
std::int32_t NLPsolver::reducedSize() const {
  const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  if (reduction.reductionActive) return reduction.getReducedSize();
  return m_problem.numControlValues;
}

const FunctionalLayout& NLPsolver::layout() {
  // Read on first use and then kept: objectives or constraints changed later do not show up in the
  // cached layout.
  if (!m_layoutRead) {
    m_layout = functionalLayout();
    m_layoutRead = true;
  }
  return m_layout;
}

// ---- Sizes, bounds, scaling and starting point -----------------------------------------

bool NLPsolver::get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag, IndexStyleEnum& index_style) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  // Optimizers whose name contains "GRAD_" get the full number of control values even while a
  // reduction is active.
  const std::int32_t reduced =
      s.optimizer.find("GRAD_") != std::string::npos ? m_problem.numControlValues : reducedSize();
  n = reduced + slackCount();
  m = constraintCount();
  nnz_jac_g = n * m;
  // The drivers approximate the Hessian by limited memory and need no
  // structure for it; n(n + 1)/2 would overflow an Index for large n.
  nnz_h_lag = 0;
  // Row and column indices of the Jacobian count from 0, as eval_jac_g writes them.
  index_style = C_STYLE;
  // One row for the objective and one per constraint, with room for the slacks. With 10 controls,
  // 2 slacks and 3 constraints, n is 12 and the array gets 12·4 = 48 entries, of which the packed
  // rows of 10 need 40.
  m_gradients.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(1 + m), 0.0);
  return true;
}

double NLPsolver::gradientEntry(Index e) const {
  // A negative index turns into a huge unsigned number here, so the single comparison below
  // catches both ends of the range.
  const std::size_t at = static_cast<std::size_t>(e);
  if (at >= m_gradients.size())
    fatal("NLPsolver: the gradient holds " + std::to_string(m_gradients.size()) + " entries, entry " +
              std::to_string(e) + " was asked for\n",
          1);
  return m_gradients[at];
}

// Maps a variable index to a name for logs and files. Names of the reduction take precedence if it
// has any; an index outside the range gives an empty string and no error.
std::string NLPsolver::controlName(std::int32_t i) const {
  const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  if (reduction.reductionActive && !reduction.newControlNames.empty())
    return i >= 0 && static_cast<std::size_t>(i) < reduction.newControlNames.size()
               ? reduction.newControlNames[static_cast<std::size_t>(i)]
               : std::string();
  // Walks the records while first holds the index of the record's first value. With records of 3
  // and 2 values, index 3 fails 3 < 3, first becomes 3, and 3 < 5 selects the second record.
  std::int32_t first = 0;
  for (const OptimizationControl& c : m_problem.controls) {
    const std::int32_t count = static_cast<std::int32_t>(c.values.size());
    if (i < first + count) return c.name;
    first += count;
  }
  return std::string();
}

// Bounds come from one of three sources: the active reduction, a pair per control value
// (optimization type 1), or the first pair of each control record. Only the control variables are
// filled; get_bounds_info adds the slacks.
void NLPsolver::controlBounds(Index count, Number* x_l, Number* x_u) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  LogChannel& detail = Logger::instance().channel(2);
  const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  if (reduction.reductionActive) {
    std::vector<double> lower;
    std::vector<double> upper;
    reduction.getReducedBounds(lower, upper);
    if (static_cast<Index>(lower.size()) < count)
      fatal("NLPsolver: " + std::to_string(lower.size()) + " reduced bounds for " + std::to_string(count) +
                " controls\n",
            1);
    for (Index i = 0; i < count; ++i) {
      x_l[i] = lower[static_cast<std::size_t>(i)];
      x_u[i] = upper[static_cast<std::size_t>(i)];
      detail << "\t" << i + 1 << ": " << x_l[i] << " < " << controlName(i) << " < " << x_u[i] << "\n";
    }
    return;
  }
  // A bound list shorter than the values repeats its last entry.
  const auto at = [](const std::vector<double>& list, std::size_t k) {
    // With the list (5, 7), position 4 reads 7; an empty list gives 0, which also keeps size() − 1
    // from wrapping round.
    return list.empty() ? 0.0 : list[std::min(k, list.size() - 1)];
  };
  if (s.optimizationType == 1) {
    // Each value has its own bound pair, read by the value's position in its
    // control record (records cover consecutive variables).
    for (Index i = 0; i < count; ++i) {
      // Finds the record that covers variable i. With records of 3 and 2 values, i = 4 ends with
      // first = 3 and thus k = 1, the second value of the second record.
      const OptimizationControl* record = nullptr;
      std::int32_t first = 0;
      for (const OptimizationControl& c : m_problem.controls) {
        const std::int32_t values = static_cast<std::int32_t>(c.values.size());
        if (i < first + values) {
          record = &c;
          break;
        }
        first += values;
      }
      // Still null when i lies beyond the values of all records together.
      if (record == nullptr) fatal("Error: wrong well number\n", 1);
      const std::size_t k = static_cast<std::size_t>(i - first);
      x_l[i] = at(record->lowerBounds, k);
      x_u[i] = at(record->upperBounds, k);
      detail << "\t" << i + 1 << ": " << x_l[i] << " < " << record->name << " < " << x_u[i] << "\n";
    }
    return;
  }
  // For the other optimization types variable i stands for control record i as a whole, so the
  // count may not exceed the number of records.
  for (Index i = 0; i < count; ++i) {
    if (static_cast<std::size_t>(i) >= m_problem.controls.size()) fatal("Error: wrong well number\n", 1);
    const OptimizationControl& c = m_problem.controls[static_cast<std::size_t>(i)];
    x_l[i] = at(c.lowerBounds, 0);
    x_u[i] = at(c.upperBounds, 0);
    detail << "\t" << i + 1 << ": " << x_l[i] << " < " << c.name << " < " << x_u[i] << "\n";
  }
}

bool NLPsolver::get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u) {
  Logger& log = Logger::instance();
  LogChannel& detail = log.channel(2);
  const FunctionalLayout& functionals = layout();
  if (n != 0) {
    log.channel(1) << "-- NLP SOLVER: get bounds information\n";
    detail << "------------------------\n" << n << " linear constraints\n" << "------------------------\n";
    const Index slacks = static_cast<Index>(functionals.slackNames.size());
    const Index reduced = n - slacks;
    controlBounds(reduced, x_l, x_u);
    // Kept without the slacks, because updateControls clamps only the reduced controls and
    // compares sizes before it does so.
    m_lowerBounds.assign(x_l, x_l + reduced);
    m_upperBounds.assign(x_u, x_u + reduced);
    for (Index s = 0; s < slacks; ++s) {
      const std::string& name = functionals.slackNames[static_cast<std::size_t>(s)];
      // A slack variable takes the bounds of its constraint. The limits thus act on the variable,
      // while the penalty draws the constraint value towards it.
      x_l[reduced + s] = functionals.slackBounds[static_cast<std::size_t>(s)][0];
      x_u[reduced + s] = functionals.slackBounds[static_cast<std::size_t>(s)][1];
      detail << "\t" << reduced + s << ": " << x_l[reduced + s] << " < slack(" << name.substr(0, 4) << ")"
             << " < " << x_u[reduced + s] << " " << targetPart(name) << "\n";
    }
  }
  if (m != 0) {
    detail << "----------------------------\n" << m << " nonlinear constraints\n" << "----------------------------\n";
    for (Index k = 0; k < m; ++k) {
      const std::string& name = functionals.constraintNames[static_cast<std::size_t>(k)];
      g_l[k] = functionals.constraintBounds[static_cast<std::size_t>(k)][0];
      g_u[k] = functionals.constraintBounds[static_cast<std::size_t>(k)][1];
      detail << "\t" << k << ": " << g_l[k] << " < " << name.substr(0, 4) << " < " << g_u[k] << " "
             << targetPart(name) << "\n";
    }
  }
  return true;
}

bool NLPsolver::get_scaling_parameters(Number& obj_scaling, bool& use_x_scaling, Index n, Number* x_scaling,
                                       bool& use_g_scaling, Index m, Number* g_scaling) {
  const double scaling = OptimizationSettings::instance().objectiveScaling;
  // The sign turns a maximized objective into IPOPT's minimization.
  obj_scaling = layout().minimize ? scaling : -scaling;
  // With both flags off, IPOPT does not read x_scaling and g_scaling, so they stay unfilled.
  use_x_scaling = false;
  use_g_scaling = false;
  return true;
}

bool NLPsolver::get_starting_point(Index n, bool init_x, Number* x, bool init_z, Number* z_L, Number* z_U, Index m,
                                   bool init_lambda, Number* lambda) {
  std::vector<double> u;
  m_problem.getControls(u, true);
  const Index slacks = slackCount();
  const Index reduced = n - slacks;
  // Stops at the shorter of the two lengths; entries of x beyond the stored controls are left as
  // they were.
  for (Index i = 0; i < reduced && static_cast<std::size_t>(i) < u.size(); ++i) x[i] = u[static_cast<std::size_t>(i)];
  for (Index s = 0; s < slacks; ++s) x[reduced + s] = slackState(s).value;
  Logger::instance().channel(1) << "-- NLP SOLVER: get starting point       \n";
  return true;
}

// ---- Evaluations --------------------------------------------------------------------------

bool NLPsolver::eval_f(Index n, const Number* x, bool new_x, Number& obj_value) {
  Logger::instance().channel(1) << "-- NLP SOLVER: evaluate objective function with " << newOrCurrent(new_x)
                                << " controls\n";
  // Only a new point costs a simulation; otherwise the value cached by the last updateControls is
  // returned. False tells IPOPT that the function could not be evaluated at this point.
  if (new_x && updateControls(x) == 0) return false;
  obj_value = m_objectiveValue;
  return true;
}

bool NLPsolver::eval_grad_f(Index n, const Number* x, bool new_x, Number* grad_f) {
  Logger::instance().channel(1) << "-- NLP SOLVER: evaluate gradient with " << newOrCurrent(new_x) << " controls\n";
  // The simulation has to come first, since the gradient belongs to the controls simulated last.
  if (new_x) {
    if (updateControls(x) == 0 || !computeGradient()) return false;
  } else {
    // A gradient already computed for this point, perhaps by eval_jac_g, is reused; updateControls
    // clears the flag after each successful simulation.
    if (!m_gradientCurrent && !computeGradient()) return false;
    printAt(2, "Controls used", n, x);
  }
  const Index slacks = slackCount();
  const Index reduced = n - slacks;
  for (Index i = 0; i < reduced; ++i) grad_f[i] = gradientEntry(i);
  // The penalty weight·(g − s)² enters the objective against its sense: it
  // lowers a maximized objective and raises a minimized one.
  const double sense = layout().minimize ? -1.0 : 1.0;
  for (Index s = 0; s < slacks; ++s) {
    const SlackState slack = slackState(s);
    // Derivative of the penalty with respect to the slack. For g = 5, s = 3 and weight 10 it is
    // +40 for a maximized objective and −40 for a minimized one: in both cases moving s towards g
    // improves the objective.
    grad_f[reduced + s] = sense * (slack.constraintValue - slack.value) * 2.0 * slack.weight;
  }
  printAt(2, "Gradient Objective", n, grad_f);
  return true;
}

bool NLPsolver::eval_g(Index n, const Number* x, bool new_x, Index m, Number* g) {
  if (m == 0) return true;
  Logger::instance().channel(1) << "-- NLP SOLVER: evaluate constraints with " << newOrCurrent(new_x)
                                << " controls\n";
  printAt(2, "Controls used", n, x);
  if (new_x && updateControls(x) == 0) return false;
  // Copies what updateControls cached, so a call after eval_f at the same point needs no further
  // simulation.
  for (Index k = 0; k < m; ++k) g[k] = m_constraintValues[static_cast<std::size_t>(k)];
  printAt(2, "Constraints", m, g);
  return true;
}

bool NLPsolver::eval_jac_g(Index n, const Number* x, bool new_x, Index m, Index nele_jac, Index* iRow, Index* jCol,
                           Number* values) {
  if (m == 0) return true;
  Logger::instance().channel(1) << "-- NLP SOLVER: evaluate Jacobian of the constraints with "
                                << newOrCurrent(new_x) << " controls\n";
  // IPOPT passes null values when it asks for the sparsity structure; no simulation is needed for
  // that, and the entries requested later must follow the same order.
  if (values == nullptr) {
    // Dense, row-major.
    for (Index k = 0; k < m; ++k)
      for (Index j = 0; j < n; ++j) {
        iRow[n * k + j] = k;
        jCol[n * k + j] = j;
      }
    return true;
  }
  if (new_x && updateControls(x) == 0) return false;
  // Recomputes only when the last simulation has no valid gradient yet.
  if ((new_x || !m_gradientCurrent) && !computeGradient()) return false;
  // The gradient rows hold the reduced controls only (row k + 1 from entry
  // (k + 1)·R); the constraints do not depend on the slack variables.
  const Index reduced = n - slackCount();
  // Source and target rows differ in length when slacks exist. With n = 12, 10 reduced controls, k
  // = 1 and j = 4, the entry goes to 12 + 4 = 16 and comes from 2·10 + 4 = 24.
  for (Index k = 0; k < m; ++k)
    for (Index j = 0; j < n; ++j) values[n * k + j] = j < reduced ? gradientEntry((k + 1) * reduced + j) : 0.0;
  printAt(3, "Gradient Constraints", n * m, values);
  return true;
}

bool NLPsolver::intermediate_callback(Ipopt::AlgorithmMode mode, Index iter, Number obj_value, Number inf_pr,
                                      Number inf_du, Number mu, Number d_norm, Number regularization_size,
                                      Number alpha_du, Number alpha_pr, Index ls_trials,
                                      const Ipopt::IpoptData* ip_data, Ipopt::IpoptCalculatedQuantities* ip_cq) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  // False makes IPOPT stop. A limit of 0 means none; with a limit of 50 the run continues at 50
  // and stops at 51. The test runs once per iteration, so the trial points of a line search can
  // pass the limit before it takes effect.
  return !(s.maxSimulations != 0 && s.simulationCount > s.maxSimulations);
}

// ---- Simulation, gradient and files ----------------------------------------------------------

int NLPsolver::updateControls(const Number* x) {
  // Simulates the point x and refreshes the cached values. On a failed simulation it returns 0
  // early: the new controls are already set in the problem, but cached values, files and counters
  // remain those of the last success.
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::int32_t slacks = slackCount();
  const std::int32_t constraints = constraintCount();
  const std::int32_t reduced = reducedSize();
  // The interior-point method relaxes the bounds (by a relative 1e-8): the
  // simulated controls are kept within them.
  std::vector<double> controls(x, x + reduced);
  // No clamping while the stored bounds are missing or of another size. A pair with lower above
  // upper is skipped, because std::clamp is undefined for it. With bounds 0 and 1, a value of
  // 1.00000001 is simulated as 1.
  if (m_lowerBounds.size() == controls.size() && m_upperBounds.size() == controls.size())
    for (std::size_t i = 0; i < controls.size(); ++i)
      if (m_lowerBounds[i] <= m_upperBounds[i]) controls[i] = std::clamp(controls[i], m_lowerBounds[i], m_upperBounds[i]);
  m_problem.setControls(controls);
  Logger::instance().channel(1) << "-- NLP SOLVER: simulation number " << s.simulationCount << "\n";
  printAt(2, "Simulating for new controls", reduced, controls.data());
  if (simulateControls() == 0) return 0;
  if (s.simulationCount == 1 && s.optimizationType == 1) initializeConstraintSlacks();
  // The slack values must be in place before evaluateFunctionals, whose penalized objective
  // depends on them.
  for (std::int32_t k = 0; k < slacks; ++k) setSlackValue(k, x[reduced + k]);

  evaluateFunctionals(m_values);
  const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  // Adds weight·x² for each reduced control to the objective: weight 0.5 and x = (1, 2) add 0.5 +
  // 2 = 2.5. It uses x as the optimizer passed it, not the clamped copy.
  if (reduction.pca && reduction.pcaRegularizationWeight != 0.0 && !m_values.empty()) {
    for (std::int32_t i = 0; i < reduced; ++i) m_values[0] += reduction.pcaRegularizationWeight * x[i] * x[i];
  }
  m_objectiveValue = m_values.empty() ? 0.0 : m_values[0];
  const std::size_t objectiveCount = layout().objectiveNames.size();
  // Sized by the constraint count first, so a value missing from m_values reads as 0 and the index
  // stays valid in eval_g.
  m_constraintValues.assign(static_cast<std::size_t>(constraints), 0.0);
  for (std::int32_t k = 0; k < constraints; ++k) {
    const std::size_t at = objectiveCount + static_cast<std::size_t>(k);
    if (at < m_values.size()) m_constraintValues[static_cast<std::size_t>(k)] = m_values[at];
  }

  // Writes the clamped controls, those actually simulated. It runs before the counter is raised,
  // so the record carries the number of successful simulations before this one.
  saveControlsToFile_(s.controlsFileName, reduced, controls.data());
  if (reduction.pca && s.outputFlag(OutputFlag::Pca)) {
    // Truncated each time: the file holds only the latest point, unlike the appended control file.
    std::ofstream pca(s.runBaseName + "_PCA_controls.dat", std::ios::out | std::ios::trunc);
    pca << std::fixed << std::setprecision(8);
    for (std::int32_t i = 0; i < reduced; ++i) pca << x[i] << "\n";
  }
  ++m_simulationCount;
  // The stored gradient belongs to the previous controls; without this reset the callbacks would
  // serve it for the new ones.
  m_gradientCurrent = false;
  return 1;
}

bool NLPsolver::computeGradient() {
  OptimizationSettings& s = OptimizationSettings::instance();
  // Counts below include failed attempts, so the check frequency refers to attempts and not to
  // successes.
  const bool computed = evaluateGradient(m_gradients);
  ++m_gradientCount;
  s.gradientCount = m_gradientCount;
  if (s.checkGradient) {
    // Frequency 0 checks the first gradient only and also keeps the modulo from dividing by zero;
    // frequency 5 checks numbers 5, 10, 15. A check that falls on a failed gradient is skipped,
    // not postponed.
    const bool due = s.checkFrequency == 0 ? m_gradientCount == 1 : m_gradientCount % s.checkFrequency == 0;
    if (due && computed) runConsistencyCheck(m_gradients);
  }
  // A gradient that could not be computed is never served as current.
  m_gradientCurrent = computed;
  return computed;
}

// Appends one record per successful simulation. It reads m_values, m_constraintValues and
// m_objectiveValue, so updateControls must have filled them first.
void NLPsolver::saveControlsToFile_(const std::string& fileName, std::int32_t reducedCount, const Number* x) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const FunctionalLayout& functionals = layout();
  Logger::instance().channel(1) << "-- NLP SOLVER: printing controls in file: " << fileName << "\n";
  // Opened anew for each record and closed on return, so completed records are in the file while
  // the run goes on.
  std::ofstream out = openForAppending(fileName);
  out << std::scientific << std::setprecision(16);
  const std::size_t objectives = functionals.objectiveNames.size();
  // Writes 0 for a value the evaluation did not deliver, which keeps the number of columns
  // constant.
  const auto value = [&](std::size_t k) { return k < m_values.size() ? m_values[k] : 0.0; };
  if (s.outputFlag(OutputFlag::RawControls)) {
    // The annotated block.
    out << " Gradient  # " << m_gradientCount << "\n";
    out << " Objective # " << m_simulationCount << "\n";
    for (std::size_t k = 0; k < objectives; ++k)
      out << std::setw(25) << functionals.objectiveNames[k].substr(0, 4) << std::setw(30) << value(k) << "\n";
    for (std::size_t k = 0; k < functionals.constraintNames.size(); ++k)
      out << std::setw(25) << functionals.constraintNames[k] << std::setw(30) << m_constraintValues[k] << "\n";
    out << "----------------------------------------------------------------\n";
    for (std::int32_t i = 0; i < reducedCount; ++i) {
      // Alignment persists in the stream, unlike the width, so it is set back to right after the
      // name and the value.
      out << std::right << std::setw(4) << i << " " << std::left << std::setw(15) << controlName(i)
          << std::setw(30) << x[i] << std::right << "\n";
    }
    out << "\n";
  } else {
    // One line per simulation in the order objectives, constraints, controls: 1 objective, 2
    // constraints and 3 controls give 6 numbers.
    for (std::size_t k = 0; k < objectives; ++k) out << value(k) << " ";
    for (double g : m_constraintValues) out << g << " ";
    for (std::int32_t i = 0; i < reducedCount; ++i) out << x[i] << " ";
    out << "\n";
  }

  if (s.outputFlag(OutputFlag::ObjHist)) {
    std::ofstream history = openForAppending(s.runBaseName + ".obj_hist.dat");
    history << std::scientific << std::setprecision(16);
    history << m_gradientCount << "   " << m_simulationCount << "   " << m_objectiveValue;
    const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    // This fourth column exists only with gradient filtering, so readers of the file must expect
    // three or four.
    if (reduction.pcaGradientFiltering) history << "   " << reduction.pcaResidualNorm();
    history << "\n";
  }
  if (s.outputFlag(OutputFlag::ObjHistPh)) {
    // The unweighted mismatch of each history quantity (and saturation
    // phase), then the total: the data objective under PCA on data.
    const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    std::ofstream history = openForAppending(s.runBaseName + ".obj_hist_ph.dat");
    history << std::scientific << std::setprecision(10);
    history << m_gradientCount << "   " << m_simulationCount << "   ";
    for (const double term : reduction.objectiveByPhase) history << term << "   ";
    // A data objective of exactly 0 counts as not set, and the cached objective is written in its
    // place.
    history << (reduction.dataObjective != 0.0 ? reduction.dataObjective : m_objectiveValue) << "\n";
  }
  if (s.outputFlag(OutputFlag::Field)) {
    if (s.controlKind == kControlPERM || s.controlKind == kControlTRAN) notAvailable("The field output (OPTFOUT FIELD)");
    fatal("Error: unknown type of History Matching!\n", 1);
  }
}

}  // namespace kova
