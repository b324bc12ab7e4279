/*
 * Stores raw mechanics input as one array per data kind and combines the input of two regions.
 * merge lets a later region override array by array, with takenFromLaterRegion deciding which
 * kinds may change. The solver settings live as separate scalars until buildSettingsKind packs
 * them into their own kind, so it has to run again after a merge or any change to them.
 */
#include "input/GeomechanicsInput.hpp"

#include "platform/Check.hpp"

namespace kova {

GeomechanicsInput::GeomechanicsInput() { data[collapseKind].assign(1, 0.0); }

void GeomechanicsInput::merge(const GeomechanicsInput& other) {
  if (&other == this) return;
  // Arrays are replaced whole, never entry by entry, so a shorter array from other also shortens
  // ours.
  for (int k = 0; k < kindCount; ++k)
    if (!other.data[k].empty() && takenFromLaterRegion(k)) data[k] = other.data[k];
  if (!other.fourValueRows.empty()) fourValueRows = other.fourValueRows;
  if (!other.contactTableWidths.empty()) contactTableWidths = other.contactTableWidths;
  // Plain numbers have no empty state, so this flag stands in for one; setting it here lets a
  // further merge pass the settings on.
  if (other.gmTuningGiven) {
    gmMinNewtonIterations = other.gmMinNewtonIterations;
    gmMaxNewtonIterations = other.gmMaxNewtonIterations;
    gmPenaltyModel = other.gmPenaltyModel;
    gmPenaltyMin = other.gmPenaltyMin;
    gmPenaltyMax = other.gmPenaltyMax;
    gmBracketLeft = other.gmBracketLeft;
    gmBracketRight = other.gmBracketRight;
    gmPenaltyMultiplier = other.gmPenaltyMultiplier;
    gmTuningGiven = true;
  }
}

bool GeomechanicsInput::takenFromLaterRegion(int k) {
  // Coordinates, the reference state and the initial displacement belong to
  // the model as first built.
  return k != 3 && !(k >= 34 && k <= 40);
}

std::vector<double>& GeomechanicsInput::kind(int k) {
  KOVA_CHECK(k >= 0 && k < kindCount);
  return data[k];
}

const std::vector<double>& GeomechanicsInput::kind(int k) const {
  KOVA_CHECK(k >= 0 && k < kindCount);
  return data[k];
}

int GeomechanicsInput::nodeCount() const {
  const std::vector<double>& dims = data[dimensionsKind];
  return dims.empty() ? 0 : static_cast<int>(dims[0]);
}

int GeomechanicsInput::cellCount() const {
  const std::vector<double>& dims = data[dimensionsKind];
  // Needs two entries, since the cell count is the second; nodeCount manages with one.
  return dims.size() < 2 ? 0 : static_cast<int>(dims[1]);
}

void GeomechanicsInput::buildSettingsKind() {
  data[settingsKind] = {gmMinNewtonIterations, gmMaxNewtonIterations, gmPenaltyModel,
                        gmPenaltyMin,          gmPenaltyMax,          gmBracketLeft,
                        gmBracketRight,        gmPenaltyMultiplier};
}

}  // namespace kova
