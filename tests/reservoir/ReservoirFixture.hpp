#pragma once
// Reservoir blocks on tiny grids: the black-oil fluid under the natural
// variable formulation (the real case), and the dead-oil fluid (water 0,
// oil 1) under a small two-component formulation written for these tests:
//   unknowns PRES (offset 0) and ZC_0 (offset 1) in every status, ZC_1 = 1 - ZC_0;
//   initial z from the saturations the fluid model loads;
//   SAT_0 = ZC_0, SAT_1 = ZC_1; status = bitmask of the phases with z > 1e-6, minus 1;
//   MASS_DENSITY_p = rho_p (1 + c_p (p - 100)), DENSITY_p = MASS_DENSITY_p / M_p,
//   XCP_p_c = 1 when p = c; PC_0 = pcScale x SAT_1, PC_1 = 0;
//   flux of component p = dt x lambda_up x DENSITY_up x potential of phase p,
//   potential = gravity head + stencil of (PRES - PC_p), upstream by its sign.
// The update stride (3) exceeds the unknowns (2) and the primary-variable map
// swaps the two rows, so a block that ignores either writes the wrong rows.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "fluids/BlackOilFluidModel.hpp"
#include "formulations/ConnectionFlux.hpp"
#include "formulations/NaturalVariableFormulation.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "input/SolverControl.hpp"
#include "input/WellModelParameters.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "reservoir/VariableTables.hpp"
#include "support/TinyGrids.hpp"

namespace kova::test {

class TwoComponentFormulation : public NonlinearFormulation {
 public:
  explicit TwoComponentFormulation(const FormulationInputs& in) : NonlinearFormulation(in) {
    m_layout.updateStride = 3;
    m_phaseStatus.primaryVariableMap = {1, 0};
    m_phaseStatus.phasesOfStatus = {{0}, {1}, {0, 1}, {}};
    name = "TWO-COMPONENT TEST";
  }

  double rho[2] = {1000.0, 800.0};
  double compressibility[2] = {1e-4, 2e-4};
  double molarMass[2] = {18.0, 200.0};
  double pcScale = 0.0;
  double failingPressure = 1e5;  // a trial pressure above it has no status

