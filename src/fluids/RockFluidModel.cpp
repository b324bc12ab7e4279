#include "fluids/RockFluidModel.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "common/Fatal.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADCombination.hpp"

namespace kova {

namespace {

// Upper bound of the normalised saturations in the Stone I law.
constexpr double kCap = 0.999999999998;

// A table the phase set needs: at least 2 rows with increasing saturations.
void requireTable(const SaturationTable& table, const char* pair, const char* keywords) {
  if (table.nRows == 0)
    fatal(std::string("The run needs a ") + pair + " saturation table, but none was given (" + keywords +
              "). Exit...\n",
          1);
  table.checkRows(keywords);
}

}  // namespace

RockFluidModel::RockFluidModel(const FluidData& fluid, const GridData& grid, const GridGeometryInput& geometry,
                               PhaseIndexSet phases, const std::vector<std::int32_t>& activeCells)
    : m_gasOil(fluid.gasOilTable),
      m_waterOil(fluid.waterOilTable),
      m_jfunc(fluid.jfuncGiven),
      m_stoneI(fluid.stoneOne),
      m_activeCells(activeCells),
      m_phases(phases) {
  if (phases.oil < 0 || (phases.gas < 0 && phases.water < 0))
    fatal("The relative permeabilities need an oil phase and a gas or a water phase. Exit...\n", 1);
  if (phases.gas >= 0) requireTable(m_gasOil, "gas-oil", "SGOF or COREY");
  if (phases.water >= 0) requireTable(m_waterOil, "water-oil", "SWOF or COREY");
  if (phases.gas >= 0 && phases.water >= 0 && !(m_waterOil.krEnd > 0.0))
    fatal("Three-phase oil relative permeability: the oil relative permeability at connate water (the water-oil "
          "row with water relative permeability 0) must be positive, not " +
              std::to_string(m_waterOil.krEnd) + ". Exit...\n",
          1);
  if (m_jfunc) setupJFunction(fluid, grid, geometry);
}

void RockFluidModel::setupJFunction(const FluidData& fluid, const GridData& grid,
                                    const GridGeometryInput& geometry) {
  m_jfuncPhase = fluid.jfuncPhase;
  const bool water = m_jfuncPhase == "WATER" || m_jfuncPhase == "BOTH";
  const bool gas = m_jfuncPhase == "GAS" || m_jfuncPhase == "BOTH";
  if (!water && !gas) fatal("Error in JFUNC flag!\n", 1);
  const auto cells = static_cast<std::size_t>(grid.nb > 0 ? grid.nb : 0);
  if (!m_activeCells.empty() && m_activeCells.size() != cells)
    fatal("JFUNC: the active-cell map has " + std::to_string(m_activeCells.size()) + " entries for " +
              std::to_string(cells) + " cells. Exit...\n",
          1);
  // Over the full grid the keyword arrays hold an entry for every cell of the
  // grid; without a map the model's cells are the grid's.
  const std::size_t needed = m_activeCells.empty() ? cells : 1;
  // One tension per cell, viewed in the fluid data.
  const auto tensions = [cells, needed](const std::vector<double>& values, const char* pair) {
    if (values.size() < needed)
      fatal("JFUNC keyword: " + std::to_string(values.size()) + " " + pair + " tensions for " +
                std::to_string(cells) + " cells. Exit...\n",
            1);
    return std::span<const double>(values);
  };
  if (water) m_tensionWater = tensions(fluid.jfuncWaterOil, "water-oil");
  if (gas) m_tensionGas = tensions(fluid.jfuncGasOil, "gas-oil");
  m_jfuncPoroExponent = fluid.jfuncExponent1;
  m_jfuncPermExponent = fluid.jfuncExponent2;
  m_jfuncDirection = fluid.jfuncDirection;
  if (geometry.PERMX.empty() || geometry.PERMY.empty() || geometry.PERMZ.empty() ||
      geometry.PERMX.size() < needed || geometry.PERMY.size() < needed || geometry.PERMZ.size() < needed)
    fatal("PERMX, PERMY, PERMZ input error!\n", 1);
  if (grid.volume.size() < cells)
    fatal("JFUNC: " + std::to_string(grid.volume.size()) + " bulk volumes for " + std::to_string(cells) +
              " cells. Exit...\n",
          1);
  m_bulkVolume = grid.volume;
  m_geometry = &geometry;
  const std::string& d = m_jfuncDirection;
  m_direction = d == "X"     ? Direction::X
                : d == "Y"   ? Direction::Y
                : d == "Z"   ? Direction::Z
                : d == "XY"  ? Direction::XY
                : d == "YZ"  ? Direction::YZ
                : d == "XZ"  ? Direction::XZ
                : d == "XYZ" ? Direction::XYZ
                             : Direction::Unknown;
}

void RockFluidModel::computeJFunctionCoefficients(std::span<tanglo::ADScalar> props,
                                                  const CellPropertyLayout& layout, int cell) const {
  if (!m_jfunc) return;
  const auto i = static_cast<std::size_t>(cell);
  // Entries of the full-grid arrays at the cell's full-grid number; none
  // past their end.
  const auto full = m_activeCells.empty() ? i : static_cast<std::size_t>(m_activeCells[i]);
  const auto at = [full](std::span<const double> a) { return full < a.size() ? a[full] : 0.0; };
  const GridGeometryInput& g = *m_geometry;
  const auto perm = [full, &g](int direction) {
    return full < g.permeabilities(direction).size() ? g.permeability(direction, full) : 0.0;
  };
  double k = 0.0;
  switch (m_direction) {
    case Direction::X: k = perm(0); break;
    case Direction::Y: k = perm(1); break;
    case Direction::Z: k = perm(2); break;
    case Direction::XY: k = (perm(0) + perm(1)) / 2.0; break;
    case Direction::YZ: k = (perm(1) + perm(2)) / 2.0; break;
    case Direction::XZ: k = (perm(0) + perm(2)) / 2.0; break;
    case Direction::XYZ: k = (perm(0) + perm(1) + perm(2)) / 3.0; break;
    case Direction::Unknown: fatal("JFUNC keyword permeability direction error!\n", 1);
  }
  const double phi = props[static_cast<std::size_t>(layout.PV)].value() / m_bulkVolume[i];
  // Without a permeability the scaling is undefined (1 / 0^b): no scaling.
  const double c = (phi > 0.0 && phi < 1.0 && k > 0.0)
                       ? std::pow(phi, m_jfuncPoroExponent) / std::pow(k, m_jfuncPermExponent)
                       : 0.0;
  const bool water = m_jfuncPhase == "WATER" || m_jfuncPhase == "BOTH";
  const bool gas = m_jfuncPhase == "GAS" || m_jfuncPhase == "BOTH";
  if (!water && !gas) fatal("Error in JFUNC flag!\n", 1);
  if (water && m_phases.water >= 0)
    props[static_cast<std::size_t>(layout.PC_COEF + m_phases.water)] = c * at(m_tensionWater);
  if (gas && m_phases.gas >= 0)
    props[static_cast<std::size_t>(layout.PC_COEF + m_phases.gas)] = c * at(m_tensionGas);
}

template <Scalar T>
void RockFluidModel::computeCapillaryPressures(std::span<const T> s, std::span<T> pc) const {
  if (m_phases.gas >= 0) {
    const auto g = static_cast<std::size_t>(m_phases.gas);
    m_gasOil.interpolatePc(s[g], pc[g]);
  }
  pc[static_cast<std::size_t>(m_phases.oil)] = 0.0;
  if (m_phases.water >= 0) {
    const auto w = static_cast<std::size_t>(m_phases.water);
    m_waterOil.interpolatePc(s[w], pc[w]);
  }
}

template <class T>
RockFluidModel::OilScratch<T>& RockFluidModel::scratch() const {
  if constexpr (std::is_same_v<T, double>) {
    return m_valueScratch;
  } else {
    return m_adScratch;
  }
}

template <Scalar T>
void RockFluidModel::computeRelativePermeabilities(std::span<const T> s, std::span<T> kr) const {
  const auto o = static_cast<std::size_t>(m_phases.oil);
  if (m_phases.water < 0) {
    const auto g = static_cast<std::size_t>(m_phases.gas);
    m_gasOil.interpolateKr(s[g], kr[g], kr[o]);
    return;
  }
  const auto w = static_cast<std::size_t>(m_phases.water);
  if (m_phases.gas < 0) {
    m_waterOil.interpolateKr(s[w], kr[w], kr[o]);
    return;
  }
  if constexpr (std::is_same_v<T, tanglo::ADScalar>) {
    threePhaseValuesFirst(s, kr);
    return;
  }
  const auto g = static_cast<std::size_t>(m_phases.gas);
  OilScratch<T>& work = scratch<T>();
  m_waterOil.interpolateKr(s[w], kr[w], work.krow);
  m_gasOil.interpolateKr(s[g], kr[g], work.krog);
  threePhaseOil(s[w], s[o], s[g], kr[w], kr[g], kr[o]);
}

void RockFluidModel::threePhaseValuesFirst(std::span<const tanglo::ADScalar> s,
                                           std::span<tanglo::ADScalar> kr) const {
  using tanglo::ADScalar;
  const ADScalar& sw = s[static_cast<std::size_t>(m_phases.water)];
  const ADScalar& so = s[static_cast<std::size_t>(m_phases.oil)];
  const ADScalar& sg = s[static_cast<std::size_t>(m_phases.gas)];
  ADScalar& kro = kr[static_cast<std::size_t>(m_phases.oil)];
  const SaturationTable::KrPoint wo = m_waterOil.krWithSlopes(sw.value());
  const SaturationTable::KrPoint go = m_gasOil.krWithSlopes(sg.value());
  const auto store = [](ADScalar& out, double v, const ADScalar& x, double slope) {
    tanglo::ADCombination d;
    d.add(x, slope);
    d.storeTo(out, v);
  };
  store(kr[static_cast<std::size_t>(m_phases.water)], wo.kr1, sw, wo.slope1);
  store(kr[static_cast<std::size_t>(m_phases.gas)], go.kr1, sg, go.slope1);
  const double swv = sw.value(), sov = so.value(), sgv = sg.value();
  if (sgv < 1e-12) {
    store(kro, wo.kr2, sw, wo.slope2);  // krow
    return;
  }
  if (m_waterOil.connateSat > swv) {
    store(kro, go.kr2, sg, go.slope2);  // krog
    return;
  }
  if (m_stoneI) {
    const double swc = m_waterOil.connateSat;
    const double sorw = m_waterOil.residualSat;
    const double sorg = std::max(m_gasOil.residualSat - swc, 0.0);
    const double krocw = m_waterOil.krEnd;
    const double k = (sorw - sorg) / (1.0 - std::min(swc + sorg, kCap));
    const double som = sorw - k * sgv;
    if (sov - som <= 0.0) {
      kro = 0.0;
      return;
    }
    if (som + swc < kCap && swv - swc < kCap && sgv < kCap) {
      // kr_o = A B krow krog / (C E krocw) with A = S_o - Sorw + k S_g,
      // B = 1 - Sorw - Swc + k S_g, C = B - S_g and E = 1 - Sorw + k S_g - S_w:
      // the value in the operations of stoneI, the gradient from the
      // partials of each factor (krow and krog by their table slopes). No
      // division by krow or krog, which may be 0.
      const double a = sov - sorw + k * sgv;
      const double b = 1.0 - sorw - swc + k * sgv;
      const double c = 1.0 - sorw - swc + k * sgv - sgv;
      const double e = 1.0 - sorw + k * sgv - swv;
      const double value = a * b * wo.kr2 * go.kr2 / (c * e * krocw);
      const double rd = 1.0 / (c * e * krocw);
      const double q = wo.kr2 * go.kr2 * rd;
      tanglo::ADCombination d;
      d.add(so, b * q);
      d.add(sw, value / e + a * b * go.kr2 * rd * wo.slope2);
      d.add(sg, k * (b + a) * q - value * ((k - 1.0) / c + k / e) + a * b * wo.kr2 * rd * go.slope2);
      d.storeTo(kro, value);
      return;
    }
  }
  // Stone II and a Stone I bound taken: the generic form on AD krow, krog.
  OilScratch<ADScalar>& work = m_adScratch;
  store(work.krow, wo.kr2, sw, wo.slope2);
  store(work.krog, go.kr2, sg, go.slope2);
  threePhaseOil(sw, so, sg, kr[static_cast<std::size_t>(m_phases.water)], kr[static_cast<std::size_t>(m_phases.gas)],
                kro);
}

template <Scalar T>
void RockFluidModel::threePhaseOil(const T& sw, const T& so, const T& sg, const T& krw, const T& krg,
                                   T& kro) const {
  OilScratch<T>& w = scratch<T>();
  if (value(sg) < 1e-12) {
    kro = w.krow;
  } else if (m_waterOil.connateSat > value(sw)) {
    kro = w.krog;
  } else if (m_stoneI) {
    stoneI(sw, so, sg, w, kro);
  } else {
    const double krocw = m_waterOil.krEnd;
    kro = krocw * ((w.krow / krocw + krw) * (w.krog / krocw + krg) - krw - krg);
  }
  // Stone II may go negative, in any of the three cases: no flow then.
  if (!m_stoneI && value(kro) < 0.0) kro = 0.0;
}

template <Scalar T>
void RockFluidModel::stoneI(const T& sw, const T& so, const T& sg, OilScratch<T>& w, T& kro) const {
  const double swc = m_waterOil.connateSat;
  const double sorw = m_waterOil.residualSat;
  // The gas-oil table is measured at connate water: its oil stops flowing at
  // the liquid saturation 1 - S_g of its first krog = 0 row, connate water
  // included. Stone I wants the residual oil alone; counting Swc twice would
  // make kr_o fall from krog to 0 at S_w = Swc.
  const double sorg = std::max(m_gasOil.residualSat - swc, 0.0);
  const double krocw = m_waterOil.krEnd;
  // alpha = 1 - S_g / (1 - min(Swc + Sorg, cap)) and Som = alpha Sorw +
  // (1 - alpha) Sorg, i.e. Som = Sorw - k S_g.
  const double k = (sorw - sorg) / (1.0 - std::min(swc + sorg, kCap));
  const double som = sorw - k * value(sg);
  if (value(so) - som <= 0.0) {  // max(S_o - Som, 0) takes 0
    kro = 0.0;
    return;
  }
  if (som + swc < kCap && value(sw) - swc < kCap && value(sg) < kCap) {
    // No bound taken: with D = 1 / (1 - Som - Swc), 1 - Sg* = (1 - Som - Swc - S_g) D
    // and 1 - Sw* = (1 - Som - S_w) D, so one expression gives kr_o.
    kro = (so - sorw + k * sg) * (1.0 - sorw - swc + k * sg) * w.krow * w.krog /
          ((1.0 - sorw - swc + k * sg - sg) * (1.0 - sorw + k * sg - sw) * krocw);
    return;
  }
  // A min( , cap) that takes the bound is a constant.
  w.som = sorw - k * sg;
  if (som + swc < kCap) {
    w.d = 1.0 / (1.0 - w.som - swc);
  } else {
    w.d = 1.0 / (1.0 - kCap);
  }
  w.soStar = (so - w.som) * w.d;
  if (value(sw) - swc < kCap) {
    w.swStar = (sw - swc) * w.d;
  } else {
    w.swStar = kCap * w.d;
  }
  if (value(sg) < kCap) {
    w.sgStar = sg * w.d;
  } else {
    w.sgStar = kCap * w.d;
  }
  kro = w.soStar * w.krow * w.krog / ((1.0 - w.sgStar) * (1.0 - w.swStar) * krocw);
}

template void RockFluidModel::computeCapillaryPressures<double>(std::span<const double>, std::span<double>) const;
template void RockFluidModel::computeCapillaryPressures<tanglo::ADScalar>(std::span<const tanglo::ADScalar>,
                                                                          std::span<tanglo::ADScalar>) const;
template void RockFluidModel::computeRelativePermeabilities<double>(std::span<const double>,
                                                                    std::span<double>) const;
template void RockFluidModel::computeRelativePermeabilities<tanglo::ADScalar>(std::span<const tanglo::ADScalar>,
                                                                              std::span<tanglo::ADScalar>) const;

}  // namespace kova
