/*
 * Runs one NLopt algorithm on the active NLPsolver and reports what it ends with.
 * optimizeWithNlopt turns the optimizer word into an algorithm number, puts a solver in place and
 * calls solveWithNlopt, which passes bounds, constraint rows and tolerances to NLopt and starts
 * it. NLopt then drives the run through the callbacks, which find the solver in the settings and
 * share one NloptCallbackState. That state remembers the last simulated point, so constraint rows
 * can reuse the objective's forward run. The rows must be built before they are registered, and
 * must stay unchanged while NLopt runs.
 */
#include "optimization/NloptDriver.hpp"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/NLPsolver.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

// The position of a name is its algorithm number: nloptAlgorithm returns it, and the driver casts
// it straight to NLopt's enumeration. An entry inserted or moved here would therefore select a
// different algorithm without an error, and would shift the numbers used below, such as LD_LBFGS
// at 11 and LD_MMA at 24.
const std::array<const char*, 42> kNloptAlgorithmNames = {
    "GN_DIRECT",          "GN_DIRECT_L",        "GN_DIRECT_L_RAND",
    "GN_DIRECT_NOSCAL",   "GN_DIRECT_L_NOSCAL", "GN_DIRECT_L_RAND_NOSCAL",
    "GN_ORIG_DIRECT",     "GN_ORIG_DIRECT_L",   "GD_STOGO",
    "GD_STOGO_RAND",      "LD_LBFGS_NOCEDAL",   "LD_LBFGS",
    "LN_PRAXIS",          "LD_VAR1",            "LD_VAR2",
    "LD_TNEWTON",         "LD_TNEWTON_RESTART", "LD_TNEWTON_PRECOND",
    "LD_TNEWTON_PRECOND_RESTART", "GN_CRS2_LM", "GN_MLSL",
    "GD_MLSL",            "GN_MLSL_LDS",        "GD_MLSL_LDS",
    "LD_MMA",             "LN_COBYLA",          "LN_NEWUOA",
    "LN_NEWUOA_BOUND",    "LN_NELDERMEAD",      "LN_SBPLX",
    "LN_AUGLAG",          "LD_AUGLAG",          "LN_AUGLAG_EQ",
    "LD_AUGLAG_EQ",       "LN_BOBYQA",          "GN_ISRES",
    "AUGLAG",             "AUGLAG_EQ",          "G_MLSL",
    "G_MLSL_LDS",         "LD_SLSQP",           "LD_CCSAQ"};

namespace {

constexpr double kFailedValue = 1e20;
constexpr int kLdLbfgs = 11;
constexpr int kLdMma = 24;
constexpr int kLnCobyla = 25;

const std::string kRule(72, '=');

// The callbacks look the solver up at each call instead of holding a pointer, so one must be set
// in the settings for as long as NLopt runs.
NLPsolver& activeSolver() {
  NLPsolver* solver = OptimizationSettings::instance().nlpSolver.get();
  if (solver == nullptr) fatal("Error: the NLopt callbacks were called without an active solver\n", 1);
  return *solver;
}

// Replaces non-finite entries by 0, each with a level-3 line.
void clearNonFinite(double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // One NaN would spread into NLopt's steps and the logged norm; a zero makes the point look
    // flat in that variable.
    if (std::isfinite(values[i])) continue;
    Logger::instance().channel(3) << "grad[" << static_cast<unsigned long long>(i) << "] = " << values[i] << "\n";
    values[i] = 0.0;
  }
}

// Simulates at x unless x is the point last simulated; false when that
// point's simulation failed.
bool simulateAt(NloptCallbackState* state, unsigned n, const double* x) {
  // The simulated flag is tested first because simulatedPoint is still empty before the first run,
  // and std::equal would read past its end. The comparison is exact, so the smallest change in x
  // costs a new simulation. Without a state, every call simulates.
  if (state != nullptr && state->simulated && std::equal(x, x + n, state->simulatedPoint.begin()))
    return !state->simulationFailed;
  double f = 0.0;
  const bool ok = activeSolver().eval_f(static_cast<int>(n), x, true, f);
  // A failed point is remembered too, so constraint callbacks at the same x get the failure back
  // without repeating the run, and it is counted once.
  if (state != nullptr) {
    state->simulatedPoint.assign(x, x + n);
    state->simulated = true;
    state->simulationFailed = !ok;
    if (!ok) ++state->failedSimulations;
  }
  return ok;
}

