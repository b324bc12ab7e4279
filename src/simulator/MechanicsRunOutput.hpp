#pragma once
// What a simulation block that carries the mechanics equations (the coupled
// flow-transport block, or the geomechanics block of a sequential scheme)
// keeps of them for its outputs and restarts:
//  - the state record (a WellState, see MechanicsStateRecord.hpp), saved at
//    the end of every converged step; the block's writer stores it with each
//    HDF5 output (GEO_STATES or GEOMECHANICS_STATE) and a restart reads it
//    back;
//  - the VTK files of the displacements, "<prefix>vtk_output/disp.<n>.vtk",
//    written at every output, and with fractures "FracStatus.<n>.vtk" (one
//    cell per fractured face: tractions, normal jump, normal penalty and the
//    second tangential jump). The writer is made at the first file of the
//    run, which removes the earlier files of its folder.
#include <memory>
#include <string>

#include "wells/WellState.hpp"

namespace kova {

class GeomechanicalData;
class GeomechanicsVtkWriter;
class MechanicsEquations;

class MechanicsRunOutput {
 public:
  // The model and the block outlive this object.
  MechanicsRunOutput(const GeomechanicalData& model, MechanicsEquations& block);
  ~MechanicsRunOutput();
  MechanicsRunOutput(const MechanicsRunOutput&) = delete;
  MechanicsRunOutput& operator=(const MechanicsRunOutput&) = delete;

  WellState& record() { return m_record; }
  const WellState& record() const { return m_record; }
  // The block's current state becomes its last converged state and goes into
  // the record.
  void saveState();
  // The block's state from the record (after a restart read it).
  void loadState();
  // The displacement file of output n at the given time, in the folder of
  // the run's output prefix (the logger's base name); returns its path.
  std::string writeVtk(int n, double time);

 private:
  const GeomechanicalData& m_model;
  MechanicsEquations& m_block;
  WellState m_record;
  std::unique_ptr<GeomechanicsVtkWriter> m_vtk;
};

}  // namespace kova
