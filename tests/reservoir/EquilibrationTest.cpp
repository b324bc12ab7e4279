// Hydrostatic initial state (EQUIL) of columns with several phases: each
// phase's pressure follows its own density from the datum through the
// contacts the saturations show, so the assembled fluxes of the initial state
// vanish and a closed reservoir stays at rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reservoir/ReservoirFixture.hpp"

namespace kova {
namespace {

constexpr double kGravity = 0.0000980665;

// Sw krw krow Pc and Sg krg krog Pc without capillary pressure: the contacts
// of these columns are sharp, which only a zero capillary pressure holds at
// rest.
const std::vector<double> kWaterOilRows = {0.2, 0.0, 0.9, 0.0, 0.5, 0.15, 0.35, 0.0,
                                           0.8, 0.5, 0.05, 0.0, 1.0, 1.0, 0.0, 0.0};
const std::vector<double> kGasOilRows = {0.0, 0.0, 0.9, 0.0, 0.3, 0.1, 0.4, 0.0,
                                         0.6, 0.4, 0.1, 0.0, 0.8, 0.9, 0.0, 0.0};

// Six layers of unequal thickness (8 .. 10 m), top at 2000.
test::TinyGrid column() { return test::box(1, 1, 6); }

struct RestingFlux {
  double largest = 0.0;  // largest assembled flux of any row
  double scale = 0.0;    // the flux the gravity head of one connection drives
};

// Assembles the fluxes of the initial state; the scale is the largest
// |G| rho lambda xi over the connections and the phases that move in either
// of the two cells (G the connection's gravity term).
template <class Fixture>
RestingFlux restingFlux(Fixture& f) {
  const CellPropertyLayout& l = f.layout();
  const auto n = static_cast<std::size_t>(f.grid().nb) * static_cast<std::size_t>(l.updateStride);
  std::vector<tanglo::ADScalar> residual(n);
  std::vector<double> accumulation(n, 0.0);
  f.block->assembleFluxes(residual, accumulation, 1.0);
  RestingFlux out;
  for (const tanglo::ADScalar& r : residual) out.largest = std::max(out.largest, std::abs(r.value()));
  for (std::size_t k = 0; k < f.grid().conns.size(); ++k) {
    const double g = std::abs(f.block->gravityTerms()[k].value());
    for (const std::int32_t c : {f.grid().conns[k].cells[0], f.grid().conns[k].cells[1]})
      for (std::int32_t p = 0; p < l.numPhases; ++p)
        out.scale = std::max(out.scale, g * f.value(c, l.MASS_DENSITY + p) * f.value(c, l.MOBILITY + p) *
                                            f.value(c, l.DENSITY + p));
  }
  return out;
}

// Pressure step between cells k and k + 1 against the head of phase p with
// the mean density of the two cells.
template <class Fixture>
double headMismatch(Fixture& f, std::int32_t k, std::int32_t p) {
  const CellPropertyLayout& l = f.layout();
  const double rho = 0.5 * (f.value(k, l.MASS_DENSITY + p) + f.value(k + 1, l.MASS_DENSITY + p));
  const double dz = f.tiny.depth[static_cast<std::size_t>(k + 1)] - f.tiny.depth[static_cast<std::size_t>(k)];
  return f.value(k + 1, l.PRES) - f.value(k, l.PRES) - kGravity * rho * dz;
}

TEST(EquilibrationTest, OilAndWaterColumnsRestWithEachPhaseOnItsOwnHead) {
  // Water 0, oil 1 of the two-component formulation (densities 1000 and 800,
  // compressibilities 1e-4 and 2e-4 per bar); water cannot move at Sw = 0.2.
  const struct {
    const char* name;
    std::vector<double> swat;
    double datumBelowTop;  // datum depth - 2000
    std::vector<std::int32_t> headPhase;  // per layer pair: the phase whose head it follows, -1 at a contact
  } cases[] = {
      {"oil over connate water", {0.2, 0.2, 0.2, 0.2, 0.2, 0.2}, 23.0, {1, 1, 1, 1, 1}},
      {"oil over water, datum in the oil", {0.2, 0.2, 0.2, 1.0, 1.0, 1.0}, 9.0, {1, 1, -1, 0, 0}},
      {"oil over water, datum in the water", {0.2, 0.2, 1.0, 1.0, 1.0, 1.0}, 47.0, {1, -1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ReservoirFixture f(column(), c.swat, std::vector<double>(6, 200.0));
    f.fluidData.fluid.waterOilTable.fromKeywordRows(kWaterOilRows);
    f.grid().initByEquil = true;
    f.grid().depth_in = 2000.0 + c.datumBelowTop;
    f.build();
    const CellPropertyLayout& l = f.layout();
    for (std::int32_t k = 0; k < 6; ++k)
      ASSERT_EQ(f.statuses[static_cast<std::size_t>(k)], c.swat[static_cast<std::size_t>(k)] < 1.0 ? 2 : 0) << k;
    for (std::int32_t k = 0; k < 5; ++k) {
      const std::int32_t p = c.headPhase[static_cast<std::size_t>(k)];
      if (p >= 0) {
        EXPECT_NEAR(headMismatch(f, k, p), 0.0, 1e-9) << k;
      } else {
        // Oil down to the contact half way, water from there: between the two heads.
        EXPECT_GT(headMismatch(f, k, 1), 0.01) << k;
        EXPECT_LT(headMismatch(f, k, 0), -0.01) << k;
      }
    }
    // The datum pressure at the datum depth, along the phase of the cell nearest to it.
    std::int32_t nearest = 0;
    for (std::int32_t k = 1; k < 6; ++k)
      if (std::abs(f.tiny.depth[static_cast<std::size_t>(k)] - f.grid().depth_in) <
          std::abs(f.tiny.depth[static_cast<std::size_t>(nearest)] - f.grid().depth_in))
        nearest = k;
    const std::int32_t phase = c.swat[static_cast<std::size_t>(nearest)] < 1.0 ? 1 : 0;
    EXPECT_NEAR(f.value(nearest, l.PRES),
                200.0 + kGravity * f.value(nearest, l.MASS_DENSITY + phase) *
                            (f.tiny.depth[static_cast<std::size_t>(nearest)] - f.grid().depth_in),
                1e-9);

    const RestingFlux flux = restingFlux(f);
    ASSERT_GT(flux.scale, 1.0);
    EXPECT_LT(flux.largest, 1e-9 * flux.scale);
  }
}

TEST(EquilibrationTest, ACompartmentBehindASealingFaceTakesTheDatumOnItsOwn) {
  // Water column; the face between cells 1 and 2 carries no flux.
  test::ReservoirFixture f(test::verticalColumn(), {1.0, 1.0, 1.0}, {200.0, 200.0, 200.0});
  f.grid().initByEquil = true;
  f.grid().depth_in = 2000.0;
  ASSERT_EQ(f.grid().conns.size(), 2u);
  for (tanglo::ADScalar& coefficient : f.grid().conns[1].coefficients) coefficient = 0.0;
  f.build();
  const CellPropertyLayout& l = f.layout();
  EXPECT_NEAR(headMismatch(f, 0, 0), 0.0, 1e-9);
  // Cell 2 from the datum with its own density, not through the sealed face.
  const double d2 = f.tiny.depth[2];
  EXPECT_NEAR(f.value(2, l.PRES), 200.0 + kGravity * f.value(2, l.MASS_DENSITY) * (d2 - 2000.0), 1e-9);
  EXPECT_GT(std::abs(headMismatch(f, 1, 0)), 1e-6);
}

TEST(EquilibrationTest, GasCapOilAndWaterZonesOfTheBlackOilFluidRest) {
  // Gas 0, oil 1, water 2: a gas cap (Sg 0.8) over undersaturated oil (Rs 50,
  // bubble point near 88 bar) over water; the datum in the oil zone.
  const std::vector<double> swat = {0.2, 0.2, 0.2, 0.2, 1.0, 1.0}, sgas = {0.8, 0.8, 0.0, 0.0, 0.0, 0.0};
  test::NaturalBlackOilFixture f(column(), swat, sgas, std::vector<double>(6, 150.0));
  f.fluidData.fluid.waterOilTable.fromKeywordRows(kWaterOilRows);
  f.fluidData.fluid.gasOilTable.fromKeywordRows(kGasOilRows);
  f.grid().rs.assign(6, 50.0);
  f.grid().initByEquil = true;
  f.grid().depth_in = 2024.0;
  f.build();
  const CellPropertyLayout& l = f.layout();
  const std::int32_t gas = f.fluidData.gas, oil = f.fluidData.oil, water = f.fluidData.water;
  for (std::int32_t k = 0; k < 6; ++k) {
    EXPECT_NEAR(f.value(k, l.SAT + gas), sgas[static_cast<std::size_t>(k)], 1e-9) << k;
    EXPECT_NEAR(f.value(k, l.SAT + water), swat[static_cast<std::size_t>(k)], 1e-9) << k;
  }
  // Gas head in the cap, oil head in the oil zone, water head in the water.
  EXPECT_NEAR(headMismatch(f, 0, gas), 0.0, 1e-9);
  EXPECT_NEAR(headMismatch(f, 2, oil), 0.0, 1e-9);
  EXPECT_NEAR(headMismatch(f, 4, water), 0.0, 1e-9);
  // Across each contact the pressure step lies between the two heads.
  EXPECT_GT(headMismatch(f, 1, gas), 0.01);
  EXPECT_LT(headMismatch(f, 1, oil), -0.01);
  EXPECT_GT(headMismatch(f, 3, oil), 0.01);
  EXPECT_LT(headMismatch(f, 3, water), -0.01);

  const RestingFlux flux = restingFlux(f);
  ASSERT_GT(flux.scale, 1.0);
  EXPECT_LT(flux.largest, 1e-9 * flux.scale);
}

}  // namespace
}  // namespace kova
