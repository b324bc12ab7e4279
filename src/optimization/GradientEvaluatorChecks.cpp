// The consistency tests of the gradient evaluator: a gradient against finite
// differences of the functionals along one direction (all controls moved at
// once) or control by control, with their reports.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ios>
#include <sstream>

#include "adjoint_solvers/WellRowElimination.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Objectives.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {

namespace {

// The marker line the directional and control-by-control tests write to the log when they fail.
// The derivative-norm tests write banners of their own instead.
constexpr const char* kFailed = "CONSISTENCY TEST FAILED";

// Below this change of a functional the directional test compares absolutely.
constexpr double kRelativeFloor = 1e-12;

// The name of the first functional of gradient row k.
std::string rowName(const GradientFunctionals& f, std::size_t row) {
  // A row may stand for several functionals; only the first one's name is used. A row without any
  // is named by its index, so row 2 becomes "row 2".
  const std::vector<FunctionalLine> lines = f.rowFunctionals(row);
  return lines.empty() ? "row " + std::to_string(row) : lines.front().name;
}

// The running maxima of the derivative test over the replayed steps and
// where they were found (-1: nowhere yet).
struct DerivativeNormMaxima {
  // The check methods take these by reference and raise them, so one object carries the maxima
  // through the whole replay. Each maximum has its own location fields below.
  double dfdx = 0.0, dfdu = 0.0, dgdu = 0.0;
  // The location of dfdx: well index, perforation within that well, property slot within that
  // cell, and time step.
  std::int32_t well = -1, perforation = -1, slot = -1, stepDfDx = -1;
  std::int32_t controlDfDu = -1, stepDfDu = -1;
  // The location of dgdu. Here row is the residual index within one cell, not a row of the
  // gradient.
  std::int32_t controlDgDu = -1, row = -1, stepDgDu = -1;
};

}  // namespace

// Answers with a single line named after the row index, with value 0.0 and no active steps, so a
// report always has something to print for the row.
std::vector<FunctionalLine> GradientFunctionals::rowFunctionals(std::size_t row) const {
  return {FunctionalLine{"row " + std::to_string(row), 0.0, {}}};
}

// Picks the test from checkKind: 1 moves all controls at once, and anything above 1 goes control
// by control, where the same number is handed on to perturbControls. At 0 or below nothing is run
// and the gradient counts as passed.
bool GradientEvaluator::checkGradient(const std::vector<double>& gradient) {
  const std::int32_t kind = OptimizationSettings::instance().checkKind;
  if (kind == 1) return checkDirectionalDerivative(gradient);
  if (kind > 1) return checkComponentwise(gradient);
  return true;
}

