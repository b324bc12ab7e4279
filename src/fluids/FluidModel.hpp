#pragma once
// Fluid model: turns the state of one cell (pressure, temperature, overall
// composition) into phase presence and phase properties, written into the
// cell's property vector (one row of AD values laid out by the
// CellPropertyLayout). A model first decides the phase status on a value-only
// copy of the row and then evaluates the properties with derivatives.
//
// The model receives what it reads by reference from whoever builds it
// (FluidModelInputs); createFluid makes the model a fluid code asks for and
// createFluidCopy a copy of one (the wells evaluate their nodes with copies).
// A model keeps per-call scratch in its members: not reentrant.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class CellFlashState;
class FluidData;
class GridData;
class GridGeometryInput;
class PhaseFlash;
class RockFluidModel;
struct StatisticsCounters;

// The run-wide objects and settings a fluid model reads.
struct FluidModelInputs {
  const FluidData& fluid;
  const GridData& grid;
  const GridGeometryInput& geometry;
  const CellPropertyLayout& layout;
  const PhaseStatusTable& phaseStatus;
  StatisticsCounters& statistics;
  std::int32_t fluidCode = -1;  // COMPOSITIONAL 0, BLACKOIL 1, DEADOIL 2, KVALUE 3, CVFLASH 4,
                                // RVFLASH 5, MFLASH 6, GHCFLASH 7, GAMMAFLASH 8
  bool thermal = false;
  // Phase numbers of the run (-1: no such phase).
  std::int32_t gasPhase = -1;
  std::int32_t oilPhase = -1;
  std::int32_t waterPhase = -1;
};

// One cell's property row.
using CellRow = std::span<tanglo::ADScalar>;

class FluidModel {
 public:
  // Model kinds of createFluidCopy.
  static constexpr std::int32_t kBlackOil = 0;
  static constexpr std::int32_t kCompositional = 1;
  static constexpr std::int32_t kFlash = 2;
  static constexpr std::int32_t kGammaFlash = 3;
  static constexpr std::int32_t kBlackOilCopy = 4;

  FluidModel(const FluidModel&) = delete;
  FluidModel& operator=(const FluidModel&) = delete;
  virtual ~FluidModel();

