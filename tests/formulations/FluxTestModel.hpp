#pragma once
// A two-phase, two-component test model for the flux and term operations:
// per cell the unknowns (pressure, saturation of phase 0, temperature) give
// every property the flux reads through smooth closed forms with distinct
// constants per phase, so that a dropped or swapped term changes the result.
#include <cstdint>
#include <vector>

#include "formulations/ConnectionFlux.hpp"
#include "formulations/ReservoirView.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova::test {

inline constexpr double kGravity = 0.0000980665;  // bar per (kg/m3 m)

struct FluxTestModel {
  const CellPropertyLayout& l;
  int cells;
  std::vector<tanglo::ADScalar> properties;
  std::vector<std::int32_t> status;
  std::vector<std::uint8_t> presence;
  std::vector<double> depth;
  std::vector<InputConnection> connections;
  std::vector<tanglo::ADScalar> gravity;
  std::vector<double> conductivity;

  FluxTestModel(const CellPropertyLayout& layout, std::vector<double> depths,
                std::vector<InputConnection> conns)
      : l(layout),
        cells(static_cast<int>(depths.size())),
        properties(depths.size() * static_cast<std::size_t>(layout.propertyCount)),
        status(depths.size(), 2),
        presence{1, 0, 0, 1, 1, 1, 0, 0},  // statuses {0}, {1}, {0, 1}, {}
        depth(std::move(depths)),
        connections(std::move(conns)) {
    // Gravity coefficient of each connection: -g x multiplier x stencil(depth).
    for (const InputConnection& c : connections) {
      tanglo::ADScalar G;
      computeFlux(c, G, -kGravity, [this](std::int32_t cell) { return depth[static_cast<std::size_t>(cell)]; });
      gravity.push_back(G);
    }
  }

  tanglo::ADScalar& at(int cell, std::int32_t position) {
    return properties[static_cast<std::size_t>(cell * l.propertyCount + position)];
  }

  // Properties of every cell from x = (p, s, T) per cell.
  void evaluate(const std::vector<tanglo::ADScalar>& x) {
    const double xi0[2] = {9.5, 52.0}, compress[2] = {0.004, 0.0007}, mw[2] = {16.5, 15.2};
    const double mu[2] = {0.045, 1.35}, cp[2] = {0.031, 0.078};
    for (int i = 0; i < cells; ++i) {
      const tanglo::ADScalar& p = x[static_cast<std::size_t>(3 * i)];
      const tanglo::ADScalar& s = x[static_cast<std::size_t>(3 * i + 1)];
      const tanglo::ADScalar& T = x[static_cast<std::size_t>(3 * i + 2)];
      at(i, l.PRES) = p;
      at(i, l.TEMP) = T;
      at(i, l.SAT) = s;
      at(i, l.SAT + 1) = 1.0 - s;
      for (int ph = 0; ph < 2; ++ph) {
        at(i, l.DENSITY + ph) = xi0[ph] * (1.0 + compress[ph] * (p - 200.0));
        at(i, l.MASS_DENSITY + ph) = at(i, l.DENSITY + ph) * mw[ph];
        at(i, l.ENTHALPY + ph) = cp[ph] * (T - 273.15) + 0.01 * p;
      }
      at(i, l.MOBILITY) = s * s / mu[0];
      at(i, l.MOBILITY + 1) = (1.0 - s) * (1.0 - s) / mu[1];
      at(i, l.PC) = 0.4 * s;
      at(i, l.PC + 1) = -1.7 * (1.0 - s) * (1.0 - s);
      // Phase 0 mostly component 0, phase 1 mostly component 1, both with a
      // pressure-dependent share.
      at(i, l.XCP) = 0.9 - 0.0004 * (p - 200.0);
      at(i, l.XCP + 1) = 0.1 + 0.0004 * (p - 200.0);
      at(i, l.XCP + 2) = 0.22 + 0.0009 * (p - 200.0);
      at(i, l.XCP + 3) = 0.78 - 0.0009 * (p - 200.0);
    }
  }

  ReservoirView view() const {
    ReservoirView v;
    v.properties = properties;
    v.propertyCount = l.propertyCount;
    v.status = status;
    v.phasePresence = presence;
    v.numPhases = 2;
    v.connections = connections;
    v.gravity = gravity;
    v.thermalConductivity = conductivity;
    return v;
  }
};

}  // namespace kova::test
