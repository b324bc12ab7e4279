#pragma once
// Run settings: everything the optimization input file says about a run, the
// names of the run's output files, and the counters, flags and gradient
// timers that the optimization side keeps while it runs. One process-wide
// instance; the keyword handlers of the optimization input file fill it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Timer.hpp"

namespace kova {

class NLPsolver;

// Control type codes of OPTPARS.
enum ControlType : std::int32_t {
  kControlWBHP = 0,
  kControlCWIN = 1,
  kControlWOPR = 2,
  kControlWWPR = 3,
  kControlWGPR = 4,
  kControlWGIR = 5,
  kControlWWIR = 6,
  kControlPERM = 7,
  kControlTRAN = 8,
  kControlWLPR = 9,
  kControlWFPR = 10,
  kNoGridControl = 11,
};

// Decision makers of OPTMCDM.
enum DecisionMaker : std::int32_t {
  kSoftMinMax = 0,
  kSqProd = 1,
  kPMetric = 2,
  kInfMetric = 3,
  kWeightSum = 4,
};

// One flag per OPTFOUT word, in this order. RawControls (the raw-controls
// section of the controls file) and RunLog (a run log per simulation) start
// set and are cleared by RAW_CTRLS and NOLOG; all others start clear.
enum class OutputFlag : std::size_t {
  Jac,
  Accum,
  Sched,
  RawControls,
  Grad,
  GradAll,
  RunLog,
  ObjHist,
  ObjHistPh,
  ObjDetails,
  ObjAd,
  Field,
  Pca,
  GradMpe,
  MpeHist,
  GradReg,
  ObjReg,
  Count
};

inline constexpr std::int32_t kLastControlStep = 2147483647;

class OptimizationSettings {
 public:
  static OptimizationSettings& instance();
  // Back to the constructor defaults (tests, and a fresh read of the file).
  void reset();

  // Logs the main settings (optimizer, objectives, constraints).
  void print() const;
  // Logs the five gradient timers with their shares.
  void printGradientTimings() const;

  bool outputFlag(OutputFlag f) const { return outputFlags[static_cast<std::size_t>(f)]; }
  void setOutputFlag(OutputFlag f, bool on) { outputFlags[static_cast<std::size_t>(f)] = on; }

  // Output files and run type.
  std::string varsFileName;
  std::string simulatorFile = "./KOVA.txt";
  std::string printFileName = "UNINITIALIZED";
  std::string controlsFileName = "UNINITIALIZED";
  std::string optimizerOptionsFile = ".";
  std::string runBaseName;
  std::int32_t optimizationType = 0;  // 0 unknown, 1 production optimization, 2 history matching
  std::int32_t controlKind = kNoGridControl;
  double zeroControlValue = 1e-8;
  bool objectivesEvaluated = false;
  bool regionCountChanged = false;
  bool noFunctionals = false;

  // Gradient timers.
  TimerTicks setupAdjointTimer = 0;
  TimerTicks solveAdjointTimer = 0;
  TimerTicks assembleJacobianTimer = 0;
  TimerTicks assembleGradientTimer = 0;
  TimerTicks initializeGradientTimer = 0;
  // Set by tests only: the entry (row-major, as the gradient is laid out) of
  // every adjoint gradient that is made wrong by a relative 1 %, so that the
  // consistency checks can be seen to fail on a real gradient; -1 for none.
  std::int64_t brokenGradientEntry = -1;
  // Set by tests only: the entry of the AD derivatives of the functionals
  // (dF/dx and dF/du, block-major) made wrong by a relative 1 %; -1 for none.
  std::int64_t brokenDerivativeEntry = -1;

  // History, noise and sample generation.
  std::string historyFile;
  std::string productionNoiseFile;
  std::string saturationNoiseFile;
  bool makeHistory = false;
  bool makeSamples = false;
  bool makeNoise = false;
  bool simulateSamples = false;
  bool regularizationActive = false;
  bool productionNoise = false;
  bool saturationNoise = false;
  bool saturationHistory = false;  // some saturation record has a positive deviation
  bool satHistoryPresent = false;  // some control step has saturation history (set-up)
  bool satHistory = false;  // MAKEHIST SAT: the history also holds saturations
  std::int32_t quantitiesPerWell = 4;
  std::int32_t noiseControlSteps = 1;
  // Control steps whose saturations MAKEHIST writes (every cell); empty: every step.
  std::vector<std::int32_t> satHistorySteps;

  // Controls (OPTPARS), parallel lists.
  std::vector<std::int32_t> controlTypes;
  std::vector<std::string> controlWells;
  std::vector<std::int32_t> controlFirstIndex;
  std::vector<std::int32_t> controlLastIndex;
  std::vector<double> controlLowerBounds;
  std::vector<double> controlUpperBounds;
  std::vector<std::int32_t> controlFirstSteps;
  std::vector<std::int32_t> controlLastSteps;
  double defaultLowerBound = 0.0;
  double defaultUpperBound = 1e20;
  // Smallest lower bound of a property control (PERM, TRAN).
  double minimumLowerBound = 1e-8;
  std::array<std::int32_t, 2> defaultIndexRange = {-1, -1};
  bool normalizeByDensity = false;
  bool normalizeProductionByNoise = false;
  bool normalizeSeismicByNoise = false;

