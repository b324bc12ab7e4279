#include "tables/PhaseStatusTable.hpp"

namespace kova {

namespace {

void setValueOnly(double& x, double v) { x = v; }
void setValueOnly(tanglo::ADScalar& x, double v) { x.setValue(v); }
double valueOf(double x) { return x; }
double valueOf(const tanglo::ADScalar& x) { return x.value(); }

template <class T>
std::int32_t statusOf(std::span<T> fractions) {
  std::int32_t status = -1;
  double remaining = 1.0;
  std::int32_t bit = 1;
  for (T& f : fractions) {
    if (valueOf(f) < 1e-12) {
      remaining -= valueOf(f);
      setValueOnly(f, 0.0);
    } else {
      status += bit;
    }
    bit <<= 1;
  }
  for (T& f : fractions) setValueOnly(f, valueOf(f) / remaining);
  return status;
}

}  // namespace

std::int32_t computePhaseStatus(std::span<double> fractions) { return statusOf(fractions); }
std::int32_t computePhaseStatus(std::span<tanglo::ADScalar> fractions) { return statusOf(fractions); }

PhaseStatusTable::~PhaseStatusTable() { freeVariableMap(); }

void PhaseStatusTable::freeVariableMap() {
  primaryVariableMap.clear();
  primaryVariableMap.shrink_to_fit();
}

}  // namespace kova
