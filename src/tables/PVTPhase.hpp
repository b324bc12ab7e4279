#pragma once
// Property model of one phase given by a constant set or a pressure table of
// the deck: PVTW (water), PVDO/PVDG (dead oil, dry gas), PVTO/PVTG (live oil,
// wet gas). The fluid block holds three of them; the deck keywords fill them
// through setTable and setProperty. A fluid model copies them, resamples them
// onto its pressure grid (resampleTable) and evaluates viscosity, densities,
// enthalpy and fugacity-like ratios from the resampled columns.
//
// A PVTO or PVTG table is one curve over pressure here: every row takes part
// in the interpolation and the ratio column is resampled like the others.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tables/PropertyTable.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

class PVTPhase : public PropertyTable {
 public:
  // Table kinds.
  static constexpr int kNoTable = -1;
  static constexpr int kWaterTable = 0;  // PVTW
  static constexpr int kDeadTable = 1;   // PVDO, PVDG
  static constexpr int kLiveTable = 2;   // PVTO, PVTG

  // Column numbers: 0-3 keyword table, 4-7 resampled table.
  static constexpr int kPressure = 0;
  static constexpr int kRatio = 1;
  static constexpr int kViscosity = 2;
  static constexpr int kVolumeFactor = 3;
  static constexpr int kColumns = 8;

  // With rows > 0 the keyword columns start with that many zero rows.
  explicit PVTPhase(int rows = 0);
  PVTPhase(const PVTPhase& other);
  // Copies kind, row counts, all columns and constants; the object keeps its
  // own class. Self-assignment changes nothing.
  PVTPhase& operator=(const PVTPhase& other);
  ~PVTPhase() override;

  // Fills the keyword table from one whole keyword record. Unknown keyword
  // names change nothing.
  virtual void setTable(const std::vector<double>& values, const std::string& keyword);
  // Sets a named constant ("PressureReference", "Compressibility",
  // "SurfaceDensity", "MolarWeight", "TemperatureReference",
  // "ViscosityReference", "LinearDensity", "HeatConstant"); other names are
  // ignored.
  virtual void setProperty(const std::string& name, double value);
  // Sets the keyword row count and sizes columns 0-3 (new entries 0).
  void resizeRows(int rows);
  // The process-wide gas phase index of the run (-1 without gas): the gas
  // phase's own component has the fugacity-like value 1 (see
  // computeFugacitiesAD). Set by the fluid model that owns the copy.
  void setGasPhase(int gasPhase) { m_gasPhase = gasPhase; }

  // Y at x over the ascending column X. Below X[0] k = -1, at or above the
  // last node k = n - 1, else k is the last node strictly below x (x on an
  // interior node uses the interval to its left and gives the node's value).
  // Without a limit (limit < 0) the ends give Y[0] and Y[n-1] (constants).
  // With a limit L only the first L rows count and the end segments are
  // extended: k >= L - 1 uses rows L - 2 and L - 1, k = -1 rows 0 and 1.
  // Columns of different lengths, an empty column, or a limit with fewer
  // than 2 rows end the run with "Interpolation is failed" (status -1).
  template <Scalar T>
  static void interpolateAt(const std::vector<double>& X, const std::vector<double>& Y, const T& x, T& result,
                            int limit);
  // The same, starting the search at the interval k of an earlier call
  // (cells next to each other have close pressures): k is taken when x lies
  // in it, else searched as above, and hint becomes the k used. The result
  // is that of the search without a hint, bit for bit.
  template <Scalar T>
  static void interpolateAt(const std::vector<double>& X, const std::vector<double>& Y, const T& x, T& result,
                            int limit, int& hint);
  // The line the AD form of interpolateAt evaluates at x: its value, and the
  // factor of x's gradient (constant: the value is an end of the table, no
  // gradient). A kernel that carries derivatives itself gets the AD form's
  // numbers, bit for bit.
  struct Line {
    double value;
    double slope;
    bool constant;
  };
  static Line lineAt(const std::vector<double>& X, const std::vector<double>& Y, double x, int limit, int& hint);
  static void interpolate(const std::vector<double>& X, const std::vector<double>& Y, double x, double& result,
                          int limit) {
    interpolateAt(X, Y, x, result, limit);
  }
  static void interpolateAD(const std::vector<double>& X, const std::vector<double>& Y, const ADScalar& x,
                            ADScalar& result, int limit) {
    interpolateAt(X, Y, x, result, limit);
  }