  std::int32_t statusOf(ConstCellState s) const {
    const double z0 = s[at(m_layout.ZC)].value(), z1 = s[at(m_layout.ZC + 1)].value();
    if (s[at(m_layout.PRES)].value() > failingPressure) return -1;
    return ((z0 > 1e-6 ? 1 : 0) | (z1 > 1e-6 ? 2 : 0)) - 1;
  }
  void computeClosure(CellState s, std::int32_t) override { s[at(m_layout.ZC + 1)] = 1.0 - s[at(m_layout.ZC)]; }
  double updatePhaseStatus(CellState s, CellFlashState&, std::int32_t, std::int32_t& status, FluidModel&,
                           bool) override {
    status = statusOf(s);
    return 0.7;
  }
  // The initial state: z from the saturations the fluid model loaded.
  void setPhaseVariablesFromFlash(CellState s, CellFlashState&, std::int32_t, std::int32_t& status,
                                  FluidModel&) override {
    s[at(m_layout.ZC)] = s[at(m_layout.SAT)].value();
    s[at(m_layout.ZC + 1)] = 1.0 - s[at(m_layout.SAT)].value();
    status = statusOf(s);
  }
  void computeProperties(CellState s, std::int32_t, const tanglo::ADScalar&, std::int32_t, FluidModel&) override {
    const CellPropertyLayout& l = m_layout;
    s[at(l.ZC + 1)] = 1.0 - s[at(l.ZC)];
    for (std::int32_t p = 0; p < 2; ++p) {
      s[at(l.SAT + p)] = s[at(l.ZC + p)];
      s[at(l.MASS_DENSITY + p)] = rho[p] * (1.0 + compressibility[p] * (s[at(l.PRES)] - 100.0));
      s[at(l.DENSITY + p)] = s[at(l.MASS_DENSITY + p)] / molarMass[p];
      for (std::int32_t c = 0; c < 2; ++c) s[at(l.XCP + p * 2 + c)] = p == c ? 1.0 : 0.0;
    }
    s[at(l.PC)] = pcScale * s[at(l.SAT + 1)];
    s[at(l.PC + 1)] = 0.0;
  }
  void chopAppleyard(CellState, CellValues, std::int32_t) override {}
  std::int32_t checkVariables(CellState s) override { return s[at(m_layout.PRES)].value() < 0.0 ? -1 : 0; }
  void assembleLocalEquations(ResidualRows, CellState, std::int32_t, RowValues, std::int32_t, CellValues) override {}
  void fillIndicatorTable(std::span<std::int32_t> table) override {
    const auto width = static_cast<std::size_t>(m_layout.propertyCount);
    for (std::size_t s = 0; s * width < table.size(); ++s) {
      table[s * width + at(m_layout.PRES)] = 0;
      table[s * width + at(m_layout.ZC)] = 1;
    }
  }
  // Old amounts minus new: PV (DENSITY_p SAT_p) per component.
  void computeAccumulation(ResidualRows rows, RowValues values, ConstCellState s, CellValues old) override {
    const CellPropertyLayout& l = m_layout;
    for (std::int32_t p = 0; p < 2; ++p) {
      const std::size_t r = at(m_phaseStatus.primaryVariableMap[static_cast<std::size_t>(p)]);
      m_amount = s[at(l.PV)] * s[at(l.DENSITY + p)];
      m_amount *= s[at(l.SAT + p)];
      rows[r] = old[at(l.PV)] * old[at(l.DENSITY + p)] * old[at(l.SAT + p)] - m_amount;
      values[r] = rows[r].value();
    }
  }
  // The flux below has no dense two-cell form.
  bool hasLocalConnectionFlux() const override { return false; }
  void computeConnectionFlux(const ReservoirView& v, std::span<tanglo::ADScalar> flux, std::int32_t k, double dt,
                             ResidualRows, RowValues) override {
    const CellPropertyLayout& l = m_layout;
    const InputConnection& conn = v.connections[static_cast<std::size_t>(k)];
    const std::int32_t c0 = conn.cells[0], c1 = conn.cells[1];
    for (std::int32_t p = 0; p < 2; ++p) {
      tanglo::ADScalar& f = flux[static_cast<std::size_t>(p)];
      f = 0.0;
      const bool a = v.hasPhase(c0, p), b = v.hasPhase(c1, p);
      if (!a && !b) continue;
      const auto rhoOf = [&](std::int32_t c) -> const tanglo::ADScalar& { return v.cell(c)[at(l.MASS_DENSITY + p)]; };
      const tanglo::ADScalar& g = v.gravity[static_cast<std::size_t>(k)];
      if (a && b)
        m_potential = 0.5 * (rhoOf(c0) + rhoOf(c1)) * g;
      else
        m_potential = rhoOf(a ? c0 : c1) * g;
      computeFlux(conn, m_potential, 1.0, [&](std::int32_t c, tanglo::ADScalar& out) {
        out = v.cell(c)[at(l.PRES)] - v.cell(c)[at(l.PC + p)];
      });
      const std::int32_t up = m_potential.value() > 0.0 ? c1 : c0;
      if (!v.hasPhase(up, p)) continue;
      m_amount = v.cell(up)[at(l.MOBILITY + p)] * v.cell(up)[at(l.DENSITY + p)];
      f = dt * m_amount * m_potential;
    }
  }

 private:
  static std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }
  tanglo::ADScalar m_potential, m_amount;
};

