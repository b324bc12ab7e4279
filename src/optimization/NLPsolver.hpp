#pragma once
// The nonlinear program that every optimizer of a run works on, in IPOPT's
// TNLP shape: n variables with bounds (the reduced controls, then one slack
// per slack constraint), m constraints with bounds, the objective, its
// gradient, the constraint values and a dense constraint Jacobian; no
// Hessian (the drivers use limited-memory Hessians).
//
// Whenever an operation receives variables flagged as new, the solver maps
// them back to the problem's controls, runs one forward simulation,
// evaluates objective and constraints and appends to the run's controls and
// objective-history files. A gradient is computed only when an optimizer asks
// for one and stays valid until the next simulation.
//
// The forward run, the functionals and the gradient are reached through a
// few protected operations (simulateControls, evaluateFunctionals,
// evaluateGradient and the layout and slack accessors), so that the drivers
// and the bookkeeping can be exercised on an analytic problem.
#include <IpTNLP.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kova {

class GradientEvaluator;
class Objectives;
class OptimizationProblem;
class Simulator;

// What the optimizer-facing problem reads of the functionals once per
// optimizer run: the sense of the first objective, the names of the
// objectives, and names and bounds of the constraints and slack constraints.
struct FunctionalLayout {
  bool minimize = true;
  std::vector<std::string> objectiveNames;
  std::vector<std::string> constraintNames;
  std::vector<std::array<double, 2>> constraintBounds;  // lower, upper
  std::vector<std::string> slackNames;
  std::vector<std::array<double, 2>> slackBounds;  // lower, upper
};

// The moving numbers of one slack constraint.
struct SlackState {
  double value = 0.0;            // the slack variable
  double weight = 0.0;           // penalty weight
  double constraintValue = 0.0;  // the constraint's value at the last simulation
};

// The sense of the first objective (false without one).
bool firstObjectiveMinimized(const Objectives& objectives);

class NLPsolver : public Ipopt::TNLP {
 public:
  using Index = Ipopt::Index;
  using Number = Ipopt::Number;

