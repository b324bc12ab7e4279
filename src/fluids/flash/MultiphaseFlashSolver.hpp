#pragma once
// Multiphase Newton flash: splits an overall composition z of nc components
// at p [bar], T [K] into np equilibrium phases. Successive substitution on
// K-values runs until the fugacities of every component agree across the
// phases within its tolerance, then Newton's method on mole fractions and
// phase fractions (Jacobian by automatic differentiation) until they agree
// within the Newton tolerance. Fugacities come from a `FugacityModel`; this
// class evaluates no equation of state.
//
// Layouts (phase index j, order position k, order[0] the reference phase):
//   x[i + nc*j]       mole fraction of component i in phase j;
//   nu[j]             mole fraction of phase j;
//   K[i + nc*(k-1)]   x of component i in phase order[k] / in order[0].
// Work storage is allocated at construction and reused: not reentrant, and
// the AD workspace is process-wide.
#include <memory>
#include <span>
#include <vector>

#include "fluids/flash/PhaseFractionSolver.hpp"
#include "tanglo/ADScalar.hpp"
#include "tanglo/ZKSolverInterface.hpp"

namespace kova {

class FugacityModel;

// Phase numbering of the run and the phase count of the cell-property
// layout (2: phase fractions from K by the two-phase bisection).
struct FlashPhaseLayout {
  int gasPhaseIndex = 0;
  int oilPhaseIndex = 1;
  int layoutPhases = 2;
};

class MultiphaseFlashSolver {
 public:
  MultiphaseFlashSolver(int nc, int np, FlashPhaseLayout layout);
  MultiphaseFlashSolver(const MultiphaseFlashSolver&) = delete;
  MultiphaseFlashSolver& operator=(const MultiphaseFlashSolver&) = delete;
  virtual ~MultiphaseFlashSolver() = default;

  // Set by the owner before the first call; not owned.
  void setFugacityModel(FugacityModel* fluid) { m_fluid = fluid; }

  // Successive substitution, then Newton. 0 on success (x, nu the split;
  // with computeK also K the converged K-values), -2 on any failure.
  virtual int flash(int np, double p, double T, const double* z, const int* order, double* K, double* x, double* nu,
                    int& ssIterations, int& newtonIterations, bool startFromK, double ssTolerance,
                    double newtonTolerance, bool computeK, int maxIterations);
  // Phase fractions and compositions from K. False when the fractions fail
  // or a composition denominator vanishes.
  virtual bool phaseFractions(int np, const double* z, const int* order, double tolerance, int maxIterations,
                              const double* K, double* nu, double* x, bool useGivenNu);
  // 0 converged, -1 the phases coincide, -2 a fugacity evaluation failed, 1
  // no convergence or a zero pivot.
  virtual int newton(int np, double p, double T, const double* z, const int* order, double tolerance,
                     int maxIterations, double* x, double* nu, int& iterations);
  // 0 converged, 1 iteration limit, -1 phase fractions failed, -2 a fugacity
  // evaluation failed. The fugacities of the first ncEquilibrium components
  // are equated.
  int successiveSubstitution(int np, double p, double T, const double* z, const int* order, double* K,
                             double tolerance, int maxIterations, bool startFromK, double* x, double* nu,
                             int& iterations, int ncEquilibrium);
  // Two-phase Rachford-Rice by bisection on the oil fraction, K[i] = x of
  // component i in the gas over the oil.
  bool twoPhaseRachfordRice(const double* z, const double* K, double* nu, double* x, double tolerance,
                            int maxIterations, int ncComponents) const;

  int numComponents() const { return m_nc; }
  int numPhases() const { return m_np; }
  PhaseFractionSolver& fractionSolver() { return m_nuSolver; }

 protected:
  // The Newton method on rows of `stride` components (the equilibrium
  // components), with its clamps, the separation below which the phases
  // coincide and the log levels of its failures.
  struct NewtonVariant {
    tanglo::ADVector* rows = nullptr;
    int stride = 0;
    double lo = 1e-300, hi = 1.0, loValue = 1e-300, hiValue = 1.0;
    double separation = 1e-6;
    int pivotFailureLevel = 3;
    int noConvergenceLevel = 2;
  };
  int newtonOnRows(const NewtonVariant& variant, int np, double p, double T, const double* z, const int* order,
                   double tolerance, int maxIterations, double* x, double* nu, int& iterations);
  // Fugacities of the phases order[0 .. np-1] from the first count entries
  // of their rows (row stride `stride`) into m_fugacities (row stride
  // count); with maps, the rows carry the Newton variables. False on a
  // failed evaluation.
  bool evaluateFugacities(const tanglo::ADVector& rows, int stride, int count, int np, const int* order,
                          bool withMaps);
  // nu and the first `stride` components of x from the rows.
  void copyOut(const tanglo::ADVector& rows, int stride, int np, const int* order, double* x, double* nu) const;
  // Fractions of order[0 .. np-2] become variables first, first+1, ...; the
  // last phase of the order carries 1 minus their sum.
  void seedFractions(int np, const int* order, int first);
  void applyFractionStep(int np, const int* order, int first);
  // Newton residual: fugacity differences of the first ncEq components
  // (fugacity rows of stride ncEq), the material balances and the
  // differences of the row sums of the rows (stride components each).
  void buildResidual(const tanglo::ADVector& rows, int stride, int ncEq, int np, const int* order, const double* z);
  // m_dx from m_residual (n rows); false, with the messages, on a zero pivot.
  bool solveNewtonSystem(int n, int failureLevel);
  // The Newton system of order n (every pivot tested): the full system is
  // built with the solver, the orders of other phase counts and variants on
  // their first use and kept.
  ZKSolverInterface& newtonSystem(int n);

  FugacityModel* m_fluid = nullptr;
  PhaseFractionSolver m_nuSolver;
  int m_nc;
  int m_ncf;  // equilibrium components: K and fugacity rows have this stride
  int m_np;
  FlashPhaseLayout m_layout;
  tanglo::ADVector m_fugacities;
  tanglo::ADVector m_xAD;
  std::vector<double> m_dx;
  tanglo::ADVector m_nuAD;
  tanglo::ADScalar m_pressureAD;
  tanglo::ADScalar m_temperatureAD;
  tanglo::ADVector m_residual;
  std::vector<std::unique_ptr<ZKSolverInterface>> m_newtonSystems;
  std::vector<std::vector<int>> m_variableMaps;
  std::vector<double> m_fugacityValues;  // the substitution's fugacity rows
};

// Relative agreement: |1 - c/a| when |a| > 1e-8, else |1 - a/c| when |c| >
// 1e-8, else equal; not above tolerance. A NaN never agrees.
bool relativelyEqual(double a, double c, double tolerance);
// Values below lo become loValue, above hi hiValue; when anything was
// replaced the row is divided by its sum and capped at hiValue. A NaN is
// neither replaced nor capped. Gradients are left alone.
void normalizeWithClamp(double lo, double hi, double loValue, double hiValue, tanglo::ADScalar* row, int n);
// Relative agreement of the fugacities of phase order[k] (k >= 1) with the
// reference phase for the first ncEq components, rows of stride ncEq; a NaN
// fails.
bool fugacitiesConverged(int np, int ncEq, const int* order, const tanglo::ADScalar* f, double tolerance);
// Squared distance of the two phase rows (np = 2, at most 1e10), the area of
// the tie triangle (np = 3), else 1e10.
double phaseSeparation(const tanglo::ADScalar* x, int n, const int* order, int np);

}  // namespace kova