  // Constraints (OPTCONS), parallel lists.
  std::vector<std::string> constraintNames;
  std::vector<std::vector<double>> constraintBounds;
  std::vector<std::vector<std::int32_t>> constraintSteps;
  std::vector<std::int32_t> constraintFirstSteps;
  bool hasConstraints = false;
  double infiniteBound = 1e20;
  bool useSlacks = false;
  double slackWeight = 100.0;

  // Objectives (OPTFUNC), parallel lists; term lists per objective.
  std::vector<std::string> objectiveNames;
  std::vector<std::string> objectiveLocations;
  std::vector<std::int32_t> objectiveFirstSteps;
  std::vector<std::int32_t> objectiveLastSteps;
  std::vector<std::vector<std::string>> termQuantities;
  std::vector<std::vector<bool>> termInjection;
  std::vector<std::vector<std::string>> termLocations;
  std::vector<std::vector<double>> termWeights;
  std::vector<std::vector<double>> termDiscounts;
  std::int32_t decisionMaker = kWeightSum;
  std::vector<double> decisionMakerParameters;

  // Limits and counters.
  std::int32_t maxIterations = 0;  // 0: gradient consistency check instead of an optimization
  std::int32_t maxSimulations = 0;
  std::int32_t simulationCount = 0;
  std::int32_t gradientCount = 0;

  // Gradient check (OPTCHCK).
  std::int32_t checkKind = 0;
  bool checkGradient = false;
  std::int32_t checkFrequency = 0;
  double checkTolerance = 1e-4;
  double checkRelativeFrom = 1e-4;
  std::int32_t checkDirection = 1;
  double checkPerturbationMin = 1e-8;
  double checkPerturbationMax = 1e-8;

  // Gradient method (OPTOPTS).
  bool useAD = true;
  std::int32_t differenceScheme = 1;
  std::string optimizer = "IPOPT";
  bool multilevel = false;
  std::string gradientMethod = "DISCRETE";
  std::string adjointSolver = "SUPERLU_TRANSPOSE";
  double adjointTolerance = 1e-10;
  std::int32_t adjointMaxIterations = 30;
  std::int32_t adjointPrintLevel = 0;
  bool bangBang = false;
  bool noStick = false;
  std::int32_t gaussPoints = 10;
  std::vector<double> gaussWeights;

  // Optimizer tuning (OPTTUNE, OPTIMIZER).
  double constraintViolationTolerance = 0.01;
  double optimalityTolerance = 1e-6;
  double dualInfeasibilityTolerance = 1e-4;
  double objectiveScaling = 1.0;
  std::shared_ptr<NLPsolver> nlpSolver;
  double objectiveChangeTolerance = 1e20;
  // IPOPT's linear solver in the built-in options: the packaged IPOPT is
  // built with MUMPS only.
  std::string ipoptLinearSolver = "mumps";
  std::int32_t hessianMemory = 999999;
  std::int32_t restartFrequency = 999999;
  double bracketMin = 0.0;
  double bracketMax = 1e-8;
  std::int32_t bracketMaxIterations = 10;
  double parabolicFitLimit = 200.0;
  std::int32_t brentMaxIterations = 10;
  double brentTolerance = 0.01;
  bool flexibleLeftBoundary = false;
  bool boundsControl = false;
  std::vector<double> initialControls;

  std::array<bool, static_cast<std::size_t>(OutputFlag::Count)> outputFlags = defaultOutputFlags();
  bool checkSkipZeros = false;

  // History data (HISTORY).
  std::vector<std::string> historyRateNames;
  std::vector<std::string> historySatNames;
  std::vector<std::string> historyControls;
  std::vector<std::vector<double>> historyRates;  // gas, oil, water rate, BHP
  std::vector<std::vector<double>> historySatValues;
  std::vector<std::vector<std::int32_t>> historySatCells;
  std::vector<std::vector<double>> historyRateStd;
  std::vector<std::vector<double>> historySatStd;

  // Faults (FAULTS, MULTFAULTS).
  std::vector<std::string> faultNames;
  std::vector<std::vector<std::int32_t>> faultBoxes;  // I1 I2 J1 J2 K1 K2, from 1
  std::vector<std::int32_t> faultFaces;               // X 0, Y 1, Z 2
  std::vector<std::string> faultMultiplierNames;
  std::vector<double> faultMultipliers;
  std::vector<bool> faultActive;

 private:
  OptimizationSettings() = default;
  static constexpr std::array<bool, static_cast<std::size_t>(OutputFlag::Count)> defaultOutputFlags() {
    std::array<bool, static_cast<std::size_t>(OutputFlag::Count)> flags{};
    flags[static_cast<std::size_t>(OutputFlag::RawControls)] = true;
    flags[static_cast<std::size_t>(OutputFlag::RunLog)] = true;
    return flags;
  }
};

}  // namespace kova
