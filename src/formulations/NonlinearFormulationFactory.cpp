/*
 * Turns a block, a formulation code and a reaction model type into a formulation object through a
 * constant table. The reaction type is first reduced to a table column, then the lookup scans for
 * an entry that matches block, code and column, and the creator calls the maker function stored in
 * that entry. Lookup and creation are separate, so a caller can test a combination without
 * building anything or ending the process.
 */
#include "formulations/NonlinearFormulationFactory.hpp"

#include <array>
#include <string>

#include "common/Fatal.hpp"
#include "formulations/DeadOilFormulation.hpp"
#include "formulations/GammaVariableFormulation.hpp"
#include "formulations/MolarVariableFormulation.hpp"
#include "formulations/MolarVariableRxnFormulation.hpp"
#include "formulations/NaturalVariableFormulation.hpp"
#include "formulations/NaturalVariableFormulationT.hpp"
#include "formulations/NaturalVariableFormulationTotalVelocity.hpp"
#include "formulations/NaturalVariableRxnFormulation.hpp"
#include "formulations/TotalVelocityFormulationFT.hpp"
#include "formulations/TotalVelocityFormulationFlow.hpp"
#include "formulations/TotalVelocityFormulationTransport.hpp"

namespace kova {

namespace {

constexpr FormulationBlock kCoupled = FormulationBlock::FlowTransport;
constexpr FormulationBlock kFlow = FormulationBlock::Flow;
constexpr FormulationBlock kTransport = FormulationBlock::Transport;

// Gives each class a maker with the same plain function signature, so that makers of unrelated
// types fit in one table field. A class listed there must be constructible from the inputs and
// convert to the base pointer.
template <class Formulation>
std::unique_ptr<NonlinearFormulation> make(const FormulationInputs& inputs) {
  return std::make_unique<Formulation>(inputs);
}

// A class is built when its entry names its maker.
const std::array<FormulationMaker, 14> kMakers = {{
    {kCoupled, 0, 0, "NaturalVariableFormulation", make<NaturalVariableFormulation>},
    {kCoupled, 0, 1, "NaturalVariableRxnFormulationT", make<NaturalVariableRxnFormulationT>},
    {kCoupled, 0, 2, "NaturalVariableRxnFormulation", make<NaturalVariableRxnFormulation>},
    {kCoupled, 1, -1, "NaturalVariableFormulationT", make<NaturalVariableFormulationT>},
    {kCoupled, 2, 0, "MolarVariableFormulation", make<MolarVariableFormulation>},
    {kCoupled, 2, 1, "MolarVariableRxnFormulationT", make<MolarVariableRxnFormulationT>},
    {kCoupled, 2, 2, "MolarVariableRxnFormulation", make<MolarVariableRxnFormulation>},
    {kCoupled, 3, -1, "GammaVariableFormulation", make<GammaVariableFormulation>},
    {kCoupled, 5, -1, "NaturalVariableFormulationTotalVelocity", make<NaturalVariableFormulationTotalVelocity>},
    {kCoupled, 6, -1, "TotalVelocityFormulationFT", make<TotalVelocityFormulationFT>},
    {kFlow, 4, -1, "DeadOilFormulationFlow", make<DeadOilFormulationFlow>},
    {kFlow, 5, -1, "TotalVelocityFormulationFlow", make<TotalVelocityFormulationFlow>},
    {kTransport, 4, -1, "DeadOilFormulationTransport", make<DeadOilFormulationTransport>},
    {kTransport, 5, -1, "TotalVelocityFormulationTransport", make<TotalVelocityFormulationTransport>},
}};

}  // namespace

std::span<const FormulationMaker> formulationMakers() { return kMakers; }

std::int32_t reactionColumn(std::int32_t reactionModelType) {
  if (reactionModelType == 0) return 0;
  // Any value other than 0 and 2 lands in column 1, negative ones included: 1, 3 and -1 all give
  // 1.
  return reactionModelType == 2 ? 2 : 1;
}

const FormulationMaker* findFormulationMaker(FormulationBlock block, std::int32_t code,
                                             std::int32_t reactionModelType) {
  const std::int32_t column = reactionColumn(reactionModelType);
  // Code 1 under a reaction model: the reactive natural classes.
  if (block == kCoupled && code == 1 && column != 0) code = 0;
  // The first match wins, so an entry with column -1 must not share its block and code with a
  // column-specific one, or table order would decide. Example: coupled, code 1, type 3 gives
  // column 1, the code becomes 0, and the entry (0, 1) is found; with type 0 the code stays 1 and
  // matches through -1.
  for (const FormulationMaker& m : formulationMakers())
    if (m.block == block && m.code == code && (m.reactionColumn == -1 || m.reactionColumn == column)) return &m;
  return nullptr;
}

std::unique_ptr<NonlinearFormulation> createFormulation(FormulationBlock block, std::int32_t code,
                                                        std::int32_t reactionModelType,
                                                        const FormulationInputs& inputs) {
  const FormulationMaker* maker = findFormulationMaker(block, code, reactionModelType);
  if (maker == nullptr) {
    // Relies on fatal not returning; otherwise the second message would follow and the null entry
    // would be dereferenced below.
    if (block == kCoupled) fatal("Wrong nonlinear formulation selected! KOVA exit...\n", -1);
    fatal("Only DeadOil Formulation currently allowed for FLOW or TRANSPORT sequential schemeKOVA exit...\n", -1);
  }
  // The message shows the caller's code, because the lookup remaps only its own copy.
  if (maker->make == nullptr)
    fatal(std::string(maker->className) + " (formulation code " + std::to_string(code) +
              ") is not available in this build\n",
          1);
  return maker->make(inputs);
}

}  // namespace kova
