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
#include "tables/PropertyTable.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class CellFlashState;
class EosData;
class FluidData;
class GridData;
class GridGeometryInput;
class PhaseFlash;
class ReactionData;
class RockFluidModel;
struct StatisticsCounters;

// The run-wide objects and settings a fluid model reads.
struct FluidModelInputs {
  const FluidData& fluid;
  const GridData& grid;
  const GridGeometryInput& geometry;
  // Full-grid number of each cell of the run (the active cells after
  // inactive-cell removal); empty: the cells are the full grid.
  const std::vector<std::int32_t>& activeCells;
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
  // Reaction settings of a reactive run (initial solids and molalities, the
  // logarithmic-composition and molality switches); null without reactions.
  const ReactionData* reactions = nullptr;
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
  // Refresh of a cell's K-values: the reference pressure and the K-value
  // buffer of its flash state; flag 0 from the phase-status decision.
  virtual void updateKValues(double p, double T, double& referencePressure, std::span<double> kValues,
                             std::int32_t flag) {}
  virtual void updateKValuesAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) {}
  // Phase status of the cell: phase state, then the split when two or more
  // phases are present. See the .cpp for the failed-split answer.
  virtual void determinePhaseStatus(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                    std::int32_t& status);
  // ---- Phase properties ----
  // Each forwards to the property model that the phase's map names in
  // m_phaseModels (viscosity, density, fugacity or enthalpy map); the
  // subclass fills the list and the maps with one valid entry per phase.
  //
  // Viscosity [cP] of phase at p [bar], T [K] from the caller's composition
  // data (the composition rows of all phases, nc entries each, and the phase
  // densities).
  double computeViscosity(double p, double T, std::span<const double> compositions,
                          std::span<const double> densities, std::int32_t phase);
  // Viscosity of phase from the values of the cell, and with derivatives
  // (extra is 0 from the mobilities).
  double computeCellViscosity(CellRow cell, std::int32_t phase);
  void computeViscosityAD(CellRow cell, std::int32_t phase, tanglo::ADScalar& result, std::int32_t extra = 0);
  // Density of a phase of the given composition at p, T.
  double computeDensity(double p, double T, std::span<const double> composition, std::int32_t phase);
  // "DENSITY_%d" and "MASS_DENSITY_%d" of the phase with derivatives; with a
  // fugacity output also the phase's fugacities.
  void computeDensitiesAD(CellRow cell, std::int32_t phase, std::span<tanglo::ADScalar> fugacities = {},
                          std::span<const int> localIndex = {});
  void computeMassDensityAD(CellRow cell, std::int32_t phase);
  // Density of phase from the values of the cell.
  double computeCellDensity(CellRow cell, std::int32_t phase);
  // Fugacities of a phase composition; negative on failure.
  int computeFugacitiesAD(std::span<const tanglo::ADScalar> composition, const tanglo::ADScalar& p,
                          const tanglo::ADScalar& T, std::int32_t phase, std::span<tanglo::ADScalar> fugacities,
                          std::span<const int> localIndex);
  // Hooks of the density models that no model fills.
  void spareDensityOperation1(CellRow cell, std::int32_t phase);
  void spareDensityOperation2(CellRow cell, std::int32_t phase);
  // "ENTHALPY_%d" of the phase.
  void computeEnthalpyAD(CellRow cell, std::int32_t phase);
  virtual std::int32_t reflashCell(CellRow cell, std::int32_t mode) { return 0; }
  // The correlation properties of the model that m_correlationModel names
  // (-1: none; nothing is written).
  void computeCorrelationProperties(CellRow cell, std::span<tanglo::ADScalar, 7> outputs, std::int32_t kind);
  virtual PhaseFlash* getFlash() { return m_flash.get(); }
  // Component data of the equation of state; null without one.
  virtual EosData* getEosData() { return nullptr; }
  // Derivatives of the phase split by the implicit-function theorem: the
  // compositions x of the listed (present) phases and their fractions nu
  // solve R(X, Y) = 0, X = (p, T, z_0 .. z_(nc-2)), z_(nc-1) = 1 - the
  // others; R: nc material balances, equal fugacities of every phase with
  // the first listed one (x itself for a component below 1e-300 in either
  // phase), equal composition sums of consecutive phases. The values of
  // x and nu stay; their gradients become dY = -(dR/dY)^-1 (dR/dX) dX. The
  // last listed phase's nu becomes 1 minus the others (value and gradient).
  // Returns 0.
  virtual std::int32_t computePhaseSplitAD(CellRow cell, std::span<const std::int32_t> phases);
  virtual bool reusesFlashResults() const { return false; }

  // The implicit-function step of computePhaseSplitAD for the listed phases:
  // X at positions independent of xRow, Y at positions dependent of yRow
  // (the same row may serve both), maps the per-phase local index maps of
  // the fugacity evaluation. The gradients of the Y entries are replaced;
  // when no X entry carries a derivative nothing changes. A singular
  // dR/dY logs "---- in implicit function!" (level 3) and goes on with
  // what the inversion left.
  void computeImplicitDerivatives(CellRow xRow, std::span<const std::int32_t> independent, CellRow yRow,
                                  std::span<const std::int32_t> dependent,
                                  const std::vector<std::vector<int>>& maps, std::span<const std::int32_t> phases);
  // The local residual R of the phase split (see computePhaseSplitAD) at the
  // seeded local X and Y; a model with another split system replaces it.
  virtual void equilibriumResidual(std::span<tanglo::ADScalar> residual, std::span<const tanglo::ADScalar> X,
                           std::span<const tanglo::ADScalar> Y, const std::vector<std::vector<int>>& maps,
                           std::span<const std::int32_t> phases);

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
  // Values only: relative permeability of every phase from the saturations,
  // divided by the viscosity (computeViscosity at p, T with the composition
  // data) for the listed phases. No capillary pressure.
  void computeMobilitiesScalar(double p, double T, std::span<const double> saturations,
                               std::span<const double> compositions, std::span<const double> densities,
                               std::span<const std::int32_t> phases, std::vector<double>& mobilities);

  // Entry index of the property models; null for an empty entry or an
  // index outside the list.
  PropertyTable* phaseModelAt(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_phaseModels.size()) return nullptr;
    return m_phaseModels[static_cast<std::size_t>(index)].get();
  }
  // Single-phase status of the gamma formulation: 4 when the flash labels
  // the mixture at p, T and z liquid-like (any non-zero label), else 3 (also
  // without a flash).
  std::int32_t singlePhaseStatus(double p, double T, const tanglo::ADScalar* z) const;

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

  PropertyTable& model(const std::vector<std::int32_t>& map, std::int32_t phase) const {
    return *m_phaseModels[static_cast<std::size_t>(map[static_cast<std::size_t>(phase)])];
  }
  template <bool frozen>
  void mobilities(CellRow cell, std::span<const std::int32_t> phases, tanglo::ADScalar* mixtureViscosity);
  // Sizes the implicit-function workspace for the layout's nc and np.
  void allocateWorkspace();
  // A model's own component data for nc components: the deck's over the
  // component library, Peng-Robinson unless the deck names another type.
  static EosData buildEosData(const FluidData& fluid, std::int32_t nc);
  // The PROPERTIESDVE method of a phase for kind 0 (density), 1 (viscosity)
  // or 2 (enthalpy); -1 when not given.
  std::int32_t propertyMethod(std::int32_t phase, std::int32_t kind) const;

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
  // Per-phase property models, and per phase the index of the model that
  // answers each kind of question.
  std::vector<std::unique_ptr<PropertyTable>> m_phaseModels;
  std::vector<std::int32_t> m_densityModel, m_viscosityModel, m_fugacityModel, m_enthalpyModel;
  std::int32_t m_correlationModel = -1;
  // Implicit-function derivatives: positions in the property row of the
  // dependent (x of the present phases, nu but the last) and independent
  // (PRES, TEMP, ZC_0 .. ZC_(nc-2)) unknowns, the per-phase local index maps
  // of the fugacity evaluation, and the workspace, all sized at
  // construction for the largest system (every phase present).
  std::vector<std::int32_t> m_dependentUnknowns;
  std::vector<std::int32_t> m_independentUnknowns;
  std::vector<std::vector<int>> m_phaseLocalIndex;
  std::vector<double> m_implicitWork;
  std::vector<int> m_implicitPivots;
  tanglo::ADVector m_localX, m_localY, m_localResidual, m_splitFugacities;
  tanglo::ADScalar m_localP, m_localT, m_lastFraction, m_chain;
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