  // AD properties of one cell; status in and out.
  virtual void computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                     std::int32_t& status) = 0;
  // Value-level phase fractions and phase status.
  virtual std::int32_t computePhaseState(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                         std::int32_t& status, double& scratch) = 0;
  // Value-level phase split; false when it failed.
  virtual bool splitPhases(CellRow cell, CellFlashState& state, std::int32_t cellIndex, double& scratch) = 0;
  // Pressure, temperature and overall composition of the cell from the
  // initial arrays of the grid data, as constants; the status is untouched.
  virtual void loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t& status);
  virtual bool setEosConditions(double p, double T) { return true; }
  virtual bool setEosConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) { return true; }
  // Refresh of the cell's K-values (reference pressure and K-values of the
  // flash state); flag 0 from the phase-status decision.
  virtual void updateKValues(double p, double T, CellFlashState& state, std::int32_t flag) {}
  virtual void updateKValuesAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) {}
  // Phase status of the cell: phase state, then the split when two or more
  // phases are present. See the .cpp for the failed-split answer.
  virtual void determinePhaseStatus(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                    std::int32_t& status);
  // Viscosity [cP] of phase from the values of the cell, and with derivatives.
  virtual double computeCellViscosity(CellRow cell, std::int32_t phase) = 0;
  virtual void computeViscosityAD(CellRow cell, std::int32_t phase, tanglo::ADScalar& result) = 0;
  // Density of phase from the values of the cell, and "DENSITY_%d" and
  // "MASS_DENSITY_%d" of the phase with derivatives.
  virtual double computeCellDensity(CellRow cell, std::int32_t phase) = 0;
  virtual void computeDensitiesAD(CellRow cell, std::int32_t phase) = 0;
  // "ENTHALPY_%d" of the phase.
  virtual void computeEnthalpyAD(CellRow cell, std::int32_t phase) = 0;
  // Fugacities (or fugacity-like ratios) of a phase of composition (nc
  // entries) at p and T into fugacities (nc entries), with derivatives. A
  // negative result is a failure; the base has no fugacity model and gives -1.
  virtual std::int32_t computeFugacitiesAD(std::span<const tanglo::ADScalar> composition, const tanglo::ADScalar& p,
                                           const tanglo::ADScalar& T, std::int32_t phase,
                                           std::span<tanglo::ADScalar> fugacities);
  virtual std::int32_t reflashCell(CellRow cell, std::int32_t mode) { return 0; }
  virtual PhaseFlash* getFlash() { return m_flash.get(); }
  // AD phase compositions and phase fractions of the present phases.
  virtual std::int32_t computePhaseSplitAD(CellRow cell, std::span<const std::int32_t> phases) = 0;
  virtual bool reusesFlashResults() const { return false; }

  // ---- Saturations and mobilities ----
  // "PC_COEF_%d" of the cell from the rock-fluid model's J-function.
  void computeJFunctionCoefficients(CellRow cell, std::int32_t cellIndex) const;
  void computeRelativePermeabilities(std::span<const tanglo::ADScalar> saturations,
                                     std::span<tanglo::ADScalar> kr) const;
  void computeRelativePermeabilitiesScalar(std::span<const double> saturations, std::span<double> kr) const;
  // "MOBILITY_%d" = kr / mu and "VISCOSITY_%d" = mu of the listed phases (the
  // others keep kr and their old viscosity), "PC_%d" of every phase, scaled by
  // the value of "PC_COEF_%d" when the J-function is on.
  void computeMobilities(CellRow cell, std::span<const std::int32_t> phases);
  // The same, and the saturation-weighted viscosity sum S_j mu_j of the listed
  // phases into mixtureViscosity.
  void computeMobilitiesAndMixtureViscosity(CellRow cell, std::span<const std::int32_t> phases,
                                            tanglo::ADScalar& mixtureViscosity);
  // The same with the viscosity as a value: mobilities carry the derivatives
  // of kr only, "VISCOSITY_%d" none.
  void computeMobilitiesFrozenViscosity(CellRow cell, std::span<const std::int32_t> phases);

  std::int32_t modelKind() const { return m_modelKind; }
  std::int32_t numEosComponents() const { return m_numEosComponents; }
  const CellPropertyLayout& layout() const { return m_layout; }
  // Phases present in a status (empty for a status the table does not have).
  std::span<const std::int32_t> phasesOf(std::int32_t status) const;

 protected:
  explicit FluidModel(const FluidModelInputs& inputs);
  FluidModel(const FluidModel& source, int);  // copy of the common part

  // Positions in the property row.
  std::size_t xcp(std::int32_t phase, std::int32_t component) const {
    return static_cast<std::size_t>(m_layout.XCP + phase * m_layout.numComponents + component);
  }
  static std::size_t at(std::int32_t block, std::int32_t index) { return static_cast<std::size_t>(block + index); }
  std::span<tanglo::ADScalar> block(CellRow cell, std::int32_t offset, std::int32_t count) const {
    return cell.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
  }

  template <bool frozen>
  void mobilities(CellRow cell, std::span<const std::int32_t> phases, tanglo::ADScalar* mixtureViscosity);

  FluidModelInputs m_inputs;
  const CellPropertyLayout& m_layout;
  std::unique_ptr<RockFluidModel> m_rockFluid;
  tanglo::ADScalar m_viscosity;  // scratch of the mobilities
  std::unique_ptr<PhaseFlash> m_flash;  // null in the models that do not flash
  std::int32_t m_modelKind = -1;
  std::int32_t m_numEosComponents = 0;
  std::int32_t m_numPhases = 0;
  std::int32_t m_numComponents = 0;
  bool m_waterFlag = false;
  double m_gravity = 0.0;
  double m_pressureSC = 0.0;
  double m_temperatureSC = 0.0;
  double m_referenceTemperature = 0.0;
  bool m_jFunctionOn = false;
  // Per-phase maps into the model's property models.
  std::vector<std::int32_t> m_densityModel, m_viscosityModel, m_fugacityModel, m_enthalpyModel;
};

// The model of a fluid code. A code outside 0..8 ends the process with
// "Wrong fluid model in createFluid()!" (status -1); a code whose model is not
// part of this build ends it with a message naming the model (status 1).
std::unique_ptr<FluidModel> createFluid(std::int32_t fluidCode, const FluidModelInputs& inputs);
// A copy of a model, by its kind; count is kept by the flash copies. An
// unknown kind ends the process with "Wrong fluid model in createFluidCopy()!"
// (status -1).
std::unique_ptr<FluidModel> createFluidCopy(const FluidModel& source, std::int32_t count);

}  // namespace kova
