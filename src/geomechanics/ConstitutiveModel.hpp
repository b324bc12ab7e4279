#pragma once
// Rock constitutive model of the mechanics block: the yield criteria of the
// cells (ConstitutiveModelYield.hpp) behind a virtual interface, the coupling
// quantities the mechanics residual reads from a flow cell's properties, the
// element Jacobian of a cell, and the work storage of the plastic return
// mapping (one integration point at a time; not reentrant).
//
// Local derivative numbering: m_stress entry k is independent variable k
// (k = 0..8) and m_plasticMultiplier entry 0 is variable 9. Only their values
// are ever overwritten, so the seeding holds for the life of the object.
#include <memory>
#include <span>
#include <vector>

#include "geomechanics/ConstitutiveModelYield.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class StandardElements;
class ZKSolverInterface;
struct CellPropertyLayout;

// What the model reads besides the cell records, handed over by the
// mechanics block that owns it.
struct ConstitutiveModelInputs {
  StandardElements* standardElements = nullptr;
  const std::vector<double>* nodeCoordinates = nullptr;  // x, y, z per node
  const CellPropertyLayout* layout = nullptr;            // flow-cell property positions
  std::span<const double> porosity;                      // input porosity per flow cell
  double pressureScale = 100000.0;
  int dimension = 3;
};

class ConstitutiveModelBase {
 public:
  explicit ConstitutiveModelBase(const ConstitutiveModelInputs& inputs);
  virtual ~ConstitutiveModelBase() = default;
  ConstitutiveModelBase(const ConstitutiveModelBase&) = delete;
  ConstitutiveModelBase& operator=(const ConstitutiveModelBase&) = delete;

  // Flow direction dF/dsigma into output[0..8].
  virtual void evaluate(const GMCell& cell, const tanglo::ADVector& porePressure,
                        const tanglo::ADVector& temperature, const tanglo::ADVector& stress,
                        const tanglo::ADVector& plasticMultiplier, tanglo::ADVector& output) = 0;
  // Yield value F with derivatives into output; returns its value.
  virtual double evaluateScalar(const GMCell& cell, const tanglo::ADVector& porePressure,
                                const tanglo::ADVector& temperature, const tanglo::ADVector& stress,
                                const tanglo::ADVector& plasticMultiplier, tanglo::ADScalar& output) = 0;
  // "PRES" / pressure scale.
  virtual void scaledPressure(int flowCell, int gmCell, std::span<const tanglo::ADScalar> properties,
                              tanglo::ADScalar& output) = 0;
  // "TEMP" - the cell's reference temperature.
  virtual void temperatureChange(int flowCell, const GMCell& cell, std::span<const tanglo::ADScalar> properties,
                                 tanglo::ADScalar& output) = 0;
  // Bulk density of the rock and its fluids.
  virtual void bulkDensity(int flowCell, const GMCell& cell, std::span<const tanglo::ADScalar> properties,
                           tanglo::ADScalar& output) = 0;

 protected:
  ConstitutiveModelInputs m_inputs;
  StandardElements* m_standardElements;
  int m_dim;
  int m_dimSquared;
};

class ConstitutiveModel : public ConstitutiveModelBase {
 public:
  explicit ConstitutiveModel(const ConstitutiveModelInputs& inputs);
  ~ConstitutiveModel() override;

  // Types 1 and 2: smoothed Drucker-Prager, 3: Matsuoka-Nakai; any other
  // type ends the run with status 1 ("Wrong model type : ").
  void evaluate(const GMCell& cell, const tanglo::ADVector& porePressure, const tanglo::ADVector& temperature,
                const tanglo::ADVector& stress, const tanglo::ADVector& plasticMultiplier,
                tanglo::ADVector& output) override;
  // Type 3: Matsuoka-Nakai; every other type the Drucker-Prager cone.
  double evaluateScalar(const GMCell& cell, const tanglo::ADVector& porePressure,
                        const tanglo::ADVector& temperature, const tanglo::ADVector& stress,
                        const tanglo::ADVector& plasticMultiplier, tanglo::ADScalar& output) override;
  void scaledPressure(int flowCell, int gmCell, std::span<const tanglo::ADScalar> properties,
                      tanglo::ADScalar& output) override;
  void temperatureChange(int flowCell, const GMCell& cell, std::span<const tanglo::ADScalar> properties,
                         tanglo::ADScalar& output) override;
  void bulkDensity(int flowCell, const GMCell& cell, std::span<const tanglo::ADScalar> properties,
                   tanglo::ADScalar& output) override;

  // J[i d + j] = sum over the cell's nodes of dN_k/dxi_i x_j(node k) at the
  // reference point, and its inverse (both resized to d x d). A degenerate
  // cell (determinant zero against the entries, or not finite) ends the run with status 1, the
  // message naming cellIndex.
  void elementJacobian(const GMCell& cell, int cellIndex, const std::vector<double>& point,
                       std::vector<double>& jacobian, std::vector<double>& inverse);