// nx x ny x nz cells, sizes, permeabilities and porosity varying cell by cell.
inline TinyGrid box(int nx, int ny, int nz) {
  TinyGrid g;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  for (int c = 0; c < nx * ny * nz; ++c) {
    const double s = static_cast<double>(c % 11);
    g.dx.push_back(90.0 + 3.0 * s);
    g.dy.push_back(70.0 + 2.0 * static_cast<double>(c % 7));
    g.dz.push_back(8.0 + 0.5 * static_cast<double>(c % 5));
    g.permx.push_back(120.0 + 15.0 * s);
    g.permy.push_back(80.0 + 9.0 * static_cast<double>(c % 6));
    g.permz.push_back(10.0 + static_cast<double>(c % 4));
    g.poro.push_back(0.15 + 0.01 * static_cast<double>(c % 9));
  }
  tiny_detail::build(g, 2000.0);
  return g;
}

// A reservoir block on a tiny grid, set up and initialised as a run does,
// with a formulation of type Formulation on the fluid of fluidCode (1
// BLACKOIL: gas 0, oil 1, water 2; 2 DEADOIL: water 0, oil 1).
template <class Formulation>
struct BasicReservoirFixture {
  TinyGrid tiny;
  OneCellFluid fluidData;
  SimulationData& simulation = SimulationData::instance();  // the formulation's run settings
  // Reaction data, permeabilities and geometry hook handed to the block (none by default).
  ReactionData* reactions = nullptr;
  GridGeometryInput* geometry = nullptr;
  std::span<const std::int32_t> activeCells;
  SolverControl control;
  WellModelParameters wellModel;
  std::unique_ptr<Formulation> formulation;
  std::unique_ptr<BlackOilFluidModel> fluid;
  tanglo::ADLevelSet unknowns;
  tanglo::StateSnapshot stepStart;
  std::vector<std::int32_t> statuses;
  std::unique_ptr<ReservoirBlock> block;

  // Water (and gas) saturation and pressure of every cell as the deck would give them.
  BasicReservoirFixture(std::int32_t fluidCode, TinyGrid grid, std::vector<double> swat, std::vector<double> pressure,
                        std::vector<double> sgas = {})
      : tiny(std::move(grid)), fluidData(fluidCode) {
    fluidData.grid = tiny.grid;  // one grid: the fluid model reads the initial arrays here
    GridData& g = fluidData.grid;
    const auto n = static_cast<std::size_t>(g.nb);
    g.swat = swat.empty() ? std::vector<double>(n, 0.6) : swat;
    g.sgas = sgas;
    g.pressure = pressure.empty() ? std::vector<double>(n, 200.0) : pressure;
    g.temperature.assign(n, 350.0);
    g.rock.setParameters(150.0, 2e-5, 300.0, 0.0, 1.0);
    const std::int32_t phases = fluidCode == 1 ? 3 : 2;
    setCellPropertyLayout(CellPropertyLayout::instance(), phases, phases, g.nb, 0, 0, 0, 0, 0);
    fluidData.layout = CellPropertyLayout::instance();
    CellPropertyLayout::reset();
  }

  ~BasicReservoirFixture() {
    block.reset();
    SimulationData::resetForTests();
  }
  BasicReservoirFixture(const BasicReservoirFixture&) = delete;
  BasicReservoirFixture& operator=(const BasicReservoirFixture&) = delete;

  CellPropertyLayout& layout() { return fluidData.layout; }
  GridData& grid() { return fluidData.grid; }

