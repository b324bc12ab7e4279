#pragma once
// Process-wide regularization, damping, noise and sample settings of a
// history-matching run. The optimization input file fills the settings
// (MAKEHIST, MAKENOISE, MAKESMPL, HISTORY, OPTREG); main hands over the
// optimization problem and then calls setup once.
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
  void printRegularizationSettings() const;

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
