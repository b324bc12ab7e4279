#pragma once
// Process-wide settings of the result writers: the output format code, the
// result file names and the optional result switches set by OUTPUT.
#include <cstdint>
#include <string>

namespace kova {

class OutputSettings {
 public:
  // Created on first use with the defaults, destroyed at exit.
  static OutputSettings& instance();
  // The defaults (a simulator of its own, tests).
  OutputSettings() = default;
  // Restores the defaults (for tests).
  void reset();

  // Output format code: 0 ASCII, 1 HDF5, 2 NO.
  void setFormat(int32_t code) { format = code; }

  int32_t format = 0;
  bool withMaxRhs = false;  // WITH_MAX_RHS: maximum-residual results
  bool withWells = false;   // WELLS: per-well files
  bool withCo2 = false;     // CO2: CO2 columns in the fluid-in-place table
  // Result file names, set when the files are created.
  std::string ratesFileName;
  std::string varsFileName;
  std::string fipsFileName;
  std::string hdf5FileName;
};

}  // namespace kova
