#pragma once
// Process-wide control-space reduction settings: log scaling, PCA of the
// controls or of the data, ordinary upscaling, fault grouping and multiscale
// grouping. OPTPARS creates it, OPTMAP and OPTREG fill it; main hands over the
// optimization problem and then calls setup once.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kova {

class OptimizationProblem;

class ControlSpaceReduction {
 public:
  static ControlSpaceReduction& instance();
  // Back to the constructor defaults, problem reference included.
  void reset();

  void setProblem(OptimizationProblem& problem) { m_problem = &problem; }
  OptimizationProblem* problem() const { return m_problem; }
  // Builds the chain of control mappings once the problem is known.
  void setup();
  bool isSetUp() const { return m_setUp; }

  void printPcaSettings() const;
  void printReparameterization() const;

  bool reductionActive = false;
  bool logScale = false;

  // PCA of the controls.
  bool pca = false;
  bool pcaGradientFiltering = false;
  bool pcaObjectiveRegularization = false;
  bool samplesLogScaled = true;
  std::int32_t pcaComponents = -1;  // -1: all
  std::int32_t pcaSampleCount = 1;
  double pcaVarianceFraction = 1.0;
  double pcaLowerBound = -5.0;
  double pcaUpperBound = 5.0;
  double pcaRegularizationWeight = 0.0;
  std::string pcaSamplesPath;

  // MULTI_MODAL update of the PCA controls.
  bool multiModalPcaUpdate = false;
  double multiModalTolerance = 0.001;
  double multiModalStep = 1.0;

  // PCA of the data.
  bool dataPca = false;
  bool dataPcaLog = false;
  std::int32_t dataPcaComponents = -1;
  std::int32_t dataPcaSampleCount = 1;
  double dataPcaVarianceFraction = 1.0;
  std::string dataPcaPath;

  // Ordinary upscaling.
  bool ordinaryUpscaling = false;
  std::array<std::int32_t, 3> ordupBlock = {1, 1, 1};
  std::string ordupKey;

  bool faultGrouping = false;

  // ---- Fault grouping of TRAN controls (ControlSpaceReductionFaults.cpp) ----
  // Cell pairs (cell, neighbour) per fault from the FAULTS entries on an
  // nx x ny x nz grid (boxes outside it end the process): deck cell
  // numbers from 0, each list sorted; faults sharing pairs are separated, the
  // shared pairs forming a fault named "A&B".
  void setupFaults(std::int32_t nx, std::int32_t ny, std::int32_t nz);
  // Name of the first fault holding the pair (min(a, b), max(a, b)); "" if none.
  std::string getFaultName(std::int32_t a, std::int32_t b) const;
  // One group per fault name of the TRAN controls, in order of first use.
  void filterFaultTran();
  // Writes one value per line to outputBaseName ".opt." tag "_grad.dat".
  void writeGradient(std::vector<double> values, std::string tag) const;

  using CellPair = std::pair<std::int32_t, std::int32_t>;
  std::vector<std::string> faultNames;
  std::vector<std::vector<CellPair>> faultCellPairs;
  // Groups of reduced controls: the full-space control indices of each group,
  // the group of each control (-1: none) and each group's name.
  std::vector<std::vector<std::int32_t>> groups;
  std::vector<std::int32_t> groupOfControl;
  std::vector<std::string> newControlNames;

  // Multiscale grouping by the gradient.
  bool multiscale = false;
  std::string mpeScheme = "GRAD";    // GRAD or GRAD_SPATIAL
  std::string mpeType = "NONUNIF";   // UNIF or NONUNIF
  std::int32_t mpeFrequency = 1;
  std::int32_t mpeMaxSize = -1;      // -1: the full space
  double mpePositiveCut = 0.0;
  double mpeNegativeCut = 0.0;
  // The final objective value of the last optimizer run (every driver stores it).
  double lastOptimalObjective = 0.0;

 private:
  ControlSpaceReduction() = default;
  OptimizationProblem* m_problem = nullptr;
  bool m_setUp = false;
};

}  // namespace kova
