#pragma once
// Reaction terms of the reactive formulations: per cell the activities of the
// species, the relations of the equilibrium reactions, the rates of the
// kinetic reactions, the balance rows of the solids, the kinetic sources of
// the species balances, the replacement of the ionic accumulation rows when
// the oil phase vanishes or comes back (natural formulations only) and the
// pore volume and permeability that follow the solids.
//
// Its layout side (species per phase, phases, solids of a stoichiometric
// row) is `ReactionModel` (input/ReactionModel.hpp), which this class fills
// when it is built. One object per reactive formulation, used from one
// thread, one cell at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/Timer.hpp"
#include "formulations/ActivityModel.hpp"
#include "formulations/KineticRateLaw.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class ReactionData;

class ReactionModelTerms {
 public:
  ReactionModelTerms(SimulationData& simulation, CellPropertyLayout& layout, PhaseStatusTable& phaseStatus);
  ReactionModelTerms(const ReactionModelTerms&) = delete;
  ReactionModelTerms& operator=(const ReactionModelTerms&) = delete;
  virtual ~ReactionModelTerms();

  // Builds the stoichiometry matrices, finds the H2O, CO2 and H+ components,
  // sizes the per-cell stores and the flags that are missing, checks the
  // input the rate laws and the activity model rely on. Runs again at every
  // initialisation of cell 0 (initial state, restart).
  virtual void setup();

  // Activities, equilibrium relations, kinetic rates and salt rate of the cell.
  void computeReactionProperties(CellState state, std::int32_t cell, std::int32_t status);
  // EQUILIBRIUM entries from the activities a (np x nc' fluid entries, then
  // ns solid entries): product form, or logarithmic with plain or logarithmic
  // activities.
  void computeEquilibriumRelations(std::int32_t cell, CellState state, std::span<const tanglo::ADScalar> a,
                                   std::int32_t status);
  // One balance row V (n_old - n) per solid with a column in the status,
  // after the component (and energy) rows.
  void assembleSolidBalances(ResidualRows rows, ConstCellState state, std::int32_t status, RowValues scales,
                             std::int32_t cell, CellValues oldValues);
  // Natural formulations: when the oil phase vanishes or comes back, the
  // rows of components 2 and up hold their oil-phase unknowns.
  void adjustAccumulation(ResidualRows rows, RowValues scales, CellState state, CellValues oldValues);
  // nu r_k PV dt of each kinetic reaction into the species and solid rows,
  // and the salt dissolution sources.
  void addKineticSources(ResidualRows rows, std::int32_t cell, ConstCellState state, std::int32_t status);
  // Pore volume V - V_solids - inert rock volume of the cell.
  void computePoreVolumeFromSolids(CellState state, std::int32_t cell);
  // PV -= (V_solids - reference V_solids); the cell's permeabilities follow
  // phi^3 / (1 - phi)^2.
  void updatePorosityFromSolids(CellState state, std::int32_t cell);

  // The equilibrium constant of the last evaluation (K in the product form,
  // 1 in the logarithmic forms), per cell and equilibrium reaction.
  double storedEquilibriumConstant(std::int32_t cell, std::int32_t reaction) const;
  // Permeability of the cell in direction d (x, y, z) after the porosity
  // update; the deck's value before it. Kept here, so that the deck's
  // PERMX/PERMY/PERMZ are left as read for the next run.
  double permeability(std::int32_t d, std::int32_t cell) const;
  bool hasUpdatedPermeability(std::int32_t cell) const;
  // The cell's pore volume from computePoreVolumeFromSolids.
  const tanglo::ADScalar& solidPoreVolume(std::int32_t cell) const;

  std::int32_t currentCell() const { return m_currentCell; }
  // Time spent in the reaction properties, kinetic sources and solid
  // balances (a tick counter; the run statistics register it).
  TimerTicks& timer() { return m_timer; }
  // The activity model of the run (absent without a reaction model type).
  const ActivityModel* activityModel() const { return m_pActivityModel.get(); }

  // Scale of equilibrium reaction q's relation row: K in the product form, 1
  // in the logarithmic forms.
  static double equilibriumRowScale(const ReactionData& data, std::int32_t q);
  // RXNPARAMS switches by their meaning.
  bool useLogXcp() const;
  bool useLogExtraSpecies() const;
  bool equilibriumLogForm() const;
  bool useLogActivities() const;
  bool saltModelEnabled() const;
 private:
  // Creates the activity model of the run's reaction model type once.
  void createActivityModel();
  ReactionLawInputs lawInputs() const;
  bool reactsIn(std::int32_t cell) const;
  // Column of solid s in the status (-1 none).
  std::int32_t solidColumn(std::int32_t status, std::int32_t s) const;
  bool inPlace(std::int32_t status, std::int32_t reaction) const;
  // First row of the solid balances.
  std::int32_t firstSolidRow() const;
  // V_s = sum of n_s V MV_s into m_solidVolume.
  void computeSolidVolume(ConstCellState state, std::int32_t cell);
  double bulkVolume(std::int32_t cell) const;
  // Rate of kinetic reaction k into the state's KINETIC entry k.
  void computeKineticRate(CellState state, std::int32_t k, std::int32_t cell, std::int32_t status);

  SimulationData& m_simulation;
  CellPropertyLayout& m_layout;
  PhaseStatusTable& m_phaseStatus;
  ReactionData& m_data;
  MineralDissolutionRateLaw m_mineralDissolution;
  KineticRateLaw m_elementaryRate;
  AnorthiteDissolutionRateLaw m_anorthiteDissolution;
  AnorthiteSurfaceRateLaw m_anorthiteSurface;
  std::unique_ptr<ActivityModel> m_pActivityModel;
  SaltPrecipitationRateLaw m_saltRate;
  std::int32_t m_currentCell = -1;
  bool m_setUp = false;  // setup has run at least once
  TimerTicks m_timer = 0;
  std::vector<double> m_equilibriumConstants;  // cell x neqr + r
  std::vector<std::uint8_t> m_permeabilityUpdated;
  std::array<std::vector<double>, 3> m_permeability;  // per direction and cell
  tanglo::ADVector m_poreVolumes;                     // per cell
  // Scratch reused from call to call.
  tanglo::ADVector m_activities;
  tanglo::ADScalar m_term, m_sum, m_solidVolume, m_source;
};

}  // namespace kova
