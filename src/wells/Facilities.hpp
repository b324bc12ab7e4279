#pragma once
// The FACILITIES equation block: every well of a simulation block, placed
// after the RESERVOIR block in the global vector of unknowns and, in the
// numbering of unknowns, after the reservoir's items on both levels (level 0:
// cells, then the wells' nodes; level 1: connections with unknowns, then the
// wells' connections).
//
// A well takes part only when it is open, that is when it has perforations.
// A well without perforations keeps its place in the global vector (it has
// no rows, so later wells do not move) but owns no items: it is never set
// up, assembled, numbered, saved or reported.
//
// Calling order of the Newton solver:
//   Facilities f(wells, reservoir);
//   f.setupWells(unknowns, stepStart, formulation, fluid, context, false);
//   f.computeSizes();
//   f.createJacobianBlocks(blockSystem);   // when the linear system is built
//   per iteration: selectControls; (reservoir terms); assembleWells;
//                  (linear solve); updateVariables; getStatus / setStatus
//   after convergence: checkControls; end of step: applyEconomicLimits,
//   report, saveStates; after a cut: restoreStates.
// When an input region declares or rebuilds wells: replaceWells.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"
#include "wells/MLSBHandler.hpp"
#include "wells/Well.hpp"
#include "wells/WellJacobianRecord.hpp"
#include "wells/WellLinearBlock.hpp"
#include "wells/WellState.hpp"

namespace kova {

class FluidModel;
class NonlinearFormulation;
class ReservoirBlock;
class SimulationData;
struct SimulationClock;

// The wells of a simulation block in the order of the well specifications.
// The simulation data own them; the facilities keep their own copy of the
// list, so a well replaced in the simulation data stays alive until the
// facilities take the new list (replaceWells).
using WellList = std::vector<std::shared_ptr<Well>>;

class FacilitiesBase {
 public:
  FacilitiesBase(const WellList& wells, ReservoirBlock& reservoir);
  virtual ~FacilitiesBase();
  FacilitiesBase(const FacilitiesBase&) = delete;
  FacilitiesBase& operator=(const FacilitiesBase&) = delete;

  // Asks every open well's linear block to fill its Jacobian record from its
  // coupling blocks.
  virtual void collectJacobianRecords();
  // For a block system (the factory of the wells' handlers): every open
  // well's coupling handler made again at its place after the reservoir's
  // items and rows, then the wells' Jacobian records handed to the system
  // (with collectJacobianRecords as the call that refills them).
  virtual void createJacobianBlocks(MLSBHandlerFactory& factory);
  // False when a well's update changes were too large or the first open well
  // whose constraint fails (logged "[X: name] ").
  virtual bool checkControls() = 0;
  // The handler of one well by its kind, stored in its linear block; nothing here.
  virtual void createMLSBHandler(const Well& well, WellLinearBlock& block, MLSBHandlerFactory& factory,
                                 const WellBlockLayout& layout);

  // Reservoir offset 0 with a running total, then every well's offset in
  // list order; the four totals over the wells.
  void computeSizes();

  const WellList& wells() const { return m_wells; }
  std::int32_t nodeCount() const { return m_nodeCount; }
  std::int32_t connectionCount() const { return m_connectionCount; }
  std::int32_t primaryUnknowns() const { return m_primaryUnknowns; }
  std::int32_t unknowns() const { return m_unknowns; }
  // The Jacobian record of every open well, in well order (where its linear
  // block keeps it: valid while the well list stays).
  std::vector<const WellJacobianRecord*> jacobianRecords() const;
  // The linear block of well i of the list (index-aligned with wells()).
  WellLinearBlock& linearBlock(std::size_t i) { return m_linearBlocks[i]; }
  const WellLinearBlock& linearBlock(std::size_t i) const { return m_linearBlocks[i]; }

  // A well takes part when it has perforations.
  static bool isOpen(const Well& well);

 protected:
  WellList m_wells;
  std::vector<WellLinearBlock> m_linearBlocks;  // one per well, in list order
  ReservoirBlock& m_reservoir;
  std::int32_t m_nodeCount = 0;
  std::int32_t m_connectionCount = 0;
  std::int32_t m_primaryUnknowns = 0;
  std::int32_t m_unknowns = 0;
};

class Facilities : public FacilitiesBase {
 public:
  Facilities(const WellList& wells, ReservoirBlock& reservoir);
  ~Facilities() override;

  // Sets up every open well that has no active control yet, at item
  // positions after the reservoir's (nodes from its cell count, connections
  // from its connections with unknowns); wells already set up keep their
  // state. The arguments are kept for wells set up later (replaceWells).
  void setupWells(tanglo::ADLevelSet& unknowns, tanglo::StateSnapshot& stepStart, NonlinearFormulation* formulation,
                  const FluidModel& fluid, const WellRunContext& context, bool keepState);

