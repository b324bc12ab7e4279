#pragma once
// Derivatives of every gradient row of an optimization (row 0 the objective,
// rows 1 and up the constraints) with respect to the controls of the
// problem, by finite differences or by the adjoint method.
//
// A gradient is one flat, row-major vector: the entry of row k for control i
// sits at k·N + i, N being the control count of the space the gradient is
// expressed in (the reduced controls for finite differences).
//
// Finite differences perturb one control at a time by M = h·|u| (h when
// u = 0), h the OPTCHCK step, forward (F(u+M) − F(u))/M, backward
// (F(u−M) − F(u))/(−M) or central (F(u+M) − F(u−M))/(2M), and simulate the
// problem again for each perturbation. Rows that depend on the controls alone
// (the rows from the multiplier count on) are differenced in a pass of their
// own that writes the controls into the simulator input but runs nothing.
//
// A perturbed run that fails is never differenced: the step is cut by ten
// and the control run again, up to three times; a control whose runs still
// fail is reported by name, its column is set to NaN and the gradient fails.
// A step that is not positive ends the run (status 1).
//
// The evaluator reads its forward runs and functional values through
// GradientFunctionals: by default the problem's forward run and the run's
// Objectives; tests hand in their own (an analytic function of the controls).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kova {

class AdjointSolver;
class Objectives;
struct AdjointControl;
enum class DerivativesEvaluation : std::int32_t;
class OptimizationProblem;
class Simulator;

// One functional as the consistency reports name it: its name, current
// value and the time steps at which it is evaluated.
struct FunctionalLine {
  std::string name;
  double value = 0.0;
  std::vector<std::int32_t> activeSteps;
};

// What the NOSTICK rule reads of a well: its current control (BHP 0, GRAT 1,
// ORAT 2, WRAT 3, LRAT 4, RESV 5, negative shut), the slopes of its linear
// rate model (phase rates and reservoir-volume rate against the bottom-hole
// pressure), its bottom-hole pressure and its BHP limit.
struct NoStickWell {
  std::int32_t control = 0;
  double oilSlope = 0.0;
  double gasSlope = 0.0;
  double waterSlope = 0.0;
  double volumeSlope = 0.0;
  double bhp = 0.0;
  double bhpLimit = 0.0;
};

// The NOSTICK rule on the objective-row contribution v of a well-target
// control of kind `kind` that does not drive its well in the replayed step
// (the replay seeded the value the well does run on): the derivative is
// carried over by the rate model's slope I (divided by it when the well
// runs on its BHP, multiplied otherwise); a rate-controlled well's
// contribution is kept only when it moves the BHP away from its limit
// (v > 0 with the BHP above the limit, v < 0 with the BHP below it), else 0.
// A shut well has no rate-BHP relation: v is returned unchanged.
double noStickContribution(double v, std::int32_t kind, const NoStickWell& well);

// The forward runs and functional values that a gradient is taken of.
class GradientFunctionals {
 public:
  virtual ~GradientFunctionals() = default;
  // One forward run at the controls written into the simulator input:
  // 1 converged, 0 failed.
  virtual int simulate() = 0;
  // The objective values, then the constraint values when constraints are
  // present. Rows below multiplierRows() come from the last forward run; the
  // others depend on the current controls alone.
  virtual void values(std::vector<double>& out) = 0;
  // Objective values at the front of values().
  virtual std::size_t objectiveValueCount() const = 0;
  // Gradient rows R: the objective and the constraints handed to the optimizer.
  virtual std::size_t gradientRows() const = 0;
  // Rows A (A <= R) that depend on the simulated states.
  virtual std::size_t multiplierRows() const = 0;
  // The functionals of gradient row k (row 0: every objective; row k >= 1:
  // constraint k - 1); by default one line named "row k".
  virtual std::vector<FunctionalLine> rowFunctionals(std::size_t row) const;
  // A gradient source of its own (R rows over the reduced controls), which
  // evaluate serves instead of computing one: false (the default) when the
  // evaluator's method computes the gradient.
  virtual bool gradient(std::vector<double>& /*out*/) { return false; }
};

