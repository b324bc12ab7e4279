#pragma once
// Run-control block of an input region and of the simulation data: formulation
// and fluid choice, Newton and facility-solver limits, sequential-scheme and
// time-step settings, the segment's step list, linear-solver lists, implicit
// scheme, output, logging, restart and active-window settings, and the flags
// that record which run-control keyword groups the region itself gave.
#include <cstdint>
#include <string>
#include <vector>

namespace kova {

class SolverControl {
 public:
  SolverControl();

  // Applies every default; the two verbosities come from the logger's current
  // message levels.
  void setDefaults();
  // Writes the block's dump at message level 2.
  void print() const;
  // NONLINEAR also gives the facility tolerance and update limits: all four
  // when FACILITY was not given in the region, otherwise only those that are
  // negative.
  void tieFacilityToNonlinear();

  // Model choice (MODEL).
  int32_t formulation;        // NATURAL 0, MOLAR 2, GAMMA 3, DEAD_OIL 4, TOTAL_VELOCITY 5, TOTAL_VELOCITY_FT 6
  int32_t fluidType;          // COMPOSITIONAL 0, BLACKOIL 1, DEADOIL 2, KVALUE 3, CVFLASH 4, RVFLASH 5,
                              // MFLASH 6, GHCFLASH 7, GAMMAFLASH 8
  bool multiphaseFlash;
  bool twoPhaseFlash;
  bool thermal;

  // Newton settings (NONLINEAR).
  int32_t nonlinearUpdate;    // APPL 0, TRUSTREGION 1, STD -1
  double eps_RHS;
  int32_t maxNewtonIterations;
  int32_t maxStationaryIterations;
  double dp_max;
  double ds_max;
  double dx_max;
  double rxnSolverValue1;
  double rxnSolverValue2;

  // Sequential scheme (SEQCONV).
  int32_t maxSeqIterations;
  std::vector<double> seqTolerances;

  // Facility sub-solver (FACILITY).
  double eps_well;
  int32_t maxFacilitySolverIterations;
  double epsToUseFacilitySolver;
  double wellDpMax;
  double wellDsMax;
  double wellDxMax;

  // Time steps (TUNING, TSTEP, TERMINATION).
  double dtMin;
  double dtMax;
  double duration;
  double dtFactor;
  double targetDp;
  double targetDt;
  double targetDs;
  double targetDx;
  double changeWeight;
  double terminationValue;
  int32_t terminationCount;
  int32_t terminationLimit;
  double dtRegionStart;
  std::vector<double> timeSteps;

  // Linear solvers (LINEAR), one entry per listed solver.
  std::vector<int32_t> linearSolvers;
  std::vector<double> toleranceForLinearSolver;
  std::vector<int32_t> maxIterationsForLinearSolver;
  std::vector<int32_t> restartIterationsForLinearSolver;

  // Implicit scheme (IMPLICIT).
  int32_t implicitScheme;     // FIM 2, AIM 0, IMPES/IMPSAT 1, FAIM 3
  int32_t IMPVARS;
  double CFL_LIMIT_MIN;
  double CFL_LIMIT_MAX;
  double CFL_LIMIT_INC;
  double FIM_PORTION;
  int32_t EXTENDED_IMP;
  int32_t boundaryFlow;       // INFLOW 0, OUTFLOW 1, MAXFLOW 2

  // Output and logging (OUTPUT, STREAMLINES, DEBUG_JACOBIAN, VERBOSE).
  int32_t reportFrequency;    // TIME 1, REPORT 2, NEWTON 3
  int32_t outputFormat;       // ASCII 0, HDF5 1, NO 2
  std::string outputPrefix;
  int32_t streamlines;
  int32_t jacobianDebugFile;
  int32_t consoleVerbosity;   // SILENT 0, BRIEF 1, ALL 2, DEBUG 3
  int32_t fileVerbosity;

  // Restart (RESTART).
  int32_t restartOption;      // 1 normal start, 2 restart
  std::string restartFile;
  double restartTime;
  int32_t restartIndex;

  bool diffuseOn;

  // Active window (ACTIVEWINDOW, ACTNUMBOX).
  bool activeWindowGiven;
  int32_t windowFirstColumn;
  int32_t windowLastColumn;
  int32_t windowFirstLayer;
  int32_t windowEndLayer;
  double windowValue3;
  double windowValue4;
  int32_t windowMode;         // MANUAL 1, AUTO 2
  int32_t windowState;
  double windowValue1;
  double windowValue2;

  // Run-control keyword groups given in this region.
  bool nonlinearGiven;
  bool facilityGiven;
  bool tuningGiven;
  bool implicitGiven;
  bool outputGiven;
  bool verboseGiven;
};

}  // namespace kova
