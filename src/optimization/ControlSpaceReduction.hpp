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

// The class of a gradient value: 1 to 3 for positive values (3 at gmax),
// -1 to -3 for the others (-3 at gmin), on a log scale.
std::int32_t mpeGradientClass(double g, double gmax, double gmin);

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

  // PCA basis, filled by buildPca from the log samples (column-major).
  // Loads the samples of the control kind and builds the basis from them.
  void buildPca();
  // Builds the basis from n x N log samples X (column j = sample j).
  void buildPcaFromSamples(std::int32_t n, std::int32_t N, std::vector<double> X);
  // Norm of the part of the current (log) controls outside the PCA subspace.
  double pcaResidualNorm() const;
  // Mapping: z = A (x - mean) forward, x = F z + mean backward, F^T for gradients.
  std::vector<double> pcaMean;             // n
  std::vector<double> pcaBasis;            // n x K, F = U_K S_K
  std::vector<double> pcaProjection;       // K x n, A = S_K^-1 U_K^T
  std::vector<double> pcaBasisTransposed;  // K x n, F^T
  std::vector<double> pcaFilter;           // n x n, P = U_K U_K^T (gradient filtering)

  // MULTI_MODAL update of the PCA controls.
  bool multiModalPcaUpdate = false;
  double multiModalTolerance = 0.001;
  double multiModalStep = 1.0;

  // PCA of the data (ControlSpaceReductionPca.cpp): the mismatch of the
  // observed data d (d values) is measured on the leading components of
  // data samples, each group of data (dataset) weighted by the inverse of
  // its largest singular value.
  bool dataPca = false;
  bool dataPcaLog = false;                // data enter as ln|v| (0 as ln pcaDataFloor)
  std::int32_t dataPcaComponents = -1;    // -1: all; rewritten to the number kept
  std::int32_t dataPcaSampleCount = 1;
  double dataPcaVarianceFraction = 1.0;   // rewritten to the share kept
  std::string dataPcaPath;
  double pcaDataFloor = 1e-16;
  std::int32_t dataSize = 0;
  // Dynamic values of every control step (nH per well), then the static
  // (saturation) values step by step; staticDataStart[s]: where step s's
  // static values begin.
  std::vector<double> observedData;
  std::vector<std::int32_t> staticDataStart;
  std::vector<double> dataMean;
  std::vector<std::vector<std::int32_t>> dataSets;
  std::vector<double> dataSetWeights;
  std::vector<double> dataSingularValues;
  std::vector<double> dataProjection;       // K_d x d: element (k, i) = U_ik w_i / s_k
  std::vector<double> simulatedData;        // filled by the objective evaluation
  std::vector<double> reducedDataMismatch;  // K_d, written with the objective
  double dataObjective = 0.0;               // the first objective before its replacement

  // Loads the data samples, weights the datasets, builds the projection and
  // writes the singular values to "<base>.svd.dat".
  void performPcaOnData();
  // The datasets of T control steps with Q quantities per well of the given
  // types (1 injector), then np static datasets of nb values per phase for
  // each step with static data; checks the dynamic count against
  // staticDataStart.
  void buildDataSets(std::int32_t T, std::int32_t Q, const std::vector<std::int32_t>& wellTypes, std::int32_t np,
                     std::int32_t nb, const std::vector<bool>& staticSteps);
  // From the datasets and d x N data samples D (column j = sample j): the
  // weights, mean, singular values (written to svdFile unless empty) and projection.
  void pcaOnDataFromSamples(std::int32_t N, std::vector<double> D, const std::string& svdFile);
  // observedData, staticDataStart and dataSize from the history of every
  // control step (ln with dataPcaLog).
  void setObservedData(const std::vector<std::vector<double>>& history,
                       const std::vector<std::vector<double>>& saturationHistory);
  // A data value as it enters the mismatch: ln|v| (ln pcaDataFloor for 0)
  // with dataPcaLog, else v.
  double dataValue(double v) const;
  // Its derivative: 1 / v (1 / pcaDataFloor for 0) with dataPcaLog, else 1.
  double dataValueSlope(double v) const;
  // The derivative of the PCA-on-data mismatch with respect to each
  // transformed data value (ln|v| with dataPcaLog): 2 P^T (s o z).
  std::vector<double> dataMismatchGradient() const;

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
  // The fault groups fill `groups`, `groupOfControl` and `newControlNames`
  // (declared with the mapping chain below).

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

  // ---- The mapping chain between full controls x and reduced controls z ----
  enum MappingKind : std::int32_t { LogScale = 0, Pca = 1, PcaGradientFilter = 2, Ordup = 3, Mpe = 4, Faults = 5 };
  // Fills `chain` from the switches; clears reductionActive when it stays empty.
  void buildMappingChain();
  // x: the full control vector on entry, the reduced controls on return.
  void mapForward(std::vector<double>& x) const;
  // z: getReducedSize() values; writes the full values into the problem's controls.
  void mapBackward(const double* z);
  // g: one gradient row over the full controls, replaced by the reduced row,
  // which is also copied into out (room for getReducedSize() values).
  void mapGradient(std::vector<double>& g, double* out);
  void correctPcaMultiModal();
  void getReducedBounds(std::vector<double>& lower, std::vector<double>& upper) const;
  std::int32_t getReducedSize() const;
  void setControlNames(const std::string& prefix);
  // method "forward" (ln) or "backward" (exp), element by element.
  static void applyLogScaleParameterization(const std::string& method, std::vector<double> in,
                                            std::vector<double>& out);

  std::vector<std::int32_t> chain;
  std::vector<std::string> newControlNames;
  // The PCA basis (declared with buildPca above) as the multimodal
  // correction found it first.
  std::vector<double> pcaBasisOriginal;
  std::vector<double> pcaMeanOriginal;
  // Objective contributions by history quantity and phase.
  std::vector<double> objectiveByPhase;

  // Groups of controls (ordinary upscaling and multiscale grouping): the
  // members of each group, in the order they joined, and per control its
  // group (-1: in no group, the control keeps its value).
  std::vector<std::vector<std::int32_t>> groups;
  std::vector<std::int32_t> groupOfControl;
  // GRAD_SPATIAL: the gradient class of each group.
  std::vector<std::int32_t> mpeGroupClasses;

  // Coarse blocks of ordupBlock cells: for PERM controls groups of control
  // indices, for TRAN controls groups of active cells (buildTranMapAfterOrdup
  // turns them into groups of connection controls).
  void applyOrdinaryUpscaling();
  void buildTranMapAfterOrdup();
  // "X", "Y" or "Z" when connection c joins two axis neighbours, else "N".
  std::string connectionDirection(std::int32_t c) const;

  // Groups of controls with alike gradient entries: buckets of the sorted
  // entries of each sign (GRAD) or same-class neighbouring cells (GRAD_SPATIAL).
  void buildMpeMapByGradient(std::int32_t count, const double* values);
  void buildMpeMapBySpatialGradient(const std::vector<double>& g);
  // The log line of a new grouping, the summed gradient per group (GRAD_MPE)
  // and the group of every control (MPE_HIST, ".opt.mpe_map.dat").
  void reportMpeMap(const double* values, std::int32_t groupCount) const;

 private:
  ControlSpaceReduction() = default;
  OptimizationProblem* m_problem = nullptr;
  bool m_setUp = false;
};

}  // namespace kova
