#pragma once
// The decision variables of an optimization run and the forward runs over
// them. A control step is one input region of the deck. Each
// OptimizationControl holds one value per control step it covers (fewer when
// steps are grouped); the control vector is the concatenation of all values,
// control by control. The problem writes the values into the simulator input,
// runs one forward simulation and reads the time steps of that run back from
// the results file (time, length, integration weight and input region of
// every step).
//
// This build sets up the controls of production optimization: the well
// targets (WBHP, WOPR, WWPR, WGPR, WGIR, WWIR, WLPR, WFPR) and the well
// indices of perforations (CWIN). History matching has property controls:
// one permeability value per cell (PERM, the factor of the cell's PERMX,
// PERMY and PERMZ) or one transmissibility multiplier per connection (TRAN);
// it also gathers the observed history of every control step.
#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Statistics.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"
#include "wells/WellState.hpp"

namespace kova {

class FlowTransportBlock;
class Simulator;
class SimulationData;
struct PerforationSpec;
struct WellSpecification;

// ---- Schedule output ----
// Appends the deck-style schedule of the simulation data to out: the header
// unchanged, WELSPECS from the current well table, then per input region its
// COMPDAT, WELLSTRE, WCONPROD and WCONINJE records (each only when it differs
// from the previous region's) and its TSTEP record.
void writeScheduleRecords(std::ostream& out, const SimulationData& data, const std::string& header);

// Control kinds are the OPTPARS codes of OptimizationSettings (ControlType).

// "WBHP:" for code 0 and so on: the prefix of a control's name.
std::string controlPrefix(std::int32_t kind);
// The well record's target that a well-target kind reads and writes.
double& wellTarget(WellSpecification& well, std::int32_t kind);

struct OptimizationControl {
  std::int32_t category = 0;  // 0 well controls, 1 property controls
  std::int32_t kind = 0;
  std::string name;
  std::vector<std::vector<std::int32_t>> valueSteps;  // control steps of each value
  std::int32_t wellIndex = -1;
  std::int32_t perforationIndex = -1;
  std::int32_t connectionIndex = -1;
  std::string faultName;
  std::vector<double> values;
  std::vector<double> upperBounds;
  std::vector<double> lowerBounds;
  std::vector<bool> activeInStep;
  std::vector<bool> activeThroughStep;
  std::vector<std::int32_t> cells;
  // The value seeded in the replayed step (a well's target, a perforation's
  // well index, a cell's permeability value, a connection's transmissibility
  // multiplier), its independent-variable number and whether the control
  // acts through it; null, -1 and false outside a replayed step.
  tanglo::ADScalar* seedTarget = nullptr;
  std::int64_t adIndex = -1;
  bool seeded = false;

  // Empties the values with their step lists and bounds, the cells and both
  // bit lists.
  void clear();
  // Merges consecutive values into at most `groups` groups (the first ones
  // one value larger when the count does not divide); the group's value and
  // bounds are the means of its members. Returns the new number of values.
  std::int32_t groupControlSteps(std::int32_t groups);
  // Each value's step list becomes the concatenation of the region lists of
  // its old steps (after a run that split control steps into regions).
  void collectStepRanges(const std::vector<std::vector<std::int32_t>>& regions);
};

class OptimizationProblem {
 public:
  // Stores the simulator and sets the controls up (one group per control
  // step), unless a multilevel optimization will set them up level by level.
  OptimizationProblem(Simulator& simulator, SimulationData& data);
  ~OptimizationProblem();
  OptimizationProblem(const OptimizationProblem&) = delete;
  OptimizationProblem& operator=(const OptimizationProblem&) = delete;

  // ---- Controls ----
  void setupControls(std::int32_t groups);
  void collectWells();
  void getControls(std::vector<double>& out, bool reduced) const;
  void setControls(const std::vector<double>& u);
  // Control-vector position of the value of control c covering step s; -1 when none.
  // The base value that a bound of property control c is divided by for a
  // group bound: the input PERMX of its cell (PERM) or the second
  // transmissibility coefficient of its connection (TRAN), first input region.
  double controlBaseValue(std::int32_t c) const;
  std::int32_t findControlIndex(std::int32_t step, std::int32_t c) const;
  // Writes every value into the input regions' well records (production
  // optimization) or into the first region's permeability values or
  // connection multipliers (history matching), then sets the simulation data
  // up again from region 0.
  void applyControls();
  void applySolution(std::vector<double> u);
  void reset();
  // Chooses how history-matching property controls are carried: the whole
  // property ("property") for PCA and regularization, a multiplier of the
  // fixed input ("control") for upscaling and multiscale grouping.
  void setupHistoryMatchingTargets();
  // Switches the property controls between the two representations, keeping
  // the effective property of every cell or connection. A PERM control keeps
  // the deck's anisotropy either way: PERMX, PERMY and PERMZ of its cell are
  // scaled by one common factor.
  void applyHistoryMatchingControls(const std::string& target);
  // The observed history of control step `step` (rates and BHP of every well
  // of the step's table, saturations per phase and active cell) appended to
  // the step's entries of the history lists.
  void gatherHistory(std::int32_t step);