// Compares the change of each functional between two runs with the gradient times the step vector.
// Scheme 1 compares J(u+h) with J(u), scheme 2 compares J(u+h) with J(u-h), and scheme -1 compares
// J(u-h) with J(u). It costs one or two simulations however many controls there are, but a
// mismatch can't be traced to a single control.
bool GradientEvaluator::checkDirectionalDerivative(const std::vector<double>& gradient) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const std::int32_t scheme = s.checkDirection;
  const double h = s.checkPerturbationMin;
  // The channel's level is set per write: the runs in between log on it too.
  auto log = []() -> LogChannel& { return Logger::instance().channel(0); };

  std::vector<double> base;
  // Read before any control moves, so these are the values at u. Schemes 1 and -1 use them as the
  // reference; scheme 2 overwrites them with the values at u-h.
  m_functionals->values(base);
  std::vector<double> u;
  m_problem->getControls(u, true);
  const std::size_t n = u.size();
  const std::size_t rows = m_functionals->gradientRows();
  // The gradient is stored row by row with n entries each, so entry (row, j) sits at row * n + j.
  // The size is checked before a control is touched, so a stop here leaves the controls at their
  // entry values.
  if (gradient.size() < rows * n) fatal("Error: the gradient to check does not cover its rows.\n", 1);
  const std::vector<bool> mask = perturbationMask(n);
  // The copy must be taken before the first move, because move changes u in place. Both the
  // failure path and the normal end restore from it.
  const std::vector<double> restored = u;

  std::vector<double> steps(n);
  // The step scales with the size of the control, and a control at zero takes h itself, since
  // scaling would leave it unmoved. The absolute value keeps steps positive for negative controls:
  // with h = 1e-4, u = -200 gives 0.02 and u = 0 gives 1e-4.
  for (std::size_t j = 0; j < n; ++j) steps[j] = u[j] == 0.0 ? h : h * std::fabs(u[j]);
  // Shifts u from where it stands now, not from the entry values, so successive moves add up.
  // Controls outside the mask stay put.
  auto move = [&](double factor) {
    for (std::size_t j = 0; j < n; ++j)
      if (mask[j]) u[j] += factor * steps[j];
  };
  // A perturbed run that fails leaves nothing to compare: the test fails,
  // with the controls back at their entry values.
  auto runFailed = [&]() {
    // Restoring comes first, so that the caller gets its controls back even though the test gives
    // up early.
    apply(restored, false);
    log() << "Error: the perturbed simulation of the directional test failed to converge.\n" << kFailed << "\n";
    return false;
  };
  // Scheme 1 steps forward; the others step back to u-h, which is the end point for scheme -1 and
  // the first of two points for scheme 2.
  move(scheme == 1 ? 1.0 : -1.0);
  if (scheme == 2) {
    if (apply(u, true) == 0) return runFailed();
    m_functionals->values(base);
    // From u-h, twice the step lands on u+h. The two runs then lie 2h apart, which the factor
    // scheme = 2 in the prediction accounts for.
    move(2.0);
  }
  // A result of 0 from apply means the run failed. The functionals are read only after a run that
  // succeeded.
  if (apply(u, true) == 0) return runFailed();
  std::vector<double> perturbed;
  m_functionals->values(perturbed);

  const std::size_t objectiveValues = m_functionals->objectiveValueCount();
  const std::string rule = std::string(57, '-') + std::string(65, '-');
  double largest = 0.0;
  for (std::size_t i = 0; i < std::min(base.size(), perturbed.size()); ++i) {
    // The first objectiveValues entries belong to the objective, but only entry 0 has a gradient
    // row. The entries after them map to rows 1 onwards: with 3 objective values, entry 0 is row
    // 0, entries 1 and 2 are skipped, and entry 3 is row 1.
    if (i >= 1 && i < objectiveValues) continue;
    const std::size_t row = i == 0 ? 0 : 1 + i - objectiveValues;
    // A value without a gradient row has nothing to be compared with.
    if (row >= rows) continue;
    const double actual = perturbed[i] - base[i];
    double predicted = 0.0;
    for (std::size_t j = 0; j < n; ++j) predicted += gradient[row * n + j] * steps[j];
    // The scheme number doubles as the factor on the step: 1 for a forward step, 2 for the span
    // from u-h to u+h, and -1 for a backward step, where the functional changes the other way.
    predicted *= static_cast<double>(scheme);
    // Dividing by a change close to zero would blow up the error, so such changes are compared by
    // plain difference. Otherwise an actual change of 2.0 against a predicted 1.9 gives |1 - 0.95|
    // = 0.05.
    const bool relative = std::fabs(actual) > kRelativeFloor;
    const double error = relative ? std::fabs(1.0 - predicted / actual) : std::fabs(actual - predicted);
    largest = std::max(largest, error);
    std::ostringstream block;
    block << std::scientific << std::setprecision(16);
    block << "\n\n" << rowName(*m_functionals, row) << "\n" << rule << "\n";
    block << "           J(u + h) - J(u)" << "                dJ(u)/du * h" << std::string(18, ' ')
          << (relative ? "relative" : "absolute") << " error" << "                    ratio" << "\n";
    block << rule << "\n";
    block << std::setw(30) << actual << std::setw(30) << predicted << std::setw(30) << error;
    if (relative)
      block << std::setw(30) << std::fabs(predicted / actual);
    else
      block << std::setw(30) << "none";
    block << "\n\n" << "\n";
    // The block is put together in its own stream and written in one go, so its number format does
    // not touch the channel.
    log() << block.str();
  }
  // The controls go back to their entry values, written into the input.
  apply(restored, false);
  // The worst functional decides for all of them. An error equal to the tolerance still passes.
  if (largest > s.checkTolerance) {
    log() << kFailed << "\n";
    return false;
  }
  return true;
}

