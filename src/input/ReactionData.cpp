#include "input/ReactionData.hpp"

#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/ReactionModel.hpp"
#include "platform/Check.hpp"

namespace kova {

ReactionData::ReactionData() = default;
ReactionData::ReactionData(const ReactionData& other) = default;
ReactionData& ReactionData::operator=(const ReactionData& other) {
  if (this == &other) return *this;
  rxnFlag1 = other.rxnFlag1;
  rxnFlag2 = other.rxnFlag2;
  rxnFlag3 = other.rxnFlag3;
  porosityFromSolids = other.porosityFromSolids;
  reactionModelType = other.reactionModelType;
  nElems = other.nElems;
  elementNames = other.elementNames;
  nAq = other.nAq;
  ionMolarWeights = other.ionMolarWeights;
  ionCharges = other.ionCharges;
  ionSizes = other.ionSizes;
  ionInitialMolality = other.ionInitialMolality;
  ns = other.ns;
  mineralMolarWeights = other.mineralMolarWeights;
  mineralMolarVolumes = other.mineralMolarVolumes;
  mineralInitialAmounts = other.mineralInitialAmounts;
  mineralSurfaceAreas = other.mineralSurfaceAreas;
  mineralNames = other.mineralNames;
  elementComposition = other.elementComposition;
  nkr = other.nkr;
  kineticTypes = other.kineticTypes;
  kineticMinDissPrec = other.kineticMinDissPrec;
  kineticMinDissAnorthite = other.kineticMinDissAnorthite;
  kineticElementary = other.kineticElementary;
  kineticAnorthVarSurface = other.kineticAnorthVarSurface;
  neqr = other.neqr;
  equilibriumConstants = other.equilibriumConstants;
  stoichiometry = other.stoichiometry;
  kineticRateCutoff = other.kineticRateCutoff;
  workValues1 = other.workValues1;
  workValues2 = other.workValues2;
  workValues3 = other.workValues3;
  workAD = other.workAD;
  stoichiometryWithSolids = other.stoichiometryWithSolids;
  cellAmounts = other.cellAmounts;
  cellRates = other.cellRates;
  cellCoefficients = other.cellCoefficients;
  rxnTolerance = other.rxnTolerance;
  rxnFlag4 = other.rxnFlag4;
  rxnValue = other.rxnValue;
  rxnFlag5 = other.rxnFlag5;
  rxnFlag6 = other.rxnFlag6;
  rxnIndex1 = other.rxnIndex1;
  rxnIndex2 = other.rxnIndex2;
  rxnIndex3 = other.rxnIndex3;
  reactionCells = other.reactionCells;
  logXcp = other.logXcp;
  componentPhases = other.componentPhases;
  kineticMinerals = other.kineticMinerals;
  return *this;
}
ReactionData::ReactionData(ReactionData&&) noexcept = default;
ReactionData& ReactionData::operator=(ReactionData&&) noexcept = default;
ReactionData::~ReactionData() = default;

double ReactionData::coefficient(int row, int species, int phase) const {
  const int w = ReactionModel::layout().speciesPerPhase;
  return stoichiometry.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(species + phase * w));
}

double ReactionData::coefficientSum(int row, int index) const {
  const ReactionLayout& l = ReactionModel::layout();
  const auto& r = stoichiometry.at(static_cast<std::size_t>(row));
  if (index >= l.speciesPerPhase) {
    return r.at(static_cast<std::size_t>(index + l.speciesPerPhase * (l.phases - 1)));
  }
  double sum = 0.0;
  for (int p = 0; p < l.phases; ++p) sum += r.at(static_cast<std::size_t>(index + p * l.speciesPerPhase));
  return sum;
}

double ReactionData::tailCoefficient(int row, int mineral) const {
  const ReactionLayout& l = ReactionModel::layout();
  return stoichiometry.at(static_cast<std::size_t>(row))
      .at(static_cast<std::size_t>(l.speciesPerPhase * l.phases + mineral));
}

void ReactionData::scaleRow(int row, double x) {
  const ReactionLayout& l = ReactionModel::layout();
  auto& r = stoichiometry.at(static_cast<std::size_t>(row));
  const std::size_t n = static_cast<std::size_t>(l.speciesPerPhase * l.phases + l.ns);
  for (std::size_t k = 0; k < n; ++k) r.at(k) /= x;
}

void ReactionData::updateMineralAmounts(const tanglo::ADScalar* props, const double* extra, int cell) {
  if (!rxnFlag4) return;
  const ReactionLayout& l = ReactionModel::layout();
  // The reaction model sets the positions before it enables the update;
  // without an offset of added amounts a drying cell adds nothing.
  KOVA_CHECK(l.rateScalingPosition >= 0 && l.saturationPosition >= 0);
  KOVA_CHECK(cell >= 0 && static_cast<std::size_t>(cell) < cellRates.size());
  const std::size_t w = static_cast<std::size_t>(l.speciesPerPhase);
  const std::size_t base = static_cast<std::size_t>(cell) * w;
  const double rate = cellRates[static_cast<std::size_t>(cell)].value();
  const double scale = props[l.rateScalingPosition].value();
  for (std::size_t k = 0; k < w; ++k) {
    double& amount = cellAmounts.at(base + k);
    amount -= cellCoefficients.at(base + k) * rate * scale * l.timeFactor;
    if (amount < 0.0) amount = 0.0;
  }
  if (l.addedAmountsOffset >= 0 && extra[l.saturationPosition] > 0.0 && props[l.saturationPosition].value() == 0.0) {
    for (std::size_t k = 0; k < w; ++k) cellAmounts.at(base + k) += extra[l.addedAmountsOffset + static_cast<std::ptrdiff_t>(k)];
  }
}

