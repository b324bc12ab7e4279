#pragma once
// Chemical-reaction block of every input region and of the simulation data:
// elements, aqueous and solid species, kinetic and equilibrium reactions, the
// stoichiometric table, the cells with reactions, solver switches and the
// per-cell work arrays of the reaction model.
//
// A stoichiometric row holds W*P + ns values: species s in phase p at s + p*W,
// mineral m at W*P + m (W, P, ns: ReactionModel::layout()).
#include <cstdint>
#include <string>
#include <vector>

#include "tanglo/ADScalar.hpp"

#include "input/ReactionStoichiometry.hpp"

namespace kova {

// KINRXNDATA types 0 (MINDISSPREC) and 1 (MINDISSANORTHITE); fields named by
// position, type 1 leaves int3 at 0.
struct KineticReactionSpec {
  std::int32_t index = 0;
  double value1 = 0.0;
  double value2 = 0.0;
  double value3 = 0.0;
  double value4 = 0.0;
  double value5 = 0.0;
  std::int32_t int1 = 0;
  std::int32_t int2 = 0;
  std::int32_t int3 = 0;
};

// KINRXNDATA types 2 (ELEMENTARYRATELAW) and 3 (ANORTHVARSURFACE).
struct KineticRateRecord {
  std::int32_t index = 0;
  double rate = 0.0;
  double value = 0.0;
};

// The rate laws' names of the stored kinetic records.
// MINDISSPREC: mineral dissolution and precipitation.
struct MineralReactionRecord {
  std::int32_t mineral = 0;
  double lnK = 0.0;               // ln of the equilibrium constant
  double rateConstant = 0.0;      // k at 298.15 K, per day
  double activationEnergy = 0.0;  // kJ/mol
  double hydrogenExponent = 0.0;  // exponent of the H+ activity, 0: none
  std::int32_t amountScaling = 0;  // 1: times current over initial amount
  std::int32_t direction = 0;      // 1: no positive rates, -1: no negative ones
  std::int32_t rateSwitch = 0;     // negative: the rate applies; else 0
};
// MINDISSANORTHITE.
struct AnorthiteReactionRecord {
  std::int32_t index = 0;  // read, not used by the rate
  double activityExponent = 0.0;
  double rateConstant = 0.0;
  double factorW = 0.0;
  double factorB = 0.0;
  double activationEnergy = 0.0;
  std::int32_t component = 0;  // the rate reads the activity of component + 1
  std::int32_t mineral = 0;
};
// ELEMENTARYRATELAW and ANORTHVARSURFACE.
struct SimpleReactionRecord {
  std::int32_t mineral = 0;
  double rateConstant = 0.0;
  double activationEnergy = 0.0;
};

// Kinetic type codes of KINRXNDATA.
enum KineticReactionType : std::int32_t {
  kMineralDissolution = 0,
  kAnorthiteDissolution = 1,
  kElementaryRate = 2,
  kAnorthiteSurface = 3,
};

class ReactionData {
 public:
  using BitSet = std::vector<bool>;

  ReactionData();
  ReactionData(const ReactionData& other);
  ReactionData& operator=(const ReactionData& other);
  ReactionData(ReactionData&&) noexcept;
  ReactionData& operator=(ReactionData&&) noexcept;
  virtual ~ReactionData();

  // Entry species + phase*W of the row.
  double coefficient(int row, int species, int phase) const;
  // index < W: sum over the phases of entry index + p*W; index >= W (a
  // mineral): the mineral's single entry W*P + (index - W).
  double coefficientSum(int row, int index) const;
  // Entry W*P + mineral of the row.
  double tailCoefficient(int row, int mineral) const;
  // Divides every entry of the row by x.
  void scaleRow(int row, double x);
  // Per-cell mineral update after a Newton solve (only with rxnFlag4).
  // props: the cell's property values; extra: the cell's further values.
  void updateMineralAmounts(const tanglo::ADScalar* props, const double* extra, int cell);
  // Marks the minerals that take part in a kinetic reaction.
  void markNonzeroColumns(int nc, int np);
  // Region dump: nElems, ns, nkr, neqr.
  void print() const;

  // ---- kinetic reaction records ----
  // Rate-law type of kinetic reaction r (0 .. nkr-1): its KINRXNDATA code, a
  // code outside 0 .. 3 the elementary law.
  std::int32_t kineticLawType(std::int32_t r) const;
  // Position of kinetic reaction r in the list of its own rate-law type: the
  // number of earlier kinetic reactions of that type (KINRXNDATA appends to
  // each type's list in deck order).
  std::int32_t kineticRecordIndex(std::int32_t r) const;
  // The record of kinetic reaction r under its rate law's names; a reaction of
  // another type, or one without a KINRXNDATA record, ends the run naming it.
  MineralReactionRecord mineralReactionRecord(std::int32_t r) const;
  AnorthiteReactionRecord anorthiteReactionRecord(std::int32_t r) const;
  SimpleReactionRecord simpleReactionRecord(std::int32_t r) const;