  // Property operations (phase: the phase whose table this is).
  // Viscosity from the resampled table at the pressure (no limit); the
  // composition data do not enter.
  void computeViscosity(double p, double T, std::span<const double> compositions,
                        std::span<const double> densities, int phase, double& result) override;
  void computeCellViscosity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) override;
  void computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int phase, ADScalar& result,
                          int extra) override;
  // DENSITY = ((1 - x_aa) linear density + surface density) / B(p) / molar
  // weight, MASS_DENSITY = DENSITY x molar weight (x_aa: the phase's own
  // component in the phase); then the fugacity-like ratios when asked for.
  void computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                          std::span<ADScalar> fugacities, std::span<const int> localIndex) override;
  // ENTHALPY = (T - reference temperature) x heat constant.
  void computeEnthalpyAD(CellRow cell, const CellPropertyLayout& layout, int phase) override;
  double computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) override;
  // f_c = (f0_c + 1e-20) / (x_c + 1e-20) with f0_c = 1 for the gas phase's
  // own component in the gas phase and 0 otherwise. Returns 0.
  int computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar& p, const ADScalar& T, int phase,
                          std::span<ADScalar> fugacities, std::span<const int> localIndex) override;
  // Pressure of the resampled table at the given ratio (no limit); -1.0
  // before the table is resampled.
  double saturationPressure(double value) const override;
  // Resamples onto the given pressures with the keyword row count as the
  // extrapolation limit. A pressure table (PVDO, PVDG, PVTO, PVTG) with
  // fewer than 2 rows cannot be interpolated: the run ends naming the
  // keyword (status 1).
  void resampleTable(std::span<const double> pressures, std::span<const double> surfaceDensities) override;

  // A value of the keyword table that no fluid can have: the record item
  // that holds it (0-based, in the order of the keyword's record) and what is
  // wrong with it ("row 3: ..."; PVTW names the item instead of a row).
  struct TableFault {
    std::size_t item = 0;
    std::string text;
  };
  // The first fault of the keyword table, if any, in row order:
  //  - a formation volume factor or viscosity that is not positive (NaN
  //    included);
  //  - a pressure that does not exceed the one of the row before;
  //  - a volume factor that rises with pressure where the composition is
  //    fixed (a negative compressibility): between any two rows of PVDO, PVDG
  //    and PVTG, and between PVTO rows of one dissolved gas-oil ratio (an
  //    undersaturated branch; along the saturated curve Bo rises with Rs and
  //    pressure, which is sound);
  //  - a negative PVTW compressibility (Bw would rise with pressure).
  std::optional<TableFault> findFault() const;
  // Where the keyword table was read ("deck.txt:42"), named in the set-up
  // messages about it; empty for a table built in code.
  void setSource(std::string source) { m_source = std::move(source); }
  const std::string& source() const { return m_source; }

  int tableKind() const { return m_tableKind; }
  int rows() const { return m_rows; }
  int resampledRows() const { return m_resampledRows; }
  const std::vector<double>& column(int c) const { return m_columns.at(c); }
  double compressibility() const { return m_compressibility; }
  double viscosibility() const { return m_viscosibility; }
  double surfaceDensity() const { return m_surfaceDensity; }
  double molarWeight() const { return m_molarWeight; }
  double heatConstant() const { return m_heatConstant; }
  double viscosityReference() const { return m_viscosityReference; }
  double pressureReference() const { return m_pressureReference; }
  double temperatureReference() const { return m_temperatureReference; }
  double referenceVolumeFactor() const { return m_referenceVolumeFactor; }
  double linearDensity() const { return m_linearDensity; }
  // The keyword that filled the table ("" before any).
  const std::string& keyword() const { return m_keyword; }

 protected:
  // Columns 4-7 on the pressures P: PVTW (or no table) by its exponential law
  // around the reference pressure; pressure tables by interpolation of
  // columns 3, 2, 1 over column 0 with the given row limit.
  void resample(int limit, std::span<const double> pressures);
  // Stops the run when a resampled volume factor or viscosity is not
  // positive, naming the keyword and the pressure.
  void checkResampledTable() const;
  // A dry- or wet-gas table (PVDG, PVTG): above its last row (of the first
  // limit rows) its volume factor extends along a line of 1 / Bg, which stays
  // positive, instead of a line of Bg, which falls to zero.
  bool isGasTable() const;
  double gasVolumeFactorBeyondTable(double p, int limit) const;

  // The eight columns; derived models may append their own after them.
  std::vector<std::vector<double>> m_columns = std::vector<std::vector<double>>(kColumns);
  int m_rows = 0;
  int m_resampledRows = 0;
  double m_compressibility = 0.0;
  double m_viscosibility = 0.0;
  double m_surfaceDensity = 0.0;
  double m_molarWeight = 0.0;
  double m_heatConstant = 0.0;
  double m_viscosityReference = 0.0;
  double m_pressureReference = 0.0;
  double m_temperatureReference = 0.0;
  double m_referenceVolumeFactor = 0.0;
  int m_tableKind = kNoTable;
  double m_linearDensity = 0.0;
  std::string m_keyword;
  std::string m_source;
  int m_gasPhase = -1;
  ADScalar m_volumeFactor;  // scratch of the density evaluation
  // Intervals of the last searches, per searched column and argument: the
  // resampled pressures (column 4) at the cell pressure, the saturated gas
  // fraction (the bubble point), column 4 at the bubble point and the keyword
  // pressures (the undersaturated branch).
  enum Hint { kPressureHint, kBubbleHint, kBubblePressureHint, kBranchHint, kHints };
  mutable std::array<int, kHints> m_hints{};
};

}  // namespace kova
