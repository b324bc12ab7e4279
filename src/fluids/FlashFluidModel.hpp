#pragma once
// Fluid model of the runs whose phase state comes from a flash that does not
// use the cubic equation of state: MFLASH and GHCFLASH (the phase status
// follows from the phase fractions the formulation supplies: MFlash,
// GhcFlash) and KVALUE with three or more phases (the K-value flash on the
// deck's tables). Phase properties come from two property models, selected
// per phase and property by the PROPERTIESDVE method codes (0: the
// equation-of-state phase model, 1: the K-value model with its
// correlations); by default densities and viscosities come from the
// K-value model (the gas density from the equation of state) and enthalpies
// from the equation of state. Fugacities, and so the derivatives of the
// split, come from the K-value model when K-value tables are given, else
// from the equation of state.
//
// Phase numbers follow MODEL: MFLASH and GHCFLASH with two phases oil 0 and
// gas 1; otherwise water 0, gas 1 and oil 2.
//
// The first phase-state call of a model flashes in mode 0, every later one
// in mode 1 (a copy starts again at 0).
//
// With CSAT the model asks its compositional-space tabulation for the cell's
// phase status before its own flash: a two-phase tabulation (two phases or
// fewer) or a multiphase one (tie-simplexes, three phases). With GENKVALUE
// the constructor has the K-value table generator write
// "KvalsGenerated.dat" for the deck's composition and the run ends there
// (status 0 when the file was written, 1 otherwise).
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fluids/FluidModel.hpp"
#include "input/EosData.hpp"

namespace kova {

class CSATTabulation;
class FugacityModel;

class FlashFluidModel : public FluidModel {
 public:
  // Entries of the property models: 0 empty, 1 the equation of state, 2 the
  // K-value model (also the correlation model).
  static constexpr std::int32_t kEosEntry = 1;
  static constexpr std::int32_t kKValueEntry = 2;

  // Ends the run (status 1) for a fluid code other than 3, 6, 7
  // ("Unsupported fluid model <code>"), for KVALUE without K-value tables,
  // for three-phase CSAT together with K-value tables and for PROPERTIESDVE
  // method code 2 (no model answers it here); GENKVALUE ends it after the
  // generation.
  explicit FlashFluidModel(const FluidModelInputs& inputs);
  // The copy of the wells: own EOS data, property models and flash, the
  // source's selection; flash mode 0 again. count is not used.
  FlashFluidModel(const FlashFluidModel& source, std::int32_t count);
  ~FlashFluidModel() override;

