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
// (OptimizationRunSchemes.cpp), while its DATA weighing scheme and the
// history mode end the run with "not available in this build". The samples
// mode is in OptimizationRunSamples.cpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace kova {

class GradientEvaluator;
class Objectives;
struct PhaseIndexSet;
struct WellState;
class OptimizationProblem;
class OptimizationSettings;
class Simulator;
class SimulationData;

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

  void makeHistory();
  // Samples mode (MAKESMPL): for every realization file, its values loaded
  // into the permeability values of the PERM-controlled cells, then either
  // a history match from there saved as a cell-wise sample file, or (with
  // simulateSamples) one forward run saved as a production sample file.
  // TRAN controls, a realization with the wrong count of values and a run
  // that fails end the process with status 1; samples saved before stay.
  void makeSamples();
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
  void runDataWeighing();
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
  EvaluatorFactory m_evaluatorFactory;
};

}  // namespace kova
