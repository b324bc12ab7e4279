#include "tables/PVTPhase.hpp"

namespace kova {

PVTPhase::PVTPhase(int rows) {
  if (rows > 0) resizeRows(rows);
}

PVTPhase::PVTPhase(const PVTPhase&) = default;
PVTPhase& PVTPhase::operator=(const PVTPhase&) = default;
PVTPhase::~PVTPhase() = default;

void PVTPhase::resizeRows(int rows) {
  m_rows = rows > 0 ? rows : 0;
  for (int c = 0; c < 4; ++c) m_columns[c].resize(static_cast<std::size_t>(m_rows), 0.0);
}

void PVTPhase::setTable(const std::vector<double>& v, const std::string& keyword) {
  const std::size_t n = v.size();
  auto fill = [this](std::size_t rows) {
    for (int c = 0; c < 4; ++c) m_columns[c].assign(rows, 0.0);
    m_rows = static_cast<int>(rows);
  };
  if (keyword == "PVTW") {
    // One row from the first five values; a shorter record leaves the missing
    // values at 0.
    auto at = [&v](std::size_t k) { return k < v.size() ? v[k] : 0.0; };
    m_tableKind = kWaterTable;
    fill(1);
    m_pressureReference = at(0);
    m_referenceVolumeFactor = at(1);
    m_compressibility = at(2);
    m_viscosityReference = at(3);
    m_viscosibility = at(4);
    // The row holds what the columns mean: pressure, ratio 0, viscosity and
    // volume factor at the reference pressure. The compressibility and the
    // viscosibility are constants of the phase, not column values.
    m_columns[kPressure][0] = m_pressureReference;
    m_columns[kVolumeFactor][0] = m_referenceVolumeFactor;
    m_columns[kViscosity][0] = m_viscosityReference;
  } else if (keyword == "PVDO" || keyword == "PVDG") {
    m_tableKind = kDeadTable;
    const std::size_t rows = n / 3;
    fill(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      m_columns[kPressure][i] = v[3 * i];
      m_columns[kVolumeFactor][i] = v[3 * i + 1];
      m_columns[kViscosity][i] = v[3 * i + 2];
    }
  } else if (keyword == "PVTO" || keyword == "PVTG") {
    m_tableKind = kLiveTable;
    const std::size_t rows = n / 4;
    fill(rows);
    const bool oil = keyword == "PVTO";
    for (std::size_t i = 0; i < rows; ++i) {
      m_columns[kRatio][i] = oil ? v[4 * i] : v[4 * i + 1];
      m_columns[kPressure][i] = oil ? v[4 * i + 1] : v[4 * i];
      m_columns[kVolumeFactor][i] = v[4 * i + 2];
      m_columns[kViscosity][i] = v[4 * i + 3];
    }
  }
}

void PVTPhase::setProperty(const std::string& name, double value) {
  if (name == "PressureReference") {
    m_pressureReference = value;
  } else if (name == "Compressibility") {
    m_compressibility = value;
  } else if (name == "SurfaceDensity") {
    m_surfaceDensity = value;
  } else if (name == "MolarWeight") {
    m_molarWeight = value;
  } else if (name == "TemperatureReference") {
    m_temperatureReference = value;
  } else if (name == "ViscosityReference") {
    m_viscosityReference = value;
  } else if (name == "LinearDensity") {
    m_linearDensity = value;
  } else if (name == "HeatConstant") {
    m_heatConstant = value;
  }
}

}  // namespace kova
