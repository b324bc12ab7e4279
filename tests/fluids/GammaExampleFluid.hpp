#pragma once
// The fluid of the gamma-flash and gamma-space known answers.
#include "fluids/CompositionalFixture.hpp"
#include "input/SimulationData.hpp"

namespace kova::test {

// The fluid of examples/compositional_eos.txt (C1 NC4 C10, Peng-Robinson,
// one cell) in the component order of the gamma set-up, or in the deck's
// order when gammaOrder is false.
inline OneCellCompositional exampleGammaFluid(bool gammaOrder = true) {
  OneCellCompositional f({0, 1, 2}, 8);  // fluid code of MODEL GAMMA
  FluidData& fluid = f.fluid;
  fluid.compNames = {"C1", "NC4", "C10"};
  fluid.eos.type = EosData::kSRK;  // the model evaluates Peng-Robinson whatever the deck says
  fluid.eos.tc = {190.56, 425.12, 617.7};
  fluid.eos.pc = {45.99, 37.96, 21.1};
  fluid.eos.acentric = {0.011, 0.200, 0.490};
  fluid.eos.mw = {16.04, 58.12, 142.28};
  fluid.eos.zc = {0.286, 0.274, 0.254};
  fluid.eos.volumeShift = {0.0, 0.0, 0.0};
  fluid.eos.bic = {0.0, 0.0, 0.05, 0.0, 0.0, 0.0, 0.05, 0.0, 0.0};
  fluid.eosTolerance = 1e-8;
  fluid.eosSsiTolerance = 1e-4;
  fluid.eosMaxIterations = 100;
  if (!gammaOrder) return f;
  SimulationData::resetForTests();
  SolverControl control;
  control.model.formulation = FormulationType::Gamma;
  WellModelParameters wells;
  SimulationData::reorderComponents(SimulationData::instance(), fluid, control, wells);
  SimulationData::resetForTests();
  return f;
}

}  // namespace kova::test
