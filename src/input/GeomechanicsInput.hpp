#pragma once
// Raw geomechanics input of an input region: one array of doubles per data
// kind (mesh, connectivity, properties, boundary conditions, fracture tables),
// the four-value fracture rows before widening, and the mechanics Newton
// solver settings. The geomechanics model binds the arrays to its data kinds.
#include <array>
#include <vector>

namespace kova {

class GeomechanicsInput {
 public:
  static constexpr int kindCount = 54;
  // Data kinds with a fixed role in this block.
  static constexpr int settingsKind = 1;
  static constexpr int dimensionsKind = 2;   // entry 0 nodes, entry 1 cells
  static constexpr int collapseKind = 5;

  GeomechanicsInput();

  // Every data array (and the four-value store) that holds at least one value
  // in other replaces the same array here; empty arrays leave ours in place.
  // Coordinates (kind 3), the reference state and initial displacement
  // (kinds 34-40) are never taken; the eight solver settings are taken when
  // other's region gave GMTUNING or GMNONLINEAR.
  void merge(const GeomechanicsInput& other);
  static bool takenFromLaterRegion(int kind);

  std::vector<double>& kind(int k);
  const std::vector<double>& kind(int k) const;

  // Number of mechanics nodes and cells from the dimensions array (0 when not given).
  int nodeCount() const;
  int cellCount() const;

  // Kind 1 from the eight solver settings, in their declared order.
  void buildSettingsKind();

  std::array<std::vector<double>, kindCount> data;
  // Raw rows of the four-value contact tables (GMBCFRACTURETABLE,
  // GMCONTACT_TANGENT_PROPS4) as given. The reader widens each such table
  // into kind 45 as it reads it (a row a b c d as a b c d d), in keyword order
  // with the five-value tables, and gives kind 44 its count in five-value rows.
  std::vector<double> fourValueRows;
  // Row width (4 or 5) of each contact table of kind 44, as given.
  std::vector<int> contactTableWidths;

  double gmMinNewtonIterations = 1;
  double gmMaxNewtonIterations = 25;
  double gmPenaltyModel = 0;
  double gmPenaltyMin = 1.0;
  double gmPenaltyMax = 1e24;
  double gmBracketLeft = -1.0;
  double gmBracketRight = -1.0;
  double gmPenaltyMultiplier = 1.0;
  bool gmTuningGiven = false;
};

}  // namespace kova
