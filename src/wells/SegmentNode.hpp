#pragma once
// One node (wellbore segment) of a multisegment well. A node carries the
// unknowns and equations of a reservoir cell of the run's formulation: its
// property vector is an item of the current state storage, evaluated by the
// formulation and the well's fluid copy; its own rows are the accumulation
// and the formulation's local equations. On top of a cell's properties it
// keeps the mixture density and viscosity that the connections' hydrostatic
// and friction terms read, and in thermal runs the gravity work and the heat
// exchange with the surroundings.
//
//   SegmentNode node(well, record, i);   // record: the node's segment data
//   node.computeGeometry();               // area, hydraulic diameter, volume
//   node.computeProperties(state, node.row, status);
//   node.assembleEquations(rows, scales, dt);
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "input/WellSpecification.hpp"
#include "reservoir/MaxChangeCriteria.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class GenWell;

class SegmentNode {
 public:
  // Copies the record, stores the index and the item index (index + the
  // well's first item) and binds the row and previous values to the well's
  // references of node index (empty while the well has none).
  SegmentNode(GenWell& well, const SegmentSpec& record, int32_t index);
  SegmentNode(const SegmentNode&) = delete;
  SegmentNode& operator=(const SegmentNode&) = delete;
  virtual ~SegmentNode();

  // Cross-section area, hydraulic diameter, friction transition slope and
  // volume; the volume is written as the row's pore volume (a constant).
  void computeGeometry();
  // The formulation's cell properties of row (the node index as cell index,
  // the volume as pore volume), then the mixture density and viscosity and,
  // in thermal runs, the heat exchange. The gravity work is cleared.
  void computeProperties(tanglo::ADLevelSet& state, std::span<tanglo::ADScalar> properties, int32_t status);
  // Heat exchanged with the surroundings (thermal runs): against the
  // record's temperature without a perforation, else against the
  // pore-volume-weighted temperature of the perforated cells.
  void computeHeatExchange(tanglo::ADLevelSet& state);
  // The node's updateStride rows from its first row: accumulation (or
  // nothing under NOACCU or a vanishing volume), the thermal terms, the
  // formulation's local equations.
  void assembleEquations(std::span<tanglo::ADScalar> rows, std::span<double> scales, double dt);
  // Newton update of the node from its slice of the increment. result is
  // only ever set: -1 failure (the node keeps its values), 1 the phase
  // status changed or stayed defined.
  void varsCorrection(std::span<const double> slice, tanglo::ADLevelSet& state, MaxChangeCriteria& limits,
                      bool chop, int32_t& status, int32_t& result);
  // The node table of the per-well file.
  void writeHeader(std::ostream& out) const;
  void writeRow(std::ostream& out) const;

  double depth() const { return record.depth; }
  double length() const { return record.length; }
  double area() const { return record.flowArea; }
  double volume() const { return record.volume; }
  double transitionSlope() const { return record.frictionCoefficient; }
  const tanglo::ADScalar& mixtureDensity() const { return m_mixtureDensity; }
  const tanglo::ADScalar& mixtureViscosity() const { return m_mixtureViscosity; }
  const tanglo::ADScalar& heatExchange() const { return m_heatExchange; }
  tanglo::ADScalar& gravityWork() { return m_gravityWork; }
  double hydraulicDiameter() const { return m_hydraulicDiameter; }
  int32_t index() const { return m_index; }
  int32_t itemIndex() const { return m_itemIndex; }

  // The node's segment data; area (flowArea), transition slope
  // (frictionCoefficient) and volume are filled by computeGeometry.
  SegmentSpec record;
  // The node's property vector in the current state storage and its plain
  // values at the start of the step (bound from the well; tests may rebind).
  std::span<tanglo::ADScalar> row;
  std::span<const double> previous;

 private:
  friend class SegmentConnection;
  int32_t m_index = 0;
  int32_t m_itemIndex = 0;
  tanglo::ADScalar m_mixtureDensity;    // sum of MASS_DENSITY(p) SAT(p)
  tanglo::ADScalar m_mixtureViscosity;  // sum over present phases of SAT(p) viscosity(p)
  double m_hydraulicDiameter = 0.0;
  tanglo::ADScalar m_gravityWork;   // thermal: gravity work of the flows leaving the node
  tanglo::ADScalar m_heatExchange;  // thermal: heat exchanged with the surroundings
  std::vector<double> m_values;     // the update's copy of the node's values
  std::span<tanglo::ADScalar> m_evaluated;  // the row computeProperties works on
  GenWell& m_well;
};

}  // namespace kova
