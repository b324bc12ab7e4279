/*
 * Runs IPOPT on a TNLP and turns the way it ended into a status, a success flag and an objective
 * value. solveWithIpopt creates the application, fills its options from the user's file or through
 * setIpoptOptions, initializes it and then solves. The options must be in place before Initialize,
 * which opens the print file and reads the options file. Failed initialization and rejected
 * options end the run, while other unsuccessful endings return normally to the caller.
 */
#include "optimization/IpoptDriver.hpp"

#include <IpSolveStatistics.hpp>

#include <limits>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "platform/Files.hpp"

namespace kova {

// The switch has no default, so a compiler can warn about an enumerator without a case. A value
// that matches none is still reported by number, for example "status 42".
std::string ipoptStatusName(Ipopt::ApplicationReturnStatus status) {
  switch (status) {
    case Ipopt::Solve_Succeeded: return "Solve_Succeeded";
    case Ipopt::Solved_To_Acceptable_Level: return "Solved_To_Acceptable_Level";
    case Ipopt::Infeasible_Problem_Detected: return "Infeasible_Problem_Detected";
    case Ipopt::Search_Direction_Becomes_Too_Small: return "Search_Direction_Becomes_Too_Small";
    case Ipopt::Diverging_Iterates: return "Diverging_Iterates";
    case Ipopt::User_Requested_Stop: return "User_Requested_Stop";
    case Ipopt::Feasible_Point_Found: return "Feasible_Point_Found";
    case Ipopt::Maximum_Iterations_Exceeded: return "Maximum_Iterations_Exceeded";
    case Ipopt::Restoration_Failed: return "Restoration_Failed";
    case Ipopt::Error_In_Step_Computation: return "Error_In_Step_Computation";
    case Ipopt::Maximum_CpuTime_Exceeded: return "Maximum_CpuTime_Exceeded";
    case Ipopt::Not_Enough_Degrees_Of_Freedom: return "Not_Enough_Degrees_Of_Freedom";
    case Ipopt::Invalid_Problem_Definition: return "Invalid_Problem_Definition";
    case Ipopt::Invalid_Option: return "Invalid_Option";
    case Ipopt::Invalid_Number_Detected: return "Invalid_Number_Detected";
    case Ipopt::Unrecoverable_Exception: return "Unrecoverable_Exception";
    case Ipopt::NonIpopt_Exception_Thrown: return "NonIpopt_Exception_Thrown";
    case Ipopt::Insufficient_Memory: return "Insufficient_Memory";
    case Ipopt::Internal_Error: return "Internal_Error";
  }
  return "status " + std::to_string(static_cast<int>(status));
}

// Call it before Initialize. The acceptable tolerances are set to 100 times the strict ones, so
// changing a setting moves both levels.
void setIpoptOptions(Ipopt::IpoptApplication& application) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  Ipopt::OptionsList& o = *application.Options();
  o.SetIntegerValue("print_level", 5);
  o.SetStringValue("print_options_documentation", "no");
  o.SetStringValue("output_file", s.printFileName);
  o.SetIntegerValue("file_print_level", 5);
  o.SetNumericValue("tol", s.optimalityTolerance);
  // Example: an optimality tolerance of 1e-6 gives an acceptable level of 1e-4. Stopping at that
  // level still counts as success in solveWithIpopt.
  o.SetNumericValue("acceptable_tol", 100.0 * s.optimalityTolerance);
  o.SetIntegerValue("max_iter", s.maxIterations);
  o.SetIntegerValue("acceptable_iter", 4);
  o.SetNumericValue("constr_viol_tol", s.constraintViolationTolerance);
  o.SetNumericValue("acceptable_constr_viol_tol", 100.0 * s.constraintViolationTolerance);
  o.SetNumericValue("dual_inf_tol", s.dualInfeasibilityTolerance);
  // Complementarity has no setting of its own: it follows the dual infeasibility tolerance, here
  // and at the acceptable level.
  o.SetNumericValue("compl_inf_tol", s.dualInfeasibilityTolerance);
  o.SetNumericValue("acceptable_compl_inf_tol", 100.0 * s.dualInfeasibilityTolerance);
  o.SetNumericValue("acceptable_dual_inf_tol", 100.0 * s.dualInfeasibilityTolerance);
  o.SetNumericValue("acceptable_obj_change_tol", s.objectiveChangeTolerance);
  // The objective scaling of the problem carries the sign of a maximization.
  o.SetStringValue("nlp_scaling_method", "user-scaling");
  o.SetStringValue("linear_solver", s.ipoptLinearSolver);
  // The problem provides no Hessian.
  o.SetStringValue("hessian_approximation", "limited-memory");
  o.SetIntegerValue("limited_memory_max_history", s.hessianMemory);
  o.SetStringValue("derivative_test", "none");
  // This and the tolerance below take effect only if derivative_test is switched on.
  o.SetNumericValue("derivative_test_perturbation", s.checkPerturbationMin);
  o.SetNumericValue("derivative_test_tol", s.checkTolerance);
}

// An unsolved problem is not fatal here: the outcome comes back with success false, and the caller
// must check it.
IpoptOutcome solveWithIpopt(const Ipopt::SmartPtr<Ipopt::TNLP>& problem) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  Logger& log = Logger::instance();
  Ipopt::SmartPtr<Ipopt::IpoptApplication> application = IpoptApplicationFactory();

  Ipopt::ApplicationReturnStatus status;
  if (platform::fileExists(s.optimizerOptionsFile)) {
    application->Options()->SetStringValue("output_file", s.printFileName);
    // Has to be set before Initialize(), which looks up this option to find the file it reads.
    application->Options()->SetStringValue("option_file_name", s.optimizerOptionsFile);
    status = application->Initialize();
  } else {
    // The default "." names no file; a file the user named and that is
    // missing is worth an error-level line before the built-in set applies.
    const bool named = s.optimizerOptionsFile != ".";
    log.channel(named ? 0 : 1) << "Couldn't open file: " << s.optimizerOptionsFile << "\n"
                               << "Using default options for IPOPT\n";
    setIpoptOptions(*application);
    status = application->Initialize("");
  }
  // At this point Solve_Succeeded means only that initialization worked; nothing has been
  // optimized yet.
  if (status != Ipopt::Solve_Succeeded)
    fatal("\n\nError: failure during initialization! (" + ipoptStatusName(status) + ")\n", 1);

  IpoptOutcome outcome;
  outcome.status = application->OptimizeTNLP(problem);
  // An option can pass initialization and still be refused when the solve sets up the algorithm,
  // so the status is tested again.
  if (outcome.status == Ipopt::Invalid_Option)
    fatal("\n\nError: IPOPT rejected an option (" + ipoptStatusName(outcome.status) + ")\n", 1);
  outcome.success =
      outcome.status == Ipopt::Solve_Succeeded || outcome.status == Ipopt::Solved_To_Acceptable_Level;
  // NaN stays in place when IPOPT stopped too early to leave statistics, so a missing objective
  // cannot be mistaken for a real value of 0.
  outcome.objective = std::numeric_limits<double>::quiet_NaN();
  if (Ipopt::IsValid(application->Statistics())) outcome.objective = application->Statistics()->FinalObjective();
  log.channel(log.fileMessageLevel(), log.consoleMessageLevel())
      << (outcome.success ? "\n\n*** The problem SOLVED! (" : "\n\n*** The problem FAILED! (")
      << ipoptStatusName(outcome.status) << ")\n";
  return outcome;
}

}  // namespace kova