  // Plastic return mapping of one integration point (local unknowns: the
  // nine stress components and the plastic multiplier increment). In: the
  // elastic trial stress in stress, the start-of-step plastic strain and
  // hardening, the total strain, the point's pore pressure and temperature
  // change (AD, only their values enter the local problem) and their
  // start-of-step values. Returns 0 when the point stays elastic (only
  // yieldValue written), 1 after a converged correction (stress, plastic
  // strain and hardening overwritten; the stress carries (1 - b) p -
  // 3 alpha K dT on its diagonal, the caller subtracts p), -1 on failure
  // (outputs untouched; the caller tries once more with retry set). The AD
  // outputs carry the consistent tangent: d(sigma, dlambda)/d(strain) from
  // the converged local Jacobian, chained with the strain's gradient.
  int returnMapping(const GMCell& cell, int cellIndex, const tanglo::ADScalar& pressure,
                    const tanglo::ADScalar& temperature, double startPressure, double startTemperature,
                    const tanglo::ADScalar* strain, tanglo::ADScalar* plasticStrain, tanglo::ADScalar* stress,
                    tanglo::ADScalar& hardening, double& yieldValue, bool retry);
  // The same on plain values (trial evaluations; no tangent).
  int returnMappingValues(const GMCell& cell, int cellIndex, double pressure, double temperature,
                          double startPressure, double startTemperature, const double* strain,
                          double* plasticStrain, double* stress, double& hardening, double& yieldValue, bool retry);

  // Derivatives of the converged local unknowns (nine stresses, the
  // multiplier increment) with respect to the global variables the strain
  // depends on, by the implicit-function theorem on the local residual
  // (ImplicitFunctionDerivatives.hpp), with the compliance, start-of-step
  // plastic strain, pressure and temperature change of the point and the
  // yield constants the return mapping set for it. 0, or -1 (unknowns
  // untouched) when the strain carries no derivative or the local Jacobian
  // is singular.
  int tangentByImplicitFunction(tanglo::ADVector& unknowns, const tanglo::ADVector& strain, const double* compliance,
                                const double* plasticStrainStart, double pressure, double temperature,
                                const GMCell& cell);

  // Work storage of the return mapping (sizes fixed by the constructor).
  tanglo::ADVector m_hardening;
  tanglo::ADVector m_plasticMultiplier;
  tanglo::ADVector m_stress;
  tanglo::ADVector m_porePressureTensor;
  tanglo::ADVector m_temperatureTensor;
  tanglo::ADVector m_strain;
  tanglo::ADVector m_plasticStrain;
  std::vector<double> m_plasticStrainStart;
  std::vector<double> m_stiffness;
  std::vector<double> m_compliance;
  std::vector<double> m_stiffnessWork;
  bool m_retryMode = false;
  double m_sqrtTwoThirds;
  std::vector<double> m_pressureValues;
  std::vector<double> m_temperatureValues;
  std::vector<int> m_pivots;
  std::vector<double> m_identity;
  tanglo::ADVector m_localSolution;
  tanglo::ADVector m_localParameters;
  tanglo::ADScalar m_yieldValue;
  tanglo::ADVector m_flowDirection;
  tanglo::ADVector m_localResidual;
  std::vector<double> m_localCorrection;
  std::unique_ptr<ZKSolverInterface> m_localSolver;

 private:
  // Steps shared by both forms once the members hold the point's inputs:
  // elastic check, compliance, local Newton iteration. Returns 0, 1 or -1.
  int localReturn_(const GMCell& cell, int cellIndex, double& yieldValue);
  // Local residual at the current iterate (flow direction and yield value
  // re-evaluated into the members).
  void localResidual_(const GMCell& cell);
  void announceRetry_(int cellIndex, bool retry) const;

  YieldWork<tanglo::ADScalar> m_yieldWork;
  double m_yieldRowScale = 1.0;
  std::vector<double> m_localJacobian;  // 10 x 10
  std::vector<double> m_localInverse;   // 10 x 10
  std::vector<double> m_localIdentity;  // 10 x 10
  std::vector<int> m_localPivots;
};

// Solves A X = B for rhsCount right-hand sides (each n values, one after
// the other in b; x the same layout) by Gaussian elimination with complete
// pivoting; a, b and permutation (n entries) are overwritten. A pivot below
// 1e-12 is replaced by +-1e-18 when its right-hand-side rows vanish; else
// the solve stops and returns non-zero. Returns 0 when done.
int luDecomposition(double* a, double* x, double* b, int n, int rhsCount, int* permutation);

// Sum over the phases of S_p (P + Pc_p).
void phaseWeightedPressure(std::span<const tanglo::ADScalar> properties, const CellPropertyLayout& layout,
                           tanglo::ADScalar& output);
// Copy of the "TEMP" entry.
void cellTemperature(std::span<const tanglo::ADScalar> properties, const CellPropertyLayout& layout,
                     tanglo::ADScalar& output);

// Elastic constants of a cell from Young's modulus E and Poisson ratio nu:
// lambda, mu, the scaled bulk modulus and the modulus term. A ratio outside
// (-1, 0.5) or a modulus that is not positive (NaN included) ends the run with
// status 1, naming the keyword and cell.
void setCellElasticConstants(GMCell& cell, int cellIndex, double young, double poisson, double pressureScale);
// Set-up check of a cell's rock model, so that no evaluation meets an
// unknown model type or a yield constant that is not a number: the model type
// must be 0..3 and, for types 1..3, the friction angle in [0, 90) degrees and
// the cohesion and hardening modulus numbers. Ends the run with status 1,
// naming the keyword and cell.
void checkCellRockModel(const GMCell& cell, int cellIndex);
// Input cohesion divided by the pressure scale; kCohesionBeyondLimit above
// the largest scaled value (such a cell never yields).
double scaledCohesion(double cohesion, double pressureScale);

}  // namespace kova
