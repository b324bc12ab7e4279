#include "input/SolverControl.hpp"

#include <cstddef>

#include "common/Logger.hpp"

namespace kova {

SolverControl::SolverControl() {
  const Logger& logger = Logger::instance();
  verbosity.consoleVerbosity = logger.consoleMessageLevel();
  verbosity.fileVerbosity = logger.fileMessageLevel();
}

void SolverControl::setDefaults() { *this = SolverControl(); }

void FacilitySettings::followNonlinear(const NonlinearSettings& nonlinear, bool onlyNegative) {
  if (!onlyNegative || eps_well < 0.0) eps_well = nonlinear.eps_RHS;
  if (!onlyNegative || wellDpMax < 0.0) wellDpMax = nonlinear.dp_max;
  if (!onlyNegative || wellDsMax < 0.0) wellDsMax = nonlinear.ds_max;
  if (!onlyNegative || wellDxMax < 0.0) wellDxMax = nonlinear.dx_max;
}

void SolverControl::tieFacilityToNonlinear() { facility.followNonlinear(nonlinear, facilityGiven); }

void NonlinearSettings::print(LogChannel& out) const {
  out << "dp_max     = " << dp_max << "\n";
  out << "ds_max     = " << ds_max << "\n";
  out << "dx_max     = " << dx_max << "\n";
  out << "eps_RHS    = " << eps_RHS << "\n";
}

void FacilitySettings::printTolerance(LogChannel& out) const { out << "eps_well   = " << eps_well << "\n"; }

void FacilitySettings::printSubSolver(LogChannel& out) const {
  out << "maxFacilitySolverIterations      = " << maxFacilitySolverIterations << "\n";
  out << "epsToUseFacilitySolver           = " << epsToUseFacilitySolver << "\n";
}

void LinearSolverSettings::print(LogChannel& out) const {
  for (std::size_t i = 0; i < linearSolvers.size(); ++i) {
    out << "LinearSolver index = " << i << "\n";
    if (i < maxIterationsForLinearSolver.size())
      out << "\tmaxIterationsForLinearSolver     = " << maxIterationsForLinearSolver[i] << "\n";
    if (i < restartIterationsForLinearSolver.size())
      out << "\trestartIterationsForLinearSolver = " << restartIterationsForLinearSolver[i] << "\n";
    if (i < toleranceForLinearSolver.size())
      out << "\ttoleranceForLinearSolver         = " << toleranceForLinearSolver[i] << "\n";
  }
}

const char* forwardSolverRefusal(LinearSolverType solver) {
  switch (solver) {
    case LinearSolverType::PardisoTranspose:
    case LinearSolverType::SuperLuTranspose:
      return "solves the transposed system of the adjoint gradient, not the systems of a forward run "
             "(use PARDISO or SUPERLU)";
    case LinearSolverType::GmresCprCnf:
      return "asks the CPR preconditioner for a condensed nested-factorization first stage: Illegal first-stage "
             "preconditioner choice in TrueIMPESPre";
    default:
      return nullptr;
  }
}

void ImplicitSettings::print(LogChannel& out) const {
  out << "IMPVARS       = " << IMPVARS << "\n";
  out << "CFL_LIMIT_MIN = " << CFL_LIMIT_MIN << "\n";
  out << "CFL_LIMIT_MAX = " << CFL_LIMIT_MAX << "\n";
  out << "CFL_LIMIT_INC = " << CFL_LIMIT_INC << "\n";
  out << "FIM_PORTION   = " << FIM_PORTION << "\n";
  out << "EXTENDED_IMP   = " << EXTENDED_IMP << "\n";
}

void SolverControl::print() const {
  LogChannel& out = Logger::instance().channel(2);
  nonlinear.print(out);
  facility.printTolerance(out);
  linear.print(out);
  facility.printSubSolver(out);
  implicit.print(out);
}

}  // namespace kova
