#pragma once
// Process-wide regularization, damping, noise and sample settings of a
// history-matching run. The optimization input file fills the settings
// (MAKEHIST, MAKENOISE, MAKESMPL, HISTORY, OPTREG); main hands over the
// optimization problem and then calls setup once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kova {

class OptimizationProblem;
class GridData;

// Regularization term kinds of OPTREG REGPERM.
enum RegularizationKind : std::int32_t {
  kCmReady = 0,
  kCmEnsemble = 1,
  kZeroOrder = 2,
  kFirstOrder = 3,
  kSecondOrder = 4,
  kMultiModal = 5,
};

class Regularization {
 public:
  static Regularization& instance();
  // Back to the constructor defaults, problem reference included.
  void reset();

  void setProblem(OptimizationProblem& problem) { m_problem = &problem; }
  OptimizationProblem* problem() const { return m_problem; }
  // Prepares regularization and damping once the problem is known.
  void setup();
  bool isSetUp() const { return m_setUp; }

  void printNoiseSettings() const;

  // ---- Noise model of synthetic history (RegularizationNoise.cpp) ----
  // Standard deviation of one datum of the kind "pres", "rate", "sat_gas" or
  // "sat_oil" with value x; any other kind, or a saturation noise model other
  // than SIMPLE and REALISTIC, ends the process.
  double get_noise_std(const std::string& kind, double x) const;

  // ---- Sample and data files (RegularizationSamples.cpp) ----
  // Each fills the column-major matrix X, one column per sample, with natural
  // logarithms. Cell-wise samples: one value per grid cell per file (root s
  // ".dat"), or all in one file (a root with a "." after its first
  // character); X has one row per property control.
  void loadPermSamples(std::int32_t count, const std::string& root, std::vector<double>& X) const;
  // Connection-wise samples, files beginning with TPFACONNS; X is set to
  // zeros, one row per property control.
  void loadTranSamples(std::int32_t count, const std::string& root, std::vector<double>& X) const;
  // Data samples: X.size() / count values per file.
  void loadDataFile(std::int32_t count, const std::string& root, std::vector<double>& X) const;
  void printSampleSettings() const;
  void printDampingSettings() const;
  // Logs regularization entry t.
  void printRegularizationSettings(std::size_t t) const;

  // Prior covariance and prior term.
  // inversePriorCovariance = sum over the entries of weight * T(kind) for n
  // property controls on an nx x ny x nz grid; the overload without arguments
  // takes n from the problem and the grid sizes from the simulation data.
  void buildRegularizationMatrix();
  void buildRegularizationMatrix(std::int32_t n, std::int32_t nx, std::int32_t ny, std::int32_t nz);
  // Adds w_t times the pseudo-inverse of the covariance of the n x N log
  // samples X (column j = sample j) for CM_ENSEMBLE entry t.
  void addEnsembleTerm(std::size_t t, std::int32_t n, std::int32_t N, std::vector<double> X);
  // Replaces objectives[0] by dampingFactor * objectives[0] + O_m at the
  // problem's current controls and records the three values.
  void addRegularizationTerm(std::vector<double>& objectives);
  // O_m at the log controls x against the log prior (the first n values of x
  // are used, n = the size of prior).
  double priorTerm(const std::vector<double>& x, const std::vector<double>& prior) const;
  // Gradient of O_m with respect to the log controls: 2 C_M^-1 (x - x_prior)
  // plus the mixture term's derivative; g receives n values.
  void priorTermGradient(const std::vector<double>& x, const std::vector<double>& prior,
                         std::vector<double>& g) const;

  // Noise.
  double rateNoiseStd = 0.0;
  double pressureNoiseStd = 0.0;
  double rateNoiseStdMin = 0.0;
  double rateNoiseStdMax = 0.0;
  double gasSaturationNoiseStd = 0.0;
  double liquidSaturationNoiseStd = 0.0;
  bool saturationFilter = false;
  bool noiseAtOilOnly = false;
  std::string saturationNoiseModel = "SIMPLE";  // SIMPLE or REALISTIC

  // Samples.
  std::string realizationsPath;
  std::string samplesPath;
  std::int32_t firstSample = 1;
  std::int32_t sampleCount = 1;
  bool inputLogScaled = true;
  bool outputLogScaled = true;

  // History.
  std::int32_t measurementCount = 0;

  // Regularization terms, parallel lists.
  std::vector<std::int32_t> regularizationKinds;
  std::vector<double> regularizationWeights;
  std::vector<std::int32_t> covarianceSampleCounts;
  std::vector<std::int32_t> singularValueCounts;  // -1: all
  std::vector<double> varianceFractions;
  std::vector<std::string> covariancePaths;

  // MULTI_MODAL term.
  std::int32_t modeCount = 0;
  double multiModalWeight = 0.0;
  std::vector<double> modeMeans;
  std::vector<double> modeStds;

