#pragma once
// Assembles the simulation model on the simulation data it is given: the
// set-up from the first input region with the geomechanics model, the well
// objects and the mechanics equation block built from the simulation data,
// and the switch from one input region to the next. The objects built here
// belong to the caller (the simulation block that runs the wells, the
// simulator for the mechanics block); the simulation data stay input.
#include <memory>
#include <vector>

namespace kova {

class MechanicsEquations;
class SimulationData;
class Well;
struct WellControl;
struct WellSpecification;

class ModelAssembly {
 public:
  explicit ModelAssembly(SimulationData& data) : m_data(data) {}

  // The simulation data's own set-up from region 0 (block copies, component
  // order, grid geometry, fluid-model check), then the geomechanics model when
  // the run couples mechanics. Ends the process on input errors.
  void setup();

  // ---- Wells (ModelAssemblyWells.cpp) ----
  // One well per specification of the well map, in name order.
  std::vector<std::shared_ptr<Well>> createWells() const;
  // The mechanics equation block on the geomechanics model when the run
  // has geomechanics (WITHGEOMECHANICS or a GEOMECHANICS block in SEQ);
  // null otherwise.
  std::unique_ptr<MechanicsEquations> createMechanicsEquations() const;
  // A standard or multisegment well from one specification: active perforated
  // cells, their depths and well indices, and the control list. The caller owns it.
  std::unique_ptr<Well> createWell(const WellSpecification& spec) const;
  // The control list of a specification: the control record, the record with
  // the accompanying constraint when there is one, and always a closing record.
  std::vector<WellControl> buildControlList(const WellSpecification& spec) const;

  // ---- Input region switching (ModelAssemblyRegions.cpp) ----
  // Advances to the next region and takes over what it gave: its well
  // changes, applied to wells, then its run-control groups and time steps
  // (enterNextInputRegion, applyRegionWells, applyRegionSettings). True when
  // the output format or prefix changed.
  bool nextInputRegion(std::vector<std::shared_ptr<Well>>& wells);
  // Makes the next region the current one and clears wellsChanged. Past the
  // last region the process ends with status 1.
  void enterNextInputRegion();
  // The current region's well changes, taken into the well specifications and
  // applied to wells (ascending by name): a well declared in the region joins
  // the list in its place, a well with new controls takes them (or is rebuilt
  // when it cannot), one with new completions or another injected fluid is
  // rebuilt. Sets wellsChanged when the list gained or rebuilt a well.
  void applyRegionWells(std::vector<std::shared_ptr<Well>>& wells);
  // The current region's run-control groups, geomechanics, time steps,
  // verbosity, implicit scheme and output. True when the output format or
  // prefix changed.
  bool applyRegionSettings();
  // The mechanics block's sizes from the geomechanics model, which a region
  // switch updates; nothing without geomechanics or without a block.
  void refreshMechanicsEquations(MechanicsEquations* equations) const;
  // Rebuilds the grid when the current region changed ACTNUM and the active
  // window is on (sets activeCellsChanged); the owners of the wells and of the
  // mechanics block then create them again (createWells,
  // createMechanicsEquations).
  void updateActiveCells();

 private:
  SimulationData& m_data;
};

}  // namespace kova
