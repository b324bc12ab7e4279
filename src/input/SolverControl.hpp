#pragma once
// Run-control block of an input region and of the simulation data: formulation
// and fluid choice, Newton and facility-solver limits, sequential-scheme and
// time-step settings, the segment's step list, linear-solver lists, implicit
// scheme, output, logging, restart and active-window settings, and the flags
// that record which run-control keyword groups the region itself gave.
//
// The settings are grouped by the keyword that writes them. Each group carries
// its defaults in its declaration and compares member by member, so a region
// switch takes a group over in one assignment and a new setting is added in
// one place.
#include <cstdint>
#include <string>
#include <vector>

#include "input/RunControlEnumerations.hpp"

namespace kova {

class LogChannel;

// MODEL: model choice.
struct ModelSettings {
  FormulationType formulation = FormulationType::Natural;
  FluidType fluidType = FluidType::BlackOil;
  // A three-phase flash model: KVALUE with three or more phases, MFLASH, GHCFLASH.
  bool multiphaseFlash = false;
  // A two-phase flash model: KVALUE with fewer phases, COMPOSITIONAL, CVFLASH,
  // RVFLASH, GAMMAFLASH. MODEL sets it in every region that uses it; a defined
  // value keeps regions without MODEL deterministic.
  bool twoPhaseFlash = false;
  bool thermal = false;

  bool operator==(const ModelSettings&) const = default;
};

// NONLINEAR: Newton update method, residual tolerance, iteration limits and the
// largest changes per Newton update.
struct NonlinearSettings {
  NonlinearUpdate nonlinearUpdate = NonlinearUpdate::Appl;
  double eps_RHS = 1e-4;
  int32_t maxNewtonIterations = 12;
  int32_t maxStationaryIterations = 3;
  double dp_max = 0.0;
  double ds_max = 0.005;
  double dx_max = 0.001;

  bool operator==(const NonlinearSettings&) const = default;
  void print(LogChannel& out) const;
};

// RXNPARAMS values 7 and 8: equilibrium and solid tolerances of the reaction solver.
struct ReactionSolverSettings {
  double rxnSolverValue1 = 1e-4;
  double rxnSolverValue2 = 1e-4;

  bool operator==(const ReactionSolverSettings&) const = default;
};

// SEQCONV: sequential-loop iteration limit and per-property change tolerances.
struct SequentialSettings {
  int32_t maxSeqIterations = 4;
  std::vector<double> seqTolerances{0.001};

  bool operator==(const SequentialSettings&) const = default;
};

// FACILITY: tolerance, sub-solver settings and update limits of the facility unknowns.
struct FacilitySettings {
  double eps_well = 1e-4;
  int32_t maxFacilitySolverIterations = 0;  // 0: no facility sub-solver
  double epsToUseFacilitySolver = 0.1;
  double wellDpMax = 0.0;
  double wellDsMax = 0.005;
  double wellDxMax = 0.001;

  bool operator==(const FacilitySettings&) const = default;
  // Takes the tolerance and the three update limits from the NONLINEAR
  // settings: all four, or with onlyNegative only those that are negative
  // (left open by FACILITY).
  void followNonlinear(const NonlinearSettings& nonlinear, bool onlyNegative);
  // The dump prints the tolerance before the linear-solver lists and the
  // sub-solver settings after them.
  void printTolerance(LogChannel& out) const;
  void printSubSolver(LogChannel& out) const;
};

// TUNING: time-step limits and growth rule.
struct TuningSettings {
  double dtMin = 0.01;
  double dtMax = 30.0;
  // When greater than 0, the step at the start of every region becomes this value.
  double dtRegionStart = 0.0;
  double dtFactor = 2.0;
  double targetDp = 10000.0;
  double targetDt = 10000.0;
  double targetDs = 10000.0;
  double targetDx = 10000.0;
  double changeWeight = 0.0;

  bool operator==(const TuningSettings&) const = default;
};

// TSTEP: the schedule segment's step lengths and their sum; the segment is
// empty until TSTEP is read.
struct SegmentSteps {
  double duration = 0.0;
  std::vector<double> timeSteps;

  bool operator==(const SegmentSteps&) const = default;
};

// TERMINATION: threshold and count limit, and the counter the time-step control keeps.
struct TerminationSettings {
  double terminationValue = 0.0;
  int32_t terminationCount = 0;
  int32_t terminationLimit = 1;