// Fills the rows of one kind (inequalities or equalities) from the solver's constraint values and
// its dense, row-by-row Jacobian. For a constraint bounded by 2 and 5 with value 6, the upper row
// gives 6 - 5 = 1 (violated) and the lower row -(6 - 2) = -4 (satisfied); their gradients are the
// Jacobian row and its negative.
void constraintRows(const std::vector<NloptConstraintRow>& rows, unsigned m, double* result, unsigned n,
                    const double* x, double* grad, NloptCallbackState& state) {
  NLPsolver& solver = activeSolver();
  const int total = state.numConstraints;
  // This has to come before eval_g and eval_jac_g: both are called with new_x false and so answer
  // for whatever point the solver simulated last.
  const bool ok = simulateAt(&state, n, x);
  std::vector<double> g(static_cast<std::size_t>(total), 0.0);
  std::vector<double> jacobian;
  bool haveJacobian = false;
  if (ok) {
    solver.eval_g(static_cast<int>(n), x, false, total, g.data());
    if (grad != nullptr) {
      jacobian.assign(static_cast<std::size_t>(total) * n, 0.0);
      // Null index arrays ask a TNLP for the Jacobian's values instead of its structure.
      haveJacobian = solver.eval_jac_g(static_cast<int>(n), x, false, total, total * static_cast<int>(n), nullptr,
                                       nullptr, jacobian.data());
    }
  }
  for (unsigned k = 0; k < m; ++k) {
    const NloptConstraintRow& row = rows[k];
    // A point that could not be simulated counts as violating every row.
    const double value = g[static_cast<std::size_t>(row.constraint)];
    // The failed value replaces the whole signed expression. Multiplied by a sign of -1 it would
    // become -1e20, and a lower-bound row would look satisfied.
    result[k] = ok && !std::isnan(value) ? row.sign * (value - row.bound) : kFailedValue;
    if (grad == nullptr) continue;
    for (unsigned j = 0; j < n; ++j)
      grad[k * n + j] =
          haveJacobian ? row.sign * jacobian[static_cast<std::size_t>(row.constraint) * n + j] : 0.0;
  }
  if (grad != nullptr) clearNonFinite(grad, static_cast<std::size_t>(m) * n);
}

}  // namespace

// The match is exact and case-sensitive: "NLOPT_LD_MMA" gives 24, "LD_MMA" alone gives -1.
int nloptAlgorithm(const std::string& optimizer) {
  for (std::size_t a = 0; a < kNloptAlgorithmNames.size(); ++a)
    if (optimizer == std::string("NLOPT_") + kNloptAlgorithmNames[a]) return static_cast<int>(a);
  return -1;
}

// The cases are positions in kNloptAlgorithmNames. The gradient-based and the unprefixed MLSL
// entries get LD_MMA, the matching AUGLAG entries LD_LBFGS, and the derivative-free entries of
// both families (GN_ and LN_) LN_COBYLA.
int nloptLocalAlgorithm(int algorithm) {
  switch (algorithm) {
    case 21: case 23: case 38: case 39: return kLdMma;
    case 31: case 33: case 36: case 37: return kLdLbfgs;
    case 20: case 22: case 30: case 32: return kLnCobyla;
    default: return -1;
  }
}

// Each label ends in the first letter of the next word: with "bjective value: " appended, a
// success reads "Optimal objective value: " and a failure "Objective value: ". A forced stop (-5)
// has no case of its own and gets the generic label.
std::string nloptResultLabel(int result) {
  switch (result) {
    case 1: return "    Finished successfully\n    Optimal o";
    case 2: return "    Finished successfully (stopval was reached)\n    Optimal o";
    case 3: return "    Finished successfully (ftol_rel or ftol_abs was reached)\n    Optimal o";
    case 4: return "    Finished successfully (xtol_rel or xtol_abs was reached)\n    Optimal o";
    case 5: return "    Finished successfully (maxeval was reached)\n    Optimal o";
    case 6: return "    Finished successfully (maxtime was reached)\n    Optimal o";
    case -4: return "    Roundoff errors led to a breakdown of the optimization algorithm\n    O";
    case -3: return "    Ran out of memory\n    O";
    case -2: return "    Invalid arguments (e.g. lower bounds > upper bounds, unknown algorithm, etcetera)\n    O";
    default: return "    Generic failure\n    O";
  }
}