  // Per open well: its state and perforation rates, the reservoir sources and
  // control row, and the heater terms when the active control's heater is on.
  // levels: the adaptive implicit controller's level per cell (empty: all
  // fully implicit).
  void assembleWells(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                     std::span<const std::int32_t> levels);
  // Control selection of every open well (from the previous assembly's rate model).
  void selectControls();
  // Resets every well's change record, then updates every open well from the
  // global update vector. A well that fails (-1) is restored from its saved
  // state with a switch report. Result -1 when any well failed, else 1 when
  // any reported a status change, else 0.
  std::int32_t updateVariables(std::span<const double> update);
  // Every well's change check (each excess logged); true when all pass.
  bool checkMaxChanges() const;
  void setMaxChangeLimits(double dp, double ds, double dx);
  bool checkControls() override;
  // Kind 0 a standard well's handler, kind 1 a general well's; any other kind
  // ends the run ("Wrong facility model for MLSB handler!", status -1).
  void createMLSBHandler(const Well& well, WellLinearBlock& block, MLSBHandlerFactory& factory,
                         const WellBlockLayout& layout) override;

  // One saved state per well, in list order: a copy of each open well's
  // state after it saved it.
  std::vector<WellState>& saveStates();
  // Every open well takes its saved state back (wells without a saved
  // record are left as they are); a control that changes is reported.
  void restoreStates();
  // Takes the given records (one per well, list order) and restores from them.
  void restoreStatesFrom(const std::vector<WellState>& states);
  const std::vector<WellState>& states() const { return m_states; }
  // The per-well file lines of every open well.
  void report(double time);

  // At the end of a converged step: every open well whose specification has
  // economic limits on and violates them is shut in the schedule regions
  // after the current one (mode 1, HALT: until the next schedule period,
  // nothing when the step ends the period; else for the rest of the run). Mode 2 (STOP) limits are tested by
  // control selection during the step: a well they stopped in this step
  // counts as failing here. The first failing well of a call splits the
  // current region at the end of the step, so that the shut-in starts there.
  // The step is the one of the run's clock (start time and length).
  void applyEconomicLimits(SimulationData& data, const SimulationClock& clock);

  // Copy the node and connection statuses of the open wells out of the wells
  // (into the positions after the reservoir's items) or back into them.
  void getStatus(std::span<std::int32_t> nodeStatus, std::span<std::int32_t> connectionStatus) const;
  void setStatus(std::span<const std::int32_t> nodeStatus, std::span<const std::int32_t> connectionStatus);
  // Per open well its node range on level 0 and its connection range on level 1.
  void addLevelRanges(tanglo::ADLevelSet& unknowns) const;

  // First item of the wells' nodes and connections in the numbering.
  std::int32_t firstNodeItem() const;
  std::int32_t firstConnectionItem() const;

  // After an input region declared or rebuilt wells: takes the simulation's
  // new well list and rebuilds everything that depends on the number of well
  // unknowns. The rows of the wells kept (values and statuses, current and
  // step start) move to their new items, items after the facilities' (those
  // of the mechanics block) move by the change of the well items, the levels
  // are renumbered with the reservoir's ranges, the wells' and the trailing
  // ones, the kept wells take their new positions, the new wells are set up
  // and their start state saved, the saved states follow their wells by
  // object, and the sizes are computed again. `statuses` (one vector per
  // level, as the simulation block keeps them) is rewritten from the levels
  // and the reservoir's item statuses are bound to its level-0 entries again.
  // The caller then rebuilds the linear system and the wells' Jacobian blocks.
  void replaceWells(const WellList& wells, std::vector<std::vector<int>>& statuses);

 private:
  struct Placement {
    const Well* well = nullptr;
    std::int32_t firstNode = 0;
    std::int32_t firstConnection = 0;
  };
  // Calls fn(placement) for every open well of the current list, in order
  // (no storage: the per-iteration status copies use it).
  template <class Fn>
  void forEachPlacement_(Fn&& fn) const {
    Placement p{nullptr, firstNodeItem(), firstConnectionItem()};
    for (const auto& well : m_wells) {
      if (!isOpen(*well)) continue;
      p.well = well.get();
      fn(p);
      p.firstNode += well->numItems();
      p.firstConnection += well->numExtraItems();
    }
  }
  // The same positions as a list.
  std::vector<Placement> placements_() const;

  std::vector<WellState> m_states;
  tanglo::ADLevelSet* m_unknownsLevels = nullptr;
  tanglo::StateSnapshot* m_stepStart = nullptr;
  NonlinearFormulation* m_formulation = nullptr;
  const FluidModel* m_fluid = nullptr;
  const WellRunContext* m_context = nullptr;
};

}  // namespace kova
