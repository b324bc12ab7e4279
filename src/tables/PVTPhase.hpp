#pragma once
// Property model of one phase given by a constant set or a pressure table of
// the deck: PVTW (water), PVDO/PVDG (dead oil, dry gas), PVTO/PVTG (live oil,
// wet gas). The fluid block holds three of them; the deck keywords fill them
// through setTable and setProperty.
#include <array>
#include <string>
#include <vector>

#include "tables/PropertyTable.hpp"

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

 protected:
  std::array<std::vector<double>, kColumns> m_columns;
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
};

}  // namespace kova
