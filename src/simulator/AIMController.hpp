#pragma once
// Adaptive implicit controller of a flow simulation block. It decides, cell by
// cell, how many of a cell's primary unknowns are solved implicitly (the
// cell's implicit level) from CFL numbers computed out of the throughput of
// the last converged step; it limits the growth of the time step by the CFL
// limit, grows that limit from step to step and keeps statistics of the
// implicit cells and variables.
//
// Schemes (IMPLICIT): FIM keeps every cell at full level (the formulation's
// unknowns per cell, nP); IMPES/IMPSAT keeps every cell at the start level;
// AIM makes a cell fully implicit when its CFL number exceeds the threshold;
// FAIM decides per component.
//
// Making a cell's properties explicit below the full level belongs to the
// formulation: the base class refuses it ("AIM is not supported for current
// nonlinear formulation"), so with the base class every cell must stay at full
// level; NaturalVariableAIMController supplies the two cell operations.
//
//   AIMController aim(inputs, control);
//   aim.initialize(cells, perforatedCells, connections);
//   ... per step: assignImplicitLevels(dt); adaptCells / restoreCells around
//       each assembly; updateCFL after convergence; timeStepFactor(dt, f).
#include <cstdint>
#include <span>
#include <vector>

#include "input/InputConnection.hpp"
#include "reservoir/TrustRegion.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

struct CellPropertyLayout;
struct StatisticsCounters;
class FluidModel;
class PhaseStatusTable;
class SolverControl;

// What the controller works on; all of it belongs to the simulation block.
struct AIMInputs {
  // Level 0: per cell the property row (AD values), status and first column.
  tanglo::ADLevelSet& unknowns;
  // The cell values of the previous time step (level 0 of the snapshot).
  const tanglo::StateSnapshot& oldState;
  // The phases of every phase status.
  const PhaseStatusTable& phaseStatus;
  const CellPropertyLayout& layout;
  // The completed-step count decides whether levels can be assigned yet.
  StatisticsCounters& statistics;
};

class AIMController : public AdaptiveImplicitController {
 public:
  // Marks a perforated cell in the CFL array.
  static constexpr double kWellCellCFL = 10000.0;

  AIMController(const AIMInputs& inputs, const SolverControl& control);
  ~AIMController() override;
  AIMController(const AIMController&) = delete;
  AIMController& operator=(const AIMController&) = delete;

  // ---- virtual operations, in slot order ----
  // CFL number of a cell from its throughput entries; the component entries
  // are overwritten by the component CFL numbers.
  virtual void computeCellCFL(std::span<const tanglo::ADScalar> properties, std::int32_t cell);
  // Makes the cell's properties explicit in its explicit unknowns, and undoes
  // it. The base class ends the run: its formulation has no such operation.
  virtual void adaptCell(std::int32_t level, std::int32_t cell, std::span<const std::uint8_t> componentFlags,
                         FluidModel* fluid);
  virtual void restoreCell(std::int32_t level, std::int32_t cell, std::span<const std::uint8_t> componentFlags,
                           FluidModel* fluid);

  // IMPLICIT settings and the fluid type; at construction and at every input
  // region switch. A region without IMPLICIT keeps the settings in use.
  void readSettings(const SolverControl& control);
  // Sizes the containers for n cells and resets the levels; perforatedCells
  // lists every perforated cell of every well (once per perforation),
  // connections the grid's input connections (the neighbourhood of
  // EXTENDED_IMP).
  void initialize(std::int32_t n, std::span<const std::int32_t> perforatedCells,
                  std::span<const InputConnection> connections);
  // After a converged step, once the reservoir block has filled throughput.
  void updateCFL();
  // Limits the growth factor of the next step of length dt.
  void timeStepFactor(double dt, double& factor);
  // New levels for a step of length dt; true when they were reassigned.
  bool assignImplicitLevels(double dt);
  // Around the flux and well assembly: every cell below the full level.
  void adaptCells();
  void restoreCells();
  // Around the facility sub-solver (IMPES/IMPSAT only): the perforated cells.
  void adaptWellCells();
  void restoreWellCells();
  // Average and largest implicit cells and variables, at the current level.
  void printStatistics() const;