  // ---- the reaction model's names of the positional settings ----
  bool saltModelEnabled() const { return rxnFlag4; }        // RXNPARAMS switch 4
  double saltRateConstant() const { return rxnTolerance; }  // RXNPARAMS value 5
  bool useLogActivities() const { return rxnFlag6; }        // RXNPARAMS switch 9
  double minimumReactionSaturation() const { return rxnValue; }
  // Components named H2O, CO2 and H+ (-1 none), found by the reaction set-up.
  std::int32_t waterComponentIndex() const { return rxnIndex1; }
  std::int32_t co2ComponentIndex() const { return rxnIndex2; }
  std::int32_t hydrogenIonIndex() const { return rxnIndex3; }
  // Salt model stores: amounts and dissolution shares (cells x nc'), rates
  // (one per cell).
  std::vector<double>& saltAmounts() { return cellAmounts; }
  const std::vector<double>& saltAmounts() const { return cellAmounts; }
  tanglo::ADVector& saltRates() { return cellRates; }
  const tanglo::ADVector& saltRates() const { return cellRates; }
  std::vector<double>& saltDissolutionFractions() { return cellCoefficients; }
  const std::vector<double>& saltDissolutionFractions() const { return cellCoefficients; }
  // Gives logXcp one flag per component unless it has them (LOGXCPTABLE):
  // all set except components 0 and 1. The reaction set-up calls it before
  // anything reads the flags.
  void sizeLogXcpFlags(std::int32_t numComponents);

  bool rxnFlag1 = true;
  bool rxnFlag2 = true;
  bool rxnFlag3 = false;
  std::int32_t reactionModelType = 0;  // 0 none, 1 GENERAL, 2 CO2_SEQ
  std::int32_t nElems = 0;
  std::vector<std::string> elementNames;
  std::int32_t nAq = 0;
  std::vector<double> ionMolarWeights;
  std::vector<double> ionCharges;
  std::vector<double> ionSizes;
  std::vector<double> ionInitialMolality;  // nAq x cells, ion-major
  std::int32_t ns = 0;
  std::vector<double> mineralMolarWeights;
  std::vector<double> mineralMolarVolumes;
  std::vector<double> mineralInitialAmounts;  // ns x cells, mineral-major
  std::vector<double> mineralSurfaceAreas;
  std::vector<std::string> mineralNames;
  std::vector<double> elementComposition;
  std::int32_t nkr = 0;
  std::vector<std::int32_t> kineticTypes;
  std::vector<KineticReactionSpec> kineticMinDissPrec;
  std::vector<KineticReactionSpec> kineticMinDissAnorthite;
  std::vector<KineticRateRecord> kineticElementary;
  std::vector<KineticRateRecord> kineticAnorthVarSurface;
  std::int32_t neqr = 0;
  std::vector<double> equilibriumConstants;
  std::vector<std::vector<double>> stoichiometry;  // equilibrium rows first
  std::vector<double> kineticRateCutoff;
  // Work lists that only the reaction model fills and reads.
  std::vector<double> workValues1;
  std::vector<double> workValues2;
  std::vector<double> workValues3;
  tanglo::ADVector workAD;
  ReactionStoichiometryWithSolids stoichiometryWithSolids;
  std::vector<double> cellAmounts;  // W per cell
  tanglo::ADVector cellRates;                 // one per cell
  std::vector<double> cellCoefficients;  // W per cell
  double rxnTolerance = 1e-10;
  bool rxnFlag4 = false;
  double rxnValue = 0.01;
  bool rxnFlag5 = true;
  bool rxnFlag6 = false;
  std::int32_t rxnIndex1 = -1;
  std::int32_t rxnIndex2 = -1;
  std::int32_t rxnIndex3 = -1;
  BitSet reactionCells;
  BitSet logXcp;
  BitSet kineticMinerals;
  // The phases each species may enter, per species (COMPONENTTABLE; empty
  // when the deck gives none): every run's status tables start from it.
  std::vector<std::vector<bool>> componentPhases;
  // Porosity and permeability follow the solids (RXNPARAMS switch 3): the
  // reservoir block calls the formulation's porosity update for every cell
  // it evaluates.
  bool porosityFromSolids = false;
  // Per cell: the pore volume at the input pressure when the update is
  // prepared (a constant), later the reaction formulation's pore volume.
  tanglo::ADVector solidVolumes;
  // Per cell: the solid volume at the first update; kNoReferenceSolidVolume
  // while none is stored.
  std::vector<double> referenceSolidVolumes;
  // Per direction (x, y, z) and cell: k (1 - phi0)^2 / phi0^3, so that the
  // Kozeny-Carman permeability at porosity phi is factor phi^3 / (1 - phi)^2.
  std::vector<double> referencePermeabilityFactors[3];
};

// Marks a reference solid volume that is not stored yet.
inline constexpr double kNoReferenceSolidVolume = -32600.0;

}  // namespace kova