// Lets perturbControls fill the difference quotients and the list of control values it used, then
// leaves comparison and report to printFiniteDifferenceTable. The result is true only if both the
// runs and the comparison succeeded.
bool GradientEvaluator::checkComponentwise(const std::vector<double>& gradient) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  std::vector<double> u;
  m_problem->getControls(u, true);
  // Laid out like the gradient, row by row with one entry per control value, so the table can
  // index both the same way.
  std::vector<double> differences(u.size() * m_functionals->gradientRows(), 0.0);
  std::vector<std::int32_t> chosen;
  const bool differenced = perturbControls(differences, static_cast<std::size_t>(std::max(s.checkKind, 0)), chosen);
  // Printed even when a perturbed run failed, so the columns that did work can still be read. The
  // failure is dealt with afterwards.
  const bool agreed = printFiniteDifferenceTable(gradient, differences, chosen);
  if (!differenced) {
    // The table shows the failed control's column as NaN.
    Logger::instance().channel(0) << kFailed << "\n";
    return false;
  }
  return agreed;
}

// Turns a flat control index into the name, time step and activity mark of a table line. With
// optimizationType 1 each control owns several consecutive indices, one per entry of valueSteps;
// otherwise one index is one control and the target stays "all".
void GradientEvaluator::tableLabel(std::size_t L, std::string& label, std::string& target, std::string& flag) const {
  target = "all";
  flag.clear();
  if (OptimizationSettings::instance().optimizationType == 1) {
    std::size_t first = 0;
    for (const OptimizationControl& c : m_problem->controls) {
      // first is the index at which the current control's values begin. With controls of 3 and 2
      // values, L = 4 passes the first control (4 is not below 3) and falls in the second, at
      // position 4 - 3 = 1.
      if (L < first + c.valueSteps.size()) {
        label = c.name;
        const std::vector<std::int32_t>& steps = c.valueSteps[L - first];
        // A value that covers several steps is shown by its first one. A value without steps shows
        // -1 and gets no flag.
        const std::int32_t step = steps.empty() ? -1 : steps.front();
        target = std::to_string(step);
        if (step >= 0) {
          const auto k = static_cast<std::size_t>(step);
          const bool active = k < c.activeInStep.size() && c.activeInStep[k];
          const bool through = k < c.activeThroughStep.size() && c.activeThroughStep[k];
          // "NA" marks a control not active in the step, "PA" one active in it but not through it,
          // and an empty flag one active throughout. A step past the end of either list counts as
          // false.
          flag = !active ? "NA" : !through ? "PA" : "";
        }
        return;
      }
      first += c.valueSteps.size();
    }
  }
  // Reached for the other optimization types, or when L lies beyond the values of all controls.
  // The made-up name counts from 1, so index 4 reads "control 5".
  label = L < m_problem->controls.size() ? m_problem->controls[L].name : "control " + std::to_string(L + 1);
}

