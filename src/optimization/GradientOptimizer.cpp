/*
 * Minimizes the scaled objective of a TNLP by moving a point repeatedly along its gradient or a
 * conjugate direction. solveWithGradient builds one GradientOptimizer and calls run(), whose loop
 * simulates the point, tests the stopping rules, takes the gradient, calls direction() and then
 * lineSearch(), and moves the point. During the search mnbrak and Brent come back through
 * lineObjective, which reads m_x and m_d, so both must stay unchanged until the step is known. The
 * gradient call relies on the problem still holding the point simulated just before it. Progress
 * goes to a report file that is reopened for each write.
 */
#include "optimization/GradientOptimizer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/LineMinimization.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

using Ipopt::Index;

enum class Method { SteepestDescent, ConjugateGradient };

const std::string kRule(72, '=');
const std::string kDashes(89, '-');
constexpr double kInfinity = std::numeric_limits<double>::infinity();

Method methodNamed(const std::string& name) {
  if (name == "GRAD_SD") return Method::SteepestDescent;
  if (name == "GRAD_CG") return Method::ConjugateGradient;
  fatal("Error: unknown optimization method " + name + " is chosen!\n\n", 1);
}

// A number in scientific notation with the given digits after the point,
// right-aligned in width columns (0: no padding).
std::string scientific(double value, int digits, int width = 0) {
  // The longest text asked for here has 16 digits, at most 24 characters with sign, point and a
  // three-digit exponent, so 64 leaves room; snprintf would cut a longer one rather than overrun.
  char text[64];
  std::snprintf(text, sizeof text, "%*.*e", width, digits, value);
  return text;
}

std::string padded(long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%*ld", width, value);
  return text;
}

// The newline is part of the text, so a header line ending in yesNo must not add its own.
const char* yesNo(bool on) { return on ? "YES\n" : "NO\n"; }

// The figures of one line search, written on the report line that follows it.
struct LineSearchRecord {
  // Counts the values asked for, including those that failed and those answered without a
  // simulation because the step moved no control.
  int evaluations = 0;
  int brentIterations = 0;
  double step = 0.0;
  bool uphill = false;
  bool bracketFailed = false;
  bool noConvergence = false;
  // No trial step had a value: the step is 0 and the run stops.
  bool failed = false;
  // The bracket as it stood before Brent ran; its function values are scaled, and its ax may
  // become the left end of the next search.
  LineBracket bracket;
};

// Holds the problem and the settings by reference, so both must outlive the object. The vectors
// and counters are working state shared by run(), direction(), lineSearch() and lineObjective(),
// so one object cannot serve two runs at the same time.
class GradientOptimizer {
 public:
  GradientOptimizer(Ipopt::TNLP& problem, Method method, std::function<void()> regroup)
      : m_problem(problem),
        m_method(method),
        m_settings(OptimizationSettings::instance()),
        m_regroup(std::move(regroup)) {}

  GradientOutcome run();

 private:
  // F(t) = s·f(x − t·d), one simulation; +infinity without a value.
  double lineObjective(double t);
  // The step along d from the bracket [ax, bx, ...].
  LineSearchRecord lineSearch(double J, double ax, double bx);
  void direction(int k);

  // Opens the report file, emptied when fresh is true and for appending otherwise. Each writer
  // lets its stream close on return, so finished lines are in the file even if a later simulation
  // ends the program.
  std::ofstream report(bool fresh) const;
  void writeHeader() const;
  void appendIteration(int k, double f) const;
  void appendClosing(GradientStop reason, double relativeError) const;
  GradientOutcome stop(GradientStop reason, double relativeError, double objective, const std::vector<double>& x,
                       int k) const;

