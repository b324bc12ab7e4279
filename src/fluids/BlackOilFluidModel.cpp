#include "fluids/BlackOilFluidModel.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <type_traits>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/ClampValues.hpp"
#include "fluids/Saturations.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "tables/PVTPhase.hpp"

namespace kova {

namespace {

constexpr std::int32_t kBlackOilCode = 1;

double clampFraction(double s) { return std::min(std::max(s, kFractionLow), kFractionHigh); }

[[noreturn]] void refuseTables(const std::string& what) {
  fatal("Fluid set-up: " + what + "\n", 1);
}

void checkPressureTable(const PVTPhase& t, const char* keyword) {
  if (t.rows() < 2) refuseTables(std::string(keyword) + " needs at least 2 rows (has " + std::to_string(t.rows()) + ")");
  const std::vector<double>& p = t.column(PVTPhase::kPressure);
  for (std::size_t i = 1; i < p.size(); ++i)
    if (!(p[i] > p[i - 1]))
      refuseTables(std::string(keyword) + " pressures must increase: row " + std::to_string(i + 1) + " has " +
                   std::to_string(p[i]) + " after " + std::to_string(p[i - 1]));
}

// A table as the set-up messages name it: "PVDO table (deck.txt:40)".
std::string tableName(const PVTPhase& t) {
  return t.keyword() + " table" + (t.source().empty() ? std::string() : " (" + t.source() + ")");
}

// A row of a table: "PVDO row 3 (deck.txt:40)" (row 0-based).
std::string rowName(const PVTPhase& t, std::size_t row) {
  return t.keyword() + " row " + std::to_string(row + 1) +
         (t.source().empty() ? std::string() : " (" + t.source() + ")");
}

std::string number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The pressure grid holds at most this many points: with the largest step of
// 10 bar that is a span of 2e5 bar, and the resampled columns of the three
// tables (copied into every well's fluid model) stay within a few megabytes.
constexpr double kMaxPressureGridPoints = 20'001;

// The pore volume V0 m (1 + c (p - p_ref)) of the rock law must stay positive
// over the pressures the fluid tables cover: a compressibility large for its
// reference pressure (or a multiplier of 0) gives negative amounts in place.
void checkRockOver(const GridData& grid, double pMin, double pMax) {
  const PorosityModel& rock = grid.rock;
  for (const double p : {pMin, pMax}) {
    double factor = 0.0;
    rock.poreVolume(factor, p, 1.0, 0);
    if (factor > 0.0) continue;
    std::ostringstream text;
    text << (grid.rockGiven ? "ROCK keyword" : "the default ROCK values") << ": reference pressure "
         << rock.referencePressure() << " bar, compressibility " << rock.compressibility() << " 1/bar, multiplier "
         << rock.multiplier() << ": the pore volume is not positive at " << p << " bar (" << factor
         << " times the reference pore volume)";
    if (rock.multiplier() > 0.0 && rock.compressibility() != 0.0)
      text << "; it reaches zero at " << rock.referencePressure() - 1.0 / rock.compressibility() << " bar";
    text << ", within the pressure range of the fluid tables, " << pMin << " to " << pMax << " bar";
    refuseTables(text.str());
  }
}

}  // namespace

BlackOilFluidModel::BlackOilFluidModel(const FluidModelInputs& inputs)
    : FluidModel(inputs), m_gas(inputs.gasPhase), m_oil(inputs.oilPhase), m_water(inputs.waterPhase) {
  m_modelKind = kBlackOil;
  checkTables();
  const auto np = static_cast<std::size_t>(m_numPhases);
  m_densityModel.resize(np);
  for (std::size_t j = 0; j < np; ++j) m_densityModel[j] = static_cast<std::int32_t>(j);
  m_viscosityModel = m_fugacityModel = m_enthalpyModel = m_densityModel;
  m_cellValues.resize(static_cast<std::size_t>(m_layout.propertyCount));
  createPhaseModels();
  setupPressureGrid();
}

BlackOilFluidModel::BlackOilFluidModel(const BlackOilFluidModel& source)
    : FluidModel(source, 0),
      m_gas(source.m_gas),
      m_oil(source.m_oil),
      m_water(source.m_water),
      m_gridSize(source.m_gridSize),
      m_pressureGrid(source.m_pressureGrid),
      m_surfaceDensity(source.m_surfaceDensity),
      m_cellValues(source.m_cellValues.size()) {
  // Fresh copies of the source's tables, with their tabulation.
  for (const std::unique_ptr<PropertyTable>& table : source.m_phaseModels) {
    if (table.get() == source.m_liveOil) {
      auto oil = std::make_unique<BlackOilPVTPhase>(*source.m_liveOil);
      m_liveOil = oil.get();
      m_phaseModels.push_back(std::move(oil));
    } else {
      m_phaseModels.push_back(std::make_unique<PVTPhase>(static_cast<const PVTPhase&>(*table)));
    }
  }
}

BlackOilFluidModel::~BlackOilFluidModel() = default;

void BlackOilFluidModel::checkTables() const {
  const FluidData& f = m_inputs.fluid;
  const int oilKind = f.oilTable.tableKind();
  if (m_inputs.fluidCode == kBlackOilCode) {
    if (m_numPhases < 3 || m_gas < 0) refuseTables("BLACKOIL needs the gas, oil and water phases");
    if (oilKind != PVTPhase::kLiveTable)
      refuseTables(std::string("BLACKOIL needs a live-oil table PVTO for oil; ") +
                   (oilKind == PVTPhase::kDeadTable ? "PVDO describes dead oil" : "no oil table was given"));
    if (f.gasTable.tableKind() < PVTPhase::kDeadTable)
      refuseTables("BLACKOIL needs a gas table PVDG or PVTG");
    checkPressureTable(f.gasTable, "PVDG/PVTG");
    // The model has no oil component in its gas phase: a wet-gas table's
    // vaporized oil is dropped, which the log says once at set-up.
    const std::vector<double>& rv = f.gasTable.column(PVTPhase::kRatio);
    const double rvMax = rv.empty() ? 0.0 : *std::max_element(rv.begin(), rv.end());
    if (f.gasTable.keyword() == "PVTG" && rvMax > 0.0)
      Logger::instance().channel(0) << "Warning: the wet-gas table PVTG gives vaporized oil (Rv up to " << rvMax
                                    << "), which BLACKOIL ignores: its gas carries no oil (Rv = 0 is used)\n";
  } else {
    if (oilKind == PVTPhase::kLiveTable)
      refuseTables("DEADOIL needs a dead-oil table PVDO for oil; PVTO describes live oil (use BLACKOIL)");
    if (oilKind != PVTPhase::kDeadTable) refuseTables("DEADOIL needs a dead-oil table PVDO for oil");
  }
  checkPressureTable(f.oilTable, oilKind == PVTPhase::kLiveTable ? "PVTO" : "PVDO");
  if (f.waterTable.tableKind() != PVTPhase::kWaterTable) refuseTables("the water phase needs a PVTW table");
  // Values no fluid can have (the deck reader refuses them in deck tables;
  // tables filled otherwise are checked here).
  for (const PVTPhase* t : {&f.waterTable, &f.oilTable, m_numPhases >= 3 ? &f.gasTable : nullptr})
    if (t != nullptr)
      if (const auto fault = t->findFault()) refuseTables(tableName(*t) + ", " + fault->text);
}

void BlackOilFluidModel::setupPressureGrid() {
  const FluidData& f = m_inputs.fluid;
  const auto np = static_cast<std::size_t>(m_numPhases);
  m_surfaceDensity.assign(np, 0.0);
  m_surfaceDensity[static_cast<std::size_t>(m_oil)] = f.oilTable.surfaceDensity();
  m_surfaceDensity[static_cast<std::size_t>(m_water)] = f.waterTable.surfaceDensity();
  const std::vector<double>& oilP = f.oilTable.column(PVTPhase::kPressure);
  double pMin = oilP.front(), pMax = oilP.back();
  if (m_numPhases >= 3) {
    const std::vector<double>& gasP = f.gasTable.column(PVTPhase::kPressure);
    pMin = std::min(pMin, gasP.front());
    pMax = std::max(pMax, gasP.back());
    m_surfaceDensity[static_cast<std::size_t>(m_gas)] = f.gasTable.surfaceDensity();
  }
  checkRockOver(m_inputs.grid, pMin, pMax);
  // The step is the smallest positive spacing of the gas and oil tables, at
  // most 10.
  double step = 10.0;
  const PVTPhase* closest = nullptr;
  std::size_t closestRow = 0;
  for (const PVTPhase* t : {&f.gasTable, &f.oilTable}) {
    const std::vector<double>& p = t->column(PVTPhase::kPressure);
    for (std::size_t i = 1; i < p.size(); ++i) {
      const double d = p[i] - p[i - 1];
      if (d > 0.0 && d < step) {
        step = d;
        closest = t;
        closestRow = i;
      }
    }
  }
  // Counted in double: a tiny gap or a huge span overflows any integer.
  const double points = std::floor((pMax - pMin) / step) + 1.0;
  if (points <= kMaxPressureGridPoints) {
    m_gridSize = static_cast<std::int32_t>(points);
  } else {
    // Too many points: the grid keeps its largest size and a wider step, as
    // long as that step is no coarser than the 10 bar of coarse tables.
    const double widened = (pMax - pMin) / (kMaxPressureGridPoints - 1.0);
    if (!(widened <= 10.0)) {
      const auto end = [&f, this](bool last) {
        const PVTPhase* t = &f.oilTable;
        const PVTPhase* other = m_numPhases >= 3 ? &f.gasTable : nullptr;
        const auto value = [last](const PVTPhase& table) {
          const std::vector<double>& p = table.column(PVTPhase::kPressure);
          return last ? p.back() : p.front();
        };
        if (other != nullptr && (last ? value(*other) > value(*t) : value(*other) < value(*t))) t = other;
        return number(value(*t)) + " bar (" + rowName(*t, last ? static_cast<std::size_t>(t->rows() - 1) : 0) + ")";
      };
      refuseTables("the oil and gas tables span from " + end(false) + " to " + end(true) +
                   ": a pressure grid over that span with a step of at most 10 bar would need " + number(points) +
                   " points, more than the " + number(kMaxPressureGridPoints) +
                   " the fluid tables are tabulated on; check the table pressures (bar)");
    }
    if (closest != nullptr)
      Logger::instance().channel(0) << "Warning: " << rowName(*closest, closestRow - 1) << " and row "
                                    << closestRow + 1 << " are " << step
                                    << " bar apart: a pressure grid at that step would need " << points
                                    << " points; the fluid tables are tabulated on " << kMaxPressureGridPoints
                                    << " points, " << widened << " bar apart, instead\n";
    m_gridSize = static_cast<std::int32_t>(kMaxPressureGridPoints);
  }
  m_pressureGrid.resize(static_cast<std::size_t>(m_gridSize));
  const double spacing = (pMax - pMin) / (m_gridSize - 1);
  for (std::int32_t i = 0; i < m_gridSize; ++i) m_pressureGrid[static_cast<std::size_t>(i)] = pMin + i * spacing;
  Logger::instance().channel(2) << "Black-oil pressure grid: " << m_gridSize << " points from " << pMin << " to "
                                << pMax << "\n";

  for (const std::unique_ptr<PropertyTable>& table : m_phaseModels)
    table->resampleTable(m_pressureGrid, m_surfaceDensity);
}

void BlackOilFluidModel::createPhaseModels() {
  const FluidData& f = m_inputs.fluid;
  m_phaseModels.resize(static_cast<std::size_t>(m_numPhases));
  const auto copy = [this](std::int32_t phase, std::unique_ptr<PVTPhase> table) {
    table->setGasPhase(m_gas);
    m_phaseModels[static_cast<std::size_t>(phase)] = std::move(table);
  };
  copy(m_water, std::make_unique<PVTPhase>(f.waterTable));
  if (m_numPhases >= 3) {
    copy(m_gas, std::make_unique<PVTPhase>(f.gasTable));
    auto oil = std::make_unique<BlackOilPVTPhase>(f.oilTable, m_gas, m_oil, m_numComponents);
    m_liveOil = oil.get();
    copy(m_oil, std::move(oil));
  } else {
    copy(m_oil, std::make_unique<PVTPhase>(f.oilTable));
  }
}

double BlackOilFluidModel::saturatedGasFraction(double p) const {
  double x = 0.0;
  m_liveOil->saturatedComposition(p, m_gas, x);
  return x;
}

std::int32_t BlackOilFluidModel::computePhaseState(CellRow cell, CellFlashState&, std::int32_t, std::int32_t& status,
                                                   double&) {
  const auto nu = [&](std::int32_t j) -> tanglo::ADScalar& { return cell[at(m_layout.NU, j)]; };
  const auto z = [&](std::int32_t c) -> tanglo::ADScalar& { return cell[at(m_layout.ZC, c)]; };
  if (!m_liveOil) {
    for (std::int32_t j = 0; j < m_numPhases; ++j) nu(j) = z(j);
    status = 2;
    return 0;
  }
  nu(m_water) = z(m_water);
  const double zw = z(m_water).value();
  const double x = saturatedGasFraction(cell[at(m_layout.PRES, 0)].value());
  if (z(m_gas).value() > (1.0 - zw) * x) {
    nu(m_oil) = z(m_oil).value() / (1.0 - x);
    nu(m_gas) = 1.0 - nu(m_oil).value() - nu(m_water).value();
  } else {
    nu(m_gas) = 0.0;
    nu(m_oil) = 1.0 - nu(m_water).value();
  }
  status = computePhaseStatus(block(cell, m_layout.NU, m_numPhases));
  return 0;
}

bool BlackOilFluidModel::splitPhases(CellRow cell, CellFlashState&, std::int32_t, double&) {
  for (std::int32_t j = 0; j < m_numPhases; ++j)
    for (std::int32_t c = 0; c < m_numComponents; ++c) cell[xcp(j, c)] = j == c ? 1.0 : 0.0;
  if (!m_liveOil) return true;
  const double zg = cell[at(m_layout.ZC, m_gas)].value();
  const double zw = cell[at(m_layout.ZC, m_water)].value();
  const double p = cell[at(m_layout.PRES, 0)].value();
  const auto setOil = [&](double x) {
    cell[xcp(m_oil, m_gas)] = x;
    cell[xcp(m_oil, m_oil)] = 1.0 - x;
  };
  // Bubble point: where the residual z_gas - (1 - z_water) X(p) vanishes.
  double pb = 0.0;
  switch (m_liveOil->bubblePoint(zg, 1.0 - zw, pb)) {
    case BlackOilPVTPhase::BubblePoint::NotOnGrid:
      setOil(saturatedGasFraction(p));
      return true;
    case BlackOilPVTPhase::BubblePoint::Failed:
      return false;
    case BlackOilPVTPhase::BubblePoint::Found:
      break;
  }
  cell[at(m_layout.NU, m_water)] = cell[at(m_layout.ZC, m_water)];
  if (p > pb) {
    // Undersaturated: all the gas is in the oil.
    setOil(saturatedGasFraction(pb));
    cell[at(m_layout.NU, m_gas)] = 0.0;
    cell[at(m_layout.NU, m_oil)] = 1.0 - zw;
  } else {
    const double x = saturatedGasFraction(p);
    setOil(x);
    const double nuOil = cell[at(m_layout.ZC, m_oil)].value() / (1.0 - x);
    cell[at(m_layout.NU, m_oil)] = nuOil;
    cell[at(m_layout.NU, m_gas)] = 1.0 - nuOil - zw;
  }
  return true;
}

std::int32_t BlackOilFluidModel::computePhaseSplitAD(CellRow cell, std::span<const std::int32_t> phases) {
  tanglo::ADScalar& nuW = cell[at(m_layout.NU, m_water)];
  nuW = cell[at(m_layout.ZC, m_water)];
  tanglo::ADScalar& nuO = cell[at(m_layout.NU, m_oil)];
  if (!m_liveOil) {
    nuO = cell[at(m_layout.ZC, m_oil)];
    return 0;
  }
  tanglo::ADScalar& xg = cell[xcp(m_oil, m_gas)];
  tanglo::ADScalar& xo = cell[xcp(m_oil, m_oil)];
  tanglo::ADScalar& nuG = cell[at(m_layout.NU, m_gas)];
  const tanglo::ADScalar& zg = cell[at(m_layout.ZC, m_gas)];
  const tanglo::ADScalar& zw = cell[at(m_layout.ZC, m_water)];
  const tanglo::ADScalar& zo = cell[at(m_layout.ZC, m_oil)];
  if (phases.size() < 3) {
    // Oil and water: every gas molecule is dissolved in the oil.
    xg = zg / (1.0 - zw);
    xo = 1.0 - xg;
    nuO = 1.0 - nuW;
    nuG = 0.0;
  } else {
    m_liveOil->saturatedComposition(cell[at(m_layout.PRES, 0)], m_gas, xg);
    xo = 1.0 - xg;
    nuO = zo / xo;
    nuG = 1.0 - nuO - nuW;
  }
  return 0;
}

void BlackOilFluidModel::computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                               std::int32_t& status) {
  clampValues(kFractionLow, kFractionHigh, kFractionLow, kFractionHigh, block(cell, m_layout.ZC, m_numComponents));

  // Phase status on a value-only copy of the row.
  for (std::size_t i = 0; i < m_cellValues.size(); ++i) m_cellValues[i] = cell[i].value();
  CellRow values(m_cellValues);
  double scratch = 0.0;
  std::int32_t decided = status;
  computePhaseState(values, state, cellIndex, decided, scratch);
  if (phasesOf(decided).size() >= 2) {
    if (splitPhases(values, state, cellIndex, scratch))
      decided = computePhaseStatus(block(values, m_layout.NU, m_numPhases));
    else
      decided = status;
  }
  // A status the table does not know keeps the caller's.
  if (phasesOf(decided).empty()) decided = status;

  for (std::int32_t j = 0; j < m_numPhases; ++j) {
    for (std::int32_t c = 0; c < m_numComponents; ++c) cell[xcp(j, c)] = j == c ? 1.0 : 0.0;
    cell[at(m_layout.DENSITY, j)] = 1.0;
  }
  const std::span<const std::int32_t> phases = phasesOf(decided);
  if (std::abs(cell[at(m_layout.PRES, 0)].value() - m_pressureSC) < 1e-8) {
    // At standard conditions: surface densities, every phase holds its own
    // component.
    for (std::int32_t j = 0; j < m_numPhases; ++j) {
      cell[at(m_layout.DENSITY, j)] = m_surfaceDensity[static_cast<std::size_t>(j)];
      cell[at(m_layout.MASS_DENSITY, j)] = m_surfaceDensity[static_cast<std::size_t>(j)];
      cell[at(m_layout.NU, j)] = cell[at(m_layout.ZC, j)];
    }
  } else {
    computePhaseSplitAD(cell, phases);
    for (const std::int32_t j : phases) {
      computeDensitiesAD(cell, j);
      if (m_inputs.thermal) computeEnthalpyAD(cell, j);
    }
  }
  const auto np = static_cast<std::size_t>(m_numPhases);
  computeSaturations<tanglo::ADScalar>(block(cell, m_layout.NU, m_numPhases).first(np),
                                       block(cell, m_layout.DENSITY, m_numPhases).first(np),
                                       block(cell, m_layout.SAT, m_numPhases), phases);
  status = decided;
}