  // Phase state on a value copy of the row, then the split's derivatives,
  // densities (and enthalpies in thermal runs) of the present phases and the
  // saturations. A failed flash leaves the gas phase alone.
  void computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                             std::int32_t& status) override;
  // The flash of the cell (mode 0 on the model's first call, then 1): NU and,
  // when the status changed or the cell is fresh, XCP (values). With K-value
  // tables a fresh cell starts from no status and a phase whose saturation
  // is below 1e-12 enters the flash with fraction 0. A failed flash: status
  // -1 and the flash's negative result.
  // With CSAT the tabulation answers first: a two-phase status of a
  // two-phase run is taken with the tabulated split, any other status only
  // when it equals the cell's previous one; everything else flashes.
  std::int32_t computePhaseState(CellRow cell, CellFlashState& state, std::int32_t cellIndex, std::int32_t& status,
                                 double& iterations) override;
  // The split comes with the phase state: nothing to do, true.
  bool splitPhases(CellRow cell, CellFlashState& state, std::int32_t cellIndex, double& iterations) override {
    return true;
  }
  bool setEosConditions(double p, double T) override;
  bool setEosConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) override;
  // K-values of the gas phase's fugacity model (table K-values, or Wilson's
  // without tables) into the buffer.
  void updateKValues(double p, double T, double& referencePressure, std::span<double> kValues,
                     std::int32_t flag) override;
  void updateKValuesAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) override;
  // The flash's status of the cell's values in the given mode (the
  // formulations pass 99); the cell is not changed. A flash that writes no
  // status (the K-value flash) leaves the status of the cell's fractions.
  std::int32_t reflashCell(CellRow cell, std::int32_t mode) override;
  EosData* getEosData() override { return &m_eosData; }
  // With K-value tables the split's derivatives come from the reduced
  // system of the K-value split (the phase-fraction equations of the present
  // phases at fixed K-values, the compositions x_ref = z / D, x_j = K_j
  // x_ref): the derivatives of the full implicit system for these
  // fugacities at a fraction of its cost. Values stay. Otherwise the base.
  std::int32_t computePhaseSplitAD(CellRow cell, std::span<const std::int32_t> phases) override;

  // Entries of the phase's density, viscosity, fugacity and enthalpy models.
  std::array<std::int32_t, 4> modelEntries(std::int32_t phase) const {
    const auto j = static_cast<std::size_t>(phase);
    return {m_densityModel[j], m_viscosityModel[j], m_fugacityModel[j], m_enthalpyModel[j]};
  }
  std::int32_t flashMode() const { return m_flashMode; }
  // The compositional-space tabulation (null without CSAT).
  CSATTabulation* tabulation() const { return m_csat.get(); }
  bool hasKValueTables() const { return m_kValueTables; }
  // Phases whose density (enthalpy) is rebuilt from the property
  // coefficients.
  const std::vector<bool>& densityByCoefficients() const { return m_densityByCoefficients; }
  const std::vector<bool>& enthalpyByCoefficients() const { return m_enthalpyByCoefficients; }

 private:
  void setup();
  void selectPropertyModels();
  // The tabulation of the CSAT flag, or the K-value generation (GENKVALUE),
  // which ends the run.
  void makeTabulation();
  // The tabulation's status of the cell when the model accepts it: true with
  // NU (and for a two-phase status XCP) written.
  bool tabulatedStatus(CellRow cell, std::int32_t& status);
  // Keeps the value of the entry at position and rebuilds its gradient as
  // c_0 dp + c_1 dT + sum_c c_(2+c) dx_jc from m_propertyCoefficients.
  void rebuildFromCoefficients(CellRow cell, std::int32_t phase, std::size_t position);
  // The K-value split's implicit derivatives (computePhaseSplitAD). With NC
  // components and OTHERS phases besides the reference phase known at
  // compile time the scratch lives on the stack and the loops have fixed
  // bounds; NC = 0 takes both counts from the cell and uses the members.
  template <std::size_t NC, std::size_t OTHERS>
  void splitDerivatives(CellRow cell, std::span<const std::int32_t> phases, const std::vector<double>& K,
                        const std::vector<double>& slopes);

  EosData m_eosData;
  std::vector<tanglo::ADScalar> m_cellValues;
  bool m_kValueTables = false;
  bool m_csatOn = false;
  // The fugacities of the tabulation's flashes (outlives the tabulation).
  std::unique_ptr<FugacityModel> m_csatFugacities;
  std::unique_ptr<CSATTabulation> m_csat;
  std::vector<tanglo::ADScalar> m_csatCompositions;
  std::vector<double> m_csatFractions;
  std::int32_t m_flashMode = 0;
  bool m_kValuesCurrent = false;  // the state's K-values are those of the cell's p and T
  std::vector<double> m_phaseFractions;
  std::vector<double> m_phaseCompositions;
  std::vector<double> m_reflashFractions;
  std::vector<double> m_propertyCoefficients;
  std::vector<bool> m_densityByCoefficients;
  std::vector<bool> m_enthalpyByCoefficients;
  tanglo::ADScalar m_rebuilt;
  // Scratch of the K-value split's derivatives: values and partials by the
  // cell's p, T and z.
  std::vector<double> m_ratioValues, m_ratioSlopes, m_feedValues, m_fractionSlopes, m_equationSlopes;
  // Per component 1 / D_i and the slopes of D_i in p and T at fixed fractions.
  std::vector<double> m_denominatorTerms;
  // The inputs' rows (p, T, z_i) and the results' gradients in directions:
  // the 4 slots of the inputs' one block, else the inputs themselves.
  std::vector<double> m_inputRows, m_fractionDirections, m_denominatorDirections, m_compositionDirections;
};

}  // namespace kova
