// Cell and connection terms of the base formulation: accumulation, energy,
// molecular diffusion and the advective and conductive connection flux.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>

#include "common/Fatal.hpp"
#include "formulations/ConnectionFlux.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// Stencil entries that carry a geometric (conduction, diffusion)
// coefficient: one per stencil cell for a linear stencil. The nonlinear kinds
// keep header and list coefficients in that list, so only as many entries as
// it holds are read.
std::int32_t geometricEntries(const InputConnection& c) {
  return std::min(c.ncells, static_cast<std::int32_t>(c.geomCoefficients.size()));
}
}  // namespace

void NonlinearFormulation::computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                                               CellValues oldValues) {
  const CellPropertyLayout& l = m_layout;
  const std::span<const std::int32_t> map = primaryVariableMap();
  for (std::int32_t c = 0; c < l.numComponents; ++c) {
    const std::size_t r = at(map[at(c)]);
    const std::size_t moles = at(l.COMP_MOLES + c);
    rows[r] = oldValues[moles] - state[moles];
    accumulationValues[r] = state[moles].value();
  }
  if (thermal) {
    const std::size_t r = at(l.numComponents);
    rows[r] = oldValues[at(l.ENERGY_TOT)] - state[at(l.ENERGY_TOT)];
    accumulationValues[r] = state[at(l.ENERGY_TOT)].value();
  }
}

void NonlinearFormulation::computeEnergyTerms(CellState state, const tanglo::ADScalar& bulkVolume,
                                              std::span<const std::int32_t> phases) {
  const CellPropertyLayout& l = m_layout;
  const PorosityModel& rock = m_simulation.grid.rock;
  const tanglo::ADScalar& pv = state[at(l.PV)];
  tanglo::ADScalar& energy = state[at(l.ENERGY_TOT)];
  // Rock heat per unit rock volume times the rock volume.
  m_product = (state[at(l.TEMP)] - rock.referenceTemperature()) * rock.heatCoefficient();
  energy = (bulkVolume - pv) * m_product;
  for (const std::int32_t p : phases) {
    const tanglo::ADScalar& density = state[at(l.DENSITY + p)];
    // Internal energy of the phase: enthalpy minus p / density.
    m_stencilSum = state[at(l.ENTHALPY + p)] - state[at(l.PRES)] / density;
    m_product = pv * density * state[at(l.SAT + p)];
    energy += m_product * m_stencilSum;
  }
}

void NonlinearFormulation::computeDiffusionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                                                std::int32_t connection, double dt) {
  const CellPropertyLayout& l = m_layout;
  for (tanglo::ADScalar& f : flux) f = 0.0;
  const InputConnection& c = reservoir.connections[at(connection)];
  const std::int32_t a = c.cells[0], b = c.cells[1];
  const std::span<const tanglo::ADScalar> A = reservoir.cell(a), B = reservoir.cell(b);
  const std::vector<double>& table = m_simulation.fluid.phaseComponentTable;
  const std::int32_t rows = std::min(l.unknownsPerCell, l.numComponents);
  for (std::int32_t comp = 0; comp < rows; ++comp) {
    for (std::int32_t p = 0; p < l.numPhases; ++p) {
      const std::size_t d = at(comp + p * l.numComponents);
      const double coefficient = d < table.size() ? table[d] : 0.0;
      // Sum over the stencil cells that hold the phase of T_k x_pc(k).
      m_stencilSum = 0.0;
      bool any = false;
      for (std::int32_t k = 0; k < geometricEntries(c); ++k) {
        const std::int32_t cell = c.cells[at(k)];
        if (!reservoir.hasPhase(cell, p)) continue;
        any = true;
        m_stencilSum += c.geomCoefficients[at(k)] * reservoir.cell(cell)[at(l.XCP + p * l.numComponents + comp)];
      }
      if (!any) continue;
      // Mean molar concentration of the phase over the two cells.
      m_product = A[at(l.DENSITY + p)] * A[at(l.SAT + p)] + B[at(l.DENSITY + p)] * B[at(l.SAT + p)];
      flux[at(comp)] += (0.5 * dt * coefficient) * m_stencilSum * m_product;
    }
  }
}