  Ipopt::TNLP& m_problem;
  const Method m_method;
  const OptimizationSettings& m_settings;
  // Rebuilds the grouping of the controls before every iteration (MPE);
  // empty otherwise.
  std::function<void()> m_regroup;
  Index m_n = 0;
  // Factor s between the program's objective f and the minimized F = s·f; run() refuses zero and
  // non-finite values because the report divides by it.
  double m_scale = 1.0;
  // Each has m_n entries: the current point, the scaled gradient there, the direction, the
  // gradient and direction of the iteration before, and the scratch point that lineObjective fills
  // for a trial step.
  std::vector<double> m_x, m_g, m_d, m_gPrev, m_dPrev, m_trial;
  double m_currentValue = 0.0;  // F at the current point
  int m_simulatedTrials = 0;    // trial steps of the current line search with a value
  int m_failedTrials = 0;       // and those whose simulation failed
  // Filled at the end of iteration k and written by appendIteration in iteration k + 1, once the
  // new point has its own objective value.
  LineSearchRecord m_last;      // the line search that led to the current point
};

// Builds the trial point in m_trial and leaves m_x alone, so trial steps can be tried in any
// order. Example: x = 2, d = 4 and t = 0.25 give the trial value 1.
double GradientOptimizer::lineObjective(double t) {
  bool moved = false;
  for (Index i = 0; i < m_n; ++i) {
    m_trial[i] = m_x[i] - t * m_d[i];
    // Compares the rounded results, not t with zero: a tiny t or a zero direction also counts as
    // not moved. Neither trial counter changes then, which lineSearch() relies on to tell a zero
    // gradient from failed simulations.
    moved = moved || m_trial[i] != m_x[i];
  }
  // A step too short to change any control: the current point's value.
  if (!moved) return m_currentValue;
  double f = 0.0;
  if (!m_problem.eval_f(m_n, m_trial.data(), true, f) || !std::isfinite(f)) {
    Logger::instance().channel(1) << "-- line search: no objective value at step " << t
                                  << " (the simulation failed); the step counts as +infinity\n";
    ++m_failedTrials;
    return kInfinity;
  }
  ++m_simulatedTrials;
  return m_scale * f;
}

// Builds m_d from the scaled gradient. run() subtracts t·d, so d points uphill on F and a positive
// step along d = g goes down.
void GradientOptimizer::direction(int k) {
  if (m_method == Method::SteepestDescent) {
    m_d = m_g;
    return;
  }
  // Fletcher–Reeves, restarted at the first iteration and at every multiple
  // of the restart frequency (a frequency below 1: no periodic restart).
  const int every = m_settings.restartFrequency;
  // A beta of 0 is the restart: the sum below then reduces to d = g. With a frequency of 5 this
  // happens at k = 0, 5, 10 and so on.
  double beta = 0.0;
  if (k != 0 && !(every > 0 && k % every == 0)) {
    double current = 0.0, previous = 0.0;
    for (Index i = 0; i < m_n; ++i) {
      current += m_g[i] * m_g[i];
      previous += m_gPrev[i] * m_gPrev[i];
    }
    // A zero previous gradient leaves nothing to conjugate with.
    if (previous > 0.0) beta = current / previous;
  }
  for (Index i = 0; i < m_n; ++i) m_d[i] = m_g[i] + beta * m_dPrev[i];
}