class GradientEvaluator {
 public:
  // Finite differences when the parameterization word is exactly
  // "FINITE_DIFFERENCES"; any other word (also in lower case, or longer)
  // selects the adjoint method, which builds the adjoint solver holder.
  GradientEvaluator(Simulator& simulator, Objectives* objectives, OptimizationProblem& problem,
                    const std::string& parameterization);
  // With the runs and values taken from functionals instead of the problem's
  // forward run and the Objectives.
  GradientEvaluator(Simulator& simulator, std::unique_ptr<GradientFunctionals> functionals,
                    OptimizationProblem& problem, const std::string& parameterization);
  ~GradientEvaluator();
  GradientEvaluator(const GradientEvaluator&) = delete;
  GradientEvaluator& operator=(const GradientEvaluator&) = delete;

  bool usesFiniteDifferences() const { return m_useFiniteDifferences; }
  bool hasAdjointSolver() const { return m_adjointSolver != nullptr; }

  // Fills gradient (R rows of the space the caller expects; resized when it
  // is shorter), from the functionals' own gradient source when they have
  // one. Finite differences give the reduced-space gradient directly (the
  // regularization term is part of the differenced values) and write it to
  // the gradient file when GRAD or GRAD_ALL is set. Returns
  // 1, or 0 when the gradient could not be computed.
  int evaluate(std::vector<double>& gradient, bool mapToReduced);
  // Regularized runs: the prior term's gradient and the damping of the data
  // part, taken with respect to the logarithms of the full-space controls.
  void addRegularizationGradient(std::vector<double>& g) const;

  // Finite-difference gradient over every reduced control: every control
  // counts as active in every step, each one is perturbed, then one base
  // simulation leaves the simulator in the state of the current controls.
  // Returns that run's result, or 0 when a perturbed run failed for good.
  int finiteDifferenceGradient(std::vector<double>& gradient);

  // The perturbation loop of the finite-difference gradient and the
  // component-wise consistency test: at most maxCount reduced controls
  // (a random subset, in ascending order, when fewer than all), or, when the
  // smallest and largest steps differ, one random control at count steps
  // growing geometrically from the smallest to the largest (column m holds
  // step m). Controls whose first control step is not active (production
  // optimization) get zero columns and no run. chosen receives one control
  // index per column. The base values are those of the last forward run, made
  // at the current controls; the controls are left there, written into the
  // simulator input, and the simulator in the state of the last perturbed
  // run. Returns false when a control's perturbed runs failed for good.
  bool perturbControls(std::vector<double>& out, std::size_t maxCount, std::vector<std::int32_t>& chosen);

  // ---- Consistency tests of a gradient against finite differences ----
  // Each returns false when the largest error exceeds the check tolerance
  // (logged as "CONSISTENCY TEST FAILED"); they never stop the run.
  //
  // By the check kind: 1 the directional test, above 1 the component-wise
  // test over that many controls; any other kind does nothing (true).
  bool checkGradient(const std::vector<double>& gradient);
  // Moves every perturbable control by its step h_j (h·|u_j|, h when u_j = 0)
  // at once and compares the change of every functional with the gradient's
  // prediction s·Σ g_j·h_j. The controls are left at their entry values,
  // written into the simulator input; the simulator in the perturbed state.
  bool checkDirectionalDerivative(const std::vector<double>& gradient);
  // Finite differences of checkKind chosen controls (or a step sweep of one
  // control) against the gradient's entries, as a table per gradient row.
  bool checkComponentwise(const std::vector<double>& gradient);
  // Logs the table of checkComponentwise: gradient g against the difference
  // quotients d (columns as perturbControls fills them).
  bool printFiniteDifferenceTable(const std::vector<double>& gradient, const std::vector<double>& differences,
                                  const std::vector<std::int32_t>& chosen);
  // The derivative test of the adjoint gradient's parts over the stored time
  // steps: at every replayed step the functionals' derivatives with respect
  // to the controls (dF/du) and to the perforated cells' unknowns (dF/dx)
  // by AD against those measured by state perturbation, and the residual's
  // control derivatives (dg/du) by AD against forward differences. Failures
  // are tabled, the largest errors reported with their places; with a zero
  // step the steps are only replayed. With OPTFOUT JAC and ACCUM every
  // replayed step's Jacobian and accumulation terms are dumped as well.
  // False when an entry failed.
  bool checkDerivativeNorms();
  // One replayed step of the dF/du and dF/dx comparisons; the running
  // maximum and its place (control; well, perforation and property slot)
  // and step in the in/out arguments. False when an entry failed.
  bool checkDfDu(std::int32_t step, std::int32_t& control, std::int32_t& at, double& largest);
  bool checkDfDx(std::int32_t step, std::int32_t& well, std::int32_t& perforation, std::int32_t& slot,
                 std::int32_t& at, double& largest);

