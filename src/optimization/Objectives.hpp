#pragma once
// The objectives and constraints of one optimization: built from the
// objective and constraint texts of the run settings, checked against the
// problem's wells, controls and time span (a functional that does not fit is
// dropped with a level-2 warning), and evaluated from the stored time steps of
// the last forward run. Objective values are computed once per forward run
// (the settings' objectivesEvaluated flag) and then served from the
// functionals; constraint values are computed on every request.
//
// With slack constraints (OPTCONS SLCK) the ordinary constraints move into the
// objective list and each gets a slack variable s with a weight w. The
// optimizer then sees one penalized objective,
//     P = f0 + sigma * sum_s w_s (g_s - s_s)^2,
// sigma = +1 when the first objective is minimized and -1 when it is
// maximized, so that the penalty always works against a violation. Its value
// (penalizedObjective), its derivative with respect to each slack
// (slackDerivative) and with respect to each moved constraint's value
// (slackConstraintFactor) are defined here once; the optimizer-facing problem,
// the gradient evaluator and the derivative blocks take them from here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "optimization/Functional.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class OptimizationProblem;
struct OptimizationControl;
class Simulator;
struct WellState;
class Well;

// Folds x into acc: acc = x when acc has no derivatives yet, else the smooth
// maximum (a + b + sqrt((a - b)^2 + 1e-10)) / 2 of their values, or the
// smooth minimum (the root with the opposite sign) when lowerOnly, with the
// matching derivatives.
void smoothExtremum(bool lowerOnly, tanglo::ADScalar& acc, const tanglo::ADScalar& x);

// How the derivatives of rates are obtained: from the automatic-differentiation
// values, or by perturbing the states.
enum class DerivativesEvaluation : std::int32_t { WITH_TANGLO = 0, WITH_FINITE_DIFFERENCES = 1 };

class Objectives {
 public:
  // Sets up the objectives, then the constraints, from the given texts (the
  // run settings' lists, or empty lists).
  Objectives(Simulator& simulator, OptimizationProblem& problem, const std::vector<std::string>& objectiveTexts,
             const std::vector<std::string>& constraintTexts);
  ~Objectives();
  Objectives(const Objectives&) = delete;
  Objectives& operator=(const Objectives&) = delete;

  // The value of every objective, in list order (evaluated once per run).
  void evaluateObjectives(std::vector<double>& out);
  // Appends the value of every constraint when constraints are present.
  void evaluateConstraints(std::vector<double>& values);
  // Evaluates one list (objectives or constraints) over all stored time steps.
  void evaluate(std::vector<std::unique_ptr<Functional>>& list, std::vector<double>& out);
  // One time step of every functional of the list.
  void eval_f_(std::int32_t t, std::vector<std::unique_ptr<Functional>>& list, std::vector<double>& values);
  // Contribution of time step t to a net present value (kind 9, second list:
  // discounts) or to a least-squares mismatch (kind 11, second list:
  // saturation weights).
  double evalNpvOrLeastSquares(std::int32_t t, std::int32_t kind, const std::vector<double>& weights,
                               const std::vector<double>& second);
  // Folds time step t into a rate, ratio, pressure or balance constraint.
  // phase: the phase index of a single-phase quantity, -2 none; sense +1
  // injection, -1 production.
  void evalRateFunctional(std::int32_t t, std::int32_t kind, std::int32_t phase, std::int32_t sense,
                          Constraint& f);
  // Folds time step t into a region constraint.
  void evalRegionFunctional(std::int32_t t, Constraint& f);
  // After a run that split the schedule: active steps renumbered to regions.
  void remapActiveSteps();

  // ---- Custom objectives and decision makers (ObjectiveFormulas.cpp) ----
  // Time step t of a custom objective: the step's net present value
  // increment DNPV (kind and lists as evalNpvOrLeastSquares) enters the
  // formula as variable t; the formula's value is added to f's customValue,
  // whose derivative with respect to variable t is then the formula's
  // derivative with respect to that step's increment. Returns the increment.
  double evalCustomObjective(std::int32_t t, CustomObjective& f, const std::vector<double>& weights,
                             const std::vector<double>& discounts);
  // The combination of the declared objectives (values[1..m]) by the run's
  // decision maker into the first objective: its value, values[0], and its
  // derivative with respect to each objective i (variable i, the
  // articulation). Defaults are written into the decision maker's parameters.
  void evalMultiobjective(std::vector<double>& values);
  // The formula of a custom objective (its name after the first blank) with
  // MAX(NPV), MAX(NPV+DNPV), MAX(DNPV+NPV) renamed to their variables and
  // MINIMIZE( and MAXIMIZE( reduced to "(".
  static std::string customFormula(const CustomObjective& f);
  // The objectives that a combination combines: 1..m of the list (the
  // constraints moved in by slack constraints keep their own penalty).
  std::size_t numCombinedObjectives() const;

