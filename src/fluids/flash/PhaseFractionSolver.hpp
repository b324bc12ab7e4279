#pragma once
// Multiphase Rachford-Rice: phase mole fractions nu from the overall
// composition z (nc components) and the K-values of np - 1 phases relative to
// a reference phase.
//
// Layouts: order lists np phase indices, order[0] being the reference phase;
// K[i + nc*l] is the K-value of component i of the phase order[l + 1]; nu is
// indexed by phase index. With t_i(v) = 1 + sum_l (K[i + nc*l] - 1) v_l the
// reference-phase mole fraction of component i is z_i / t_i, so the feasible
// fractions are those with every t_i > 0.
//
// `solve` needs no start: it bounds each fraction by the feasible vertices
// (points where np - 1 of the t_i vanish) and bisects, one phase per nesting
// level. `solveFromStart` minimises the convex Rachford-Rice objective from a
// start with Newton steps and an active set that drops and readmits phases.
// Work storage is per object and reused: the solver is not reentrant.
#include <vector>

namespace kova {

class PhaseFractionSolver {
 public:
  // Iteration limit of each bisection level.
  static constexpr int kMaxIterations = 500;
  // Vertex combinations a call may walk (three phases: at most 31 components).
  static constexpr int kMaxCombinations = 502;

  explicit PhaseFractionSolver(int np);

  // Nested bisection; on success nu[order[l + 1]] = v_l and nu[order[0]] =
  // 1 - sum v_l. False on a singular vertex matrix, no convergence within
  // kMaxIterations at some level, or a residual that is not a number.
  bool solve(int np, const int* order, int nc, const double* K, const double* z, double* nu, double tolerance);
  // Newton minimisation from the start in nu (by phase index; on exit the
  // result, a dropped phase exactly 0). The tolerance does not enter.
  bool solveFromStart(int np, const int* order, int nc, const double* K, const double* z, double* nu,
                      double tolerance);

  // Builds the vertex combinations (every set of 1 .. np-1 components,
  // by size, then lexicographic) and their inverted vertex matrices. False
  // when a vertex matrix is singular.
  bool prepareNuBounds(int np, int nc, const double* K);
  // Bounding box (bounds[2l], bounds[2l+1]) of the feasible vertices in the
  // first count variables, vars[count .. np-2] held fixed. first: in-out,
  // true makes the first feasible vertex start the box. vars is overwritten.
  void getNuBounds(int nc, int np, int count, const double* K, double* vars, bool& first, double* bounds);

  const std::vector<double>& bounds() const { return m_bounds; }
  const std::vector<int>& combinations() const { return m_combinations; }

 private:
  bool bisectLevel(int nc, int np, const double* K, const double* z, int b, double tolerance);
  void vertexBounds(int nc, int np, int count, const int* combination, const double* inverse, const double* K,
                    double* vars, bool& first, double* bounds);
  void enumerate(int nc, int d, int start, int depth, bool write);
  // Rachford-Rice gradient and Hessian over order positions.
  void evaluate(int np, int nc, const double* K, const double* z, const double* v, bool allGradients);
  // The Hessian of the last evaluation, computed once when a step needs it.
  void completeHessian(int np, int nc, const double* K, const double* z);
  // F at the point of the last evaluation (from its sums s_i).
  double objective(int np, int nc, const double* z, const double* v) const;

  std::vector<double> m_vertexRhs;
  std::vector<double> m_inverses;
  std::vector<int> m_combinations;
  int m_maxIterations = kMaxIterations;
  std::vector<int> m_combinationWork;
  std::vector<double> m_matrixD;
  std::vector<int> m_pivotWork;
  std::vector<double> m_bounds;
  std::vector<double> m_vars;
  std::vector<double> m_trial, m_current, m_step, m_gradient;
  std::vector<double> m_hessian;
  std::vector<double> m_sums;
  std::vector<double> m_reciprocals;  // 1 / s_i, 0 where s_i <= 0
  std::vector<double> m_weights;  // z_i / s_i^2 of the Hessian
  std::vector<int> m_active;
  // The last evaluation (point, active set, gradient mode), valid while its
  // gradient and Hessian are untouched.
  std::vector<double> m_evaluatedPoint;
  std::vector<int> m_evaluatedActive;
  bool m_evaluatedAll = false;
  bool m_evaluated = false;
  bool m_hessianReady = false;
  int m_combinationCount = 0;
};

// Row-major n × n system without row exchanges (A, b overwritten); 0, or 1
// when a pivot (the last included) is below 1e-64 in magnitude.
int solveDenseNoPivot(double* A, double* b, double* x, int n);

}  // namespace kova