void nloptConstraintRows(const std::vector<double>& lower, const std::vector<double>& upper, double infiniteBound,
                         NloptCallbackState& state) {
  state.inequalities.clear();
  state.equalities.clear();
  state.numConstraints = static_cast<std::int32_t>(lower.size());
  for (std::size_t k = 0; k < lower.size(); ++k) {
    const std::int32_t c = static_cast<std::int32_t>(k);
    // The comparison is strict, so a bound equal to infiniteBound counts as absent, and so does a
    // NaN bound. A constraint with neither bound produces no row.
    const bool hasLower = std::fabs(lower[k]) < infiniteBound;
    const bool hasUpper = std::fabs(upper[k]) < infiniteBound;
    // For constraint 1, bounds 3 and 3 give the single equality {1, 1.0, 3}, while 2 and 5 give
    // the inequalities {1, 1.0, 5} and {1, -1.0, 2}. Equality is exact: bounds that differ in the
    // last digit still make two inequalities.
    if (hasLower && hasUpper && lower[k] == upper[k]) {
      state.equalities.push_back({c, 1.0, upper[k]});
      continue;
    }
    if (hasUpper) state.inequalities.push_back({c, 1.0, upper[k]});
    if (hasLower) state.inequalities.push_back({c, -1.0, lower[k]});
  }
}

double nloptObjective(unsigned n, const double* x, double* grad, void* data) {
  auto* state = static_cast<NloptCallbackState*>(data);
  NLPsolver& solver = activeSolver();
  const int size = static_cast<int>(n);
  double f = 0.0;
  // Every call simulates, a point seen before too.
  if (state != nullptr) state->simulated = false;
  // simulateAt drops the objective value it receives, so the value is read again below with new_x
  // false, which takes it from this run.
  bool ok = simulateAt(state, n, x);
  if (ok) solver.eval_f(size, x, false, f);
  // A value that is not a number counts as a failed point.
  if (ok && std::isnan(f)) ok = false;
  if (ok && grad != nullptr) {
    if (solver.eval_grad_f(size, x, false, grad)) {
      clearNonFinite(grad, n);
    } else {
      Logger::instance().channel(0) << "Warning: the gradient could not be computed; the point counts as failed\n";
      ok = false;
    }
  }
  if (!ok) {
    // The callback is not told the direction of the run and reads it from the sign of the solver's
    // objective scaling: a positive one means minimizing, where +1e20 is the worst value.
    double scaling = 1.0;
    bool useX = false, useG = false;
    solver.get_scaling_parameters(scaling, useX, size, nullptr, useG, 0, nullptr);
    f = scaling > 0.0 ? kFailedValue : -kFailedValue;
  }
  LogChannel& out = Logger::instance().channel(0);
  out.setFloatFormat(LogChannel::FloatFormat::Scientific, 16);
  out << OptimizationSettings::instance().simulationCount << ": " << f;
  if (grad != nullptr && ok) {
    double norm = 0.0;
    for (unsigned j = 0; j < n; ++j) norm += grad[j] * grad[j];
    out << " " << std::sqrt(norm);
  }
  out << "\n";
  return f;
}

void nloptConstraints(unsigned m, double* result, unsigned n, const double* x, double* grad, void* data) {
  // Unlike the objective callback, the constraint callbacks cannot do without a state, because
  // their rows live there.
  auto& state = *static_cast<NloptCallbackState*>(data);
  constraintRows(state.inequalities, m, result, n, x, grad, state);
}