void NonlinearFormulation::beginConnectionFluxes(const ReservoirView& reservoir) {
  const CellPropertyLayout& l = m_layout;
  const std::size_t np = at(l.numPhases);
  const std::size_t cells = reservoir.propertyCount > 0 ? reservoir.properties.size() / at(reservoir.propertyCount) : 0;
  if (m_phasePressures.size() < cells * np) m_phasePressures.resize(cells * np);
  for (std::size_t c = 0; c < cells; ++c) {
    const std::span<const tanglo::ADScalar> row = reservoir.cell(static_cast<std::int32_t>(c));
    for (std::size_t p = 0; p < np; ++p) m_phasePressures[c * np + p] = row[at(l.PRES)] - row[at(l.PC) + p];
  }
  m_phasePressuresReady = true;
}

namespace {

// The advective flux of every phase across connection c, over the value type
// T, into flux[0 .. nc): per phase the potential (gravity head plus the
// stencil on the phase pressures), its upstream cell, and the upstream
// mobility x density x composition times dt. cellValue(cell, property) gives
// a cell property as T (the stored AD value, or its dense two-cell copy);
// phasePressure is the cell function of computeFlux. Records per phase the
// gravity head and sums upstream mobility x potential for the trust region.
template <class T, class Connection, class CellValue, class PhasePressure>
void advectiveFlux(const ReservoirView& reservoir, const CellPropertyLayout& l, const Connection& c, const T& G,
                   std::span<T> flux, double dt, CellValue&& cellValue, PhasePressure&& phasePressure,
                   std::int32_t& phase, std::span<double> gravityRecord, double& upstreamSum, T& potential,
                   T& phaseFlux, const T* flowFactor = nullptr) {
  const std::int32_t np = l.numPhases, nc = l.numComponents, neq = l.unknownsPerCell;
  const std::int32_t a = c.cells[0], b = c.cells[1];
  for (phase = 0; phase < np; ++phase) {
    const std::int32_t p = phase;
    const bool inA = reservoir.hasPhase(a, p), inB = reservoir.hasPhase(b, p);
    if (!inA && !inB) {
      gravityRecord[at(p)] = 0.0;
      continue;
    }
    const T& rhoA = cellValue(a, l.MASS_DENSITY + p);
    const T& rhoB = cellValue(b, l.MASS_DENSITY + p);
    gravityRecord[at(p)] = phasePotential(c, inA, inB, rhoA, rhoB, G, potential, phasePressure);
    // The mechanics' permeability factor scales the whole potential, head
    // included (the head already carries the connection's multiplier once):
    // a column in hydrostatic equilibrium stays without flow.
    if (flowFactor != nullptr) potential *= *flowFactor;

    const std::int32_t up = upstreamCell(c, potential);
    const T& mobility = cellValue(up, l.MOBILITY + p);
    upstreamSum += value(mobility) * value(potential);
    if (!reservoir.hasPhase(up, p)) continue;

    const T& density = cellValue(up, l.DENSITY + p);
    phaseFlux = potential * mobility * density * dt;
    for (std::int32_t comp = 0; comp < nc; ++comp) {
      const T& fraction = cellValue(up, l.XCP + p * nc + comp);
      flux[at(comp)] += phaseFlux * fraction;
    }
    if (neq > nc) {
      const T& enthalpy = cellValue(up, l.ENTHALPY + p);
      flux[at(nc)] += phaseFlux * enthalpy;
    }
  }
}

}  // namespace