  // ---- Forward runs ----
  // Forces FIM, HDF5 results and one record per time step in every region.
  void setupTimeDiscretization();
  // One forward run from the current controls: 1 converged, 0 failed.
  int simulate();
  void clearStoredSteps();
  int runSimulation();
  // Times, lengths, weights and input regions of the run's time steps, read
  // back from the results file.
  void buildTimeStepMap();
  // Simulator::initialize with the log silenced.
  void initializeSimulator();

  // ---- Schedule and per-step dumps (OptimizationProblemSchedule.cpp, OptimizationProblemDumps.cpp) ----
  // Appends the schedule of the current controls to the run's ".opt.sched"
  // file; a file that cannot be opened writes nothing and the run goes on.
  void writeSchedule(const std::string& header);
  // "J_step_<n>.dat": the block's current residual as compressed rows over
  // the state unknowns (int32 value count, int32 row count, int32 columns,
  // int32 row ends, float64 values); "U_step_<n>.dat": the residual rows'
  // non-zero derivatives with respect to every seeded control, one text line
  // each. Call it on a replayed step, before its seeds are cleared.
  void printJacobian(std::int32_t n);
  // "A_step_<n>.dat": per cell, component and cell unknown, the derivative of
  // the cell's component amount (row cell x equations per cell + component,
  // column the unknown's variable number) as int32 count, int32 columns,
  // int32 rows and float64 values. The triplets are also left in the three
  // lists, which are resized to hold them (cells x components x unknowns per
  // cell at most).
  void printAccumulationTerms(std::int32_t n, std::vector<std::int32_t>& columns, std::vector<std::int32_t>& rows,
                              std::vector<double>& values);

  Simulator& simulator() { return m_simulator; }
  // The simulation data the controls act on (grid, cell maps, connections).
  const SimulationData& simulationData() const { return m_data; }

  // ---- Replaying stored steps (OptimizationProblemReplay.cpp) ----
  // Puts the simulator into time step k of the last forward run: the state
  // at its start as the step's start, the state at its end as the unknowns,
  // its input region, its wells' records (with their controls), its time and
  // length; seeds the controls of the step and assembles the residual and
  // Jacobian there without changing any control. Returns the residual.
  // Replayed in order (step k right after step k - 1, both in one input
  // region), the step start is the snapshot the replay of step k - 1 took
  // right after loading its end state, in place of a second load of that
  // state: the same values and statuses bit for bit, since every load starts
  // from the initial state (reuseStepStart false loads it again).
  const tanglo::ADVector& restoreTimeStep(std::int32_t k);
  bool reuseStepStart = true;
  // Replays that took their step start so, since construction.
  std::int64_t reusedStepStarts = 0;
  // Loads stored state s of the results file into the block (cell
  // properties and mobilities evaluated); with recompute the wells take the
  // block's statuses again.
  void restoreState(std::int32_t s, bool recompute);
  // Seeds every control acting in time step k: independent variables
  // numbered from the block's variable count on, in control order; then the
  // head densities of the open standard wells perforated away from their
  // reference depth, numbered after the controls (headSeeds).
  void applyControlsAtStep(std::int32_t k);
  // Removes the derivatives of every seeded target and head density.
  void clearControlSeeds();
  // Makes the input region of time step k the current one (back to region 0
  // and forward again when it lies before the current one); returns it.
  std::int32_t enterInputRegion(std::int32_t k);
  // Assembles the residual with control c's seeded target moved by
  // h = eps max(1, value) and puts the value back (with the
  // transmissibilities and gravity terms derived from a property control);
  // returns h (1 when control c is not seeded: nothing moves).
  double perturbControl(std::int32_t c, double eps);
  // Cell c's properties and mobilities again from its unknowns, after its
  // state was perturbed.
  void recomputeProperties(std::int32_t c);
  // Derives every Cartesian two-point transmissibility again from the cells'
  // permeability values (MULTPERM, the factor of PERMX, PERMY and PERMZ) as
  // the set-up does, carrying their seeds, and the block's gravity terms
  // from them.
  void updateTransmissibility();
  // The flow-transport block of the run; ends the run when there is none.
  FlowTransportBlock& flowBlock();

