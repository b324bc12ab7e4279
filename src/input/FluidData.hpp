#pragma once
// Fluid block of every input region and of the simulation data: component
// and phase counts, standard conditions, saturation tables, the three
// per-phase table models, K-value tables, EOS component data, viscosity
// correlations and the compositional-space tabulation settings. All members
// are values, so the compiler-generated copies duplicate everything.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "input/EosData.hpp"
#include "tables/PVTPhase.hpp"
#include "tables/SaturationTable.hpp"

namespace kova {

// Compositional-space tabulation settings (CSAT, GENKVALUE). Fields below
// the grid marked "two phases" are filled only when np < 3, nLevels only
// when np >= 3.
struct CsatSettings {
  std::int32_t np = 0;
  std::int32_t nc = 0;
  std::int32_t nPressures = 0;     // NPRES
  std::int32_t nTemperatures = 0;  // NTEMP
  double tolDist = 0.0;            // TOL_DIST: distance from a tie-line/tie-simplex that still counts as on it
  double pMin = 0.0;               // P_MIN
  double pMax = 0.0;               // P_MAX
  double tMin = 0.0;               // T_MIN
  double tMax = 0.0;               // T_MAX
  double tolCheck = 0.0;           // TOL_CHECK (two phases): distance from a tie-line end of the precise check
  double flashTolMult = 0.0;       // FLASH_TOL_MULT (two phases): SSI tolerance multiplier of the construction
  double shiftP = 0.0;             // SHIFT_P (two phases): refined band width, at most P_MIN - 1
  std::int32_t nRefine = 0;        // NREFINE (two phases): refined band levels
  std::int32_t nSamples = 0;       // NSAMPLES: property samples per side (two phases), status grid divisions (three)
  double octreePrecision = 0.0;    // OCTREE_PRECISION (two phases): gamma-space octree precision
  std::int32_t nLevels = 0;        // NLEVELS (three or more phases): status-grid resolutions
  std::vector<double> kValues;     // GENKVALUE composition, one per component
};

// K-value tables (KVTABLIM, GASLIQKV, LIQLIQKV). Nested tables are indexed
// [pressure][temperature][value].
struct KValueTables {
  using Table = std::vector<std::vector<std::vector<double>>>;
  std::vector<double> temperatureGrid;
  std::vector<double> pressureGrid;
  Table kvTable;         // (np-1)*nc values per node: gas-liquid then liquid-liquid
  Table gasLiquidKv;     // nc values per node
  Table liquidLiquidKv;  // nc values per node; -1.0 = not given
};

// Viscosity tables (OILVISC, GASVISC, WATERVISC): per phase an axis array and
// a list of rows holding one value per component.
struct ViscosityTables {
  using Rows = std::vector<std::vector<double>>;
  std::vector<double> oilAxis;
  std::vector<double> gasAxis;
  std::vector<double> waterAxis;
  Rows oilRows;
  Rows gasRows;
  Rows waterRows;
};

// Coefficients of the GASVISCCMG and MOLDENCMG correlations: eight arrays,
// arrays[0] .. arrays[7]. MOLDENCMG fills the seventh (index 6) and the third
// (index 2), one value per component.
struct CorrelationCoefficients {
  std::array<std::vector<double>, 8> arrays;
};

// Auxiliary tables that no keyword fills.
struct FluidAuxTables {
  std::vector<double> first;
  std::vector<double> second;
  std::vector<std::vector<double>> tables;
};

class FluidData {
 public:
  // Phase slots of pvtGiven.
  static constexpr int kPvtGasSlot = 1;
  static constexpr int kPvtOilSlot = 2;
  static constexpr int kPvtWaterSlot = 3;

  FluidData();
  // Writes every default of the block.
  void setDefaults();
  // Region dump: isCSAT, nc, np, water_flag, grav, pres_sc, temp_sc.
  void print() const;
  // Exchanges components i and j everywhere the block holds per-component
  // data (component reordering of the set-up).
  void swapComponents(int i, int j);

  std::int32_t nc = 3;
  std::int32_t np = 3;
  double grav = 0.0000980665;
  double pres_sc = 1.0;
  double temp_sc = 288.0;
  bool isCSAT = false;
  CsatSettings csat;
  bool kvTabLimGiven = false;
  bool densityGiven = false;  // DENSITY read (else the default surface densities)
  bool kvGenerated = false;
  bool bypass = false;
  bool rvFlash = false;
  std::int32_t rvFlashOption = 0;  // MODEL word 6 with the RVFLASH choice
  SaturationTable gasOilTable;
  SaturationTable waterOilTable;
  bool jfuncGiven = false;
  bool stoneOne = true;
  std::string jfuncPhase = "BOTH";
  std::vector<double> jfuncWaterOil;
  std::vector<double> jfuncGasOil;
  double jfuncExponent1 = 0.5;
  double jfuncExponent2 = 0.5;
  std::string jfuncDirection = "XY";
  PVTPhase waterTable{0};
  PVTPhase oilTable{0};
  PVTPhase gasTable{0};
  KValueTables kValues;
  double temr = 273.15;
  bool water_flag = false;
  std::vector<std::string> compNames;
  EosData eos;
  std::vector<std::vector<std::int32_t>> simplexes;  // ACSP_SIMPLEXES groups
  std::vector<double> corey;                         // 12 values
  std::vector<double> csatValues;                    // 13 values
  std::vector<double> phaseComponentTable;           // np rows of nc values
  double eosSsiTolerance = 0.0001;
  double eosTolerance = 1e-6;
  std::int32_t eosMaxIterations = 100;
  double eosMinTpd = 0.00001;
  // Pressure change [bar] within which the compositional fluid models reuse
  // a cell's K-values of the last flash; no keyword sets it.
  double kReuseWindow = 50.0;
  ViscosityTables viscosity;
  bool gasViscCorrelation = false;
  CorrelationCoefficients correlations;
  FluidAuxTables auxTables;
  std::array<bool, 4> pvtGiven{};
  // Per phase the model codes (density, viscosity, enthalpy); -1 = not chosen.
  std::vector<std::vector<std::int32_t>> propertyModels;
};

}  // namespace kova
