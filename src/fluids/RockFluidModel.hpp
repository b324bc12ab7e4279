#pragma once
// Rock-fluid model: relative permeabilities and capillary pressures from the
// phase saturations, by the gas-oil and the water-oil saturation table, with
// Stone I or Stone II for oil in three-phase cells, and the per-cell
// J-function coefficients that scale capillary pressure.
//
// Every fluid model owns one. It keeps its own copies of the two tables; the
// J-function inputs (interfacial tensions, bulk volumes, permeabilities) stay
// in the simulation input and are only viewed. Phase k's capillary pressure
// is subtracted from the cell pressure to give that phase's pressure; oil is
// the reference phase (capillary pressure 0).
//
// Evaluation allocates nothing once warmed up: intermediate AD values live in
// members (so one object must not evaluate from two places at once).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/PhaseIndices.hpp"
#include "tables/SaturationTable.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

class FluidData;
class GridData;
class GridGeometryInput;
struct CellPropertyLayout;

class RockFluidModel {
 public:
  // Copies both saturation tables and the Stone switch of the fluid data.
  // Refuses (status 1) a phase set without oil or with neither gas nor water,
  // a table the phase set needs that has fewer than 2 rows or saturations
  // that do not increase, and a three-phase run whose oil relative
  // permeability at connate water (krEnd of the water-oil table) is not
  // positive (the Stone laws divide by it). With the J-function switch on,
  // sets it up (setupJFunction). activeCells holds the full-grid number of
  // each of the model's cells (the active cells after inactive-cell removal);
  // empty: the cells are the full grid. It is viewed, not copied.
  RockFluidModel(const FluidData& fluid, const GridData& grid, const GridGeometryInput& geometry,
                 PhaseIndexSet phases, const std::vector<std::int32_t>& activeCells);

  // Takes the J-function settings: the phase word ("WATER", "GAS", "BOTH";
  // any other ends the run with "Error in JFUNC flag!", status 1), the
  // exponents, the direction word and views of the tensions, the bulk volumes
  // and the three permeability arrays. Empty PERMX, PERMY or PERMZ ends the
  // run with "PERMX, PERMY, PERMZ input error!" (status 1), as does any of
  // the per-cell arrays holding fewer entries than the grid has cells.
  void setupJFunction(const FluidData& fluid, const GridData& grid, const GridGeometryInput& geometry);

  // Writes the J-function coefficient c x tension into "PC_COEF" of the
  // scaled phases of one model cell (as constants), with c = phi^a / k^b for
  // 0 < phi < 1 and k > 0, else 0; phi = PV / bulk volume, k by the direction
  // word. Does nothing with the J-function off.
  void computeJFunctionCoefficients(std::span<tanglo::ADScalar> props, const CellPropertyLayout& layout,
                                    int cell) const;

  // Capillary pressure per phase from the saturations per phase: gas and
  // water from their tables, oil 0. Entries of absent phases are left alone.
  template <Scalar T>
  void computeCapillaryPressures(std::span<const T> saturations, std::span<T> pc) const;
  void computeCapillaryPressures(std::span<const tanglo::ADScalar> saturations,
                                 std::span<tanglo::ADScalar> pc) const {
    computeCapillaryPressures<tanglo::ADScalar>(saturations, pc);
  }

  // Relative permeability per phase from the saturations per phase (entries
  // of absent phases are left alone). Oil in three-phase cells: krow without
  // gas, krog below connate water, else Stone I, or Stone II (then clipped at
  // 0) when STONEII was given; the value and the AD forms use the same law.
  template <Scalar T>
  void computeRelativePermeabilities(std::span<const T> saturations, std::span<T> kr) const;
  void computeRelativePermeabilities(std::span<const double> saturations, std::span<double> kr) const {
    computeRelativePermeabilities<double>(saturations, kr);
  }
  void computeRelativePermeabilitiesAD(std::span<const tanglo::ADScalar> saturations,
                                       std::span<tanglo::ADScalar> kr) const {
    computeRelativePermeabilities<tanglo::ADScalar>(saturations, kr);
  }

  const SaturationTable& gasOilTable() const { return m_gasOil; }
  const SaturationTable& waterOilTable() const { return m_waterOil; }
  bool jfunc() const { return m_jfunc; }
  bool stoneI() const { return m_stoneI; }
  PhaseIndexSet phases() const { return m_phases; }

 private:
  // Direction words of the J-function permeability.
  enum class Direction { X, Y, Z, XY, YZ, XZ, XYZ, Unknown };

  // Intermediate values of the three-phase oil law, kept between calls.
  template <class T>
  struct OilScratch {
    T krow, krog, som, d, soStar, swStar, sgStar;
  };
  template <class T>
  OilScratch<T>& scratch() const;
  template <Scalar T>
  void threePhaseOil(const T& sw, const T& so, const T& sg, const T& krw, const T& krg, T& kro) const;
  template <Scalar T>
  void stoneI(const T& sw, const T& so, const T& sg, OilScratch<T>& w, T& kro) const;
  // The three-phase AD form, values first: the four table values and slopes
  // on doubles, then each relative permeability's gradient by the chain rule
  // in one combination of the saturations. Stone II and a Stone I bound taken
  // go through the generic form.
  void threePhaseValuesFirst(std::span<const tanglo::ADScalar> s, std::span<tanglo::ADScalar> kr) const;

  SaturationTable m_gasOil;
  SaturationTable m_waterOil;
  bool m_jfunc = false;
  bool m_stoneI = true;
  std::string m_jfuncPhase;
  double m_jfuncPoroExponent = 0.0;
  double m_jfuncPermExponent = 0.0;
  std::string m_jfuncDirection;
  std::span<const double> m_tensionWater;
  std::span<const double> m_tensionGas;
  std::span<const double> m_bulkVolume;
  const GridGeometryInput* m_geometry = nullptr;  // the permeabilities, full-grid numbering
  std::span<const std::int32_t> m_activeCells;  // full-grid number of each cell; empty: the same
  PhaseIndexSet m_phases;
  Direction m_direction = Direction::Unknown;
  mutable OilScratch<double> m_valueScratch{};
  mutable OilScratch<tanglo::ADScalar> m_adScratch;
};

}  // namespace kova