  // Damping.
  bool damping = false;
  double alpha_1 = 1e20;
  std::int32_t alpha_2 = 5;
  std::int32_t maxDampingSimulations = 200;
  std::int32_t dampingFrequency = 0;

  // Damping of the data part (recalculated on every gradient evaluation of a
  // damped run, DAMP; 1 otherwise). The objective is dampingFactor O_d + O_m; the schedule
  // position is the gradient count minus dampingPhaseOffset, and the peak of
  // the schedule is held dampingHoldCount more times (up to four).
  double dampingFactor = 1.0;
  double modalWeight = 0.0;
  double regularizationValue = 0.0;  // O_m of the last objective evaluation
  double dataMisfitValue = 0.0;      // O_d
  double totalObjectiveValue = 0.0;  // O(m)
  double normalizedObjective = 0.0;  // O_d per measurement, compared with the damping run's bound
  std::int32_t dampingPhaseOffset = 0;
  std::int32_t dampingHoldCount = 0;
  // C_M^-1, n x n over the property controls (symmetric, so row- and
  // column-major alike; empty: no prior term).
  std::vector<double> inversePriorCovariance;
  // Stores the parts of the last objective evaluation: O_d, O_m, their sum and
  // the normalized data mismatch.
  void recordObjectiveValues(double dataMisfit, double regularization);
  // O_d per measurement (measurementCount), O_d itself without a count.
  double normalizedMisfit(double dataMisfit) const;
  // Adds the prior term's gradient to gradient (with respect to the logarithms
  // of the first n controls); in a damped run recalculates the damping factor
  // and the modal weight by the cosine schedule and damps the data part; writes the
  // GRAD_REG, DAMP and OBJ_REG records.
  void recalculateDamping(std::vector<double>& gradient);
  // One step of the schedule at gradient number k: the regularization share u
  // in [0, 1] (holding the peak for five evaluations).
  double dampingShare(std::int32_t gradientNumber);

  // DATA weighing.
  bool dataWeighing = false;
  double dataWeightAlpha = 0.01;
  double dataWeightStep = 0.01;
  std::int32_t dataWeightIterations = 25;

 private:
  Regularization() = default;
  OptimizationProblem* m_problem = nullptr;
  bool m_setUp = false;
};

// Reads N cell-wise log samples from root into X (n x N, column j = sample j).
void loadPermSampleMatrix(std::int32_t N, const std::string& root, std::vector<double>& X);

// Difference operator L (m x n, column-major, returned m) of FIRST_ORDER or
// SECOND_ORDER on an nx x ny grid of dims non-trivial sizes, cells ordered x
// fastest.
std::int32_t regularizationDifferenceOperator(std::int32_t kind, std::int32_t dims, std::int32_t n, std::int32_t nx,
                                              std::int32_t ny, std::vector<double>& L);

// Next standard normal deviate (polar method on two draws of the program's
// random generator; the second deviate of a pair waits for the next call).
double gaussianDeviate();
// Drops a waiting deviate (tests).
void resetGaussianDeviate();

// Smooths the saturations (one array per phase index, one value per active
// cell) by the volume-weighted mean over each cell and its active neighbours:
// gas first, oil capped so that gas plus oil stays at most 1, water the rest.
void kernel_sat_filter(std::vector<std::vector<double>>& saturations, const GridData& grid,
                       const std::vector<std::int32_t>& activeCells, std::int32_t gas, std::int32_t oil,
                       std::int32_t water);

// The file readers behind the sample loaders, on explicit inputs. Each fills
// the column-major matrix X (one column per sample) with natural logarithms
// (values passed through ln unless logScaled); a file that cannot be opened,
// holds the wrong count of values or a value without a logarithm ends the
// process with status 1.
// Cell-wise samples of a grid of cellCount cells: row k of X takes the value
// of full-grid cell rowCells[k].
void readCellSamples(std::int32_t count, const std::string& root, const std::vector<std::int32_t>& rowCells,
                     std::size_t cellCount, bool logScaled, std::vector<double>& X);
// Connection-wise samples: row k of X takes the record joining the full-grid
// cells rowPairs[k] (either order).
void readConnectionSamples(std::int32_t count, const std::string& root,
                           const std::vector<std::pair<std::int32_t, std::int32_t>>& rowPairs, bool logScaled,
                           std::vector<double>& X);
// Data samples of X.size() / count values each; with logScaled a 0 becomes
// 1e-16 and a negative value its magnitude before the logarithm.
void readDataSamples(std::int32_t count, const std::string& root, bool logScaled, std::vector<double>& X);

// Name of a regularization kind, "UNKNOWN" for other codes.
const char* regularizationKindName(std::int32_t kind);

}  // namespace kova
