#pragma once
// The formulation of a simulation block, by formulation code and reaction
// model type. The classes are listed in one table (code, reaction column,
// class, maker); a class whose maker is not built ends the run with
// "<class> (formulation code n) is not available in this build" and status 1.
//
// Coupled (FLOW_TRANSPORT) block, reaction column 0 without a reaction model,
// 2 for CO2_SEQ, 1 for any other type (GENERAL):
//   0 NATURAL            NaturalVariableFormulation / ...RxnFormulationT / ...RxnFormulation
//   1 NATURAL + THERMAL  NaturalVariableFormulationT (reactive: as code 0)
//   2 MOLAR              MolarVariableFormulation / ...RxnFormulationT / ...RxnFormulation
//   3 GAMMA              GammaVariableFormulation
//   5 TOTAL_VELOCITY     NaturalVariableFormulationTotalVelocity
//   6 TOTAL_VELOCITY_FT  TotalVelocityFormulationFT
// any other code (DEAD_OIL included): "Wrong nonlinear formulation selected!
// KOVA exit..." and status -1.
// FLOW and TRANSPORT blocks of the sequential scheme: DEAD_OIL (4) and
// TOTAL_VELOCITY (5) only; other codes end with "Only DeadOil Formulation
// currently allowed for FLOW or TRANSPORT sequential schemeKOVA exit..." and
// status -1.
// The caller logs the formulation's name followed by " is selected!\n".
#include <cstdint>
#include <memory>
#include <span>

#include "formulations/NonlinearFormulation.hpp"

namespace kova {

enum class FormulationBlock : std::int32_t { FlowTransport = 0, Flow = 2, Transport = 3 };

using FormulationMakerFunction = std::unique_ptr<NonlinearFormulation> (*)(const FormulationInputs&);

struct FormulationMaker {
  FormulationBlock block;
  std::int32_t code;
  std::int32_t reactionColumn;  // 0 none, 1 GENERAL, 2 CO2_SEQ; -1 any
  const char* className;
  FormulationMakerFunction make;  // null: the class is not in this build
};

// The table the factory chooses from.
std::span<const FormulationMaker> formulationMakers();

// Column of a reaction model type: 0 for none, 2 for CO2_SEQ, 1 otherwise.
std::int32_t reactionColumn(std::int32_t reactionModelType);

// The table entry for the block, code and reaction type, or null when the
// block does not accept the code.
const FormulationMaker* findFormulationMaker(FormulationBlock block, std::int32_t code, std::int32_t reactionModelType);

// Creates the formulation; ends the process as described above.
std::unique_ptr<NonlinearFormulation> createFormulation(FormulationBlock block, std::int32_t code,
                                                        std::int32_t reactionModelType,
                                                        const FormulationInputs& inputs);

}  // namespace kova
