#pragma once
// The run modes of the program: after the set-up, main hands the run to
// exactly one of them (history, samples, optimization or the gradient
// consistency check). The run holds the simulator and the problem without
// owning them. Every mode first names the run's output files.
//
// The consistency-check mode runs one forward simulation and tests the
// gradient against finite differences (directional or component-wise); the
// derivative-norm test is not available in this build. The optimization mode
// runs plain and multilevel optimizations and the damping and MPE schemes
// (OptimizationRunSchemes.cpp) and DATA weighing. The history mode and the
// noise-template mode (OptimizationRunHistory.cpp) write synthetic observed
// data; the samples mode (OptimizationRunSamples.cpp) turns permeability
// realizations into samples.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "input/PhaseIndices.hpp"

namespace kova {

class GradientEvaluator;
class Objectives;
class OptimizationProblem;
class OptimizationSettings;
class Simulator;
class SimulationData;
struct WellState;

class OptimizationRun {
 public:
  OptimizationRun(Simulator& simulator, OptimizationProblem& problem, SimulationData& data)
      : m_simulator(simulator), m_problem(problem), m_data(data) {}

  // Runs the first mode whose condition holds: MAKEHIST/MAKENOISE, MAKESMPL,
  // an optimization (OPTDIMS iterations above 0), else the consistency check.
  // Returns the run's exit status: 1 when its forward simulation failed to
  // converge or a consistency test failed (the results and reports written so
  // far stay), else 0.
  int runMode();

  // History mode (MAKEHIST): one forward run with the deck's own controls,
  // the wells' rates and BHP at the end of every control step (and with SAT
  // the saturations of every cell) written, with noise on request, as a
  // HISTORY keyword file. A run that fails, or a file that cannot be written,
  // ends the mode with status 1 and no file. With MAKENOISE it writes noise
  // templates instead (status 0, no run totals).
  void makeHistory();
  // Samples mode (MAKESMPL): for every realization file, its values loaded
  // into the permeability values of the PERM-controlled cells, then either
  // a history match from there saved as a cell-wise sample file, or (with
  // simulateSamples) one forward run saved as a production sample file.
  // TRAN controls, a realization with the wrong count of values and a run
  // that fails end the process with status 1; samples saved before stay.
  void makeSamples();
  // True once the noise-template mode has run: it simulated nothing, so main
  // prints no run totals.
  bool wroteNoiseTemplates() const { return m_noiseTemplates; }
  // One forward run without noise: per control step, q values per well (the
  // measured rate of each present phase at its phase index, the BHP in the
  // last slot) into the problem's initialHistoryValues. False when the run
  // failed to converge.
  bool obtainInitialHistory();

  // ---- Pieces of the history writer (OptimizationRunHistory.cpp) ----
  // Where the deviates come from: the templates when read (positions as the
  // template layouts give them), else gaussianDeviate.
  struct HistoryNoise {
    bool production = false;  // add noise to rates and BHP
    bool saturation = false;  // add noise to saturations
    std::vector<double> productionTemplate;
    std::vector<double> saturationTemplate;
    double productionDeviate(std::size_t position) const;
    double saturationDeviate(std::size_t position) const;
  };
  // The HISTORY control word of a well's state at the end of a step, given
  // the control kind of its record in the step's input region.
  static std::string historyControlWord(const WellState& state, std::int32_t controlKind);
  // The surface rate of phase index p when its sign is that of the well's
  // type (positive for a producer, negative for an injector), else 0.
  static double measuredRate(const WellState& state, std::int32_t p);
  // The column header and rule of the production table.
  static void writeHistoryHeader(std::ostream& out);
  // The production block of control step c, one line per well (states in
  // well-table order, one control kind per well); returns the number of
  // rate and BHP measurements written.
  static std::int32_t writeProductionBlock(std::ostream& out, std::int32_t c, const std::vector<std::string>& wells,
                                           const std::vector<WellState>& states,
                                           const std::vector<std::int32_t>& controlKinds, const PhaseIndexSet& phases,
                                           std::int32_t q, const HistoryNoise& noise);
  // Saturations S and standard deviations D (per phase index, per cell) of
  // control step c from the cells' saturations, with noise on request.
  static void noisySaturations(std::int32_t c, const std::vector<std::vector<double>>& saturations,
                               const std::vector<double>& porosity, const PhaseIndexSet& phases, std::int32_t q,
                               const HistoryNoise& noise, std::vector<std::vector<double>>& S,
                               std::vector<std::vector<double>>& D);
  // The saturation block of control step c: the GAS, OIL and WATER records.
  static void writeSaturationBlock(std::ostream& out, std::int32_t c, const std::vector<std::int32_t>& fullIndex,
                                   const PhaseIndexSet& phases, const std::vector<std::vector<double>>& S,
                                   const std::vector<std::vector<double>>& D);
  // The whole HISTORY file: keyword, measurement count, production table,
  // saturation blocks and the closing "/". False when it cannot be written
  // (a partly written file is removed).
  static bool writeHistoryFile(const std::string& name, std::int32_t measurements, const std::string& production,
                               const std::string& saturation);
  // A noise template: `count` deviates, one per line. False when the file
  // cannot be written.
  static bool writeNoiseTemplate(const std::string& name, std::size_t count);
  // Reads a noise template, requiring at least `required` numbers; a missing
  // file, a token that is not a finite number or too few numbers end the run
  // with status 1.
  static std::vector<double> readNoiseTemplate(const std::string& name, std::size_t required);
  // Optimization mode: logs the settings, names the run's files and runs the
  // optimizer once, or once per level of the multilevel schedule.
  void runOptimization();
  // One forward run, then the gradient of the run's functionals tested
  // (OPTCHCK) or only written (OPTFOUT GRAD, OBJ_DETAILS).
  void checkConsistency();
  // The evaluator that the consistency-check mode builds over its objectives;
  // tests hand in one over functionals and a gradient source of their own.
  using EvaluatorFactory = std::function<std::unique_ptr<GradientEvaluator>(Objectives&)>;
  void setEvaluatorFactory(EvaluatorFactory factory) { m_evaluatorFactory = std::move(factory); }

