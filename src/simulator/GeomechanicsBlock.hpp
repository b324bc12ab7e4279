#pragma once
// The GEOMECHANICS block (kind 1) of the sequential scheme: the mechanics
// equations solved alone for the displacements, at the pore pressure and
// temperature the FLOW_TRANSPORT block before it hands over, by its own
// Newton solver. The flow block reads the mechanics' last solution back
// through its porosity law (fixed-stress split) and permeability factors;
// the simulator's sequential iterations repeat the pair until neither moves.
//
// The mechanics equations and the formulation (block 0's, for the damping
// switch) are the simulator's and block 0's: the block refers to them. The
// displacements are the mechanics' own AD values, seeded as variables 0 ..
// 3 N - 1 (the block's unknown level set stays empty), so the step start
// and the previous sequential iterate are kept here, as displacement
// values.
#include <memory>
#include <vector>

#include "simulator/RunObjects.hpp"
#include "simulator/SimulationBlock.hpp"

namespace kova {

class FlowTransportBlock;
class GeomechanicsNewtonSolver;
class GeomechanicsOutputWriter;
class MechanicsEquations;
class MechanicsRunOutput;
class NonlinearFormulation;
struct WellState;

class GeomechanicsBlock : public SimulationBlock {
 public:
  explicit GeomechanicsBlock(const RunObjects& inputs);
  ~GeomechanicsBlock() override;

  // Before setup: the mechanics equations the block solves and the
  // formulation of block 0 (damping switch and factor). Both outlive it.
  void link(MechanicsEquations* mechanics, NonlinearFormulation* formulation);

  // Name, kind, solver, linear system, writer; ends the run (status -1)
  // without linked mechanics equations.
  void setup(int index) override;
  // Own displacements seeded from the initial ones, the system sized (a
  // restart then reads the state with readRestart).
  void initialize(bool fresh) override;
  // A restarted run, after every block's initialisation: the mechanics
  // bound to the flow block's cells, its state (displacements, plastic
  // state, reference strains) read from the GEOMECHANICS_STATE record of the
  // restart index, the model's collapse level and boundary conditions of
  // that record's region restored, the cells evaluated. The loaded plastic
  // state stays the converged one. The flow block then takes the mechanics
  // values its cells held when the record was saved (kept in the record's
  // vTemperatures, 5 per cell), so that the run continues the saved one bit
  // for bit. A missing or empty record ends the run (status 1).
  void readRestart(FlowTransportBlock& flow);
  // From the FLOW_TRANSPORT block only: the mechanics bound to its cells'
  // property rows (again when they moved), the pore pressure and
  // temperature read from them, the cells evaluated.
  void transferFrom(SimulationBlock& source) override;
  // The mechanics' state into the state record (the end of the step).
  void timeAdvanced(double t) override;
  // The mechanics never limits the step.
  double timeStepFactor(double, double) override { return 1e16; }
  // Largest change of any displacement component since the previous
  // sequential iterate (the step start at the first iterate); the current
  // displacements become the previous iterate.
  double sequentialChange() override;
  void restoreStepStart() override;
  // The region's loads and boundary data come over with the simulator's
  // refresh of the mechanics equations; nothing else changes.
  void applyInputRegion() override {}
  void buildLinearSystem() override;
  OutputWriter& outputWriter() override;
  // The state record (HDF5 format only) and the displacement file of the
  // output (any format but NO).
  int writeOutput(int32_t n) override;

  // End of the geomechanical initialisation: the model couples from here
  // on, the equilibrium's strains become the porosity law's reference and
  // the state is the step start; its displacement file replaces the initial
  // output's.
  void finishGeomechanicalInitialization();

  MechanicsEquations& mechanics() { return *m_mechanics; }
  GeomechanicsNewtonSolver& geomechanicsSolver() { return *m_solver; }
  const WellState& couplingState() const;

 private:
  std::vector<double> currentDisplacements() const;
  // The mechanics reads the flow block's cell rows (bound again when they
  // moved).
  void bindTo(FlowTransportBlock& flow);
  // The run writes displacement files unless its output format is NO.
  bool writesDisplacementFiles() const;

  RunObjects m_inputs;
  MechanicsEquations* m_mechanics = nullptr;       // the simulator's
  NonlinearFormulation* m_formulation = nullptr;   // block 0's
  GeomechanicsNewtonSolver* m_solver = nullptr;    // owned through `solver`
  std::unique_ptr<MechanicsRunOutput> m_output;  // state record and VTK files
  std::unique_ptr<GeomechanicsOutputWriter> m_writer;
  std::vector<double> m_previousIterate;
  std::vector<tanglo::ADScalar*> m_boundRows;  // the flow rows the mechanics reads
};

}  // namespace kova