  // Builds formulation, fluid model, level tables and the block; with
  // initialise, also the initial state, the numbering and the step-start copy.
  void build(bool initialise = true, std::unique_ptr<TrustRegion> trustRegion = nullptr) {
    formulation = std::make_unique<Formulation>(FormulationInputs{simulation, fluidData.layout, fluidData.phaseStatus});
    fluid = std::make_unique<BlackOilFluidModel>(fluidData.inputs());
    LevelTableSizes sizes;
    sizes.cellItems = static_cast<std::uint64_t>(grid().nb);
    sizes.statusCount = layout().statusCount;
    sizes.width = layout().propertyCount;
    sizes.pressurePosition = layout().PRES;
    sizes.connectionWidth = 1;
    setupLevelTables(
        unknowns, sizes,
        [&](std::span<int> t, std::int32_t, std::int32_t) { formulation->fillIndicatorTable(t); },
        [](std::vector<int>& t, std::int32_t w) {
          t.assign(static_cast<std::size_t>(w), -1);
          return 1;
        });
    allocateSnapshot(stepStart, unknowns);
    statuses.assign(static_cast<std::size_t>(grid().nb), 0);
    ReservoirInputs inputs{grid(), fluidData.fluid, wellModel, control, layout(), fluidData.statistics};
    inputs.reactions = reactions;
    inputs.geometry = geometry;
    inputs.activeCells = activeCells;
    block = std::make_unique<ReservoirBlock>(unknowns, stepStart, *formulation, *fluid, inputs, std::move(trustRegion));
    block->bindItemStatus(statuses);
    block->setup();
    if (!initialise) return;
    block->initializeState();
    number();
    block->computeAllCellProperties();
    captureSnapshot(stepStart, unknowns);
  }
  // Numbers the unknowns from the current statuses.
  void number() {
    unknowns.ranges.clear();
    unknowns.addRange(0, 0, static_cast<std::uint64_t>(grid().nb));
    unknowns.setup({std::vector<int>(statuses.begin(), statuses.end()), {}});
  }
  double value(std::int32_t cell, std::int32_t property) {
    return block->row(cell)[static_cast<std::size_t>(property)].value();
  }
};

// Water and dead oil under the two-component test formulation.
struct ReservoirFixture : BasicReservoirFixture<TwoComponentFormulation> {
  explicit ReservoirFixture(TinyGrid grid, std::vector<double> swat = {}, std::vector<double> pressure = {})
      : BasicReservoirFixture(2, std::move(grid), std::move(swat), std::move(pressure)) {}
};

// Live oil, dry gas and water under the natural variable formulation, the
// case a black-oil run assembles. Gas saturation 0 with the pressure above
// the bubble point gives an undersaturated (oil-water) cell.
struct NaturalBlackOilFixture : BasicReservoirFixture<NaturalVariableFormulation> {
  NaturalBlackOilFixture(TinyGrid grid, std::vector<double> swat, std::vector<double> sgas,
                         std::vector<double> pressure)
      : BasicReservoirFixture(1, std::move(grid), std::move(swat), std::move(pressure), std::move(sgas)) {
    simulation.solverControl.model.fluidType = FluidType::BlackOil;
    gasPhaseIndex = fluidData.gas;
    oilPhaseIndex = fluidData.oil;
    waterPhaseIndex = fluidData.water;
    simulation.phases = currentPhaseIndices();
  }
  ~NaturalBlackOilFixture() { resetPhaseIndices(); }
  NaturalBlackOilFixture(const NaturalBlackOilFixture&) = delete;
  NaturalBlackOilFixture& operator=(const NaturalBlackOilFixture&) = delete;
};

// The black-oil case of the assembly benchmark and the allocation test: a
// 10 x 10 x 3 box; every third cell oil-water (gas saturation 0, oil
// undersaturated with Rs 50 below pressures of 180 .. 216 bar), the others
// gas, oil and water; saturations and pressures varying from cell to cell.
// Built and initialised.
inline std::unique_ptr<NaturalBlackOilFixture> naturalBlackOilBox(int nx = 10, int ny = 10, int nz = 3) {
  TinyGrid grid = box(nx, ny, nz);
  const auto n = static_cast<std::size_t>(grid.nb());
  std::vector<double> swat(n), sgas(n), pressure(n);
  for (std::size_t c = 0; c < n; ++c) {
    swat[c] = 0.25 + 0.03 * static_cast<double>(c % 7);
    sgas[c] = c % 3 == 0 ? 0.0 : 0.05 + 0.02 * static_cast<double>(c % 5);
    pressure[c] = 180.0 + 0.7 * static_cast<double>((c * 7) % 53);
  }
  auto f = std::make_unique<NaturalBlackOilFixture>(std::move(grid), swat, sgas, pressure);
  f->grid().rs.assign(n, 50.0);
  f->build();
  return f;
}

}  // namespace kova::test
