#pragma once
// The holder of the simulation input one simulator works on: the blocks
// copied from the first input region (and updated at every region switch),
// the lists derived from them (active cells), the deck's phase indices, the
// run's folders, the current region, the geomechanics switches and the list
// of all input regions. The program keeps one (instance()); a test may make
// more, each read from its own deck. The run-time objects built from it
// (wells, mechanics equations) belong to the simulator and its blocks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/FluidData.hpp"
#include "input/GeomechanicsInput.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "input/PhaseIndices.hpp"
#include "input/ReactionData.hpp"
#include "input/SolverControl.hpp"
#include "input/WellModelParameters.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {

struct CellPropertyLayout;
class GeomechanicalData;
class InputRegionData;
struct ReportPosition;
struct SimulationClock;

// Peaceman's equivalent radius of a cell for a well perpendicular to the two
// cross sizes d1, d2 with permeabilities k1, k2 in those directions.
double peacemanRadius(double d1, double d2, double k1, double k2);

// Block kinds of the SEQ keyword.
enum SequentialBlockKind : int32_t {
  SeqFlowTransport = 0,
  SeqGeomechanics = 1,
  SeqFlow = 2,
  SeqTransport = 3,
};

// The result switches of OUTPUT (WITH_MAX_RHS, WELLS, CO2): once given in any
// schedule segment they hold for the whole run; the simulator turns them on
// in its output settings.
struct OutputSwitches {
  bool withMaxRhs = false;  // maximum-residual results
  bool withWells = false;   // per-well files
  bool withCo2 = false;     // CO2 columns in the fluid-in-place table
};

// The geomechanics model, an object of a higher layer, is held through a
// shared pointer: its deleter is fixed where the model assembly creates it,
// so this data layer destroys it without knowing its type.
class SimulationData {
 public:
  // The program's own object, created on first use and destroyed at process exit.
  static SimulationData& instance();
  // An empty one of its own (tests: several decks in one process).
  SimulationData();
  // Destroys the owned objects (mechanics block, wells, regions).
  ~SimulationData();

  // Destroys the regions as at exit and brings every member back to its state
  // after the first instance() call.
  static void resetForTests();

  SimulationData(const SimulationData&) = delete;
  SimulationData& operator=(const SimulationData&) = delete;

  // The region at currentRegion.
  InputRegionData& currentInputRegion();
  const InputRegionData& currentInputRegion() const;

  // Writes the clock's report index and region time into the caller's record
  // and remembers the current region as the saved one.
  void saveRegionIndex(ReportPosition& record, const SimulationClock& clock);

  // Copies all seven blocks of a region into this object, block by block.
  void copyBlocksFrom(const InputRegionData& region);

  // ---- Set-up of the simulation data from region 0 (SimulationDataSetup.cpp) ----
  // Copies region 0's blocks in, reorders the components for the gamma
  // formulation, sets the identity cell map, derives volumes and connections
  // from Cartesian data and checks the fluid-model tables. Ends the process on
  // input errors. The model assembly adds the geomechanics model.
  void setup();
  // Every per-cell array the deck gave holds nb values, and every
  // per-component one nc (nc + nAq names, nc x nc interaction coefficients);
  // anything else ends the process naming the keyword and both counts.
  void checkArrayLengths() const;
  // Level-0 warnings for a deck that leaves the pore-volume law (no ROCK) or
  // the surface densities (no DENSITY) at their defaults.
  void warnAboutDefaults() const;
  // Gamma formulation only: moves the component of smallest acentric factor to
  // position nc-2 and that of largest to nc-1, in the fluid block, the target's
  // zi and every well's injection composition.
  static void reorderComponents(SimulationData& target, FluidData& fluid, const SolverControl& control,
                                WellModelParameters& wells);
  // Cartesian mode: fills volume and the two-point connections from DX..PERMZ
  // and the multipliers; keeps deck volumes and connections otherwise.
  void computeGridGeometry();
  // Pseudo-well cells (unless the active window is on), then removal of the
  // inactive cells.
  void processGrid();
  // Effective thermal conductivity of every cell from the rock's and the
  // saturation-weighted phase conductivities; properties is the per-cell
  // property vector of the current Newton iterate, laid out by layout.
  // Does nothing without rock conductivities.
  void updateThermalConductivity(const tanglo::ADVector& properties, const CellPropertyLayout& layout);
  // Reports the multiphase fluid family and stops when a chosen
  // correlation-based property model lacks its table.
  void selectFluidModel();

  // ---- Well index (SimulationDataWells.cpp) ----
  // The perforation's well index: the given one, else Peaceman's formula; -1.0
  // when it cannot be computed.
  double computeWellIndex(const PerforationSpec& perforation) const;

  // ---- Input region splitting (SimulationDataRegions.cpp) ----
  // Cuts the current region at the absolute time t; false when t does not
  // fall strictly inside its steps.
  bool splitInputRegion(double t);
  // Takes the full-grid data of region 0's grid block (before any active-cell
  // processing) back into the grid.
  void copyGridFromFirstRegion();

  GridData grid;
  FluidData fluid;
  GridGeometryInput gridGeometry;
  WellModelParameters wellModel;
  SolverControl solverControl;
  GeomechanicsInput geomechanicsInput;
  std::shared_ptr<GeomechanicalData> geomechanicalModel;  // null until the set-up builds it
  ReactionData reactions;
  bool activeCellsChanged = false;
  bool wellsChanged = false;
  PhaseStatusTable phaseStatus;
  // The deck's gas, oil and water phase numbers (MODEL), taken at set-up from
  // the phase indices the deck reader left; what runs during a simulation
  // reads these, not the process-wide ones of the last deck read.
  PhaseIndexSet phases;
  std::vector<int32_t> activeCells;           // full-grid number of each active cell
  // Region-0 position of the component at each position after the set-up's
  // reordering; empty when the components keep the input order.
  std::vector<int32_t> componentOrder;
  std::string executableFolder;               // up to and including the last separator
  std::string logFolder;                      // put in front of the log file name
  int32_t currentRegion = 0;
  int32_t savedRegion = 0;
  bool withGeomechanics = false;
  bool sequentialGeomechanics = false;
  std::vector<int32_t> sequentialBlockKinds;  // SequentialBlockKind, in SEQ order
  OutputSwitches outputSwitches;
  std::vector<std::unique_ptr<InputRegionData>> inputRegions;  // schedule order

 private:
  // The regions, in list order.
  void releaseOwned_();
};

}  // namespace kova