  // ---- Samples mode (OptimizationRunSamples.cpp) ----
  // The `count` permeability values of a realization file: exp of its
  // numbers when logScaled, else the numbers themselves. A file that cannot
  // be opened, holds another count of numbers or a word that is not a
  // number, or gives a permeability that is negative or not finite ends the
  // process with status 1.
  static std::vector<double> readRealization(const std::string& name, std::size_t count, bool logScaled);
  // Cell-wise sample: `cells` lines, cell c's PERMX times its permeability
  // value (its natural logarithm when logScaled) in scientific notation with
  // six decimals. A value without a finite logarithm (or product) ends the
  // process before anything is written; name is the file's, for messages.
  static void writeCellSample(std::ostream& out, const std::vector<double>& permx, const std::vector<double>& values,
                              std::size_t cells, bool logScaled, const std::string& name);
  // The saturations (one array per present phase, gas, oil, water, each over
  // the active cells) after time step t of control step c; empty when c gets
  // no saturation output.
  using SaturationReader = std::function<std::vector<std::vector<double>>(std::int32_t t, std::int32_t c)>;
  // Production sample: for the last stored step of every control step, per
  // well with data, the measured gas, oil and water rates and the BHP, one
  // per line with 12 significant digits; then the saturations of those steps
  // when a reader is given.
  static void writeProductionSample(std::ostream& out, const std::vector<std::int32_t>& timeStepControlSteps,
                                    const std::vector<std::vector<WellState>>& storedStates,
                                    const PhaseIndexSet& phases, const SaturationReader& saturations);
  // The saturations after step t of the last run (its state restored in its
  // input region) when control step c is in steps or steps is empty.
  std::vector<std::vector<double>> sampleSaturations(std::int32_t t, std::int32_t c,
                                                     const std::vector<std::int32_t>& steps);

  // Appends the run name to the output prefix, names the logger's base, moves
  // the run log to base + ".sim.log" (or drops it) and names the run's files.
  void setOutputFiles(const std::string& runName);