// Compares and prints in one of two modes. With equal perturbation limits each line is a different
// control value; with different limits the lines are successive perturbation sizes, to show how
// the error depends on h. Returns false if the largest error exceeds the tolerance or is NaN.
bool GradientEvaluator::printFiniteDifferenceTable(const std::vector<double>& gradient,
                                                   const std::vector<double>& differences,
                                                   const std::vector<std::int32_t>& chosen) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  std::vector<double> u;
  m_problem->getControls(u, true);
  const std::size_t n = u.size();
  const std::size_t rows = m_functionals->gradientRows();
  if (gradient.size() < rows * n || differences.size() < rows * n)
    fatal("Error: the gradient to check does not cover its rows.\n", 1);
  const bool fixed = s.checkPerturbationMin == s.checkPerturbationMax;
  const std::size_t count = chosen.size();
  // The sizes form a geometric series from the minimum to the maximum, so count sizes have count -
  // 1 factors between them. From 1e-6 to 1e-2 in 5 sizes the ratio is exp(ln(1e4) / 4) = 10. A
  // single size keeps 1.0, which avoids a division by zero.
  const double ratio =
      !fixed && count > 1
          ? std::exp(std::log(s.checkPerturbationMax / s.checkPerturbationMin) / static_cast<double>(count - 1))
          : 1.0;

  std::ostringstream report;
  report << std::setprecision(16) << "\n";
  double largest = 0.0;
  // Starts far above ordinary errors so that the first one replaces it. If no entry takes part,
  // this start value is what gets printed as the minimum.
  double smallest = 1e16;
  double sum = 0.0;
  std::size_t compared = 0;
  for (std::size_t k = 0; k < rows; ++k) {
    std::ostringstream lines;
    lines << std::setprecision(16);
    for (const FunctionalLine& f : m_functionals->rowFunctionals(k)) {
      lines << std::left << std::setw(18) << f.name << " | " << std::setw(24) << f.value << std::right;
      // In a sweep the table column that would show the gradient holds h instead, so the gradient
      // entry is printed once here, beside the functional.
      if (!fixed && count > 0) lines << " | " << std::setw(24) << gradient[k * n + static_cast<std::size_t>(chosen[0])];
      lines << " | " << " @ ";
      for (const std::int32_t t : f.activeSteps) lines << t << " ";
      lines << "\n";
    }
    std::ostringstream table;
    table << std::setprecision(16);
    for (std::size_t m = 0; m < count; ++m) {
      const auto L = static_cast<std::size_t>(chosen[m]);
      // Where the difference sits depends on the mode: at the control's own column L for a fixed
      // perturbation, or at the position m of the size in a sweep. The gradient entry is at column
      // L in both.
      const std::size_t q = fixed ? L : m;
      const double a = differences[k * n + q];
      const double b = gradient[k * n + L];
      const double e = std::fabs(a - b);
      // The larger magnitude is the divisor, so the relative error does not depend on which value
      // comes first, and it can't be zero once the two differ.
      const double scale = std::max(std::fabs(a), std::fabs(b));
      // NaN (a failed column) counts as a failure, never as agreement.
      const double rho = std::isnan(e) ? e : e > s.checkRelativeFrom ? e / scale : 0.0;
      // A NaN adds nothing to the sum, which keeps the average readable, but the entry still
      // counts in its divisor.
      sum += std::isnan(rho) ? 0.0 : rho;
      ++compared;
      // An entry with both values zero adds up to exactly zero and gets no line. It has been
      // counted already, so it lowers the average: errors of 0 and 0.02 give 0.01. A NaN never
      // equals zero, so a failed column stays in the table.
      if (s.checkSkipZeros && b + a + e + rho == 0.0) continue;
      const bool failed = std::isnan(rho) || rho > s.checkTolerance;
      if (std::isnan(rho))
        largest = rho;
      else if (!std::isnan(largest)) {
        // Runs only while largest is a number. Once it is NaN it stays NaN, so later good entries
        // can't hide a failed column.
        largest = std::max(largest, rho);
        smallest = std::min(smallest, rho);
      }
      std::string label, target, flag;
      tableLabel(L, label, target, flag);
      table << std::left << std::setw(12) << label << " @ " << std::setw(3) << target << std::right << " | "
            << std::setw(24) << (fixed ? b : s.checkPerturbationMin * std::pow(ratio, static_cast<double>(m)))
            << " | " << std::setw(24) << a << " | " << std::setw(24) << e << " | " << std::setw(24) << rho << " | "
            << flag << (failed ? "*" : "") << "\n";
    }
    report << lines.str();
    // When every entry of the row was skipped, the heading and rule are left out too and only the
    // functional lines remain.
    if (!table.str().empty()) {
      report << std::string(72, '-') << "\n"
             << (fixed ? "                            (dF/du,h)         | "
                       : "                               h              | ")
             << "       F(u+h)-F(u)       | " << "     Absolute error      | " << "     Relative error      | "
             << "\n"
             << table.str() << "\n";
    }
  }
  // NaN needs its own test, because NaN > tolerance is false and would pass as agreement.
  const bool failed = std::isnan(largest) || largest > s.checkTolerance;
  report << "\n\n"
         << "Maximum relative error = " << largest << "\n"
         << "Minimum relative error = " << smallest << "\n"
         << "Average relative error = " << (compared > 0 ? sum / static_cast<double>(compared) : 0.0) << "\n\n";
  if (failed) report << kFailed << "\n" << "\n";
  Logger::instance().channel(0) << report.str();
  return !failed;
}