  NLPsolver(Simulator& simulator, Objectives& objectives, OptimizationProblem& problem);
  ~NLPsolver() override;
  NLPsolver(const NLPsolver&) = delete;
  NLPsolver& operator=(const NLPsolver&) = delete;

  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag, IndexStyleEnum& index_style) override;
  bool get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u) override;
  bool get_scaling_parameters(Number& obj_scaling, bool& use_x_scaling, Index n, Number* x_scaling,
                              bool& use_g_scaling, Index m, Number* g_scaling) override;
  bool get_starting_point(Index n, bool init_x, Number* x, bool init_z, Number* z_L, Number* z_U, Index m,
                          bool init_lambda, Number* lambda) override;
  bool eval_f(Index n, const Number* x, bool new_x, Number& obj_value) override;
  bool eval_grad_f(Index n, const Number* x, bool new_x, Number* grad_f) override;
  bool eval_g(Index n, const Number* x, bool new_x, Index m, Number* g) override;
  bool eval_jac_g(Index n, const Number* x, bool new_x, Index m, Index nele_jac, Index* iRow, Index* jCol,
                  Number* values) override;
  void finalize_solution(Ipopt::SolverReturn status, Index n, const Number* x, const Number* z_L,
                         const Number* z_U, Index m, const Number* g, const Number* lambda, Number obj_value,
                         const Ipopt::IpoptData* ip_data, Ipopt::IpoptCalculatedQuantities* ip_cq) override {}
  bool intermediate_callback(Ipopt::AlgorithmMode mode, Index iter, Number obj_value, Number inf_pr,
                             Number inf_du, Number mu, Number d_norm, Number regularization_size,
                             Number alpha_du, Number alpha_pr, Index ls_trials, const Ipopt::IpoptData* ip_data,
                             Ipopt::IpoptCalculatedQuantities* ip_cq) override;
  Index get_number_of_nonlinear_variables() override { return -1; }

  // The simulation for new variables: 0 when the forward run failed (nothing
  // else changes then), 1 otherwise.
  int updateControls(const Number* x);
  // False when the gradient could not be computed (a failed run): the
  // optimizer then sees an evaluation error.
  bool computeGradient();
  // Appends one block (or one raw line) to the controls file and one line to
  // each requested objective-history file.
  void saveControlsToFile_(const std::string& fileName, std::int32_t reducedCount, const Number* x);

  std::int32_t simulationCount() const { return m_simulationCount; }
  std::int32_t gradientCount() const { return m_gradientCount; }
  bool gradientCurrent() const { return m_gradientCurrent; }
  double objectiveValue() const { return m_objectiveValue; }

 protected:
  // For a program that supplies its own functionals and gradient through the
  // operations below.
  NLPsolver(Simulator& simulator, OptimizationProblem& problem);

  // ---- Where the operations reach the forward run and the functionals ----
  // One forward run with the problem's current controls: 1 converged, 0 failed.
  virtual int simulateControls();
  // Objective values (the first is the optimized one), then the constraint
  // values, of the last forward run.
  virtual void evaluateFunctionals(std::vector<double>& values);
  // (1 + m) rows of R entries (the reduced controls, no slacks), row 0 the
  // objective's.
  // False when it could not be computed.
  virtual bool evaluateGradient(std::vector<double>& gradients);
  // The consistency tests (OPTCHCK) at a gradient the check frequency
  // chooses: the derivative test for check kind 0, else the gradient test
  // of that kind on gradients.
  virtual void runConsistencyCheck(std::vector<double>& gradients);
  virtual FunctionalLayout functionalLayout() const;
  virtual SlackState slackState(std::int32_t s) const;
  virtual void setSlackValue(std::int32_t s, double value);
  // After the first simulation of a production optimization.
  virtual void initializeConstraintSlacks();
  // Number of reduced controls (the variables before the slacks).
  virtual std::int32_t reducedSize() const;

  OptimizationProblem& problem() { return m_problem; }

 private:
  // The names, bounds and sense of the functionals, read once per run.
  const FunctionalLayout& layout();
  std::int32_t slackCount() { return static_cast<std::int32_t>(layout().slackNames.size()); }
  std::int32_t constraintCount() { return static_cast<std::int32_t>(layout().constraintNames.size()); }
  // Entry e of the gradient rows (R entries per row, R the reduced controls).
  double gradientEntry(Index e) const;
  // The name of the control record that holds control-vector entry i.
  std::string controlName(std::int32_t i) const;
  void controlBounds(Index count, Number* x_l, Number* x_u);

  Simulator& m_simulator;
  Objectives* m_objectives = nullptr;
  OptimizationProblem& m_problem;
  std::unique_ptr<GradientEvaluator> m_gradientEvaluator;
  bool m_gradientCurrent = false;
  std::int32_t m_gradientCount = 0;
  std::int32_t m_simulationCount = 0;
  double m_objectiveValue = 0.0;
  std::vector<double> m_values;  // objectives, then constraints, of the last simulation
  std::vector<double> m_constraintValues;
  // Bounds of the reduced controls, as handed to the optimizer.
  std::vector<double> m_lowerBounds, m_upperBounds;
  std::vector<double> m_gradients;
  bool m_layoutRead = false;
  FunctionalLayout m_layout;
};

// Holds the settings' active solver (the one the optimizer callbacks reach)
// for one optimizer run: creates it over the run's objectives when none is
// set, and releases it when the run leaves, by a throw too.
class ActiveSolverHold {
 public:
  ActiveSolverHold(Simulator& simulator, Objectives& objectives, OptimizationProblem& problem);
  ~ActiveSolverHold();
  ActiveSolverHold(const ActiveSolverHold&) = delete;
  ActiveSolverHold& operator=(const ActiveSolverHold&) = delete;
  NLPsolver& solver() const;
};

}  // namespace kova