  std::int32_t numWells = 0;
  std::vector<std::string> wellNames;
  std::vector<std::string> wellGroups;
  std::vector<std::int32_t> wellTypes;
  std::vector<std::int32_t> timeStepControlSteps;
  std::vector<double> timeStepWeights;
  std::vector<double> timeStepSizes;
  std::vector<double> stateTimes;
  std::int32_t numTimeSteps = 0;
  // Well states of every stored state (the run's start, then the end of each
  // time step), one record per well of the facilities in name order, as the
  // results file keeps them; a closed well's record is empty.
  std::vector<std::vector<WellState>> storedStates;
  std::vector<std::vector<std::int32_t>> controlStepTimeSteps;
  std::int32_t numControlValues = 0;
  std::int32_t numControlSteps = 0;
  std::vector<std::vector<double>> historyValues;
  std::vector<std::vector<double>> satHistoryValues;
  std::vector<std::vector<std::string>> historyControlWords;
  std::vector<std::vector<double>> historyStd;
  std::vector<std::vector<double>> satHistoryStd;
  std::vector<std::vector<std::int32_t>> controlStepRegions;
  std::vector<std::vector<double>> initialHistoryValues;
  std::vector<std::vector<double>> savedHistoryValues;
  std::vector<double> controlStepEndTimes;
  std::int32_t restartTimeStep = 0;
  std::vector<OptimizationControl> controls;
  // The head densities seeded in the replayed step: per standard well with
  // heads, its index and the column of its first perforation's density (the
  // others follow in perforation order).
  struct HeadSeed {
    std::int32_t wellIndex = -1;
    std::int32_t count = 0;
    std::int64_t firstColumn = -1;
  };
  std::vector<HeadSeed> headSeeds;
  std::vector<double> priorControls;
  // The cell (PERM, active number) or connection (TRAN) of every property control.
  std::vector<std::int32_t> propertyControlItems;
  // Per active cell, the index of the PERM control of that cell; -1 for none.
  std::vector<std::int32_t> cellControlIndex;

 private:
  // The unknowns right after the last replay loaded the end of its step: the
  // start of time step `step` (-1: none) in input region `region`; the step
  // the last replay put back (previous).
  struct ReplayedStepEnd {
    std::int32_t step = -1;
    std::int32_t region = -1;
    std::int32_t previous = -1;
    tanglo::StateSnapshot unknowns;
  };
  ReplayedStepEnd m_replayedEnd;
  // Makes input region r current (for time step k's messages): back to
  // region 0 and forward again when r lies before the current one.
  void walkToRegion(std::int32_t r, std::int32_t k);
  // The block's gravity terms from the connections as they are now (their
  // coefficients and multipliers, seeds included).
  void refreshConnectionTerms();
  // The index of the control named `name`, appended with the given kind when missing.
  OptimizationControl& findOrAddControl(const std::string& name, std::int32_t kind, std::int32_t wellIndex);
  std::int32_t addWellTargetValues(std::size_t entry, std::int32_t step);
  std::int32_t addWellIndexValues(std::size_t entry, std::int32_t step);
  // Creates the PERM or TRAN controls of an OPTPARS entry (first control step only).
  void addPermeabilityControls(std::size_t entry);
  void addTransmissibilityControls(std::size_t entry);
  // Appends the current value of every property control for control step `step`.
  std::int32_t addPropertyValues(std::int32_t step);
  // Deck (full-grid) number of active cell `cell`.
  std::int32_t deckCell(std::int32_t cell) const;
  void applyPropertyControls();
  // Writes a well-index value into a perforation of a region's well record:
  // only when it differs from the perforation's well index, a zero as the
  // settings' zero shift.
  void writeWellIndex(PerforationSpec& perforation, double value) const;
  void applyWellIndex(const OptimizationControl& c, double value, std::size_t region, const std::string& name,
                      WellSpecification& well);
  // Writes a well-target value of a region into the well's record of the next
  // region (created when missing) and makes that region re-apply the well's
  // controls; a record whose controls the deck gives keeps its targets.
  void carryWellTarget(std::int32_t kind, double value, std::size_t region, const std::string& name,
                       const WellSpecification& well);
  void gatherSaturationHistory(std::int32_t step);
  // True when the well has an open perforation in an active cell.
  bool hasOpenActivePerforation(const WellSpecification& well) const;
  bool isOpenAndActive(const PerforationSpec& perforation) const;

  Simulator& m_simulator;
  // Statistics and total time of the last forward run, put back whenever the
  // simulator is initialized outside a run.
  StatisticsCounters m_lastRunCounters;
  TimerTicks m_lastRunTotalTicks = 0;
  SimulationData& m_data;
  // (region, well) records whose controls only the carrying of well targets
  // marks as given: they take the carried value again on every application.
  std::set<std::pair<std::size_t, std::string>> carriedTargets;
};

}  // namespace kova