// Replays the stored time steps and, in each, checks the derivatives that the adjoint method is
// built from, rather than the finished gradient. It keeps the largest error of each kind with its
// location and returns false if any comparison exceeded the tolerance.
bool GradientEvaluator::checkDerivativeNorms() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (!m_adjointSolver)
    fatal("The derivative-norm check (OPTCHCK type 0) needs the adjoint method, not FINITE_DIFFERENCES\n", 1);
  // A zero perturbation leaves no finite difference to compare with. The replay still runs for the
  // dumps that are switched on, and the result is then true.
  const bool compare = s.checkPerturbationMin != 0.0;
  // Opens the replay; endReplay must receive this saved input once the loop is done.
  const SavedInput saved = beginReplay();
  DerivativeNormMaxima maxima;
  bool agreed = true;
  std::vector<std::int32_t> dumpColumns, dumpRows;  // the accumulation dump sizes them
  std::vector<double> dumpValues;
  for (std::int32_t step = 0; step < m_problem->numTimeSteps; ++step) {
    // The order matters: the dumps and checks below work on the problem's current step, so it is
    // restored and its well rows are reduced before them.
    m_problem->restoreTimeStep(step);
    reduceStepWellRows();
    // Per-step dumps (OPTFOUT JAC and ACCUM).
    if (s.outputFlag(OutputFlag::Jac)) m_problem->printJacobian(step);
    if (s.outputFlag(OutputFlag::Accum)) m_problem->printAccumulationTerms(step + 1, dumpColumns, dumpRows, dumpValues);
    if (compare) {
      // The check stands to the left of &&, so it runs even after an earlier failure. With the
      // operands swapped, the first mismatch would silence all later checks and their maxima.
      agreed = checkDfDu(step, maxima.controlDfDu, maxima.stepDfDu, maxima.dfdu) && agreed;
      agreed = checkDfDx(step, maxima.well, maxima.perforation, maxima.slot, maxima.stepDfDx, maxima.dfdx) && agreed;
      agreed = checkDgDu(step, maxima.controlDgDu, maxima.row, maxima.stepDgDu, maxima.dgdu) && agreed;
    }
    m_problem->clearControlSeeds();
  }
  endReplay(saved);
  std::ostringstream report;
  report << std::scientific << std::setprecision(16) << "\n\n";
  if (compare) {
    report << "|| dF / dx ||_inf = " << maxima.dfdx << "\n"
           << "at timestep # " << maxima.stepDfDx << "\n"
           << "at well     # " << maxima.well << "\n"
           << "perforation # " << maxima.perforation << "\n"
           << "variable    # " << maxima.slot << "\n\n\n";
    // The index is still -1 when no error raised the maximum, and then there is no control whose
    // name could be looked up.
    if (maxima.controlDfDu < 0) {
      report << "|| dF / du ||_inf - Warning: estimations were not made!\n\n\n";
    } else {
      report << "|| dF / du ||_inf = " << maxima.dfdu << "\n"
             << "at timestep # " << maxima.stepDfDu << "\n"
             << "at control    " << m_problem->controls[static_cast<std::size_t>(maxima.controlDfDu)].name
             << "\n\n\n";
    }
    // The same guard as for dF/du, since this index also goes straight into the controls list.
    if (maxima.controlDgDu < 0) {
      report << "|| dg / du ||_inf - Warning: estimations were not made!\n\n\n";
    } else {
      report << "|| dg / du ||_inf = " << maxima.dgdu << "\n"
             << "at timestep     # " << maxima.stepDgDu << "\n"
             << "at control        " << m_problem->controls[static_cast<std::size_t>(maxima.controlDgDu)].name
             << "\n"
             << "at active index # " << maxima.row << "\n\n\n";
    }
  }
  Logger::instance().channel(0) << report.str();
  return agreed;
}

