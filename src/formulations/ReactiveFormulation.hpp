#pragma once
// What the four reactive formulations share on top of their base class: the
// reaction terms object, the cell properties (the base's, then the reaction
// properties) and the reaction operations that only forward to it (kinetic
// sources, pore volume and porosity from the solids).
#include <cstdint>

#include "formulations/NonlinearFormulation.hpp"
#include "formulations/ReactionModelTerms.hpp"

namespace kova {

template <class Base>
class ReactiveFormulation : public Base {
 public:
  explicit ReactiveFormulation(const FormulationInputs& inputs)
      : Base(inputs), m_reactionModel(inputs.simulation, inputs.layout, inputs.phaseStatus) {}

  void computeProperties(CellState state, std::int32_t cell, const tanglo::ADScalar& bulkVolume, std::int32_t status,
                         FluidModel& fluid) override {
    Base::computeProperties(state, cell, bulkVolume, status, fluid);
    m_reactionModel.computeReactionProperties(state, cell, status);
  }
  void computeReactionTerms(ResidualRows rows, RowValues, std::int32_t cell, CellState state, CellValues,
                            std::int32_t status) override {
    m_reactionModel.addKineticSources(rows, cell, state, status);
  }
  void computePoreVolumeFromSolids(CellState state, std::int32_t cell) override {
    m_reactionModel.computePoreVolumeFromSolids(state, cell);
  }
  void updatePorosityFromSolids(CellState state, std::int32_t cell) override {
    m_reactionModel.updatePorosityFromSolids(state, cell);
  }
  double solidPermeability(std::int32_t direction, std::int32_t cell) const override {
    return m_reactionModel.permeability(direction, cell);
  }

  TimerTicks* reactionTimer() override { return &m_reactionModel.timer(); }

  ReactionModelTerms& reactionModel() { return m_reactionModel; }

 protected:
  ReactionModelTerms m_reactionModel;
};

}  // namespace kova
