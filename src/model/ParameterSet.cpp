/*
 * Resolves each listed parameter (a kind, a well name and an index) to the one ADScalar the
 * simulation reads, and switches its derivative on or off in place. Seeding and clearing both go
 * through holder(), which searches the holders afresh on each call and keeps no pointer in
 * between. A target that cannot be found ends the run through missing(), so callers get a valid
 * reference or do not get control back.
 */
#include "model/ParameterSet.hpp"

#include <string>

#include "common/Fatal.hpp"
#include "input/InputConnection.hpp"
#include "input/SimulationData.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {

const char* parameterKindName(ParameterKind kind) {
  switch (kind) {
    case ParameterKind::WellTarget: return "well target";
    case ParameterKind::WellLimit: return "well limit";
    case ParameterKind::WellIndex: return "well index";
    case ParameterKind::PermeabilityMultiplier: return "permeability multiplier";
    case ParameterKind::ConnectionMultiplier: return "connection multiplier";
    case ParameterKind::MultiplierX: return "multx";
    case ParameterKind::MultiplierY: return "multy";
    case ParameterKind::MultiplierZ: return "multz";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown parameter";
}

// The result owns nothing: it points into data and views the caller's well list, so both must
// outlive it, and it must be made again once wells are inserted into that list.
ParameterHolders ParameterHolders::of(SimulationData& data, std::span<const std::shared_ptr<Well>> wells) {
  ParameterHolders h;
  h.wells = wells;
  h.permeabilityMultipliers = &data.gridGeometry.MULTPERM;
  h.connections = &data.grid.conns;
  GridGeometryInput& geometry = data.gridGeometry;
  h.directionalMultipliers = {&geometry.MULTX, &geometry.MULTY, &geometry.MULTZ};
  return h;
}

std::size_t ParameterSet::add(const Parameter& parameter) {
  m_parameters.push_back(parameter);
  return m_parameters.size() - 1;
}

namespace {

// Being noreturn lets holder() and entry() call this where a reference would otherwise have to be
// returned.
[[noreturn]] void missing(const Parameter& p, std::size_t k, const std::string& why) {
  std::string name = std::string(parameterKindName(p.kind)) + " " + std::to_string(p.index);
  if (!p.well.empty()) name += " of well " + p.well;
  fatal("Parameter " + std::to_string(k) + " (" + name + "): " + why + ". Exit...\n", 1);
}

// Element index of a list of n entries; ends the run when it is outside.
template <class List>
auto& entry(List& list, const Parameter& p, std::size_t k, const char* what) {
  // With 3 entries, indices 0 to 2 pass and 3 ends the run; an empty list rejects every index.
  if (p.index < 0 || static_cast<std::size_t>(p.index) >= list.size())
    missing(p, k, std::string("no ") + what + " " + std::to_string(p.index) + " among " +
                      std::to_string(list.size()));
  return list[static_cast<std::size_t>(p.index)];
}

}  // namespace

tanglo::ADScalar& ParameterSet::holder(const ParameterHolders& holders, std::size_t k) const {
  const Parameter& p = m_parameters.at(k);
  switch (p.kind) {
    case ParameterKind::WellTarget:
    case ParameterKind::WellLimit:
    case ParameterKind::WellIndex: {
      Well* well = nullptr;
      for (const std::shared_ptr<Well>& w : holders.wells)
        if (w && w->name == p.well) well = w.get();
      if (well == nullptr) missing(p, k, "no such well");
      // Here the index counts perforations; for the two kinds below it counts control records, and
      // the same index reaches two fields of one record.
      if (p.kind == ParameterKind::WellIndex) return entry(well->wellIndices, p, k, "perforation");
      WellControl& control = entry(well->controls, p, k, "control record");
      return p.kind == ParameterKind::WellTarget ? control.target : control.bhpLimit;
    }
    case ParameterKind::PermeabilityMultiplier:
      if (holders.permeabilityMultipliers == nullptr) missing(p, k, "no permeability multipliers");
      return entry(*holders.permeabilityMultipliers, p, k, "cell");
    case ParameterKind::ConnectionMultiplier:
      if (holders.connections == nullptr) missing(p, k, "no connection list");
      return entry(*holders.connections, p, k, "connection").multiplier;
    case ParameterKind::MultiplierX:
    case ParameterKind::MultiplierY:
    case ParameterKind::MultiplierZ: {
      // Relies on the three directional kinds being consecutive and in x, y, z order: MultiplierY
      // gives 6 - 5 = 1, the MULTY slot.
      const auto direction =
          static_cast<std::size_t>(p.kind) - static_cast<std::size_t>(ParameterKind::MultiplierX);
      std::vector<tanglo::ADScalar>* multipliers = holders.directionalMultipliers[direction];
      if (multipliers == nullptr) missing(p, k, "no transmissibility multipliers");
      return entry(*multipliers, p, k, "cell");
    }
  }
  missing(p, k, "unknown kind");
}

// With 300 unknowns, target 2 gets column 302. The count must be that of the state being
// assembled, or the column would collide with an unknown's or leave a gap.
void ParameterSet::seed(const ParameterHolders& holders, std::uint64_t unknowns, std::size_t k) const {
  holder(holders, k).seed(column(unknowns, k));
}

void ParameterSet::seedAll(const ParameterHolders& holders, std::uint64_t unknowns) const {
  for (std::size_t k = 0; k < m_parameters.size(); ++k) seed(holders, unknowns, k);
}

// Looks the target up again, so a well object replaced since seeding is not the one cleared.
void ParameterSet::clear(const ParameterHolders& holders, std::size_t k) const {
  holder(holders, k).makeConstant();
}

void ParameterSet::clearAll(const ParameterHolders& holders) const {
  for (std::size_t k = 0; k < m_parameters.size(); ++k) clear(holders, k);
}

}  // namespace kova