namespace {

// The error of an AD value x against its measured value y: absolute, or
// relative to the larger of the two once it exceeds the absolute threshold.
struct EntryError {
  double absolute;
  // At or below the threshold this holds the absolute error. Above it, x = 2.0 and y = 2.1 give
  // 0.1 / 2.1, about 0.048.
  double relative;
};

// A NaN in either value comes back as NaN in both fields, because the comparison with the
// threshold is then false and the raw error is passed on.
EntryError entryError(double x, double y, double threshold) {
  const double error = std::fabs(x - y);
  return {error, error > threshold ? error / std::max(std::fabs(x), std::fabs(y)) : error};
}

// The failure banner of one comparison, once per call.
void failureBanner(std::ostringstream& line, bool& written, const char* lead, const char* title) {
  // The flag belongs to the caller and lives for one check of one time step, so the banner appears
  // again if a later step fails too.
  if (written) return;
  line << lead << "======================================\n" << title << "======================================\n";
  written = true;
}

LogChannel& failureChannel() {
  Logger& logger = Logger::instance();
  return logger.channel(logger.fileMessageLevel(), logger.consoleMessageLevel());
}

}  // namespace

// Compares the functionals' derivatives by the controls in one step, once by automatic
// differentiation (x) and once by finite differences (y). Mismatches are logged one by one; the
// caller's maximum and its location change only when a larger error turns up.
bool GradientEvaluator::checkDfDu(std::int32_t step, std::int32_t& control, std::int32_t& at, double& largest) {
  if (m_objectives == nullptr) return true;
  const OptimizationSettings& s = OptimizationSettings::instance();
  std::vector<double> x, y;
  m_objectives->eval_df_du(step, DerivativesEvaluation::WITH_TANGLO, x);
  m_objectives->eval_df_du(step, DerivativesEvaluation::WITH_FINITE_DIFFERENCES, y);
  const std::size_t K = m_problem->controls.size();
  // Without controls there is nothing to compare, and K is the divisor below.
  if (K == 0) return true;
  bool banner = false, header = false, agreed = true;
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    // The values run through all K controls for one functional before the next begins. With K = 4,
    // entry 6 is control 2 of row 1.
    const std::size_t h = i % K, row = i / K;
    const EntryError e = entryError(x[i], y[i], s.checkRelativeFrom);
    if (e.relative > largest) {
      largest = e.relative;
      control = static_cast<std::int32_t>(h);
      at = step;
    }
    // A NaN fails this test as well, so it goes on to be reported as a mismatch.
    if (e.relative <= s.checkTolerance) continue;
    agreed = false;
    std::ostringstream line;
    line << std::scientific << std::setprecision(16);
    failureBanner(line, banner, "\n\n", "   CONSISTENCY TEST FAILED FOR dF/du  \n");
    if (!header) {
      line << std::setw(25) << "control" << std::setw(25) << "AD" << std::setw(25) << "FD" << std::setw(25)
           << "error" << std::setw(25) << "relative_error" << "\n"
           << std::setw(25) << "---------" << std::setw(25) << "----" << std::setw(25) << "----" << std::setw(25)
           << "-------" << std::setw(25) << "----------------" << "\n";
      header = true;
    }
    // Row 0 is the objective and row r is constraint r - 1. A row without a matching entry gets an
    // empty name.
    const std::string functional = row == 0 ? (m_objectives->objectives.empty() ? std::string()
                                                                               : m_objectives->objectives[0]->name)
                                            : row - 1 < m_objectives->constraints.size()
                                                  ? m_objectives->constraints[row - 1]->name
                                                  : std::string();
    line << std::setw(25) << m_problem->controls[h].name + " @ " + functional << std::setw(25) << x[i]
         << std::setw(25) << y[i] << std::setw(25) << e.absolute << std::setw(25) << e.relative << "\n";
    failureChannel() << line.str();
  }
  return agreed;
}