void NonlinearFormulation::computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                                                 std::int32_t connection, double dt, ResidualRows, RowValues) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t np = l.numPhases, nc = l.numComponents, neq = l.unknownsPerCell;
  for (std::int32_t r = 0; r < neq; ++r) flux[at(r)] = 0.0;
  const InputConnection& c = reservoir.connections[at(connection)];
  const std::int32_t a = c.cells[0], b = c.cells[1];
  const tanglo::ADScalar* flowFactor = mechanicsFlowFactor(reservoir, connection);
  const tanglo::ADScalar& G = reservoir.gravity[at(connection)];
  double upstreamSum = 0.0;
  std::int32_t phase = 0;
  const auto cellValue = [&reservoir](std::int32_t cell, std::int32_t property) -> const tanglo::ADScalar& {
    return reservoir.cell(cell)[at(property)];
  };
  const auto phasePressure = [&reservoir, &l, &phase](std::int32_t cell, tanglo::ADScalar& out) {
    const std::span<const tanglo::ADScalar> row = reservoir.cell(cell);
    out = row[at(l.PRES)] - row[at(l.PC + phase)];
  };
  const auto formedPhasePressure = [this, np, &phase](std::int32_t cell) -> const tanglo::ADScalar& {
    return m_phasePressures[at(cell) * at(np) + at(phase)];
  };
  if (m_phasePressuresReady)
    advectiveFlux(reservoir, l, c, G, flux, dt, cellValue, formedPhasePressure, phase, m_gravityRecord, upstreamSum,
                  m_potential, m_phaseFlux, flowFactor);
  else
    advectiveFlux(reservoir, l, c, G, flux, dt, cellValue, phasePressure, phase, m_gravityRecord, upstreamSum,
                  m_potential, m_phaseFlux, flowFactor);

  // Heat conduction, whatever the phases present.
  if (neq > nc && !reservoir.thermalConductivity.empty()) {
    m_conduction = 0.0;
    for (std::int32_t k = 0; k < geometricEntries(c); ++k)
      m_conduction += c.geomCoefficients[at(k)] * reservoir.cell(c.cells[at(k)])[at(l.TEMP)];
    const std::int32_t conducting = m_conduction.value() > 0.0 ? b : a;
    flux[at(nc)] += m_conduction * (dt * reservoir.thermalConductivity[at(conducting)]);
  }

  if (reservoir.trustRegion != nullptr && std::abs(G.value()) > 1e-12)
    reservoir.trustRegion->processConnection(reservoir.properties, c.cells, m_gravityRecord, upstreamSum);
}

namespace {
// Entry of a cell property in the gathered entries of a phase (after
// phase x (4 + nc)).
enum LocalEntry : std::int32_t { kMassDensity = 0, kPhasePressure = 1, kMobility = 2, kMolarDensity = 3, kFraction = 4 };
}  // namespace

std::int32_t NonlinearFormulation::localCellEntryCount() const {
  const CellPropertyLayout& l = m_layout;
  if (!hasLocalConnectionFlux() || l.unknownsPerCell != l.numComponents || isGeomechanicsCoupled()) return 0;
  return l.numPhases * (4 + l.numComponents);
}

namespace {
// f(property, entry) for every cell property the gather copies as it stands,
// entry counted over phase x (4 + nc) + the entry within the phase; the
// phase pressures (PRES - PC) come on top.
template <class F>
void forEachCopiedProperty(const CellPropertyLayout& l, F&& f) {
  const std::int32_t nc = l.numComponents;
  std::size_t base = 0;
  for (std::int32_t p = 0; p < l.numPhases; ++p, base += at(4 + nc)) {
    f(l.MASS_DENSITY + p, base + kMassDensity);
    f(l.MOBILITY + p, base + kMobility);
    f(l.DENSITY + p, base + kMolarDensity);
    for (std::int32_t comp = 0; comp < nc; ++comp) f(l.XCP + p * nc + comp, base + kFraction + at(comp));
  }
}
}  // namespace

void NonlinearFormulation::prefetchLocalCellValues(std::span<const tanglo::ADScalar> row) const {
  const CellPropertyLayout& l = m_layout;
  const auto ask = [&row](std::int32_t property) { __builtin_prefetch(row[at(property)].gradient().data()); };
  forEachCopiedProperty(l, [&ask](std::int32_t property, std::size_t) { ask(property); });
  ask(l.PRES);
  for (std::int32_t p = 0; p < l.numPhases; ++p) ask(l.PC + p);
}

