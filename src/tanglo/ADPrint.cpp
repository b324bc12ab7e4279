#include "tanglo/ADPrint.hpp"

#include <iomanip>
#include <ostream>

#include "tanglo/ADScalar.hpp"

namespace tanglo {

namespace {

void number(std::ostream& os, double x) {
  os << std::scientific << std::showpoint << std::setprecision(8) << std::right << std::setw(16) << x;
  os << std::fixed << std::noshowpoint;
}

// Last variable of a gradient: 0 when empty, else 4 x last block + the highest
// of slots 3, 2, 1 that is not zero (NaN counts), or slot 0.
std::uint64_t lastVariable(const DerivativeVector& g) {
  if (g.empty()) return 0;
  const DerivativeEntry& e = g.back();
  std::uint64_t slot = 0;
  for (std::uint64_t s = 3; s >= 1; --s) {
    if (e.slots.p_data[s] != 0.0) {
      slot = s;
      break;
    }
  }
  return 4 * e.block + slot;
}

}  // namespace

void print(std::ostream& os, const DerivativeVector& gradient) {
  os << "[ ";
  if (!gradient.empty()) {
    const DerivativeEntry* e = gradient.data();
    const DerivativeEntry* end = e + gradient.size();
    const std::uint64_t last = gradient.back().block;
    for (std::uint64_t b = 0; b <= last; ++b) {
      while (e != end && e->block < b) ++e;
      const bool present = (e != end && e->block == b);
      for (int s = 0; s < 4; ++s) {
        number(os, present ? e->slots.p_data[s] : 0.0);
        os << ' ';
      }
    }
  }
  os << "]";
}

void print(std::ostream& os, const ADScalar& x) {
  os << "[ ";
  number(os, x.value());
  os << " ]   ";
  print(os, x.gradient());
}

void print(std::ostream& os, const ADVector& v) {
  const std::size_t m = v.size();
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint64_t last = lastVariable(v[i].gradient());
    if (last > w) w = last;
  }
  for (std::size_t i = 0; i < m; ++i) {
    const ADScalar& x = v[i];
    if (x.isConstant()) continue;
    os << "[ ";
    number(os, x.value());
    os << " ]   [ ";
    for (std::uint64_t var = 0; var <= w; ++var) {
      number(os, x.derivative(var));
      os << ' ';
    }
    os << "]" << '\n';
  }
}

std::ostream& operator<<(std::ostream& os, const ADScalar& x) {
  print(os, x);
  return os;
}

}  // namespace tanglo
