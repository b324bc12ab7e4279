#pragma once
// Fluid model of the equation-of-state compositional runs (COMPOSITIONAL,
// CVFLASH, RVFLASH; gas 0 and oil 1, no water): per cell the flash decides
// which phases are present (stability test, mode 0) and how the mixture
// splits (Newton flash, mode 1) on a value-only copy of the row; then the
// split's derivatives come from the implicit-function theorem
// (FluidModel::computePhaseSplitAD), the densities, fugacities and LBC
// viscosities from the cubic equation of state (CompositionalPhaseModel).
//
// Flash work is saved by reusing a cell's K-values while its pressure has
// not risen by the reuse window since they were stored, and (CVFLASH,
// RVFLASH) by by-passing the stability test of a cell close to its last
// tested state. Whatever is skipped, the EOS coefficients are left at the
// cell's pressure and temperature when the phase-state operations return:
// the formulation reads value densities right after them.
//
// With K-value tables (KVTABLIM; always for KVALUE, which comes here for
// runs of fewer than three phases) the K-value flash splits the cells and
// the K-value model gives the fugacities (y = K x); densities, viscosities
// and enthalpies follow the property method codes (0 and 2 the equation of
// state, 1 the K-value model's correlations).
//
// With CSAT the model keeps a two-phase tabulation of tie-lines: before its
// stability test a cell's phase status is looked up there; a two-phase
// answer is taken at once (the split then starts from the tabulated
// tie-line's K-values), a single-phase answer only when it repeats the
// cell's previous status; anything else runs the stability test.
//
// PVT table properties are not part of this build: a run that asks for them
// ends at construction with "not available in this build" (status 1).
#include <cstdint>
#include <memory>
#include <vector>

#include "fluids/FluidModel.hpp"
#include "input/EosData.hpp"

namespace kova {

class CompositionalPhaseModel;
class CSATTabulation;
class CubicEosFugacities;
class EosFlash;

class CompositionalFluidModel : public FluidModel {
 public:
  // Ends the run (status 1) for a fluid code other than 0, 3, 4, 5 or 8
  // ("Unsupported fluid model <code>"), for KVALUE without K-value tables,
  // for an EOS type the cubic does not evaluate (naming keyword EOS and the
  // type), and for what this build lacks (CSAT, PVT-table properties, a
  // water phase).
  explicit CompositionalFluidModel(const FluidModelInputs& inputs);
  // The copy of the wells: own EOS data, phase models and flash; no by-pass.
  CompositionalFluidModel(const CompositionalFluidModel& source, int count);
  ~CompositionalFluidModel() override;

  void computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                             std::int32_t& status) override;
  // Stability test (or the K-value reuse and by-pass shortcuts) into NU and
  // the new status. A failed flash: status -1, the flash's negative result
  // returned, NU untouched.
  std::int32_t computePhaseState(CellRow cell, CellFlashState& state, std::int32_t cellIndex, std::int32_t& status,
                                 double& iterations) override;
  // Newton split from the cell's K-values into NU and XCP (values); false
  // when the flash failed.
  bool splitPhases(CellRow cell, CellFlashState& state, std::int32_t cellIndex, double& iterations) override;
  // p, T and z of the cell from the initial arrays; the status becomes -1
  // (undecided), so the first stability test labels a lone phase.
  void loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t& status) override;
  bool setEosConditions(double p, double T) override;
  bool setEosConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) override;
  // Wilson K-values of the gas phase's fugacity model into kValues.
  void updateKValues(double p, double T, double& referencePressure, std::span<double> kValues,
                     std::int32_t flag) override;
  void updateKValuesAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) override;
  EosData* getEosData() override { return &m_eosData; }
  bool reusesFlashResults() const override { return m_bypassOn; }

  // The by-pass test of the stability test: true when the cell's pressure
  // and composition lie within a tenth of the stored margin of its last
  // tested state.
  bool canBypassStability(CellRow cell, const CellFlashState& state);
  void storeBypassReference(CellRow cell, CellFlashState& state);
  // Wilson K-values at p, T.
  void referenceKValues(double p, double T, std::span<double> kValues);

  EosFlash& eosFlash();
  CompositionalPhaseModel& eosModel();
  // The tabulation of a CSAT run; null otherwise.
  CSATTabulation* csat() { return m_csat.get(); }
  // The cell's phase status from the tabulation: true with status set when
  // the answer is taken (two phases: confirmed by the cell's own split from
  // the tabulated K-values, which leaves fractions, compositions and
  // K-values); previous: the cell's status before the call.
  bool lookupCsat(CellRow cell, CellFlashState& state, std::int32_t previous, std::int32_t& status);
  double kReuseWindow() const { return m_kReuseWindow; }

 protected:
  // The flash's tolerances and the run's phase numbering.
  std::int32_t flashAD(CellRow cell, CellFlashState& state, std::int32_t& status, double& iterations,
                       std::int32_t mode);

  std::vector<double> m_phaseFractions;
  std::vector<double> m_phaseCompositions;

 private:
  void setup();
  void selectPropertyModels();
  // Single-phase label (1 oil, 0 gas) of a cell whose split failed: the
  // flash's, or from the cell's K-values when the flash gives none.
  std::int32_t singlePhaseLabel(CellRow cell, const CellFlashState& state) const;

  bool m_bypassOn = false;
  EosData m_eosData;
  double m_kReuseWindow = 50.0;
  std::vector<tanglo::ADScalar> m_cellValues;
  std::int32_t m_eosModelIndex = 0;
  std::int32_t m_kValueModelIndex = 0;
  bool m_kValueTables = false;  // K-value tables given: K-value flash and fugacities
  std::unique_ptr<EosData> m_csatEos;
  std::unique_ptr<CompositionalPhaseModel> m_csatPhaseModel;
  std::unique_ptr<CubicEosFugacities> m_csatFugacities;
  std::unique_ptr<CSATTabulation> m_csat;
  std::vector<double> m_csatFractions;
  std::vector<double> m_csatSavedK, m_csatSavedFractions, m_csatSavedCompositions;
  std::vector<tanglo::ADScalar> m_csatCompositions;
};

}  // namespace kova
