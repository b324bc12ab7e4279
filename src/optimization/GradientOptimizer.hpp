#pragma once
// The program's own gradient optimizers: steepest descent ("GRAD_SD") and
// Fletcher–Reeves conjugate gradients with periodic restart ("GRAD_CG"), on a
// nonlinear program in IPOPT's TNLP shape (the run's NLPsolver, or any other
// TNLP). Only the objective, its gradient, the bounds, the starting point and
// the objective scaling are used; constraints are not.
//
// Both methods minimize F = s·f, s being the objective scaling (negative for
// a maximized objective). Iteration k simulates the current point x, tests
// the stopping rules, takes the gradient g there (no further simulation) and
// a direction d (d = g, or g + β·d_prev), and moves x to x − t·d, the step t
// coming from a line minimization (mnbrak, then Brent) that costs one
// simulation per trial step. Each iteration is logged and written as one line
// of the report in the run's optimizer print file (".opt.prnt").
//
// Failed simulations: a trial step whose simulation fails (or gives a value
// that is not finite) counts as +infinity, so it is never taken. A line
// search in which no trial step could be simulated, a current point that
// fails to simulate and a gradient that cannot be computed stop the run with
// a message (logged and written as the report's closing line).
#include <IpTNLP.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kova {

// Why the optimizer stopped.
enum class GradientStop {
  Converged = 1,           // relative change of the objective below the tolerance
  GradientLimit = 2,       // maxIterations gradients taken
  SimulationLimit = 3,     // maxSimulations simulations spent
  LineSearchFailed = 4,    // no trial step of a line search could be simulated
  SimulationFailed = 5,    // the current point could not be simulated
  GradientFailed = 6,      // the gradient could not be computed
};

struct GradientOutcome {
  GradientStop reason = GradientStop::SimulationFailed;
  // The objective at the final point in the program's own sense (not
  // scaled); NaN when not even the starting point could be simulated.
  double objective = 0.0;
  // The final point and the number of iterations (gradients) it took.
  std::vector<double> x;
  int iterations = 0;
};

// Runs the method the name chooses ("GRAD_SD" or "GRAD_CG"; any other name
// ends the run with status 1, as does a bracketing limit below 1) with the
// settings of OPTIMIZER/OPTTUNE, writing the report into the settings'
// printFileName. regroup, when given, rebuilds the grouping of the controls
// before every iteration (MPE); the size, the starting point and the bounds
// are then read again.
GradientOutcome solveWithGradient(Ipopt::TNLP& problem, const std::string& method,
                                  std::function<void()> regroup = {});

}  // namespace kova