  // ---- what the reservoir block fills ----
  std::int32_t throughputValuesPerCell() const override { return throughputWidth; }
  std::span<double> throughput() override { return m_throughput; }

  // Jacobian column of a cell's unknown: the cell's first column plus the
  // unknown's offset in the cell's status; -1 when it is no variable there.
  std::int64_t unknownIndex(std::int32_t cell, std::int32_t unknown) const;
  // The formulation's unknowns per cell (the full level).
  std::int32_t fullLevel() const;
  std::span<const std::int32_t> levels() const { return m_levels; }
  // The levels as the container itself, for holders that keep a reference
  // across later reassignments (the block linear system).
  const std::vector<std::int32_t>& levelVector() const { return m_levels; }
  std::span<const double> cfl() const { return m_cfl; }
  std::span<const std::uint8_t> componentFlags() const { return m_componentFlags; }
  // Levels, CFL numbers and throughput of a restart record (sized as the
  // controller's own arrays; the caller checks that).
  void restoreRecord(std::span<const std::int32_t> levels, std::span<const double> cfl,
                     std::span<const double> throughput);

  double cflThreshold = 0.0;
  std::int32_t implicitCells = 0, maxImplicitCells = 0, sumImplicitCells = 0;
  std::int32_t implicitVariables = 0, maxImplicitVariables = 0, sumImplicitVariables = 0;
  std::int32_t levelUpdates = 0;
  bool componentCFL = false;
  bool phaseCFL = false;
  bool faim = false, aim = false, impes = false;
  double cflLimit = 0.0, cflLimitIncrement = 0.0, cflLimitMax = 0.0;
  double fimPortion = 1.0;
  std::int32_t quantileIndex = -1;
  std::int32_t startLevel = 1;
  std::int32_t throughputWidth = 0;
  std::int32_t extendedLayers = 0;
  bool useInflow = true, useOutflow = true;
  double maxCFL = 0.0;
  // The active fluid model, set by the simulation block; handed to the cell
  // operations.
  FluidModel* fluidModel = nullptr;

 protected:
  // The componentFlags row of a cell (empty unless FAIM).
  std::span<const std::uint8_t> flagsOf_(std::int32_t cell) const;
  // Property row of a cell in the block's state.
  std::span<tanglo::ADScalar> cellRow_(std::int32_t cell);
  // Plain values of a cell at the previous time step.
  std::span<const double> oldRow_(std::int32_t cell) const;
  std::int32_t statusOf_(std::int32_t cell) const;
  // Phases of the cell's status (empty for a status the table lacks).
  std::span<const std::int32_t> phasesOf_(std::int32_t cell) const;

  tanglo::ADLevelSet& m_unknowns;
  const tanglo::StateSnapshot& m_oldState;
  const PhaseStatusTable& m_phaseStatus;
  const CellPropertyLayout& m_layout;
  StatisticsCounters& m_statistics;
  // Per cell one shadow property row (not allocated for FIM).
  std::vector<tanglo::ADScalar> m_propertyBuffer;

 private:
  double phaseCellCFL_(std::span<const tanglo::ADScalar> properties, std::int32_t cell) const;
  void growImplicitRegion_();
  void countLevelUpdate_();

  std::int32_t m_cells = 0;
  std::vector<std::int32_t> m_levels;
  std::vector<std::uint8_t> m_componentFlags;
  std::vector<double> m_throughput;
  std::vector<double> m_cfl;
  std::vector<double> m_cflScratch;       // copy for the quantile
  std::vector<std::int32_t> m_layerMarks;  // EXTENDED_IMP scratch
  std::vector<std::int32_t> m_wellCells;
  std::span<const InputConnection> m_connections;
};

}  // namespace kova
