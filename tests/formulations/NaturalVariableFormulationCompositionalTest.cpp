// The natural formulation over the compositional (cubic equation of state)
// fluid: the cell terms of one and two phases (accumulation, equal-fugacity
// rows, mobilities with the LBC viscosity, densities, saturations) match
// finite differences, and the phase state from the flash reproduces the
// overall composition.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fluids/CompositionalFixture.hpp"
#include "formulations/NaturalVariableFormulation.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// One cell with its fluid model, formulation and property row. The row is the working storage:
// flash fills it, and cellTerms overwrites it on each evaluation. The member order matters,
// because state is initialised from f and so f has to be declared first.
struct CompositionalCell {
  test::OneCellCompositional f;
  std::unique_ptr<NaturalVariableFormulation> form;
  std::unique_ptr<CompositionalFluidModel> model;
  std::vector<ADScalar> row;
  CellFlashState state;

  explicit CompositionalCell(std::vector<int> components) : f(std::move(components)), state(f.flashState()) {
    SimulationData::resetForTests();
    SimulationData::instance().solverControl.model.fluidType = FluidType::Compositional;
    // The phase indices are globals. They are set first and then copied into the simulation data,
    // so that both agree by the time the formulation is built; -1 stands for no water phase.
    gasPhaseIndex = 0;
    oilPhaseIndex = 1;
    waterPhaseIndex = -1;
    SimulationData::instance().phases = currentPhaseIndices();
    form = std::make_unique<NaturalVariableFormulation>(
        FormulationInputs{SimulationData::instance(), f.layout, f.phaseStatus});
    model = f.model();
    row = f.row();
  }
  ~CompositionalCell() {
    // Both the singleton and the global phase indices outlive the cell, so they are put back for
    // the next test in the process.
    SimulationData::resetForTests();
    resetPhaseIndices();
  }
  CompositionalCell(const CompositionalCell&) = delete;
  CompositionalCell& operator=(const CompositionalCell&) = delete;

  const CellPropertyLayout& L() const { return f.layout; }
  // Reaches entry i of a property block, where block is an offset from the layout and i a
  // component or phase number.
  ADScalar& at(std::int32_t block, std::int32_t i = 0) { return row[static_cast<std::size_t>(block + i)]; }
  // The phase state of p, T, z from the flash; returns the status.
  std::int32_t flash(double p, double T, const std::vector<double>& z) {
    at(L().PRES) = p;
    at(L().TEMP) = T;
    for (std::int32_t c = 0; c < f.nc; ++c) at(L().ZC, c) = z[static_cast<std::size_t>(c)];
    // No case expects -1, so a status that the call leaves unset fails the caller's assertion.
    std::int32_t status = -1;
    form->setPhaseVariablesFromFlash(row, state, 0, status, *model);
    return status;
  }
  std::vector<std::int32_t> unknownsOf(std::int32_t status) { return test::statusUnknowns(*form, status); }
};

// Evaluates the cell as a function of its unknowns alone, in the form the finite-difference check
// needs. The result holds updateStride equation rows, followed by five properties for each phase
// of the status, so its length is fixed for a given status.
std::vector<ADScalar> cellTerms(CompositionalCell& cell, std::int32_t status,
                                const std::vector<std::int32_t>& unknowns, const std::vector<double>& base,
                                const std::vector<ADScalar>& x) {
  const CellPropertyLayout& l = cell.L();
  // Restores the whole row from the flash values first. Properties computed by the previous
  // evaluation, and their derivatives, would otherwise leak into this one.
  for (std::size_t i = 0; i < base.size(); ++i) cell.row[i] = base[i];
  for (std::size_t k = 0; k < unknowns.size(); ++k) cell.row[static_cast<std::size_t>(unknowns[k])] = x[k];
  // Computed after the unknowns are in place, so the pore volume carries the pressure derivative
  // into the accumulation. At a pressure of 90 it is 0.2 * (1 - 0.0004) = 0.19992.
  cell.at(l.PV) = 0.2 * (1.0 + 4e-5 * (cell.at(l.PRES) - 100.0));
  cell.form->computeProperties(cell.row, 0, ADScalar(1.0), status, *cell.model);
  const std::span<const std::int32_t> phases = cell.form->statusPhases(status);
  cell.model->computeMobilities(cell.row, phases);
  std::vector<ADScalar> rows(static_cast<std::size_t>(l.updateStride));
  std::vector<double> values(rows.size(), 0.0), old(base.size(), 0.0);
  // Old moles of 0.5, 1.0, 1.5 and so on differ per component, so a mixed-up component index would
  // change the rows.
  for (std::int32_t c = 0; c < l.numComponents; ++c) old[static_cast<std::size_t>(l.COMP_MOLES + c)] = 0.5 * (c + 1);
  cell.form->computeAccumulation(rows, values, cell.row, old);
  cell.form->assembleLocalEquations(rows, cell.row, status, values, 0, old);
  for (const std::int32_t j : phases)
    for (const std::int32_t block : {l.MOBILITY, l.VISCOSITY, l.SAT, l.DENSITY, l.MASS_DENSITY})
      rows.push_back(cell.at(block, j));
  return rows;
}

