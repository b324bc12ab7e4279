#pragma once
// Assembles the simulation model on the simulation data it is given: the
// set-up from the first input region with the geomechanics model, the well
// objects from the well specifications, and the switch from one input region
// to the next. The simulation data hold the objects built here; the layers
// below receive them from the simulation data.
#include <memory>
#include <vector>

namespace kova {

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
  // Destroys the wells and creates one per specification of the well map, in
  // name order; creates the mechanics equation block when geomechanics is on.
  void createWells();
  // A standard or multisegment well from one specification: active perforated
  // cells, their depths and well indices, and the control list. The caller owns it.
  std::unique_ptr<Well> createWell(const WellSpecification& spec) const;
  // The control list of a specification: the control record, the record with
  // the accompanying constraint when there is one, and always a closing record.
  std::vector<WellControl> buildControlList(const WellSpecification& spec) const;

  // ---- Input region switching (ModelAssemblyRegions.cpp) ----
  // Advances to the next region and takes over what it gave (well changes,
  // run-control groups, time steps). True when the output format or prefix
  // changed. Past the last region the process ends with status 1.
  bool nextInputRegion();
  // Rebuilds grid and wells when the current region changed ACTNUM and the
  // active window is on (sets activeCellsChanged).
  void updateActiveCells();

 private:
  SimulationData& m_data;
};

}  // namespace kova