  // ---- The adjoint gradient (GradientEvaluatorAdjoint.cpp) ----
  // The bang-bang grouping of the objective row (the first numControlValues
  // entries of gradient): per control, consecutive values whose step
  // contributions were all of one sign (negativeSums: the sum of the
  // negative ones per value) and whose gradients share their sign receive
  // the sum of the group. Rows 1 and up are not touched.
  void applyBangBang(std::vector<double>& gradient, const std::vector<double>& negativeSums) const;
  // For the replayed step in the simulator (well rows reduced), one vector
  // per control: the derivatives of the residual rows of the control's
  // cells with respect to its seeded value, read from the AD gradients or
  // by a forward difference of the residual (the step then assembled and
  // reduced again at the unperturbed values). Controls without a seed get
  // an empty vector.
  void collectResidualDerivativesAD(std::vector<std::vector<double>>& result);
  void collectResidualDerivativesFD(std::vector<std::vector<double>>& result);

  // Writes the first count values to <base>.opt.grad in scientific notation
  // with 16 digits: with GRAD_ALL one line per call appended, else the file
  // replaced with one value per line. A file that cannot be opened is skipped.
  void writeGradient(const std::vector<double>& values, std::size_t count) const;

 private:
  struct Perturbation;

  // The adjoint gradient over the full control space (R rows of
  // numControlValues entries): false, with NaN entries, when a transposed
  // solve failed.
  bool adjointGradient(std::vector<double>& gradient);
  // One step of the backward sweep, replayed in the simulator: the
  // right-hand sides -(dF/dx + coupling), the well rows reduced, d = dF/du
  // with the well terms, and the new multipliers in place of the old ones.
  bool solveAdjointStep(std::int32_t step, std::vector<double>& multipliers, std::vector<double>& controlDerivatives);
  // Adds the derivative of the next step's accumulation with respect to the
  // replayed step's end state, times the later multipliers, to rhs.
  void addAccumulationCoupling(const std::vector<double>& multipliers, std::vector<double>& rhs);
  // Adds lambda^T dR/du per control and multiplier row to d.
  void addControlTermsAD(const std::vector<double>& multipliers, std::vector<double>& controlDerivatives);
  void addControlTermsFD(const std::vector<double>& multipliers, std::vector<double>& controlDerivatives);
  // The controls as the well-row reduction takes them; reduces the rows of
  // the replayed step and gives every seeded well control the perforated
  // cells of its well.
  std::vector<AdjointControl> reduceStepWellRows();
  // Calls fn(control, residual row) for every row of every cell of a seeded control.
  template <class Fn>
  void forEachControlRow(std::size_t control, Fn&& fn);
  // Forward differences of the reduced residual rows of every seeded
  // control, handed to fn(control, row, derivative); the step is then
  // assembled and reduced again unperturbed.
  template <class Fn>
  void residualDifferences(Fn&& fn);
  // The NOSTICK rule on row 0's contribution v of control h.
  double noStick(std::size_t h, double v);
  // Refuses a run whose accumulation holds terms the coupling leaves out.
  void checkAdjointCoupling();
  // The head densities of a standard well's step are the mixture densities
  // at the end of the step before (h_(s+1) = rho_s(x_(s+1), h_s, u)). Their
  // multipliers eta_(s+1) = mu_(s+1) + eta_(s+2) drho_(s+1)/dh_(s+1), with
  // mu = dF/dh + lambda^T dR/dh (well rows reduced as for the controls),
  // couple the steps beside the accumulation: eta_(s+1) drho_s/dx_(s+1) joins
  // the right-hand side of step s and eta_(s+1) drho_s/du its control terms.
  // Adds the later heads' multipliers times the replayed step's mixture
  // density derivatives to rhs (M rows per block, well positions included).
  void addHeadCoupling(std::vector<double>& rhs);
  // The head multipliers of the later step for well w of the replayed
  // step (null when that well had none there).
  const std::vector<double>* laterHeadMultipliers(std::size_t w);
  // dF/dh of the seeded heads (stateRows blocks of their count), read like
  // dF/du, and the heads as the well-row reduction takes them.
  std::vector<double> headFunctionalDerivatives(std::int32_t step, DerivativesEvaluation mode,
                                                std::vector<AdjointControl>& heads);
  // With the step's multipliers: mu of every seeded head, the new head
  // multipliers in place of the later ones, and the later heads' terms
  // added to the control derivatives d.
  // At the start of an input region a well on BHP takes its heads with the
  // BHP at its new target: the next step's densities' BHP derivative then
  // goes to that target's place in gradient, not into the right-hand side.
  void addHeadTerms(std::int32_t step, const std::vector<double>& multipliers, std::vector<double>& d,
                    std::vector<double>& gradient);
  // What a replay of the stored steps changes of the deck's input: the block
  // kinds and the first input region's linear solvers (codes).
  struct SavedInput {
    std::vector<std::int32_t> blockKinds;
    std::vector<std::int32_t> solvers;
  };
  // Sets the adjoint solver up and lets the first input region carry its
  // transposed solver while the replay walks back to it.
  SavedInput beginReplay();
  // The deck's input back, its grid processed, the simulator initialized.
  void endReplay(const SavedInput& saved);
  // The dg/du comparison of the derivative test at replayed step `step`: AD
  // against forward differences of the reduced residual rows, failures
  // tabled; the running maximum and its control, row and step in the
  // in/out arguments; false when an entry failed.
  bool checkDgDu(std::int32_t step, std::int32_t& control, std::int32_t& row, std::int32_t& at, double& largest);
  // Per reduced control: false when the control's first control step is not
  // active in production optimization.
  std::vector<bool> perturbationMask(std::size_t n) const;
  // "WBHP:P1, value 2" for the control holding value i of the control vector.
  std::string valueName(std::size_t i) const;
  // Runs (or, without simulation, only applies) the perturbed controls of
  // one column and evaluates them; false when a run failed.
  bool perturbedValues(Perturbation& p, bool simulate);
  // Writes u into the controls and the simulator input; with simulate runs
  // the problem too. Returns the run's result (1 without a run).
  int apply(const std::vector<double>& u, bool simulate);
  void logControlBanner(std::size_t control, std::size_t n) const;
  // Label and target of control value L in the component-wise table, and
  // its activity flag ("NA", "PA" or empty).
  void tableLabel(std::size_t L, std::string& label, std::string& target, std::string& flag) const;

  Simulator* m_simulator;
  OptimizationProblem* m_problem;
  Objectives* m_objectives;
  std::unique_ptr<AdjointSolver> m_adjointSolver;
  // The sweep's head multipliers (per well: stateRows blocks of its
  // perforations; empty for a well without them) and the replayed step's
  // dF/dh with the well terms (stateRows blocks of the seeded heads).
  std::vector<std::vector<double>> m_headMultipliers;
  std::vector<std::string> m_headWells;  // the names of their wells
  std::vector<double> m_headTerms;
  // Per well: the gradient position of the BHP target a region switch set
  // at the start of the later step (-1: none).
  std::vector<std::int32_t> m_switchedBhp;
  bool m_useFiniteDifferences;
  std::unique_ptr<GradientFunctionals> m_functionals;
};

}  // namespace kova