TEST(NaturalVariableFormulationCompositionalTest, CellTermsMatchFiniteDifferencesInOneAndTwoPhases) {
  const struct {
    const char* name;
    std::vector<int> components;
    double p, T;
    std::vector<double> z;
    std::int32_t status;
  } cases[] = {
      {"two phases, C1 C10 C20", {0, 3, 5}, 90.0, 344.26, {0.55, 0.30, 0.15}, 2},
      {"two phases, C1 C3 C6 C10", {0, 1, 2, 3}, 60.0, 320.0, {0.62, 0.08, 0.12, 0.18}, 2},
      {"oil alone, C1 C3 C6 C10", {0, 1, 2, 3}, 200.0, 330.0, {0.35, 0.10, 0.20, 0.35}, 1},
      {"gas alone, C1 C3 C6", {0, 1, 2}, 40.0, 344.26, {0.9, 0.08, 0.02}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompositionalCell cell(c.components);
    ASSERT_EQ(cell.flash(c.p, c.T, c.z), c.status);
    const std::vector<std::int32_t> unknowns = cell.unknownsOf(c.status);
    // With no unknowns there would be nothing to differentiate, and the comparison below would
    // prove nothing.
    ASSERT_FALSE(unknowns.empty());
    std::vector<double> base(cell.row.size()), x0;
    // A snapshot by value, taken before the first evaluation, because terms rewrites cell.row on
    // each call.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = cell.row[i].value();
    for (const std::int32_t u : unknowns) x0.push_back(base[static_cast<std::size_t>(u)]);
    const auto terms = [&](const std::vector<ADScalar>& x) { return cellTerms(cell, c.status, unknowns, base, x); };
    // The equal-fugacity rows of the flash state vanish (within the flash
    // tolerance) and carry derivatives.
    std::vector<ADScalar> seeded;
    // The derivative index is the position in the unknowns list, not the offset in the property
    // row.
    for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], i);
    const std::vector<ADScalar> r = terms(seeded);
    std::size_t live = 0;
    // Counts the equation rows that depend on some unknown. Matching the number of unknowns means
    // the local system is square for this status, while any spare rows of the stride stay
    // constant.
    for (std::size_t j = 0; j < static_cast<std::size_t>(cell.L().updateStride); ++j) live += r[j].isConstant() ? 0 : 1;
    EXPECT_EQ(live, unknowns.size());
    test::FDJacobianOptions options;
    options.stepFloor = 1e-2;
    options.relativeTolerance = 1e-5;
    options.absoluteTolerance = 1e-6;
    test::expectJacobianMatches(terms, x0, options);
  }
}

// The split of the flash reproduces the overall composition it came from, up
// to the flash's feed normalisation (every fraction shifted by 1e-6).
TEST(NaturalVariableFormulationCompositionalTest, PhaseStateFromFlashReproducesTheOverallComposition) {
  CompositionalCell cell({0, 3, 5});
  const std::vector<double> z = {0.55, 0.30, 0.15};
  ASSERT_EQ(cell.flash(90.0, 344.26, z), 2);
  const CellPropertyLayout& l = cell.L();
  double rhoSum = 0.0;
  // Density times saturation, summed over both phases, gives the total moles per pore volume that
  // the component sums are divided by.
  for (std::int32_t j = 0; j < 2; ++j) rhoSum += cell.at(l.DENSITY, j).value() * cell.at(l.SAT, j).value();
  for (std::int32_t c = 0; c < 3; ++c) {
    double moles = 0.0;
    for (std::int32_t j = 0; j < 2; ++j)
      moles += cell.at(l.DENSITY, j).value() * cell.at(l.SAT, j).value() * cell.at(l.XCP, j * 3 + c).value();
    // For the first component the expected value is 0.550001 / 1.000003, about 0.54999935. That is
    // 6.5e-7 away from the 0.55 passed in, far more than the 1e-9 tolerance, so the shift has to
    // be part of the expected value.
    EXPECT_NEAR(moles / rhoSum, (z[static_cast<std::size_t>(c)] + 1e-6) / (1.0 + 3e-6), 1e-9) << c;
  }
}

}  // namespace
}  // namespace kova