  // ---- Derivatives of the functionals (adjoint gradient) ----
  // One block per output functional of the derivatives at time step `step`
  // with respect to the global unknowns (eval_df_dx) or the control records
  // (eval_df_du), read from the rates and BHP the wells hold after an
  // assembly at the state of the end of the step. Blocks: the objective's
  // (objectives after the first are added into it), then one per
  // constraint (none for region constraints with respect to the states; the
  // slack rule adds them into the objective's block). Cell c's unknown m is
  // entry c x (unknowns per cell) + m, a well's BHP the well's first unknown.
  void eval_df_dx(std::int32_t step, DerivativesEvaluation mode, std::vector<double>& out);
  void eval_df_du(std::int32_t step, DerivativesEvaluation mode, std::vector<double>& out);
  // One block (zeroed first) of an NPV or least-squares step (kind 9 or 11)
  // with respect to the states (wrtStates) or the control records.
  void economicDerivative(std::int32_t step, std::int32_t kind, bool wrtStates, const std::vector<double>& first,
                          const std::vector<double>& second, std::vector<double>& out);
  // Adds the derivatives of control step h's saturation mismatch (or its
  // share of the PCA-on-data mismatch) with respect to the cells' unknowns.
  void saturationDerivative(std::int32_t h, const std::vector<double>& weights, std::vector<double>& out);
  // One block of a rate, ratio, balance or BHP functional; phase -2 all.
  void rateDerivative(std::int32_t step, std::int32_t kind, bool wrtStates, std::int32_t phase, std::int32_t sign,
                      const Constraint& f, std::vector<double>& out);
  // One block (control records) of a region functional.
  void regionFunctionalDerivative(std::int32_t step, std::vector<double>& out, const Constraint& f);
  // Rows of derivatives of a well's surface phase rates: which 'x' the
  // perforated cells' unknowns (record cleared), 'w' the well's own
  // unknowns (appended), 'u' control record `control` (one row, no index).
  // Values row-major by phase; phase -2 fills every column.
  struct RateDerivativeRows {
    std::vector<double> values;
    std::vector<std::int64_t> indices;
  };
  void collectRateDerivatives(char which, const Well& well, std::int32_t control, RateDerivativeRows& rows,
                              std::int32_t phase) const;
  // ---- Rate derivatives by perturbation (ObjectiveDerivativesPerturbation.cpp) ----
  // The rows of collectRateDerivatives measured instead of read: one
  // unknown or control value at a time is moved by the relative step of
  // the run settings (OPTCHCK) in the scheme of OPTOPTS (forward, backward
  // or central), the affected cell's properties and the well's rates are
  // recomputed and difference quotients are formed. No simulation runs;
  // every operation returns with the state it found.
  void perturbedRateDerivatives(char which, Well& well, std::int32_t control, RateDerivativeRows& rows,
                                std::int32_t phase);
  // values: one quotient per requested phase (all phases for -2) of the
  // well's surface rates with respect to the value control record
  // `control` drives (its seedTarget); zeros, with a warning, when that
  // value is exactly 0. The well must be open.
  void perturbControlValue(Well& well, std::int32_t control, std::vector<double>& values, std::int32_t phase);
  // One row per perturbed unknown of the well's perforated cells (index
  // cell x unknowns per cell + position). A step that would leave the
  // bounds of a saturation or mole fraction falls back to the other side;
  // an unknown that cannot be moved either way gets no row.
  void perturbState(Well& well, RateDerivativeRows& rows, std::int32_t phase);

  // The number of global unknowns (entries of a state block).
  std::size_t numStates() const;
  // The factor with which the derivatives of objective e are added into the
  // objective's block: 1 for the first objective, slackConstraintFactor for
  // a slack constraint, the articulation of a combined objective.
  double objectiveBlockFactor(std::size_t e) const;

  // ---- Slack constraints (SLCK) ----
  // +1 when the first objective is minimized (the penalty is added), -1 when
  // it is maximized (the penalty is subtracted).
  double penaltySign() const;
  // The moved constraint that slack s stands for.
  Constraint& slackConstraint(std::size_t s);
  const Constraint& slackConstraint(std::size_t s) const;
  // The penalized objective from the objective values of evaluateObjectives
  // and the slack values held by the moved constraints; values[0] without slacks.
  double penalizedObjective(const std::vector<double>& objectiveValues) const;
  // dP/ds_s = -sigma * 2 w_s (g_s - s_s).
  double slackDerivative(std::size_t s) const;
  // dP/dg_s = sigma * 2 w_s (g_s - s_s): the factor of slack constraint s's
  // own derivatives in the derivatives of P.
  double slackConstraintFactor(std::size_t s) const;

