#include "fluids/BlackOilFluidModel.hpp"

#include <algorithm>
#include <cmath>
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

// An entry of the row as the evaluation's scalar type: its value, or the AD
// value itself.
template <class T>
decltype(auto) read(const tanglo::ADScalar& a) {
  if constexpr (std::is_same_v<T, double>)
    return a.value();
  else
    return (a);
}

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

}  // namespace

bool bisectBubblePoint(const std::function<double(double)>& residual, double pLo, double pHi, double& pb) {
  double rLo = residual(pLo), rHi = residual(pHi);
  // A root at an end of the bracket: neither end would move in the bisection.
  if (std::abs(rLo) < 1e-12) {
    pb = pLo;
    return true;
  }
  if (std::abs(rHi) < 1e-12) {
    pb = pHi;
    return true;
  }
  for (int evaluation = 0; evaluation < 1000; ++evaluation) {
    pb = (pLo + pHi) * 0.5;
    const double rM = residual(pb);
    if (std::abs(rM) < 1e-12) return true;
    if (rM * rLo < 0.0) {
      pHi = pb;
      rHi = rM;
    } else if (rM * rHi < 0.0) {
      pLo = pb;
      rLo = rM;
    }
  }
  return false;
}

void BlackOilFluidModel::PhaseCurve::resample(const PVTPhase& table, const std::vector<double>& grid) {
  surfaceDensity = table.surfaceDensity();
  linearDensity = table.linearDensity();
  molarWeight = table.molarWeight();
  heatConstant = table.heatConstant();
  temperatureReference = table.temperatureReference();
  pressure = grid;
  volumeFactor.assign(grid.size(), 0.0);
  viscosity.assign(grid.size(), 0.0);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    if (table.tableKind() <= PVTPhase::kWaterTable) {
      const double d = grid[i] - table.pressureReference();
      const double x = table.compressibility() * d;
      const double y = -table.viscosibility() * d;
      volumeFactor[i] = table.referenceVolumeFactor() / (1.0 + x + x * x / 2.0);
      viscosity[i] = table.viscosityReference() / (1.0 + y + y * y / 2.0);
    } else {
      const std::vector<double>& p = table.column(PVTPhase::kPressure);
      interpolateColumn(p, table.column(PVTPhase::kVolumeFactor), grid[i], volumeFactor[i], table.rows());
      interpolateColumn(p, table.column(PVTPhase::kViscosity), grid[i], viscosity[i], table.rows());
    }
  }
}