// Brackets a minimum of F along d with mnbrak, then refines it with Brent if the settings allow. J
// must be the scaled value at the current m_x, since it stands in for F(0) and for steps too short
// to move the point.
LineSearchRecord GradientOptimizer::lineSearch(double J, double ax, double bx) {
  const OptimizationSettings& s = m_settings;
  const LineFunction F = [this](double t) { return lineObjective(t); };
  LineSearchRecord r;
  m_simulatedTrials = 0;
  m_failedTrials = 0;
  m_currentValue = J;
  LineBracket& b = r.bracket;
  b.ax = ax;
  b.bx = bx;
  // The current point's value is known: ax = 0 costs no simulation.
  if (ax == 0.0) {
    b.fa = J;
  } else {
    b.fa = lineValue(F, "mnbrak", "AX", ax);
    ++r.evaluations;
  }
  // The count reaches mnbrak as 1 when ax is 0 and as 2 otherwise, because the known value at 0 is
  // not counted.
  b.fb = lineValue(F, "mnbrak", "BX", bx);
  ++r.evaluations;
  mnbrak(b, r.evaluations, s.bracketMaxIterations, s.parabolicFitLimit, F, r.uphill, r.bracketFailed);

  double value = b.fb;
  // A failed bracket gives Brent no interval to work on, and a limit of 0 switches Brent off; both
  // settle for the best point already evaluated.
  if (r.bracketFailed || s.brentMaxIterations == 0) {
    // The best of the three points, ax before bx before cx on ties.
    r.step = b.ax;
    value = b.fa;
    // Strict comparisons keep the earlier point on a tie: fa = 10, fb = 7 and fc = 7 choose bx.
    // With ax = 0, a search that finds nothing below J gives the step 0.
    if (b.fb < value) {
      r.step = b.bx;
      value = b.fb;
    }
    if (b.fc < value) {
      r.step = b.cx;
      value = b.fc;
    }
  } else if (s.brentMaxIterations >= 1) {
    // Brent works on a copy, so r.bracket keeps the points that the report and the flexible left
    // boundary use.
    LineBracket search = b;
    Brent(search, s.brentTolerance, s.brentMaxIterations, r.brentIterations, F, r.noConvergence);
    r.step = search.bx;
    value = search.fb;
  } else {
    // A negative Brent limit takes the middle point of the bracket as it is; value already holds
    // its fb.
    r.step = b.bx;
  }
  // Every trial step that moved the point failed (or the chosen one has no
  // value): the point stays, and the run stops after simulating it again.
  // Steps too short to move the point (a zero gradient) are no failure.
  if ((m_simulatedTrials == 0 && m_failedTrials > 0) || !std::isfinite(value)) {
    r.step = 0.0;
    r.failed = true;
  }
  return r;
}

// ---- Report --------------------------------------------------------------------------------

std::ofstream GradientOptimizer::report(bool fresh) const {
  return std::ofstream(m_settings.printFileName, fresh ? std::ios::out | std::ios::trunc : std::ios::app);
}

void GradientOptimizer::writeHeader() const {
  const OptimizationSettings& s = m_settings;
  const bool cg = m_method == Method::ConjugateGradient;
  std::ofstream out = report(true);
  // The later writers append without this test, so an unusable file name has to end the run here,
  // before any simulation is spent.
  if (!out) fatal("Error: cannot open the optimizer report file " + s.printFileName + "\n", 1);
  const std::string frame = "       ==================================\n";
  out << "\n" << frame
      << (cg ? "       C O N J U G A T E  G R A D I E N T\n" : "         S T E E P E S T  D E S C E N T\n") << frame
      << "          by line minimization search\n"
      << "          (bracketing + Brent schemes)\n"
      << frame << "                      v 2.0\n\n\n"
      << " Parameters\n"
      << " ==========\n\n"
      << " General iteration process\n"
      << " -------------------------\n"
      << " Max number of iterations:   " << s.maxIterations << "\n"
      << " Max number of simulations:  " << s.maxSimulations << "\n"
      << " Convergence tolerance:      " << scientific(s.optimalityTolerance, 16) << "\n"
      << " Bounds control activated:   " << yesNo(s.boundsControl)
      << " Restart frequency:          " << (cg ? std::to_string(s.restartFrequency) : std::string("n/a")) << "\n\n"
      << " Bracketing scheme\n"
      << " -------------------------\n"
      << " Flexible left boundary:     " << yesNo(s.flexibleLeftBoundary)
      << " Min bracketing value:       " << scientific(s.bracketMin, 16) << "\n"
      << " Max bracketing value:       " << scientific(s.bracketMax, 16) << "\n"
      << " Max number of iterations:   " << s.bracketMaxIterations << "\n"
      << " Max parabolic-fit mult:     " << scientific(s.parabolicFitLimit, 16) << "\n\n"
      << " Min search (Brent scheme)\n"
      << " -------------------------\n"
      << " Tolerance parameter:        " << scientific(s.brentTolerance, 16) << "\n"
      << " Max number of iterations:   " << s.brentMaxIterations << "\n\n"
      << " Comments\n"
      << " -------------------------\n"
      << " up - proceeding uphill [mnbrak]\n"
      << " br - could not bracket the minimum [mnbrak]\n"
      << " cv - no convergence in Brent scheme [Brent]\n"
      << " bn - very simple bounds control procedure used [SD]\n\n\n"
      << "iter   #_mnbrak   #_Brent      curr_step          obj_fun      #_ctrls     comments\n"
      << kDashes << "\n";
}

