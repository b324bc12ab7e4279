#pragma once
// One well's Jacobian in compact form, filled by the well from its coupling
// blocks (fillJacobianRecord) and gathered by the facilities for the solvers
// that work on wells one at a time.
//
// Coupling values are stored perforation by perforation: the reservoir
// unknowns of perforation i occupy entries i x unknownsPerCell ..
// (i + 1) x unknownsPerCell - 1 in both coupling vectors. The accessors below
// are the one place that says so.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kova {

struct WellJacobianRecord {
  std::int32_t rows = 0;               // the well's unknowns (1 for a standard well)
  std::int32_t perforationCount = 0;
  std::int32_t unknownsPerCell = 0;    // reservoir unknowns per perforated cell
  std::vector<std::int32_t> perforationCells;
  // Per well unknown: the prolongation flag (the pressure preconditioner sets
  // that unknown to flag x the well pressure).
  std::vector<std::int32_t> rowMarkers;
  // Per well equation: its weight in the well's pressure equation.
  std::vector<double> diagonalValues;
  // Per perforation: derivatives of the perforated cell's equations with
  // respect to the well pressure (reservoir rows, well column).
  std::vector<double> reservoirFacility;
  // Per perforation: derivatives of the well's pressure equation with respect
  // to the perforated cell's unknowns, the cell pressure first (well row,
  // reservoir columns).
  std::vector<double> facilityReservoir;
  // Derivative of the well's pressure equation with respect to the well pressure.
  double diagonalBlockValue = 0.0;
  bool filled = false;  // sized once

  // Sizes every vector (values 0, markers 0) for the well's rows, its
  // perforated cells and the reservoir unknowns per cell, and marks the
  // record filled.
  void size(std::int32_t wellRows, std::span<const std::int32_t> cells, std::int32_t reservoirUnknowns) {
    rows = wellRows;
    perforationCount = static_cast<std::int32_t>(cells.size());
    unknownsPerCell = reservoirUnknowns;
    perforationCells.assign(cells.begin(), cells.end());
    rowMarkers.assign(static_cast<std::size_t>(rows), 0);
    diagonalValues.assign(static_cast<std::size_t>(rows), 0.0);
    const auto coupling = static_cast<std::size_t>(perforationCount) * static_cast<std::size_t>(unknownsPerCell);
    reservoirFacility.assign(coupling, 0.0);
    facilityReservoir.assign(coupling, 0.0);
    diagonalBlockValue = 0.0;
    filled = true;
  }

  // Position of reservoir unknown k of perforation i in the coupling vectors.
  std::size_t couplingIndex(std::int32_t perforation, std::int32_t unknown) const {
    return static_cast<std::size_t>(perforation) * static_cast<std::size_t>(unknownsPerCell) +
           static_cast<std::size_t>(unknown);
  }
  double& reservoirFacilityAt(std::int32_t perforation, std::int32_t unknown) {
    return reservoirFacility[couplingIndex(perforation, unknown)];
  }
  double& facilityReservoirAt(std::int32_t perforation, std::int32_t unknown) {
    return facilityReservoir[couplingIndex(perforation, unknown)];
  }
};

// The records of a simulation block's open wells as the linear solvers
// receive them with the matrix: one per open well in well order (the wells'
// own records), and the call that refills their values from the current
// Jacobian blocks (made at every preconditioner set-up, after the
// eliminations).
struct WellRecordFeed {
  std::vector<const WellJacobianRecord*> records;
  std::function<void()> refill;
};

}  // namespace kova