  // Schemes of the optimization mode around the optimizer runs.
  // Damping: short runs of dampingFrequency + 1 iterations until the
  // normalized objective reaches 1 + 5 sqrt(2 / measurements), the damping
  // factor reaches 1 (then one undamped run) or the simulation budget would
  // be exceeded; its log goes to base + ".damp.dat".
  void runDamping(unsigned sample);
  // MPE passes: each rebuilds the grouping from a fresh gradient and runs
  // the optimizer for at most mpeFrequency iterations, until the budgets of
  // OPTDIMS are spent or the final objective repeats.
  void runMpe();
  // DATA weighing: passes of at most dataWeightIterations iterations whose
  // targets move from the initial model's response (alpha = 0) towards the
  // observed history (alpha = 1) by dataWeightStep per pass; alpha never
  // passes 1, and the pass at alpha = 1 is the last one unless a budget of
  // OPTDIMS ends the scheme first.
  void runDataWeighing();
  // The target of every history value: (1 - alpha) initial + alpha observed.
  static void blendHistory(double alpha, const std::vector<std::vector<double>>& initial,
                           const std::vector<std::vector<double>>& observed, std::vector<std::vector<double>>& target);
  // The full-space adjoint gradient at the current controls, its small
  // entries cut, grouped by the MPE scheme (GRAD or GRAD_SPATIAL).
  void prepareMpe();
  // Zeroes positive entries below gmax * positiveCut and negative ones whose
  // magnitude is below gmin * negativeCut.
  static void applyMpeCutoffs(std::vector<double>& g, double positiveCut, double negativeCut);

  // The totals of a scheme's passes against its budgets: each pass counts
  // its gradients and simulations less one (never below zero).
  struct SchemeBudget {
    static constexpr std::int32_t kContinue = 0;
    static constexpr std::int32_t kNoProgress = 1;
    static constexpr std::int32_t kGradientBudget = 2;
    static constexpr std::int32_t kSimulationBudget = 3;
    static constexpr std::int32_t kNoSimulation = 4;
    static constexpr std::int32_t kFullData = 5;  // DATA weighing ran its pass at alpha = 1
    std::int32_t maxGradients = 0;
    std::int32_t maxSimulations = 0;
    std::int32_t gradientTotal = 0;
    std::int32_t simulationTotal = 0;
    // The reason to stop after a pass, kContinue to go on.
    std::int32_t afterPass(std::int32_t gradients, std::int32_t simulations);
  };
  // The damping loop's test after `runs` short runs: the simulation estimate
  // against the budget, then an undamped factor, then the normalized
  // objective against the bound.
  struct DampingStop {
    enum Reason { Continue, Budget, Undamped, Bound };
    Reason reason = Continue;
    std::int32_t estimate = 0;
  };
  static DampingStop dampingDecision(std::int32_t runs, std::int32_t simulations, double bound);

  // "_" + the first four characters of the first objective + "_with_" + the
  // optimizer + ("_ML_" when multilevel, else "_") + the parameterization.
  static std::string runName(const OptimizationSettings& settings);
  // The numbers of control steps of the multilevel levels: 1, 2, 4, ... and
  // finally all of them (5 steps: 1, 2, 4, 5).
  static std::vector<std::int32_t> multilevelSteps(std::int32_t numControlSteps);

  // One optimization: builds the objectives and runs the optimizer that the
  // settings name ("IPOPT", "SNOPT", a name containing "NLOPT" or "GRAD_");
  // any other name ends the run with status 1.
  void optimize();
  void optimizeWithIpopt(Objectives& objectives);
  // Steepest descent ("GRAD_SD") or conjugate gradients ("GRAD_CG") on the
  // settings' problem of the run (nlpSolver, built over the objectives when
  // empty, released at the end); stores the final objective value.
  void optimizeWithGradient(Objectives& objectives);
  // One NLopt algorithm ("NLOPT_" + its name) on the run's solver.
  void optimizeWithNlopt(Objectives& objectives);
  // The SQP driver ("SNOPT"): the problem as function rows for the SQP kit.
  void optimizeWithSnopt(Objectives& objectives);
  // Logs the best value under the label; in production optimization with
  // OPTFOUT SCHED the best controls are applied and written as a schedule.
  void reportOptimalSolution(const std::string& label, const std::vector<double>& bestControls, double bestValue);

 private:
  Simulator& m_simulator;
  OptimizationProblem& m_problem;
  SimulationData& m_data;
  bool m_forwardRunFailed = false;
  bool m_consistencyFailed = false;
  bool m_noiseTemplates = false;
  EvaluatorFactory m_evaluatorFactory;

  // The forward run of the history modes: stored steps cleared, the deck
  // set up from region 0, the simulator initialized and run, the time steps
  // mapped. False when the run failed to converge.
  bool historyForwardRun();
  // The saturation block of control step c from the state after its last
  // time step t (restored from the results file), with noise on request.
  void writeSaturationStep(std::ostream& out, std::int32_t t, std::int32_t c, const HistoryNoise& noise);
  void makeNoiseTemplates();
};

}  // namespace kova