// Writes the row for point k with its unscaled objective. The search columns describe the search
// that led to this point, so row 0 has none and shows n/a.
void GradientOptimizer::appendIteration(int k, double f) const {
  std::ofstream out = report(false);
  if (k == 0) {
    out << "  " << 0 << "       n/a       n/a           n/a         " << scientific(f, 8) << "    n/a\n";
    return;
  }
  const LineSearchRecord& r = m_last;
  out << padded(k, 3) << padded(r.evaluations, 9) << padded(r.brentIterations, 10) << scientific(r.step, 8, 21)
      << scientific(f, 8, 18) << padded(m_n, 7) << "      " << (r.uphill ? "up" : "  ")
      << (r.bracketFailed ? "  br" : "    ") << (r.noConvergence ? "  cv" : "    ")
      << (m_settings.boundsControl ? "  bn" : "") << "\n";
  if (r.bracketFailed) {
    const LineBracket& b = r.bracket;
    out << kDashes << "\n"
        << "  AX = " << scientific(b.ax, 16) << ", BX = " << scientific(b.bx, 16) << ", CX = " << scientific(b.cx, 16)
        << "\n"
        << "  FA = " << scientific(b.fa / m_scale, 16) << ", FB = " << scientific(b.fb / m_scale, 16)
        << ", FC = " << scientific(b.fc / m_scale, 16) << "\n"
        << kDashes << "\n";
  }
}

void GradientOptimizer::appendClosing(GradientStop reason, double relativeError) const {
  std::ofstream out = report(false);
  out << kDashes << "\n\n";
  // Each listed reason returns from its case, so the warning below is reached only by a value
  // outside the enumeration.
  switch (reason) {
    case GradientStop::Converged:
      out << "  Termination condition reached with relative error " << scientific(relativeError, 16) << ".\n";
      return;
    case GradientStop::GradientLimit: out << "  Maximum number of gradient evaluations reached.\n"; return;
    case GradientStop::SimulationLimit: out << "  Maximum number of objective function evaluations reached.\n"; return;
    case GradientStop::LineSearchFailed:
      out << "  Stopped: no trial step of the line search could be simulated.\n";
      return;
    case GradientStop::SimulationFailed: out << "  Stopped: the simulation of the current point failed.\n"; return;
    case GradientStop::GradientFailed: out << "  Stopped: the gradient could not be computed.\n"; return;
  }
  out << "  Warning: unknown reason for termination.\n";
}

// Writes the closing line and packs the result. The caller must pass an x and an objective that
// belong together; k equals the number of gradients completed, because iteration k stops before
// its own gradient is accepted.
GradientOutcome GradientOptimizer::stop(GradientStop reason, double relativeError, double objective,
                                        const std::vector<double>& x, int k) const {
  appendClosing(reason, relativeError);
  GradientOutcome outcome;
  outcome.reason = reason;
  outcome.objective = objective;
  outcome.x = x;
  outcome.iterations = k;
  return outcome;
}

// ---- The iterations ------------------------------------------------------------------------

