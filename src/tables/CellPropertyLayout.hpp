#pragma once
// Process-wide layout of the per-cell property vector: run-wide counts and the
// first position of each block of a cell's properties.
#include <cstdint>
#include <string>
#include <vector>

namespace kova {

struct CellPropertyLayout {
  // Counts.
  std::int32_t numComponents = 0;  // nc + nAq
  std::int32_t numPhases = 0;
  std::int32_t numCells = 0;
  std::int32_t nElems = 0;
  std::int32_t nAq = 0;
  std::int32_t ns = 0;
  std::int32_t nkr = 0;
  std::int32_t neqr = 0;
  std::int32_t componentsWithSolids = 0;
  std::int32_t propertyCount = 0;  // entries per cell
  std::int32_t unknownsPerCell = 0;
  std::int32_t updateStride = 0;
  std::int32_t statusCount = 0;
  std::int32_t levelCount = 0;
  std::int32_t extraItemWidth = 0;
  std::int32_t pressureOnlyStatus = 0;
  std::int32_t connectionRateIndex = 0;
  std::int32_t connectionPhaseRateIndex = 0;
  std::int32_t displacementIndex = 0;
  // Block offsets.
  std::int32_t PRES = 0, TEMP = 0, DENSITY = 0, MASS_DENSITY = 0, MOBILITY = 0, COMP_MOLES = 0,
               XCP = 0, COMP_AUX = 0, SAT = 0, FUG = 0, ZC = 0, NU = 0, GAMMA = 0, PV = 0,
               PC_COEF = 0, PC = 0, DENSITY_TOT = 0, ENTHALPY = 0, ENERGY_TOT = 0, VISCOSITY = 0,
               VSTRAIN = 0, VSTRAINP = 0, VSTRESS = 0, MECH_COUPLING_1 = 0, MECH_COUPLING_2 = 0,
               EQUIL_PRES = 0, SOLIDS = 0, KINETIC = 0, EQUILIBRIUM = 0;
  std::vector<std::string> propertyNames;

  // The process-wide layout (created on first use).
  static CellPropertyLayout& instance();
  // Back to the empty layout (for tests).
  static void reset();
};

// Sets the counts and block offsets of layout from the run's counts.
void setCellPropertyLayout(CellPropertyLayout& layout, std::int32_t nc, std::int32_t np, std::int32_t numCells,
                           std::int32_t nElems, std::int32_t nAq, std::int32_t ns,
                           std::int32_t nkr, std::int32_t neqr);

// Sizes propertyNames to propertyCount (all empty) and writes the printable
// name of every named position (indices in names count from 1; of the FUG
// block only the first numComponents positions are named).
void setCellPropertyNames(CellPropertyLayout& layout);

}  // namespace kova