bool NonlinearFormulation::gatherLocalCellValues(std::span<const tanglo::ADScalar> row, std::uint64_t first,
                                                 std::uint64_t count, std::int32_t width,
                                                 std::span<double> out) const {
  const CellPropertyLayout& l = m_layout;
  constexpr std::size_t kMaxWidth = 16;
  const std::size_t w = at(width), step = w + 1;
  if (count > w || w > kMaxWidth || out.size() < at(localCellEntryCount()) * step) return false;
  std::fill(out.begin(), out.end(), 0.0);
  bool own = true;
  const auto copy = [&](const tanglo::ADScalar& x, double* e) {
    e[0] = x.value();
    own = tanglo::copyDerivatives(x, first, count, e + 1) && own;
  };
  forEachCopiedProperty(l, [&](std::int32_t property, std::size_t entry) {
    copy(row[at(property)], out.data() + entry * step);
  });
  // The phase pressures, as the AD difference PRES - PC forms them.
  double pressure[1 + kMaxWidth] = {};
  copy(row[at(l.PRES)], pressure);
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    double* e = out.data() + (at(p * (4 + l.numComponents)) + kPhasePressure) * step;
    copy(row[at(l.PC + p)], e);
    for (std::size_t j = 0; j <= w; ++j) e[j] = pressure[j] - e[j];
  }
  return own;
}

