/*
 * Converts looked-up parameter text to strings, integers and doubles, writing the caller's field
 * only when the name is found.
 */
#include "adjoint_solvers/ReadSolverData.hpp"

#include <cstdlib>

namespace kova {

ReadSolverData::~ReadSolverData() = default;

void ReadSolverData::getString(const std::string& key, std::string& field) const {
  if (const std::string* v = find_(key)) field = *v;
}

// Base 0 also takes a leading zero as octal: "010" gives 8.
void ReadSolverData::getInt(const std::string& key, std::int32_t& field) const {
  if (const std::string* v = find_(key)) field = static_cast<std::int32_t>(std::strtol(v->c_str(), nullptr, 0));
}

void ReadSolverData::getDouble(const std::string& key, double& field) const {
  if (const std::string* v = find_(key)) field = std::strtod(v->c_str(), nullptr);
}

}  // namespace kova
