/*
 * Gives access to the tie-line tables of a shared GammaCSAT through plain table indices instead of
 * table objects. Grid queries and interpolation are forwarded to that object. Property lookups
 * instead go to a common template, which receives the selected table and a grid description copied
 * from the GammaCSAT on first use. Interpolation and lookup each come in a plain and an AD form
 * that select the table the same way.
 */
#include "fluids/gamma/GammaCSATTieLines.hpp"

#include <utility>

#include "fluids/GammaFlashFluidModel.hpp"
#include "fluids/csat/TwoPhaseCSAT.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

}  // namespace

// The pointer must not be null, since the other methods dereference it without a test.
GammaCSATTieLines::GammaCSATTieLines(std::shared_ptr<GammaCSAT> csat) : m_csat(std::move(csat)) {}

GammaCSATTieLines::~GammaCSATTieLines() = default;

const std::vector<double>& GammaCSATTieLines::pressureGrid() const { return m_csat->pressureGrid(); }

const std::vector<double>& GammaCSATTieLines::temperatureGrid() const { return m_csat->temperatureGrid(); }

double GammaCSATTieLines::octreePrecision() const { return m_csat->octreePrecision(); }

// A model of another type turns into a null pointer in the cast, and that null is passed on.
void GammaCSATTieLines::setGammaFluidModel(FluidModel* model) {
  m_csat->setGammaFluidModel(dynamic_cast<GammaFlashFluidModel*>(model));
}

bool GammaCSATTieLines::addTieLineTable(std::span<const double> gamma, bool withProperties) {
  return m_csat->addTieLineTable(gamma, false, withProperties);
}

// Valid table indices run from 0 to this count minus 1. The methods taking an index do not check
// it.
std::int32_t GammaCSATTieLines::tableCount() const { return static_cast<std::int32_t>(m_csat->tables().size()); }

bool GammaCSATTieLines::interpolateTieLine(double p, std::int32_t t, std::int32_t row, double pWeight,
                                           std::int32_t table, std::span<double> out) {
  return m_csat->interpolateTieLine(p, t, row, pWeight, *m_csat->tables()[sz(table)], out);
}

// The vector is passed on as a span, which cannot grow, so out must have its final size before the
// call.
bool GammaCSATTieLines::interpolateTieLineAD(const tanglo::ADScalar& p, std::int32_t t, std::int32_t row,
                                             const tanglo::ADScalar& pWeight, std::int32_t table,
                                             tanglo::ADVector& out) {
  return m_csat->interpolateTieLineAD(p, t, row, pWeight, *m_csat->tables()[sz(table)],
                                      std::span<tanglo::ADScalar>(out.data(), out.size()));
}

double GammaCSATTieLines::criticalPressure(std::int32_t table, std::int32_t t) const {
  return m_csat->tables()[sz(table)]->criticalPressure[sz(t)];
}

// An empty pressure list marks the description as not yet filled. Once filled it is not refreshed,
// so the grid of the GammaCSAT has to be final before the first property lookup.
const GammaPropertyGrid& GammaCSATTieLines::propertyGrid() {
  if (m_grid.pressures.empty()) {
    m_grid.pressures = m_csat->pressureGrid();
    m_grid.samples = m_csat->sampleCount();
    m_grid.levels = m_csat->levelCount();
    m_grid.bandWidth = m_csat->bandWidth();
    m_grid.bandFractions = m_csat->bandFractionList();
  }
  return m_grid;
}

bool GammaCSATTieLines::lookupProperty(GammaProperty property, GammaFractionPlace place, double p, std::int32_t t,
                                       std::int32_t row, double wP, double fraction, std::int32_t table,
                                       std::span<double> out) {
  return lookupTieLineProperty<double>(propertyGrid(), *m_csat->tables()[sz(table)], property, place, p, t, row, wP,
                                       fraction, out);
}

// Pressure, weight and fraction enter as AD scalars, while t, row and table stay plain indices and
// contribute no derivatives. The explicit template argument selects the AD instance of the lookup
// used for plain values above.
bool GammaCSATTieLines::lookupPropertyAD(GammaProperty property, GammaFractionPlace place,
                                         const tanglo::ADScalar& p, std::int32_t t, std::int32_t row,
                                         const tanglo::ADScalar& wP, const tanglo::ADScalar& fraction,
                                         std::int32_t table, std::span<tanglo::ADScalar> out) {
  return lookupTieLineProperty<tanglo::ADScalar>(propertyGrid(), *m_csat->tables()[sz(table)], property, place, p,
                                                 t, row, wP, fraction, out);
}

}  // namespace kova