void nloptEqualityConstraints(unsigned m, double* result, unsigned n, const double* x, double* grad, void* data) {
  auto& state = *static_cast<NloptCallbackState*>(data);
  constraintRows(state.equalities, m, result, n, x, grad, state);
}

// Sets up NLopt in dependency order: bounds and objective, constraint rows, stopping rules, the
// local optimizer, then the start point. The caller must have an active solver in place, since
// both this function and the callbacks use it.
NloptOutcome solveWithNlopt(int algorithm, bool minimize) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const std::string& name = s.optimizer;
  NLPsolver& solver = activeSolver();
  int n = 0, m = 0, nnzJ = 0, nnzH = 0;
  Ipopt::TNLP::IndexStyleEnum style = Ipopt::TNLP::C_STYLE;
  solver.get_nlp_info(n, m, nnzJ, nnzH, style);

  const auto main = static_cast<nlopt::algorithm>(algorithm);
  const int localAlgorithm = nloptLocalAlgorithm(algorithm);
  nlopt::opt opt(main, static_cast<unsigned>(n));
  nlopt::opt local;
  if (localAlgorithm >= 0) local = nlopt::opt(static_cast<nlopt::algorithm>(localAlgorithm), static_cast<unsigned>(n));
  // Applies a setting to the main optimizer and, where the algorithm needs one, to its local
  // optimizer.
  const auto each = [&](auto&& apply) {
    apply(opt);
    if (localAlgorithm >= 0) apply(local);
  };

  std::vector<double> lb(static_cast<std::size_t>(n)), ub(static_cast<std::size_t>(n));
  // Bounds are fetched in two halves: here the variables with no constraints, further down the
  // constraints with no variables.
  solver.get_bounds_info(n, lb.data(), ub.data(), 0, nullptr, nullptr);
  each([&](nlopt::opt& o) {
    o.set_lower_bounds(lb);
    o.set_upper_bounds(ub);
  });

  // NLopt keeps only the address of this state, so it must outlive the optimize call.
  NloptCallbackState state;
  each([&](nlopt::opt& o) {
    if (minimize)
      o.set_min_objective(nloptObjective, &state);
    else
      o.set_max_objective(nloptObjective, &state);
  });

  if (m > 0) {
    std::vector<double> gl(static_cast<std::size_t>(m)), gu(static_cast<std::size_t>(m));
    solver.get_bounds_info(0, nullptr, nullptr, m, gl.data(), gu.data());
    nloptConstraintRows(gl, gu, s.infiniteBound, state);
    const auto refuse = [&](const char* kind) {
      fatal("Error: Algorithm " + name + " does not take " + kind + " constraints; the run has " + std::to_string(m) +
                " constraint(s). Choose an algorithm that takes them (NLOPT_LD_SLSQP, NLOPT_LN_COBYLA, ...) or "
                "remove the constraints.\n\n",
            1);
    };
    // NLopt signals an algorithm that takes no such constraints by throwing invalid_argument. That
    // ends the run for the main algorithm but is ignored for the local one. Separate try blocks
    // let the message name the refused kind. The tolerance vector's length also tells NLopt how
    // many rows the callback fills.
    const auto add = [&](nlopt::opt& o, bool required) {
      try {
        if (!state.inequalities.empty())
          o.add_inequality_mconstraint(nloptConstraints, &state,
                                       std::vector<double>(state.inequalities.size(), s.constraintViolationTolerance));
      } catch (const std::invalid_argument&) {
        if (required) refuse("inequality");
      }
      try {
        if (!state.equalities.empty())
          o.add_equality_mconstraint(nloptEqualityConstraints, &state,
                                     std::vector<double>(state.equalities.size(), s.constraintViolationTolerance));
      } catch (const std::invalid_argument&) {
        if (required) refuse("equality");
      }
    };
    add(opt, true);
    // The local optimizer of the augmented-Lagrangian family solves
    // unconstrained subproblems; the others get the constraints when they
    // take them.
    if (localAlgorithm >= 0 && localAlgorithm != kLdLbfgs) add(local, false);
  }

  each([&](nlopt::opt& o) {
    o.set_xtol_rel(s.dualInfeasibilityTolerance);
    o.set_ftol_rel(s.optimalityTolerance);
    // NLopt reads zero as no limit, so a negative setting also means unlimited. The limit counts
    // objective calls; simulations started by constraint callbacks at other points come on top.
    o.set_maxeval(std::max(s.maxSimulations, 0));
  });
  // NLopt copies the local optimizer here, so settings made on it afterwards would have no effect.
  if (localAlgorithm >= 0) opt.set_local_optimizer(local);

  NloptOutcome outcome;
  outcome.x.assign(static_cast<std::size_t>(n), 0.0);
  solver.get_starting_point(n, true, outcome.x.data(), false, nullptr, nullptr, m, false, nullptr);
  // NLopt refuses a start outside the bounds: such entries start on the
  // bound instead, as with the interior-point optimizer.
  int moved = 0;
  for (std::size_t i = 0; i < outcome.x.size(); ++i) {
    // std::clamp is undefined when the lower bound exceeds the upper one, so such entries are left
    // alone.
    if (!(lb[i] <= ub[i])) continue;  // NLopt reports the bounds themselves
    // For example, a start of 1.2 with bounds 0 and 1 becomes 1 and is counted as moved.
    const double inside = std::clamp(outcome.x[i], lb[i], ub[i]);
    if (inside != outcome.x[i]) ++moved;
    outcome.x[i] = inside;
  }
  if (moved > 0)
    Logger::instance().channel(0) << "Warning: " << moved
                                  << " starting control value(s) outside their bounds start on the bound\n";
  // The order of the handlers matters: NLopt's roundoff_limited and forced_stop derive from
  // std::runtime_error, so the general handler must come last or both would be reported as a plain
  // failure.
  try {
    outcome.result = static_cast<int>(opt.optimize(outcome.x, outcome.value));
  } catch (const nlopt::roundoff_limited&) {
    outcome.result = nlopt::ROUNDOFF_LIMITED;
  } catch (const nlopt::forced_stop&) {
    outcome.result = nlopt::FORCED_STOP;
  } catch (const std::bad_alloc&) {
    outcome.result = nlopt::OUT_OF_MEMORY;
  } catch (const std::invalid_argument&) {
    outcome.result = nlopt::INVALID_ARGS;
  } catch (const std::runtime_error&) {
    outcome.result = nlopt::FAILURE;
  }
  outcome.failedSimulations = state.failedSimulations;
  return outcome;
}