  bool operator==(const TerminationSettings&) const = default;
};

// LINEAR: one entry per listed solver in each list.
struct LinearSolverSettings {
  std::vector<LinearSolverType> linearSolvers{LinearSolverType::GmresCpr0};
  std::vector<double> toleranceForLinearSolver{1e-4};
  std::vector<int32_t> maxIterationsForLinearSolver{100};
  std::vector<int32_t> restartIterationsForLinearSolver{100};

  bool operator==(const LinearSolverSettings&) const = default;
  // One group per position of linearSolvers (the position, not the code).
  void print(LogChannel& out) const;
};

// Why a solver cannot solve the Newton systems of a forward run, or nullptr
// when it can: the TRANSPOSE solvers solve the transposed system (the
// adjoint's), and GMRES_CPRCNF asks the CPR for a first stage it does not
// have, so every step of such a run would fail.
const char* forwardSolverRefusal(LinearSolverType solver);

// IMPLICIT: implicit scheme and the adaptive-implicit settings.
struct ImplicitSettings {
  ImplicitScheme implicitScheme = ImplicitScheme::Fim;
  int32_t IMPVARS = 1;
  double CFL_LIMIT_MIN = 1.0;
  double CFL_LIMIT_MAX = 1.0;
  double CFL_LIMIT_INC = 0.0;
  double FIM_PORTION = 1.0;
  int32_t EXTENDED_IMP = 0;
  BoundaryFlow boundaryFlow = BoundaryFlow::MaxFlow;

  bool operator==(const ImplicitSettings&) const = default;
  void print(LogChannel& out) const;
};

// OUTPUT: output frequency, result format and file prefix.
struct OutputControl {
  ReportFrequency reportFrequency = ReportFrequency::Report;
  OutputFormat outputFormat = OutputFormat::No;
  // Prefix of every output file name; the program's start presets it.
  std::string outputPrefix;

  bool operator==(const OutputControl&) const = default;
};

// STREAMLINES and DEBUG_JACOBIAN.
struct DiagnosticOutput {
  // Streamline count h: 0 = no tracing; 4h streamlines are seeded per seed cell.
  int32_t streamlines = 0;
  // Index of the logger's Jacobian debug file, -1 when none.
  int32_t jacobianDebugFile = -1;

  bool operator==(const DiagnosticOutput&) const = default;
};

// VERBOSE: log-file and console verbosities (SILENT 0, BRIEF 1, ALL 2, DEBUG 3).
// They are message levels the logger compares by order; a block starts with the
// logger's current levels.
struct VerbositySettings {
  int32_t consoleVerbosity = 1;
  int32_t fileVerbosity = 1;

  bool operator==(const VerbositySettings&) const = default;
};

// RESTART: start mode, restart file and time.
struct RestartSettings {
  RestartOption restartOption = RestartOption::NormalStart;
  std::string restartFile;
  double restartTime = 0.0;
  // Not set by a keyword: a value above 0 marks a restarted run to the
  // optimization's time-step map.
  int32_t restartIndex = 0;

  bool operator==(const RestartSettings&) const = default;
};

// ACTIVEWINDOW and ACTNUMBOX: the active window and its automatic movement.
struct ActiveWindowSettings {
  bool activeWindowGiven = false;
  int32_t windowFirstColumn = 0;
  int32_t windowLastColumn = 0;
  int32_t windowFirstLayer = 0;
  int32_t windowEndLayer = 0;  // first layer after the window
  double windowValue3 = 70000.0;
  double windowValue4 = 50000.0;
  WindowMode windowMode = WindowMode::Manual;
  int32_t windowState = 1;  // kept by the simulation control
  double windowValue1 = 1.3;
  double windowValue2 = 1.3;

  bool operator==(const ActiveWindowSettings&) const = default;
};

class SolverControl {
 public:
  // Every default; the two verbosities are the logger's current message levels.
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

  ModelSettings model;
  NonlinearSettings nonlinear;
  ReactionSolverSettings reactionSolver;
  SequentialSettings sequential;
  FacilitySettings facility;
  TuningSettings tuning;
  SegmentSteps segment;
  TerminationSettings termination;
  LinearSolverSettings linear;
  ImplicitSettings implicit;
  OutputControl output;
  DiagnosticOutput diagnostics;
  VerbositySettings verbosity;
  RestartSettings restart;
  ActiveWindowSettings window;

  // DIFFUSE: diffusion on.
  bool diffuseOn = false;

  // Run-control keyword groups given in this region: a region switch takes
  // over the matching group only when its flag is set.
  bool nonlinearGiven = false;
  bool facilityGiven = false;
  bool tuningGiven = false;
  bool implicitGiven = false;
  bool outputGiven = false;
  bool verboseGiven = false;
};

}  // namespace kova