GradientOutcome GradientOptimizer::run() {
  const OptimizationSettings& s = m_settings;
  // The logger routes by the level of each call, and the simulations set
  // other number formats: fetched and formatted anew for every message.
  const auto log = []() -> LogChannel& {
    LogChannel& channel = Logger::instance().channel(0);
    channel.setFloatFormat(LogChannel::FloatFormat::Scientific, 16);
    return channel;
  };
  // Checked before the first simulation is spent.
  if (s.bracketMaxIterations < 1)
    fatal("Error: number of iteration for mnbrak solver should be greater than 0!\n", 1);

  Index m = 0, nnzJacobian = 0, nnzHessian = 0;
  Ipopt::TNLP::IndexStyleEnum style = Ipopt::TNLP::C_STYLE;
  if (!m_problem.get_nlp_info(m_n, m, nnzJacobian, nnzHessian, style) || m_n < 0 || m < 0)
    fatal("Error: the optimizer could not obtain the size of the problem\n", 1);
  // Stays 1, which means no scaling, if the problem leaves the argument untouched.
  double scaling = 1.0;
  bool useXScaling = false, useGScaling = false;
  m_problem.get_scaling_parameters(scaling, useXScaling, m_n, nullptr, useGScaling, m, nullptr);
  if (!std::isfinite(scaling) || scaling == 0.0)
    fatal("Error: the objective scaling must be a non-zero number (it is " + std::to_string(scaling) + ")\n", 1);
  m_scale = scaling;
  if (m > 0)
    Logger::instance().channel(2) << "Warning: the gradient optimizers do not use the " << m
                                  << " constraints of the problem\n";

  const std::size_t n = static_cast<std::size_t>(m_n);
  m_x.assign(n, 0.0);
  m_g.assign(n, 0.0);
  m_d.assign(n, 0.0);
  m_gPrev.assign(n, 0.0);
  m_dPrev.assign(n, 0.0);
  m_trial.assign(n, 0.0);
  std::vector<double> lower(n, 0.0), upper(n, 0.0), previousX(n, 0.0);
  std::vector<double> constraintLower(static_cast<std::size_t>(m)), constraintUpper(static_cast<std::size_t>(m));

  writeHeader();
  log() << "\n" << kRule << "\n"
      << (m_method == Method::SteepestDescent ? "       Optimizing using STEEPEST DESCENT ...  \n"
                                               : "       Optimizing using CONJUGATE GRADIENT ...  \n")
      << kRule << "\n\n\n";

  double ax = s.bracketMin, bx = s.bracketMax;
  // NaN is what the outcome reports when the very first simulation fails, as no objective value
  // exists yet.
  double previousJ = 0.0, previousF = std::numeric_limits<double>::quiet_NaN();
  bool lineSearchFailed = false;
  // The loop has no end condition of its own; it is left only through a stop() return or a fatal
  // error.
  for (int k = 0;; ++k) {
    if (m_regroup) {
      // A new grouping may change the size: the arrays follow it, and the
      // previous gradient and direction of another grouping are dropped.
      m_regroup();
      if (!m_problem.get_nlp_info(m_n, m, nnzJacobian, nnzHessian, style) || m_n < 0)
        fatal("Error: the optimizer could not obtain the size of the problem\n", 1);
      const auto size = static_cast<std::size_t>(m_n);
      // Zeroing m_g here also makes the m_gPrev copied from it zero, so direction() finds no
      // previous gradient and falls back to d = g for the new grouping.
      if (size != m_x.size()) {
        for (std::vector<double>* v : {&m_x, &m_g, &m_d, &m_gPrev, &m_dPrev, &m_trial, &lower, &upper, &previousX})
          v->assign(size, 0.0);
        m_problem.get_bounds_info(m_n, lower.data(), upper.data(), m, constraintLower.data(), constraintUpper.data());
      }
      // Replaces m_x by the point the problem reports, so the last step carries over only through
      // the eval_f that closes the loop body.
      m_problem.get_starting_point(m_n, true, m_x.data(), false, nullptr, nullptr, m, false, nullptr);
    }
    if (k == 0) {
      m_problem.get_starting_point(m_n, true, m_x.data(), false, nullptr, nullptr, m, false, nullptr);
      m_problem.get_bounds_info(m_n, lower.data(), upper.data(), m, constraintLower.data(), constraintUpper.data());
    }
    double f = 0.0;
    if (!m_problem.eval_f(m_n, m_x.data(), true, f) || !std::isfinite(f)) {
      log() << "\nThe simulation of the current point failed: the optimizer stops at the last simulated point.\n\n";
      // Returns the last point that did simulate together with its objective; at k = 0 there is
      // none, so the starting point goes back with NaN.
      return stop(GradientStop::SimulationFailed, 0.0, previousF, k == 0 ? m_x : previousX, k);
    }
    log() << "# " << k << ": J = " << f << "\n";
    appendIteration(k, f);
    const double J = m_scale * f;

    if (k > 0) {
      // Must come before the relative change: a failed search leaves the step at 0, and the
      // unchanged objective would otherwise pass as convergence.
      if (lineSearchFailed) {
        log() << "\nNo trial step of the line search could be simulated: the optimizer stops.\n\n";
        return stop(GradientStop::LineSearchFailed, 0.0, f, m_x, k);
      }
      // Relative change; absolute when the previous value is zero.
      const double e = previousJ != 0.0 ? std::abs((J - previousJ) / previousJ) : std::abs(J - previousJ);
      if (e < s.optimalityTolerance) {
        log() << "\nRelative error = " << e << "\nTermination condition reached!!!\n\n";
        return stop(GradientStop::Converged, e, f, m_x, k);
      }
      // With a limit of 3, gradients are taken at k = 0, 1 and 2, and the run stops at k = 3 after
      // simulating that point. The simulation limit is tested only between iterations, so it does
      // not cut a running line search short.
      if (k < s.maxIterations) {
        if (!(s.simulationCount < s.maxSimulations)) {
          log() << "\nMaximum number of objective function evaluations reached!!!\n\n";
          return stop(GradientStop::SimulationLimit, e, f, m_x, k);
        }
      } else {
        log() << "\nMaximum number of gradient evaluations reached!!!\n\n";
        return stop(GradientStop::GradientLimit, e, f, m_x, k);
      }
    }
    previousJ = J;
    previousF = f;
    if (m_method == Method::ConjugateGradient) {
      // Copied before eval_grad_f overwrites m_g and direction() overwrites m_d; a later copy
      // would pair the new gradient with itself.
      m_gPrev = m_g;  // zeros at k = 0
      m_dPrev = m_d;
    }

    // The false says x is unchanged since the last evaluation, so no other eval_f may be placed
    // between the simulation of m_x above and this call.
    bool gradientFinite = m_problem.eval_grad_f(m_n, m_x.data(), false, m_g.data());
    for (std::size_t i = 0; gradientFinite && i < m_g.size(); ++i) gradientFinite = std::isfinite(m_g[i]);
    if (!gradientFinite) {
      log() << "\nThe gradient could not be computed: the optimizer stops.\n\n";
      return stop(GradientStop::GradientFailed, 0.0, f, m_x, k);
    }
    // Turns the gradient of f into that of F before direction() uses it. A negative scale flips
    // it, so the descent on F climbs f.
    if (m_scale != 1.0)
      for (double& gi : m_g) gi *= m_scale;
    direction(k);

    m_last = lineSearch(J, ax, bx);
    lineSearchFailed = m_last.failed;
    // Saved before the move, to pair with previousF if the new point fails to simulate.
    previousX = m_x;
    const double t = m_last.step;
    for (std::size_t i = 0; i < m_x.size(); ++i) {
      m_x[i] -= t * m_d[i];
      // Example: 1.3 with bounds 0 and 1 becomes 1. The clipped point can differ from the one the
      // search evaluated, so its objective comes from the next iteration's own simulation.
      if (s.boundsControl) m_x[i] = std::max(std::min(m_x[i], upper[i]), lower[i]);
    }
    if (s.flexibleLeftBoundary)
      ax = m_last.bracket.ax;
    else
      ax = s.bracketMin;
    // The next search tries the step just taken as its first BX; bracketMax serves only the first
    // search.
    bx = t;
    // The next grouping is taken at the new point: the problem holds it.
    if (m_regroup) {
      double moved = 0.0;
      m_problem.eval_f(m_n, m_x.data(), true, moved);
    }
  }
}

}  // namespace

// The problem must stay alive until the call returns. The method name is resolved before the
// optimizer exists, so an unknown name leaves an existing report file untouched.
GradientOutcome solveWithGradient(Ipopt::TNLP& problem, const std::string& method, std::function<void()> regroup) {
  GradientOptimizer optimizer(problem, methodNamed(method), std::move(regroup));
  return optimizer.run();
}

}  // namespace kova
