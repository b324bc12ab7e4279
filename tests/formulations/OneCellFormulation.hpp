#pragma once
// Helpers of the formulation tests on one-cell black-oil and dead-oil
// fluids: the run settings a formulation reads of the fluid, and the flux of
// one connection between two cells whose property rows the test built.
#include <cstdint>
#include <span>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/InputConnection.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"

namespace kova::test {

// The run's fluid type (black oil, dead oil, or with variants off a K-value
// fluid whose table keeps every component in every phase) and the fixture's
// phase indices, put back to their defaults at the end.
struct OneCellRun {
  OneCellRun(const OneCellFluid& f, bool variants = true) {
    SimulationData::resetForTests();
    SimulationData::instance().solverControl.model.fluidType =
        !variants ? FluidType::KValue : (f.code == 1 ? FluidType::BlackOil : FluidType::DeadOil);
    gasPhaseIndex = f.gas;
    oilPhaseIndex = f.oil;
    waterPhaseIndex = f.water;
    SimulationData::instance().phases = currentPhaseIndices();
  }
  ~OneCellRun() {
    SimulationData::resetForTests();
    resetPhaseIndices();
  }
  OneCellRun(const OneCellRun&) = delete;
  OneCellRun& operator=(const OneCellRun&) = delete;
};

// The reservoir view of cells whose rows (propertyCount each) follow one
// another in properties, joined by connections.
struct CellPairView {
  std::vector<std::uint8_t> presence;
  ReservoirView view;

  CellPairView(const CellPropertyLayout& l, const PhaseStatusTable& phaseStatus,
               std::span<const tanglo::ADScalar> properties, std::span<const std::int32_t> status,
               std::span<const InputConnection> connections, std::span<const tanglo::ADScalar> gravity)
      : presence(phasePresenceTable(phaseStatus, l.numPhases)) {
    view.properties = properties;
    view.propertyCount = l.propertyCount;
    view.status = status;
    view.phasePresence = presence;
    view.numPhases = l.numPhases;
    view.connections = connections;
    view.gravity = gravity;
  }
  CellPairView(const CellPairView&) = delete;
  CellPairView& operator=(const CellPairView&) = delete;
};

// Flux rows of connection 0 of such a view over dt.
inline std::vector<tanglo::ADScalar> twoCellFlux(NonlinearFormulation& form, const PhaseStatusTable& phaseStatus,
                                                 std::span<const tanglo::ADScalar> properties,
                                                 std::span<const std::int32_t> status,
                                                 std::span<const InputConnection> connections,
                                                 std::span<const tanglo::ADScalar> gravity, double dt) {
  const CellPairView pair(form.layout(), phaseStatus, properties, status, connections, gravity);
  std::vector<tanglo::ADScalar> rows(static_cast<std::size_t>(form.layout().unknownsPerCell));
  form.computeConnectionFlux(pair.view, rows, 0, dt, {}, {});
  return rows;
}

}  // namespace kova::test