// Compares the functionals' derivatives by the state, but only in the cells that wells perforate.
// For each such cell it goes through the unknowns and, for each unknown, through all functionals.
bool GradientEvaluator::checkDfDx(std::int32_t step, std::int32_t& well, std::int32_t& perforation,
                                  std::int32_t& slot, std::int32_t& at, double& largest) {
  if (m_objectives == nullptr) return true;
  const OptimizationSettings& s = OptimizationSettings::instance();
  std::vector<double> x, y;
  m_objectives->eval_df_dx(step, DerivativesEvaluation::WITH_TANGLO, x);
  m_objectives->eval_df_dx(step, DerivativesEvaluation::WITH_FINITE_DIFFERENCES, y);
  FlowTransportBlock& block = m_problem->flowBlock();
  ReservoirBlock& reservoir = block.reservoir();
  const tanglo::ADLevel& level = block.unknowns.levels.at(0);
  const CellPropertyLayout& layout = m_simulator->layout();
  const auto& wells = block.facilities().wells();
  const std::size_t N = m_objectives->numStates();
  // Each functional has a block of N state entries, so the length over N gives the number of
  // functionals. The shorter vector sets the limit, and N = 0 gives no blocks instead of a
  // division by zero.
  const std::size_t blocks = N == 0 ? 0 : std::min(x.size(), y.size()) / N;
  const std::int64_t stride = reservoir.valuesPerItem();
  const std::vector<WellState>* stored =
      static_cast<std::size_t>(step) + 1 < m_problem->storedStates.size()
          ? &m_problem->storedStates[static_cast<std::size_t>(step) + 1]
          : nullptr;
  bool banner = false, agreed = true;
  for (std::size_t w = 0; w < wells.size(); ++w) {
    const Well& live = *wells[w];
    // A well is passed over if it has no perforations, or if the stored state at index step + 1 is
    // absent or holds no pressures for it.
    if (live.numPerforations() == 0 || stored == nullptr || w >= stored->size() || (*stored)[w].vPressures.empty())
      continue;
    const std::vector<std::int32_t> cells = live.perforationCells();
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const std::size_t c = static_cast<std::size_t>(cells[k]);
      // Maps each property slot of the cell to its position among the cell's unknowns. The map is
      // read per cell, so the same slot may sit elsewhere in another cell.
      const int* positions = level.indicatorRow(c);
      const CellRow row = reservoir.row(cells[k]);
      bool header = false;
      for (std::size_t l = 0; l < level.unknownsPerCell(); ++l) {
        // A negative position means the property is not an unknown in this cell, so it has no
        // derivative entry.
        if (positions[l] < 0) continue;
        // Every functional's block: the objective's, then the constraints'.
        const std::size_t entry = c * static_cast<std::size_t>(stride) + static_cast<std::size_t>(positions[l]);
        for (std::size_t b = 0; b < blocks; ++b) {
          // With N = 300, 3 values per cell, cell 5 and position 2, the entry is 5 * 3 + 2 = 17,
          // and the second functional (b = 1) has it at 300 + 17 = 317.
          const std::size_t i = b * N + entry;
          const EntryError e = entryError(x[i], y[i], s.checkRelativeFrom);
          // An equal error also moves the location, so the last of several ties is reported, and
          // even an error of exactly zero sets a location.
          if (e.relative >= largest) {
            largest = e.relative;
            well = static_cast<std::int32_t>(w);
            perforation = static_cast<std::int32_t>(k);
            slot = static_cast<std::int32_t>(l);
            at = step;
          }
          if (e.relative <= s.checkTolerance) continue;
          agreed = false;
          std::ostringstream line;
          line << std::scientific << std::setprecision(16);
          failureBanner(line, banner, "\n", "   CONSISTENCY TEST FAILED FOR dF/dx  \n");
          if (!header) {
            line << std::setw(14) << "well #  perf #" << std::setw(15) << "variable" << std::setw(25) << "value"
                 << std::setw(25) << "AD" << std::setw(25) << "FD" << std::setw(25) << "error" << std::setw(25)
                 << "relative_error" << "\n"
                 << std::setw(14) << "--------------" << std::setw(15) << "----------" << std::setw(25)
                 << "-------" << std::setw(25) << "----" << std::setw(25) << "----" << std::setw(25) << "-------"
                 << std::setw(25) << "----------------" << "\n";
            header = true;
          }
          // Names and cell values are looked up by slot l, whereas the derivative was looked up by
          // positions[l]. The two indices must not be swapped.
          const std::string name = l < layout.propertyNames.size() ? layout.propertyNames[l] : std::string();
          line << std::setw(6) << w << std::setw(2) << (live.isProducer() ? "P" : "I") << std::setw(6) << k
               << std::setw(15) << name << std::setw(25) << row[l].value() << std::setw(25) << x[i]
               << std::setw(25) << y[i] << std::setw(25) << e.absolute << std::setw(25) << e.relative << "\n";
          failureChannel() << line.str();
        }
      }
    }
  }
  return agreed;
}