  // ---- Reports and output files (ObjectiveReports.cpp) ----
  // Replaces the first objective value by the mismatch of the data projected
  // on their principal components (PCA on data).
  void applyPcaOnData(std::vector<double>& values);
  // Appends the objective values, and in production optimization the field
  // totals, to "<base>.opt.obj"; the first simulation writes a header first.
  void writeObjectiveFile(const std::vector<double>& values);
  // Appends time step `step` of a custom objective to "<base>.opt.adobj";
  // the first time step of its first active control step writes a header first.
  void writeAdObjective(std::int32_t step, std::int32_t position, double dnpv, const CustomObjective& functional);
  // Extremes over the stored steps of every constrained quantity: rows are
  // the quantity codes 0 to 19, columns the wells then the field (maxima
  // from 0, minima from 1e20; a minimum never lowered ends as 0). Logs the
  // report "Data for constraints".
  void printConstraintData(std::vector<std::vector<double>>& maxima, std::vector<std::vector<double>>& minima);
  // The initial slack value and weight of every constraint, the ones moved
  // into the objectives by slack constraints included, from the extremes of
  // its quantity over the wells it targets.
  void initializeConstraintSlacks();

  std::vector<std::unique_ptr<Functional>> constraints;
  std::vector<std::unique_ptr<Functional>> objectives;
  // Objective values of the last evaluation as evaluateObjectives gave them
  // (after the PCA on data and the regularization term), repeated when asked
  // again at the same controls.
  std::vector<double> lastObjectiveValues;
  std::uint64_t numConstraints = 0;
  std::uint64_t numObjectives = 0;
  std::uint64_t numFunctionals = 0;
  std::uint64_t numStateConstraints = 0;
  std::uint64_t stateObjectiveRows = 0;
  std::uint64_t stateRows = 0;
  std::uint64_t numConstraintRows = 0;
  std::uint64_t gradientObjectiveRows = 0;
  std::uint64_t gradientRows = 0;
  std::uint64_t numSlackVariables = 0;
  bool multiobjective = false;
  OptimizationProblem* problem = nullptr;
  Simulator* simulator = nullptr;

 private:
  void setupObjectives(const std::vector<std::string>& texts);
  void setupConstraints(const std::vector<std::string>& texts);
  // Parses a custom objective's formula once with stand-in values of its
  // variables; a formula that cannot be evaluated ends the run naming it.
  void checkCustomFormula(const CustomObjective& f) const;
  // Region constraints copied per (well, control step) of the problem's controls.
  void expandRegionFunctionals();
  // History matching with saturation history: the saturation mismatch of
  // control step s at the state loaded now (phase weights `weights`); also
  // records the simulated saturations for PCA on data and the terms by phase.
  double saturationMismatch(std::int32_t s, const std::vector<double>& weights);
  // The deviation of saturation datum k of control step s (1 unless given and normalized).
  double saturationSigma(std::int32_t s, std::size_t k) const;
  // The saturation of a phase in a cell of the state loaded now (with its derivatives).
  const tanglo::ADScalar& cellSaturation(std::size_t cell, std::int32_t phase) const;
  // The stored well records of state t + 1 (one per well, in well order).
  const std::vector<WellState>& recordsAfter(std::int32_t t) const;
  // The unit prices of a total (kinds 13 to 17): -1 on the injected phase of
  // every injector, +1 on the produced phase of every producer.
  std::vector<double> totalPrices(std::int32_t kind) const;
  // The live well of problem well w (by name); nullptr when the run has none.
  const Well* liveWell(std::size_t w) const;
  // Problem well w when it is open and the control acts on its rates (its
  // own well, or any well perforating a permeability control's cell).
  const Well* actingWell(const OptimizationControl& control, std::size_t w) const;
  // One of the two derivative operations: N entries per block.
  void derivativeBlocks(std::int32_t step, DerivativesEvaluation mode, bool wrtStates, std::vector<double>& out);
  // The block of functional f into work (zeroed); false when f has none here.
  bool functionalDerivative(std::int32_t step, bool wrtStates, const Functional& f, std::vector<double>& work);
  // The rate derivative rows in the mode of the derivative operation running
  // (read from the AD values, or measured by perturbation).
  void rateRows(char which, const Well& well, std::int32_t control, RateDerivativeRows& rows, std::int32_t phase);
  DerivativesEvaluation m_rateMode = DerivativesEvaluation::WITH_TANGLO;

  std::int32_t m_numPhases = 0;
  std::int32_t m_oil = -1, m_water = -1, m_gas = -1;
};

}  // namespace kova