void BlackOilFluidModel::setInitialCompositions(CellRow cell, double p) {
  for (std::int32_t j = 0; j < m_numPhases; ++j)
    for (std::int32_t c = 0; c < m_numComponents; ++c) cell[xcp(j, c)] = j == c ? 1.0 : 0.0;
  if (!m_liveOil) return;
  const double x = saturatedGasFraction(p);
  cell[xcp(m_oil, m_gas)] = x;
  cell[xcp(m_oil, m_oil)] = 1.0 - x;
}

void BlackOilFluidModel::loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t& status) {
  const GridData& grid = m_inputs.grid;
  const auto c = static_cast<std::size_t>(cellIndex);
  const auto given = [c](const std::vector<double>& v) { return v.empty() ? 0.0 : v[c]; };
  const double p = grid.pressure[c];
  cell[at(m_layout.PRES, 0)] = p;
  cell[at(m_layout.TEMP, 0)] = grid.temperature[c];
  const double sw = clampFraction(given(grid.swat));
  double compositionPressure = p;
  std::vector<double> s(static_cast<std::size_t>(m_numPhases), 0.0);
  s[static_cast<std::size_t>(m_water)] = sw;
  if (!m_liveOil) {
    s[static_cast<std::size_t>(m_oil)] = 1.0 - sw;
  } else {
    const double so = clampFraction(1.0 - given(grid.sgas) - given(grid.swat));
    s[static_cast<std::size_t>(m_oil)] = so;
    const double sg = 1.0 - so - sw;
    s[static_cast<std::size_t>(m_gas)] = sg;
    // Bubble point from RS (which wins) or PBUB; without either, the oil is
    // taken as saturated at the cell pressure.
    double pb = p;
    if (!grid.rs.empty())
      pb = m_liveOil->saturationPressure(grid.rs[c]);
    else if (!grid.pbub.empty())
      pb = grid.pbub[c];
    if (sg < 1e-12 && p > pb) compositionPressure = pb;
  }
  setInitialCompositions(cell, compositionPressure);
  for (std::int32_t j = 0; j < m_numPhases; ++j) cell[at(m_layout.SAT, j)] = s[static_cast<std::size_t>(j)];
  status = computePhaseStatus(block(cell, m_layout.SAT, m_numPhases));

  double sum = 0.0;
  std::vector<double> rho(static_cast<std::size_t>(m_numPhases), 0.0);
  const std::span<const std::int32_t> phases = phasesOf(status);
  for (const std::int32_t j : phases) {
    rho[static_cast<std::size_t>(j)] = computeCellDensity(cell, j);
    sum += rho[static_cast<std::size_t>(j)] * cell[at(m_layout.SAT, j)].value();
  }
  for (std::int32_t k = 0; k < m_numComponents; ++k) {
    double amount = 0.0;
    for (const std::int32_t j : phases)
      amount += rho[static_cast<std::size_t>(j)] * cell[xcp(j, k)].value() * cell[at(m_layout.SAT, j)].value();
    cell[at(m_layout.ZC, k)] = amount / sum;
  }
}

}  // namespace kova
