#include "input/SolverControl.hpp"

#include <cstddef>

#include "common/Logger.hpp"

namespace kova {

SolverControl::SolverControl() { setDefaults(); }

void SolverControl::setDefaults() {
  formulation = 0;
  fluidType = 1;
  multiphaseFlash = false;
  // MODEL sets the flash choice in every region that uses it; a defined value
  // keeps regions without MODEL deterministic.
  twoPhaseFlash = false;
  thermal = false;

  nonlinearUpdate = 0;
  eps_RHS = 1e-4;
  maxNewtonIterations = 12;
  maxStationaryIterations = 3;
  dp_max = 0.0;
  ds_max = 0.005;
  dx_max = 0.001;
  rxnSolverValue1 = 1e-4;
  rxnSolverValue2 = 1e-4;

  maxSeqIterations = 4;
  seqTolerances.assign(1, 0.001);

  eps_well = 1e-4;
  maxFacilitySolverIterations = 0;
  epsToUseFacilitySolver = 0.1;
  wellDpMax = 0.0;
  wellDsMax = 0.005;
  wellDxMax = 0.001;

  dtMin = 0.01;
  dtMax = 30.0;
  // TSTEP sets the segment length; until then the segment is empty.
  duration = 0.0;
  dtFactor = 2.0;
  targetDp = 10000.0;
  targetDt = 10000.0;
  targetDs = 10000.0;
  targetDx = 10000.0;
  changeWeight = 0.0;
  terminationValue = 0.0;
  terminationCount = 0;
  terminationLimit = 1;
  dtRegionStart = 0.0;
  timeSteps.clear();

  linearSolvers.assign(1, 5);
  toleranceForLinearSolver.assign(1, 1e-4);
  maxIterationsForLinearSolver.assign(1, 100);
  restartIterationsForLinearSolver.assign(1, 100);

  implicitScheme = 2;
  IMPVARS = 1;
  CFL_LIMIT_MIN = 1.0;
  CFL_LIMIT_MAX = 1.0;
  CFL_LIMIT_INC = 0.0;
  FIM_PORTION = 1.0;
  EXTENDED_IMP = 0;
  boundaryFlow = 2;

  reportFrequency = 2;
  outputFormat = 2;
  outputPrefix.clear();
  streamlines = 0;
  jacobianDebugFile = -1;
  consoleVerbosity = Logger::instance().consoleMessageLevel();
  fileVerbosity = Logger::instance().fileMessageLevel();

  restartOption = 1;
  restartFile.clear();
  restartTime = 0.0;
  restartIndex = 0;

  diffuseOn = false;

  activeWindowGiven = false;
  windowFirstColumn = 0;
  windowLastColumn = 0;
  windowFirstLayer = 0;
  windowEndLayer = 0;
  windowValue3 = 70000.0;
  windowValue4 = 50000.0;
  windowMode = 1;
  windowState = 1;
  windowValue1 = 1.3;
  windowValue2 = 1.3;

  nonlinearGiven = false;
  facilityGiven = false;
  tuningGiven = false;
  implicitGiven = false;
  outputGiven = false;
  verboseGiven = false;
}

void SolverControl::tieFacilityToNonlinear() {
  if (!facilityGiven || eps_well < 0.0) eps_well = eps_RHS;
  if (!facilityGiven || wellDpMax < 0.0) wellDpMax = dp_max;
  if (!facilityGiven || wellDsMax < 0.0) wellDsMax = ds_max;
  if (!facilityGiven || wellDxMax < 0.0) wellDxMax = dx_max;
}

void SolverControl::print() const {
  LogChannel& out = Logger::instance().channel(2);
  out << "dp_max     = " << dp_max << "\n";
  out << "ds_max     = " << ds_max << "\n";
  out << "dx_max     = " << dx_max << "\n";
  out << "eps_RHS    = " << eps_RHS << "\n";
  out << "eps_well   = " << eps_well << "\n";
  for (std::size_t i = 0; i < linearSolvers.size(); ++i) {
    out << "LinearSolver index = " << i << "\n";
    if (i < maxIterationsForLinearSolver.size())
      out << "\tmaxIterationsForLinearSolver     = " << maxIterationsForLinearSolver[i] << "\n";
    if (i < restartIterationsForLinearSolver.size())
      out << "\trestartIterationsForLinearSolver = " << restartIterationsForLinearSolver[i] << "\n";
    if (i < toleranceForLinearSolver.size())
      out << "\ttoleranceForLinearSolver         = " << toleranceForLinearSolver[i] << "\n";
  }
  out << "maxFacilitySolverIterations      = " << maxFacilitySolverIterations << "\n";
  out << "epsToUseFacilitySolver           = " << epsToUseFacilitySolver << "\n";
  out << "IMPVARS       = " << IMPVARS << "\n";
  out << "CFL_LIMIT_MIN = " << CFL_LIMIT_MIN << "\n";
  out << "CFL_LIMIT_MAX = " << CFL_LIMIT_MAX << "\n";
  out << "CFL_LIMIT_INC = " << CFL_LIMIT_INC << "\n";
  out << "FIM_PORTION   = " << FIM_PORTION << "\n";
  out << "EXTENDED_IMP   = " << EXTENDED_IMP << "\n";
}

}  // namespace kova
