#pragma once
// Name-value reader of the adjoint solver library's parameter files. The
// lines are parsed as the simulator's parameter files are (ReadData: a name,
// "=" and a value per line, "#" remarks, the first of a repeated name wins);
// the look-ups are lenient: a name that is absent, or a file without
// entries, leaves the field as it is, and numbers convert as the C library
// converts them (an integer with base prefixes, so "0x20" reads as 32; text
// that is no number gives 0).
#include <cstdint>
#include <string>

#include "common/ReadData.hpp"

namespace kova {

class ReadSolverData : public ReadData {
 public:
  ReadSolverData() = default;
  ~ReadSolverData() override;

  void getString(const std::string& key, std::string& field) const;
  void getInt(const std::string& key, std::int32_t& field) const;
  void getDouble(const std::string& key, double& field) const;
};

}  // namespace kova
