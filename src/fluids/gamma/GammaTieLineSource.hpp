#pragma once
// What the gamma space needs of its tie-line tabulation: the pressure and
// temperature grids, the octree precision, building one vertex's tie-line
// table, and reading a table's tie-line and critical pressure. The
// tabulation's table list grows with the gamma space's vertices, one table
// per vertex, so a vertex id is the index of its table.
//
// Tie-lines are np x nc mole fractions, phase 0's nc values first.
#include <cstdint>
#include <span>
#include <vector>

#include "fluids/gamma/GammaPropertyLookup.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class FluidModel;

class GammaTieLineSource {
 public:
  virtual ~GammaTieLineSource() = default;

  // Uniform grids, first to last node.
  virtual const std::vector<double>& pressureGrid() const = 0;
  virtual const std::vector<double>& temperatureGrid() const = 0;
  // OCTREE_PRECISION of the tabulation settings.
  virtual double octreePrecision() const = 0;
  // The fluid model whose gamma flash builds the tables.
  virtual void setGammaFluidModel(FluidModel* model) = 0;
  // Builds the table of the gamma point (nc - np coordinates) and appends
  // it; false (nothing appended) when it could not be completed.
  virtual bool addTieLineTable(std::span<const double> gamma, bool withProperties) = 0;
  virtual std::int32_t tableCount() const = 0;
  // Tie-line of a table at pressure p and temperature node t; row is the
  // pressure cell of p and pWeight p's weight in it. False when p lies in a
  // band of the table that failed to build.
  virtual bool interpolateTieLine(double p, std::int32_t t, std::int32_t row, double pWeight, std::int32_t table,
                                  std::span<double> out) = 0;
  // The same with the derivatives of p and its weight.
  virtual bool interpolateTieLineAD(const tanglo::ADScalar& p, std::int32_t t, std::int32_t row,
                                    const tanglo::ADScalar& pWeight, std::int32_t table, tanglo::ADVector& out) = 0;
  // Critical pressure of a table at temperature node t; negative when the
  // tie-lines of that node never close.
  virtual double criticalPressure(std::int32_t table, std::int32_t t) const = 0;
  // Densities or mobilities (np values) of a table at p, node t, at the
  // fraction (nu on the two-phase segment, h on an extension), as values or
  // with derivatives. False when the table has no property samples or p
  // lies in a band that failed to build.
  virtual bool lookupProperty(GammaProperty, GammaFractionPlace, double, std::int32_t, std::int32_t, double, double,
                              std::int32_t, std::span<double>) {
    return false;
  }
  virtual bool lookupPropertyAD(GammaProperty, GammaFractionPlace, const tanglo::ADScalar&, std::int32_t,
                                std::int32_t, const tanglo::ADScalar&, const tanglo::ADScalar&, std::int32_t,
                                std::span<tanglo::ADScalar>) {
    return false;
  }
};

}  // namespace kova