// Compares the derivatives of the residuals by each control in one step, automatic against finite
// differences, over the cells the control acts on. Both collect calls work on the step the caller
// has restored, so it must be in place beforehand.
bool GradientEvaluator::checkDgDu(std::int32_t step, std::int32_t& control, std::int32_t& row, std::int32_t& at,
                                  double& largest) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  std::vector<std::vector<double>> ad, fd;
  collectResidualDerivativesAD(ad);
  collectResidualDerivativesFD(fd);
  FlowTransportBlock& block = m_problem->flowBlock();
  const tanglo::ADLevel& level = block.unknowns.levels.at(0);
  const auto& wells = block.facilities().wells();
  bool banner = false, agreed = true;
  for (std::size_t h = 0; h < m_problem->controls.size(); ++h) {
    const OptimizationControl& c = m_problem->controls[h];
    // A control without an AD index or without cells has no residual derivatives to compare.
    if (c.adIndex < 0 || c.cells.empty()) continue;
    // A BHP control of a well that runs on a rate drives nothing here.
    if (c.kind == kControlWBHP && c.category != 1 && c.wellIndex >= 0 &&
        static_cast<std::size_t>(c.wellIndex) < wells.size()) {
      const Well& well = *wells[static_cast<std::size_t>(c.wellIndex)];
      // A well with no current control is passed over like one on a rate. A well without
      // perforations does not meet this condition and is still compared.
      if (well.numPerforations() > 0 && (!well.hasCurrentControl() || well.currentControl().kind != ControlBHP))
        continue;
    }
    bool header = false;
    // Runs on across all cells of the control, because the derivatives lie in one flat list, while
    // j restarts in each cell. If the first cell has 3 entries, the second cell's j = 0 is i = 3.
    std::size_t i = 0;
    for (const std::int32_t cell : c.cells) {
      // The number of entries depends on the cell's status, so it is looked up per cell. A fixed
      // count would shift i for every later cell.
      const auto count = static_cast<std::int32_t>(
          level.record.count(static_cast<std::size_t>(level.statuses[static_cast<std::size_t>(cell)])));
      for (std::int32_t j = 0; j < count; ++j, ++i) {
        // This leaves only the inner loop, but i no longer grows, so the remaining cells stop here
        // at once too.
        if (i >= ad[h].size() || i >= fd[h].size()) break;
        const double x = ad[h][i], y = fd[h][i];
        const double error = std::fabs(x - y);
        const double relative =
            error > s.checkRelativeFrom ? error / std::max(std::fabs(x), std::fabs(y)) : error;
        if (relative > largest) {
          largest = relative;
          control = static_cast<std::int32_t>(h);
          row = j;
          at = step;
        }
        // Written as a negation so that a NaN, for which every comparison is false, is reported as
        // a failure.
        if (!(relative <= s.checkTolerance)) {
          agreed = false;
          std::ostringstream line;
          line << std::scientific << std::setprecision(16);
          failureBanner(line, banner, "\n\n", "  CONSISTENCY TEST FAILED FOR dg/du   \n");
          if (!header) {
            line << std::setw(10) << "control" << std::setw(10) << "block#" << std::setw(10) << "index"
                 << std::setw(25) << "AD" << std::setw(25) << "FD" << std::setw(25) << "error" << std::setw(25)
                 << "relative_error" << "\n"
                 << std::setw(10) << "---------" << std::setw(10) << "--------" << std::setw(10) << "--------"
                 << std::setw(25) << "----" << std::setw(25) << "----" << std::setw(25) << "-------"
                 << std::setw(25) << "----------------" << "\n";
            header = true;
          }
          line << std::setw(10) << c.name << std::setw(10) << cell << std::setw(10) << j << std::setw(25) << x
               << std::setw(25) << y << std::setw(25) << error << std::setw(25) << relative << "\n";
          failureChannel() << line.str();
        }
      }
    }
  }
  return agreed;
}

}  // namespace kova
