#pragma once
// Per-component data of the cubic equation of state and of the thermal and
// viscosity correlations, with the constants of the chosen cubic. The fluid
// block holds one that the deck keywords fill; the compositional fluid models
// build their own from it: sized construction, loadComponentLibrary(names),
// update(deck data), setEosConstants().
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class EosData {
 public:
  // EOS types.
  static constexpr std::int32_t kUnset = -1;
  static constexpr std::int32_t kRK = 0;
  static constexpr std::int32_t kSRK = 1;
  static constexpr std::int32_t kPR = 2;
  static constexpr std::int32_t kGHCRK = 3;
  static constexpr std::int32_t kPRE = 4;
  static constexpr std::int32_t kSRKPlus = 10;

  // Gas constant used to turn ZCRIT into critical volumes (bar L / (mol K)).
  static constexpr double kGasConstant = 0.08314299886;


  // Every array empty, nc 0, type unset, the four cubic constants 0.
  EosData();
  // Every per-component array sized nc with zeros, bic nc*nc, names nc empty
  // strings, AD lists sized, steamTable 6 empty columns.
  explicit EosData(std::int32_t nc);
  // Member-wise copies; deltaProduct/deltaSum/deltaDiff are recomputed from
  // the copied delta1/delta2. Self-assignment changes nothing.
  EosData(const EosData& other);
  EosData& operator=(const EosData& other);
  EosData(EosData&&) noexcept;
  EosData& operator=(EosData&&) noexcept;
  ~EosData();

  // Loads the built-in component library for the given names (exact,
  // case-sensitive). Returns 0, or -1 when a name is not in the library (the
  // components found are still loaded). The object must be sized for nc.
  int loadComponentLibrary(const std::vector<std::string>& componentNames);
  // Overlays the non-empty data of other; a ZCRIT given in other replaces vc
  // by zc * R * tc / pc.
  void update(const EosData& other);
  // Sets delta1, delta2, omegaA, omegaB, the m factors and the LBC factors for
  // the current type. Returns 0, or -1 (nothing changed) for an unknown type.
  int setEosConstants();
  // Exchanges components i and j in every per-component array and in bic.
  void swapComponents(int i, int j);

  // Coefficients of the cubic at pressure p [bar] and temperature T [K] for
  // RK, SRK and PR: the dimensionless attraction and co-volume parameters
  // aI and bI, the mixture attraction matrix aIJ (row j, entry j*nc + k:
  // sqrt(A_j A_k) (1 - k_jk)), the co-volume bCov = Tc Omega_b R / Pc and the
  // volume translation shiftVolume = SSHIFT * bCov. The value form leaves
  // every gradient empty; the AD form carries the derivatives of p and T into
  // aI, bI and aIJ (aIJ values only, without gradients, when
  // attractionGradients is false: for callers that read the matrix's values
  // alone, such as the density root). Any other EOS type returns false and
  // writes nothing.
  bool setConditions(double p, double T);
  bool setConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T, bool attractionGradients = true);
  // Whether setConditions evaluates the type (RK, SRK, PR).
  static bool isEvaluatedType(std::int32_t eosType) { return eosType == kRK || eosType == kSRK || eosType == kPR; }
  // Deck name of an EOS type ("PR", ...), "unknown" for others.
  static const char* typeName(std::int32_t eosType);

  // Dump at message level 2 (counts and type).
  void print() const;

  std::int32_t nc = 0;
  std::int32_t type = kUnset;
  std::vector<double> tc;
  std::vector<double> pc;
  std::vector<double> acentric;
  std::vector<double> bic;  // nc*nc, entry i*nc + j for the pair (i, j)
  std::vector<double> mw;
  std::vector<double> zc;
  std::vector<double> vc;
  std::vector<double> volumeShift;
  std::vector<double> shiftVolume;
  std::vector<std::string> names;
  std::vector<double> enthA, enthB, enthC, enthD, enthE, enthF;
  std::vector<double> hvr, ev;
  std::vector<double> cpg1, cpg2, cpg3, cpg4;
  std::vector<double> cpl1, cpl2, cpl3, cpl4;
  std::vector<double> hvapr;
  std::vector<double> tb;
  std::vector<double> vo;
  std::vector<double> tm;
  std::vector<double> hform, gform;
  std::vector<std::int32_t> compId;
  // Saturated-water table, one vector per column: T (K), saturation pressure
  // (bar), vapour and liquid molar densities (mol/L), vapour and liquid
  // enthalpies (J/mol).
  std::array<std::vector<double>, 6> steamTable;
  std::array<double, 5> lbcCoefficients{};
  double alphaLbc = 0.0;
  double delta1 = 0.0;
  double delta2 = 0.0;
  double omegaA = 0.0;
  double omegaB = 0.0;
  double deltaProduct = 0.0;
  double deltaSum = 0.0;
  double deltaDiff = 0.0;
  tanglo::ADVector aI;    // nc
  tanglo::ADVector bI;    // nc
  tanglo::ADVector aIJ;   // nc*nc
  tanglo::ADVector bCov;  // nc
  std::vector<double> mFactor;
  std::vector<double> lbcFactor;

 private:
  // Coefficients of one component at (p, T) with the partial derivatives of
  // aI and bI by p and T.
  struct ComponentConditions {
    double a = 0.0, aP = 0.0, aT = 0.0;
    double b = 0.0, bP = 0.0, bT = 0.0;
    double coVolume = 0.0;
  };
  void copyFrom_(const EosData& other);
  void recomputeDeltas_();
  ComponentConditions componentConditions_(std::size_t i, double p, double T) const;
  template <class S>
  bool fillConditions_(const S& p, const S& T, bool attractionGradients);
  // Scratch of fillConditions_: dA_i/dp and dA_i/dT (not copied).
  std::vector<double> m_aP, m_aT;
};

// An EOS coefficient (aI, bI, aIJ) as the scalar type of a kernel written
// over double and tanglo::ADScalar: its value for double, the AD entry itself
// (a reference, no copy) for ADScalar.
template <class S>
decltype(auto) eosCoefficient(const tanglo::ADScalar& a) {
  if constexpr (std::is_same_v<S, double>) {
    return a.value();
  } else {
    return (a);
  }
}

}  // namespace kova
