#include "input/InputConnection.hpp"

#include <algorithm>

namespace kova {

namespace {

int normalisedKind(int kind) { return (kind >= 1 && kind <= 5) ? kind : 0; }

// Copies the first min(source, target) entries; the rest of the target
// becomes 0 (constants).
template <typename T>
void copyEntries(std::vector<T>& target, const std::vector<T>& source) {
  const std::size_t n = std::min(target.size(), source.size());
  for (std::size_t i = 0; i < n; ++i) target[i] = source[i];
  for (std::size_t i = n; i < target.size(); ++i) target[i] = T(0);
}

}  // namespace

InputConnection::InputConnection() : multiplier(1.0) {}

InputConnection::~InputConnection() = default;

InputConnection::InputConnection(const InputConnection& other) { *this = other; }

InputConnection& InputConnection::operator=(const InputConnection& other) {
  if (this == &other) return *this;
  // List sizes from the group counts as the source stores them.
  resizeLists(normalisedKind(other.kind), std::max(0, other.ncells), other.expectedCellListSize(),
              other.expectedCoefficientListSize());
  copyEntries(cells, other.cells);
  copyEntries(coefficients, other.coefficients);
  copyEntries(geomCoefficients, other.geomCoefficients);
  direction = other.direction;
  area = other.area;
  multiplier = other.multiplier;
  return *this;
}

int InputConnection::groupCountNumber(int kind) {
  switch (kind) {
    case NTPFA_C: return 4;
    case NTPFA_B:
    case NTPFA_A:
    case NMPFA_B:
    case NMPFA_A: return 2;
    default: return 0;
  }
}

int InputConnection::headerCount(int kind) {
  switch (kind) {
    case NTPFA_C: return 8;
    case NTPFA_B: return 4;
    case NTPFA_A: return 5;
    case NMPFA_B: return 2;
    case NMPFA_A: return 1;
    default: return 0;
  }
}

int InputConnection::droppedEntryHeader(int kind, int group) {
  switch (kind) {
    case NTPFA_C: return (group >= 0 && group < 4) ? 2 * group + 1 : -1;  // 1, 3, 5, 7
    case NTPFA_B: return (group >= 0 && group < 2) ? 2 * group + 1 : -1;  // 1, 3
    case NTPFA_A: return (group >= 0 && group < 2) ? 2 * group + 2 : -1;  // 2, 4
    default: return -1;
  }
}

int InputConnection::groupCount(int group) const {
  const long index = static_cast<long>(std::max(0, ncells)) + group;
  if (group < 0 || group >= groupCountNumber(kind) || index >= static_cast<long>(cells.size()))
    return 0;
  return std::max(0, cells[static_cast<std::size_t>(index)]);
}

int InputConnection::groupEntryTotal() const {
  int total = 0;
  for (int g = 0; g < groupCountNumber(kind); ++g) total += groupCount(g);
  return total;
}

int InputConnection::expectedCellListSize() const {
  const int n = std::max(0, ncells);
  if (normalisedKind(kind) == 0) return n;
  return n + groupCountNumber(kind) + groupEntryTotal();
}

int InputConnection::expectedCoefficientListSize() const {
  if (normalisedKind(kind) == 0) return std::max(0, ncells);
  return headerCount(kind) + groupEntryTotal();
}

InputConnection InputConnection::twoPoint(std::int32_t a, std::int32_t b, double ca, double cb) {
  InputConnection c;
  c.kind = TwoPointConnection;
  c.ncells = 2;
  c.cells = {a, b};
  c.coefficients.resize(2);
  c.coefficients[0] = ca;
  c.coefficients[1] = cb;
  c.geomCoefficients.resize(2);  // zeros
  return c;
}

void InputConnection::resizeLists(int newKind, int newNcells, int cellListSize,
                                  int coefficientListSize) {
  kind = newKind;
  ncells = newNcells;
  cells.resize(static_cast<std::size_t>(std::max(0, cellListSize)), 0);
  coefficients.resize(static_cast<std::size_t>(std::max(0, coefficientListSize)));
  geomCoefficients.resize(static_cast<std::size_t>(std::max(0, coefficientListSize)));
}

}  // namespace kova
