#pragma once
// The values a gradient can be taken with respect to, named in one list and
// numbered in one sequence after the state's unknowns: target k of the set is
// seeded as derivative column firstColumn + k, where firstColumn is the number
// of unknowns of the state (so the Jacobian's columns beyond the unknowns are
// the set's targets, in its order).
//
//   ParameterSet set;
//   const std::size_t k = set.add({ParameterKind::WellTarget, "PROD", 0});
//   set.seed(ParameterHolders::of(data, wells), unknowns, k);   // column unknowns + k
//   ... assemble; the derivative along column unknowns + k ...
//   set.clear(ParameterHolders::of(data, wells), k);            // a constant again
//
// Each target lives where the simulation reads it (the holders below): a
// well's control records (rate target, BHP limit), its per-perforation well
// indices, the cells' permeability multipliers (full-grid MULTPERM), the
// cells' directional transmissibility multipliers (full-grid MULTX, MULTY,
// MULTZ) and the connections' transmissibility multipliers. Seeding leaves
// every value as it is and gives it a unit derivative; clearing drops the
// derivative. The wells read their control records, well indices and cells'
// permeability multipliers as they evaluate; the transmissibilities take up a
// permeability or directional multiplier seeded before the set-up derives
// them (a directional one only on the connections along its direction), and
// the reservoir block the connection multipliers present when it is built (it
// copies the list). A direction's multipliers exist once the deck gives them
// or the set-up has filled them from MULTPERM; before that none can be seeded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class GridGeometryInput;
class SimulationData;
class Well;
struct InputConnection;

enum class ParameterKind : std::int32_t {
  WellTarget = 0,              // rate target of a control record of a well
  WellLimit = 1,               // BHP limit of a control record of a well
  WellIndex = 2,               // well index of a perforation of a well
  PermeabilityMultiplier = 3,  // permeability multiplier of a cell (full-grid number)
  ConnectionMultiplier = 4,    // transmissibility multiplier of a connection
  MultiplierX = 5,             // x transmissibility multiplier of a cell (full-grid MULTX)
  MultiplierY = 6,             // y transmissibility multiplier of a cell (full-grid MULTY)
  MultiplierZ = 7,             // z transmissibility multiplier of a cell (full-grid MULTZ)
};

// "well target", "well limit", "well index", "permeability multiplier",
// "connection multiplier", "multx", "multy", "multz".
const char* parameterKindName(ParameterKind kind);

// One seedable target. well: the well's name (well kinds only); index: the
// control record, the perforation, the full-grid cell or the connection.
struct Parameter {
  ParameterKind kind = ParameterKind::WellTarget;
  std::string well;
  std::int32_t index = 0;
};

// Where the targets live: the wells (ascending by name), the cells'
// permeability multipliers, the cells' transmissibility multipliers along x,
// y and z, and the connection list. A kind whose holder is absent cannot be
// seeded.
struct ParameterHolders {
  std::span<const std::shared_ptr<Well>> wells{};
  std::vector<tanglo::ADScalar>* permeabilityMultipliers = nullptr;
  std::vector<InputConnection>* connections = nullptr;
  std::array<std::vector<tanglo::ADScalar>*, 3> directionalMultipliers{};  // x, y, z

  // The wells of the run (the list of the block that runs them) and the
  // working copies of the simulation data: MULTPERM, the grid's connections
  // and MULTX, MULTY, MULTZ.
  static ParameterHolders of(SimulationData& data, std::span<const std::shared_ptr<Well>> wells);
};

class ParameterSet {
 public:
  // Appends a target; returns its position in the set.
  std::size_t add(const Parameter& parameter);
  std::size_t size() const { return m_parameters.size(); }
  bool empty() const { return m_parameters.empty(); }
  const Parameter& operator[](std::size_t k) const { return m_parameters[k]; }
  // The derivative column of target k when the state has `unknowns` unknowns.
  static std::uint64_t column(std::uint64_t unknowns, std::size_t k) { return unknowns + k; }

  // Seeds target k (every target) as column(unknowns, k); the values stay.
  void seed(const ParameterHolders& holders, std::uint64_t unknowns, std::size_t k) const;
  void seedAll(const ParameterHolders& holders, std::uint64_t unknowns) const;
  // Drops the derivatives of target k (of every target).
  void clear(const ParameterHolders& holders, std::size_t k) const;
  void clearAll(const ParameterHolders& holders) const;

  // The value of target k where the simulation reads it. A target that names
  // no well, record, perforation, cell or connection ends the run with a
  // message naming it (status 1).
  tanglo::ADScalar& holder(const ParameterHolders& holders, std::size_t k) const;

 private:
  std::vector<Parameter> m_parameters;
};

}  // namespace kova