template <int N>
[[gnu::flatten]] bool NonlinearFormulation::computeLocalConnectionFlux(
    const ReservoirView& reservoir, std::span<tanglo::LocalScalar<N>> flux, const TwoPointStencil& c, double gravity,
    double dt, std::span<const double> first, std::span<const double> second, std::int32_t width) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t np = l.numPhases, nc = l.numComponents, neq = l.unknownsPerCell;
  constexpr std::size_t half = static_cast<std::size_t>(N / 2);
  const std::int32_t entries = localCellEntryCount();
  if (entries == 0 || neq != nc || at(width) > half || flux.size() < at(neq) ||
      first.size() < at(entries) * (at(width) + 1) || second.size() < at(entries) * (at(width) + 1))
    return false;
  for (std::int32_t r = 0; r < neq; ++r) flux[at(r)] = 0.0;
  // Rows as wide as the half (the usual case) take a body where the width is
  // a constant: its loops unroll and the loads are plain copies.
  const auto body = [&](auto full) {
    const std::size_t w = decltype(full)::value ? half : at(width), step = w + 1;

    // The advective flux of advectiveFlux over LocalScalar<N> values, written
    // out on the halves: a cell's property has derivatives in its own half
    // only, so every product with it skips the other half's zero terms. The
    // operations and their order are those of the LocalScalar arithmetic, so
    // values and derivatives are the same bits.
    const std::array<const double*, 2> rows{first.data(), second.data()};
    // Entry e of phase p of cell `side` (0 first, 1 second): value, then w derivatives.
    const auto entry = [&](std::size_t side, std::int32_t p, std::size_t e) {
      return rows[side] + (at(p * (4 + nc)) + e) * step;
    };
    // Its derivatives on the full half (zero beyond w).
    const auto load = [&](const double* x, double* d) {
      if (w == half) {
        for (std::size_t j = 0; j < half; ++j) d[j] = x[1 + j];
      } else {
        for (std::size_t j = 0; j < half; ++j) d[j] = j < w ? x[1 + j] : 0.0;
      }
    };
    const double multiplier = c.multiplier * 1.0;  // mult x scale of the stencil sum
    double upstreamSum = 0.0;
    double potential[N], product[N], rho[half], other[half];
    for (std::int32_t p = 0; p < np; ++p) {
      const bool in[2] = {reservoir.hasPhase(c.cells[0], p), reservoir.hasPhase(c.cells[1], p)};
      if (!in[0] && !in[1]) {
        m_gravityRecord[at(p)] = 0.0;
        continue;
      }
      // The gravity head: the mean mass density of the cells holding the phase.
      const double* rhoA = entry(0, p, kMassDensity);
      const double* rhoB = entry(1, p, kMassDensity);
      double value = 0.0;
      if (in[0] && in[1]) {
        const double sum = rhoA[0] + rhoB[0];
        value = sum * gravity * 0.5;
        load(rhoA, rho);
        load(rhoB, other);
        for (std::size_t j = 0; j < half; ++j) potential[j] = 0.5 * (gravity * rho[j]);
        for (std::size_t j = 0; j < half; ++j) potential[half + j] = 0.5 * (gravity * other[j]);
      } else {
        const std::size_t holder = in[0] ? 0 : 1;
        value = gravity * (in[0] ? rhoA : rhoB)[0];
        load(in[0] ? rhoA : rhoB, rho);
        for (std::size_t j = 0; j < half; ++j) potential[holder * half + j] = gravity * rho[j];
        for (std::size_t j = 0; j < half; ++j) potential[(1 - holder) * half + j] = 0.0;
      }
      m_gravityRecord[at(p)] = value;
      // Plus the stencil on the phase pressures.
      for (std::size_t k = 0; k < 2; ++k) {
        const double* pressure = entry(k, p, kPhasePressure);
        const double t = c.coefficients[k];
        value += t * (multiplier * pressure[0]);
        double* d = potential + k * half;
        for (std::size_t j = 0; j < w; ++j) d[j] += t * (multiplier * pressure[1 + j]);
      }

      // Upstream: the second cell for a positive potential, else the first.
      const std::size_t up = value > 0.0 ? 1 : 0;
      const double* mobility = entry(up, p, kMobility);
      upstreamSum += mobility[0] * value;
      if (!reservoir.hasPhase(c.cells[up], p)) continue;
      const double* density = entry(up, p, kMolarDensity);
      const std::size_t u = up * half, o = (1 - up) * half;
      // phaseFlux = potential x mobility x density x dt.
      load(mobility, rho);
      double v = value * mobility[0];
      for (std::size_t j = 0; j < half; ++j) product[u + j] = mobility[0] * potential[u + j] + value * rho[j];
      for (std::size_t j = 0; j < half; ++j) product[o + j] = mobility[0] * potential[o + j];
      load(density, rho);
      for (std::size_t j = 0; j < half; ++j) product[u + j] = density[0] * product[u + j] + v * rho[j];
      for (std::size_t j = 0; j < half; ++j) product[o + j] = density[0] * product[o + j];
      v = v * density[0];
      for (std::size_t j = 0; j < static_cast<std::size_t>(N); ++j) product[j] = dt * product[j];
      v = v * dt;
      // flux[comp] += phaseFlux x fraction.
      for (std::int32_t comp = 0; comp < nc; ++comp) {
        const double* fraction = entry(up, p, kFraction + at(comp));
        load(fraction, rho);
        tanglo::LocalScalar<N>& f = flux[at(comp)];
        f.v += v * fraction[0];
        for (std::size_t j = 0; j < half; ++j) f.d[u + j] += fraction[0] * product[u + j] + v * rho[j];
        for (std::size_t j = 0; j < half; ++j) f.d[o + j] += fraction[0] * product[o + j];
      }
    }
    if (reservoir.trustRegion != nullptr && std::abs(gravity) > 1e-12)
      reservoir.trustRegion->processConnection(reservoir.properties, c.cells, m_gravityRecord, upstreamSum);
  };
  if (at(width) == half)
    body(std::true_type{});
  else
    body(std::false_type{});
  return true;
}

template bool NonlinearFormulation::computeLocalConnectionFlux<12>(const ReservoirView&, std::span<LocalFlux>,
                                                                   const TwoPointStencil&, double, double,
                                                                   std::span<const double>, std::span<const double>,
                                                                   std::int32_t);
template bool NonlinearFormulation::computeLocalConnectionFlux<10>(const ReservoirView&, std::span<MediumLocalFlux>,
                                                                   const TwoPointStencil&, double, double,
                                                                   std::span<const double>, std::span<const double>,
                                                                   std::int32_t);
template bool NonlinearFormulation::computeLocalConnectionFlux<6>(const ReservoirView&, std::span<NarrowLocalFlux>,
                                                                  const TwoPointStencil&, double, double,
                                                                  std::span<const double>, std::span<const double>,
                                                                  std::int32_t);
template bool NonlinearFormulation::computeLocalConnectionFlux<4>(const ReservoirView&, std::span<PairLocalFlux>,
                                                                  const TwoPointStencil&, double, double,
                                                                  std::span<const double>, std::span<const double>,
                                                                  std::int32_t);

}  // namespace kova
