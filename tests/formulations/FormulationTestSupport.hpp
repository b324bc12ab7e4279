#pragma once
// A minimal concrete formulation for tests of the base class: the operations
// every class supplies do nothing, so the base behaviour shows alone.
#include <cstdint>
#include <memory>
#include <vector>

#include "formulations/NonlinearFormulation.hpp"
#include "input/SimulationData.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova::test {

class BareFormulation : public NonlinearFormulation {
 public:
  explicit BareFormulation(const FormulationInputs& inputs) : NonlinearFormulation(inputs) {
    m_layout.updateStride = m_layout.unknownsPerCell;
    NonlinearFormulation::buildStatusSubsets();
    NonlinearFormulation::buildVariableMap();
    name = "BareFormulation";
  }
  double updatePhaseStatus(CellState, CellFlashState&, std::int32_t, std::int32_t&, FluidModel&, bool) override {
    return 0.0;
  }
  void setPhaseVariablesFromFlash(CellState, CellFlashState&, std::int32_t, std::int32_t&, FluidModel&) override {}
  void computeProperties(CellState, std::int32_t, const tanglo::ADScalar&, std::int32_t, FluidModel&) override {}
  void chopAppleyard(CellState, CellValues, std::int32_t) override {}
  std::int32_t checkVariables(CellState) override { return 0; }
  void assembleLocalEquations(ResidualRows, CellState, std::int32_t, RowValues, std::int32_t, CellValues) override {}
  void fillIndicatorTable(std::span<std::int32_t>) override {}
};

// Properties that are unknowns of a status of the formulation, in unknown
// order (from its indicator table).
inline std::vector<std::int32_t> statusUnknowns(NonlinearFormulation& form, std::int32_t status) {
  const CellPropertyLayout& l = form.layout();
  std::vector<std::int32_t> table(static_cast<std::size_t>(l.statusCount * l.propertyCount), -1);
  form.fillIndicatorTable(table);
  std::vector<std::int32_t> properties;
  for (std::int32_t n = 0;; ++n) {
    const std::size_t before = properties.size();
    for (std::int32_t i = 0; i < l.propertyCount; ++i)
      if (table[static_cast<std::size_t>(status * l.propertyCount + i)] == n) properties.push_back(i);
    if (properties.size() == before) return properties;
  }
}

// Process-wide layout and simulation data set for a run of nc components and
// np phases; both are put back to their defaults at the end of the test.
struct RunSettings {
  RunSettings(int nc, int np, bool thermal, FluidType fluidType = FluidType::Compositional, int ns = 0) {
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    setCellPropertyLayout(CellPropertyLayout::instance(), nc, np, 3, 0, 0, ns, 0, 0);
    SimulationData::instance().solverControl.model.thermal = thermal;
    SimulationData::instance().solverControl.model.fluidType = fluidType;
  }
  ~RunSettings() {
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
  }
  RunSettings(const RunSettings&) = delete;
  RunSettings& operator=(const RunSettings&) = delete;

  FormulationInputs inputs() {
    return {SimulationData::instance(), CellPropertyLayout::instance(), SimulationData::instance().phaseStatus};
  }
};

}  // namespace kova::test