void ReactionData::markNonzeroColumns(int nc, int np) {
  const std::size_t count = ns > 0 ? static_cast<std::size_t>(ns) : 0;
  kineticMinerals.assign(count, false);
  const std::size_t offset = static_cast<std::size_t>(np * (nc + nAq));
  for (std::size_t i = 0; i < count; ++i) {
    for (int r = neqr; r < neqr + nkr; ++r) {
      if (r < 0 || static_cast<std::size_t>(r) >= stoichiometry.size()) continue;
      const auto& row = stoichiometry[static_cast<std::size_t>(r)];
      if (i + offset >= row.size()) continue;
      const double v = row[i + offset];
      if (v != 0.0 || std::isnan(v)) {
        kineticMinerals[i] = true;
        break;
      }
    }
  }
}

std::int32_t ReactionData::kineticLawType(std::int32_t r) const {
  if (r < 0 || static_cast<std::size_t>(r) >= kineticTypes.size())
    fatal("Kinetic reaction " + std::to_string(r + 1) + " has no KINRXNDATA record (" +
              std::to_string(kineticTypes.size()) + " given for NKINETICS " + std::to_string(nkr) + ").\n",
          1);
  const std::int32_t type = kineticTypes[static_cast<std::size_t>(r)];
  return type >= kMineralDissolution && type <= kAnorthiteSurface ? type : kElementaryRate;
}

std::int32_t ReactionData::kineticRecordIndex(std::int32_t r) const {
  const std::int32_t type = kineticLawType(r);
  std::int32_t index = 0;
  for (std::int32_t k = 0; k < r; ++k)
    if (kineticLawType(k) == type) ++index;
  return index;
}

namespace {

// Entry `index` of a rate-law type's list, or the end of the run naming the
// kinetic reaction.
template <class Record>
const Record& specOf(const std::vector<Record>& list, std::int32_t index, std::int32_t r, const char* type) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size())
    fatal("Kinetic reaction " + std::to_string(r + 1) + ": no KINRXNDATA record of type " + type + " for it.\n", 1);
  return list[static_cast<std::size_t>(index)];
}

void requireType(std::int32_t actual, std::int32_t wanted, std::int32_t r, const char* type) {
  if (actual != wanted)
    fatal("Kinetic reaction " + std::to_string(r + 1) + " is not of type " + type + ".\n", 1);
}

}  // namespace

MineralReactionRecord ReactionData::mineralReactionRecord(std::int32_t r) const {
  requireType(kineticLawType(r), kMineralDissolution, r, "MINDISSPREC");
  const KineticReactionSpec& k = specOf(kineticMinDissPrec, kineticRecordIndex(r), r, "MINDISSPREC");
  return {k.index, k.value1, k.value2, k.value3, k.value4, k.int1, k.int2, k.int3};
}

AnorthiteReactionRecord ReactionData::anorthiteReactionRecord(std::int32_t r) const {
  requireType(kineticLawType(r), kAnorthiteDissolution, r, "MINDISSANORTHITE");
  const KineticReactionSpec& k = specOf(kineticMinDissAnorthite, kineticRecordIndex(r), r, "MINDISSANORTHITE");
  return {k.index, k.value1, k.value2, k.value3, k.value4, k.value5, k.int1, k.int2};
}

SimpleReactionRecord ReactionData::simpleReactionRecord(std::int32_t r) const {
  const std::int32_t type = kineticLawType(r);
  if (type == kAnorthiteSurface) {
    const KineticRateRecord& k = specOf(kineticAnorthVarSurface, kineticRecordIndex(r), r, "ANORTHVARSURFACE");
    return {k.index, k.rate, k.value};
  }
  requireType(type, kElementaryRate, r, "ELEMENTARYRATELAW");
  const KineticRateRecord& k = specOf(kineticElementary, kineticRecordIndex(r), r, "ELEMENTARYRATELAW");
  return {k.index, k.rate, k.value};
}

void ReactionData::sizeLogXcpFlags(std::int32_t numComponents) {
  const std::size_t n = numComponents > 0 ? static_cast<std::size_t>(numComponents) : 0;
  if (logXcp.size() == n) return;
  logXcp.assign(n, true);
  for (std::size_t c = 0; c < n && c < 2; ++c) logXcp[c] = false;
}

void ReactionData::print() const {
  auto& ch = Logger::instance().channel(2);
  ch << "nElems = " << nElems << "\n";
  ch << "ns     = " << ns << "\n";
  ch << "nkr    = " << nkr << "\n";
  ch << "neqr   = " << neqr << "\n";
}

}  // namespace kova