BlackOilFluidModel::BlackOilFluidModel(const FluidModelInputs& inputs)
    : FluidModel(inputs), m_gas(inputs.gasPhase), m_oil(inputs.oilPhase), m_water(inputs.waterPhase) {
  m_modelKind = kBlackOil;
  checkTables();
  const auto np = static_cast<std::size_t>(m_numPhases);
  m_densityModel.resize(np);
  for (std::size_t j = 0; j < np; ++j) m_densityModel[j] = static_cast<std::int32_t>(j);
  m_viscosityModel = m_fugacityModel = m_enthalpyModel = m_densityModel;
  m_cellValues.resize(static_cast<std::size_t>(m_layout.propertyCount));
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
      m_curves(source.m_curves),
      m_liveOil(source.m_liveOil ? std::make_unique<BlackOilPVTPhase>(*source.m_liveOil) : nullptr),
      m_cellValues(source.m_cellValues.size()) {}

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
  } else {
    if (oilKind == PVTPhase::kLiveTable)
      refuseTables("DEADOIL needs a dead-oil table PVDO for oil; PVTO describes live oil (use BLACKOIL)");
    if (oilKind != PVTPhase::kDeadTable) refuseTables("DEADOIL needs a dead-oil table PVDO for oil");
  }
  checkPressureTable(f.oilTable, oilKind == PVTPhase::kLiveTable ? "PVTO" : "PVDO");
  if (f.waterTable.tableKind() != PVTPhase::kWaterTable) refuseTables("the water phase needs a PVTW table");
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
  // The step is the smallest positive spacing of the gas and oil tables, at
  // most 10.
  double step = 10.0;
  for (const PVTPhase* t : {&f.gasTable, &f.oilTable}) {
    const std::vector<double>& p = t->column(PVTPhase::kPressure);
    for (std::size_t i = 1; i < p.size(); ++i) {
      const double d = p[i] - p[i - 1];
      if (d > 0.0 && d < step) step = d;
    }
  }
  m_gridSize = static_cast<std::int32_t>((pMax - pMin) / step) + 1;
  m_pressureGrid.resize(static_cast<std::size_t>(m_gridSize));
  const double spacing = (pMax - pMin) / (m_gridSize - 1);
  for (std::int32_t i = 0; i < m_gridSize; ++i) m_pressureGrid[static_cast<std::size_t>(i)] = pMin + i * spacing;
  Logger::instance().channel(2) << "Black-oil pressure grid: " << m_gridSize << " points from " << pMin << " to "
                                << pMax << "\n";

  m_curves.assign(np, PhaseCurve{});
  m_curves[static_cast<std::size_t>(m_water)].resample(f.waterTable, m_pressureGrid);
  if (m_numPhases >= 3) {
    m_curves[static_cast<std::size_t>(m_gas)].resample(f.gasTable, m_pressureGrid);
    m_liveOil = std::make_unique<BlackOilPVTPhase>(f.oilTable, m_gas, m_oil, m_numComponents);
    m_liveOil->resample(m_pressureGrid, m_surfaceDensity);
    // The oil curve keeps the constants for enthalpy.
    m_curves[static_cast<std::size_t>(m_oil)].resample(f.oilTable, {});
  } else {
    m_curves[static_cast<std::size_t>(m_oil)].resample(f.oilTable, m_pressureGrid);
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
  const auto residual = [&](double q) { return zg - (1.0 - zw) * saturatedGasFraction(q); };
  const double pLo = m_pressureGrid.front(), pHi = m_pressureGrid.back();
  if (residual(pLo) * residual(pHi) > 0.0) {
    // No bubble point on the grid.
    setOil(saturatedGasFraction(p));
    return true;
  }
  double pb = 0.0;
  if (!bisectBubblePoint(residual, pLo, pHi, pb)) return false;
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

const tanglo::ADScalar* BlackOilFluidModel::dissolvedOverride(CellRow cell, std::int32_t phase) const {
  if (!m_liveOil || m_inputs.fluidCode != kBlackOilCode || phase != m_oil) return nullptr;
  if (cell[at(m_layout.SAT, m_gas)].value() >= 1e-12) return nullptr;
  return &cell[xcp(m_oil, m_gas)];
}

template <class T>
void BlackOilFluidModel::phaseDensity(CellRow cell, std::int32_t phase, T& result) {
  const auto& p = read<T>(cell[at(m_layout.PRES, 0)]);
  const auto& own = read<T>(cell[xcp(phase, phase)]);
  if (phase == m_oil && m_liveOil) {
    const tanglo::ADScalar* chi = dissolvedOverride(cell, phase);
    if constexpr (std::is_same_v<T, double>) {
      const double chiValue = chi ? chi->value() : 0.0;
      m_liveOil->density(p, own, chi ? &chiValue : nullptr, result);
    } else {
      m_liveOil->density(p, own, chi, result);
    }
    return;
  }
  // ((1 - x_aa) linear density + surface density) / B / molar weight.
  const PhaseCurve& c = curve(phase);
  if constexpr (std::is_same_v<T, double>) {
    double b = 0.0;
    interpolateColumn(c.pressure, c.volumeFactor, p, b);
    result = ((1.0 - own) * c.linearDensity + c.surfaceDensity) / b / c.molarWeight;
  } else {
    interpolateColumn(c.pressure, c.volumeFactor, p, m_adScratch);
    result = ((1.0 - own) * c.linearDensity + c.surfaceDensity) / m_adScratch / c.molarWeight;
  }
}

template <class T>
void BlackOilFluidModel::phaseViscosity(CellRow cell, std::int32_t phase, T& result) {
  const auto& p = read<T>(cell[at(m_layout.PRES, 0)]);
  if (phase == m_oil && m_liveOil) {
    const tanglo::ADScalar* chi = dissolvedOverride(cell, phase);
    if constexpr (std::is_same_v<T, double>) {
      const double chiValue = chi ? chi->value() : 0.0;
      m_liveOil->viscosity(p, chi ? &chiValue : nullptr, result);
    } else {
      m_liveOil->viscosity(p, chi, result);
    }
    return;
  }
  const PhaseCurve& c = curve(phase);
  interpolateColumn(c.pressure, c.viscosity, p, result);
}

double BlackOilFluidModel::computeCellViscosity(CellRow cell, std::int32_t phase) {
  double mu = 0.0;
  phaseViscosity(cell, phase, mu);
  return mu;
}

void BlackOilFluidModel::computeViscosityAD(CellRow cell, std::int32_t phase, tanglo::ADScalar& result) {
  phaseViscosity(cell, phase, result);
}

double BlackOilFluidModel::computeCellDensity(CellRow cell, std::int32_t phase) {
  double rho = 0.0;
  phaseDensity(cell, phase, rho);
  return rho;
}

void BlackOilFluidModel::computeDensitiesAD(CellRow cell, std::int32_t phase) {
  tanglo::ADScalar& rho = cell[at(m_layout.DENSITY, phase)];
  phaseDensity(cell, phase, rho);
  // Mass units: the mass density is the density.
  cell[at(m_layout.MASS_DENSITY, phase)] = rho;
}

void BlackOilFluidModel::computeEnthalpyAD(CellRow cell, std::int32_t phase) {
  const PhaseCurve& c = curve(phase);
  cell[at(m_layout.ENTHALPY, phase)] = (cell[at(m_layout.TEMP, 0)] - c.temperatureReference) * c.heatConstant;
}

std::int32_t BlackOilFluidModel::computeFugacitiesAD(std::span<const tanglo::ADScalar> composition,
                                                     const tanglo::ADScalar& p, const tanglo::ADScalar&,
                                                     std::int32_t phase, std::span<tanglo::ADScalar> fugacities) {
  const bool liveOil = m_liveOil && phase == m_oil;
  for (std::size_t c = 0; c < composition.size(); ++c) {
    if (liveOil) {
      m_liveOil->saturatedComposition(p, static_cast<int>(c), m_adScratch);
    } else {
      m_adScratch = (phase == m_gas && c == static_cast<std::size_t>(phase)) ? 1.0 : 0.0;
    }
    fugacities[c] = (m_adScratch + 1e-20) / (composition[c] + 1e-20);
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