void OptimizationRun::optimizeWithNlopt(Objectives& objectives) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  LogChannel& out = Logger::instance().channel(0);
  const int algorithm = nloptAlgorithm(s.optimizer);
  if (algorithm < 0) {
    fatal("Error: Unknown NLOPT algorithm " + s.optimizer + "\n" +
              " See https://nlopt.readthedocs.io/en/latest/NLopt_Algorithms/ for the algorithms\n\n",
          1);
  }
  // NLopt's own description of an algorithm says when the library was built without it, which
  // stops the run before any simulation.
  const std::string description = nlopt_algorithm_name(static_cast<nlopt_algorithm>(algorithm));
  if (description.find("NOT COMPILED") != std::string::npos) {
    fatal("Error:  Algorithm " + s.optimizer + " is not supported. " + " Recompile NLOPT package.\n\n", 1);
  }
  out << "\n" << kRule << "\n" << "       Optimizing using NLOPT ...  \n" << "       " << description << "\n" << kRule << "\n";

  // The hold must exist before solveWithNlopt, which looks the solver up in the settings, and it
  // lasts to the end of this function, so the solver is still there during the report.
  const ActiveSolverHold hold(m_simulator, objectives, m_problem);
  const NloptOutcome outcome = solveWithNlopt(algorithm, firstObjectiveMinimized(objectives));
  if (outcome.failedSimulations > 0)
    out << "    " << outcome.failedSimulations << " simulation(s) failed during the optimization\n";
  reportOptimalSolution(nloptResultLabel(outcome.result) + "bjective value: ", outcome.x, outcome.value);
  // The run modes compare the final values of successive optimizer runs.
  ControlSpaceReduction::instance().lastOptimalObjective = outcome.value;
}

}  // namespace kova
