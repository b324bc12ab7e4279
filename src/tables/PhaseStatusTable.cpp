/*
 * Turns phase fractions into a status number and keeps the lists that say what a status contains
 * and which phases a component may enter. build sizes the lists and fills the subsets; the
 * black-oil or dead-oil variant then narrows them, and setFirstComponentInPhase and isAdmissible
 * read the result, so they belong after the variant. The variants change only entries that exist:
 * they need build first, and the black-oil map also needs setIdentityVariableMap.
 */
#include "tables/PhaseStatusTable.hpp"

#include <algorithm>

#include "common/Logger.hpp"

namespace kova {

namespace {

void setValueOnly(double& x, double v) { x = v; }
void setValueOnly(tanglo::ADScalar& x, double v) { x.setValue(v); }
double valueOf(double x) { return x; }
double valueOf(const tanglo::ADScalar& x) { return x.value(); }

// The division waits for a second loop because the divisor is known only after every fraction has
// been seen. With {-0.1, 0.4, 0.7} it becomes 1.1, the kept bits are 2 and 4, and the status is -1
// + 2 + 4 = 5.
template <class T>
std::int32_t statusOf(std::span<T> fractions) {
  std::int32_t status = -1;
  double remaining = 1.0;
  std::int32_t bit = 1;
  for (T& f : fractions) {
    if (valueOf(f) < 1e-12) {
      // Must come before the value is zeroed, or the amount taken away would be lost.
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
  // clear alone would keep the capacity; shrink_to_fit asks for the memory back.
  primaryVariableMap.clear();
  primaryVariableMap.shrink_to_fit();
}

void PhaseStatusTable::build(std::int32_t np, std::int32_t ns, std::int32_t statusCount, bool thermal,
                             std::int32_t numComponents) {
  const std::size_t count = static_cast<std::size_t>(std::max(statusCount, 0));
  membersOfStatus.assign(count, {});
  phasesOfStatus.assign(count, {});
  // Subsets in the order of their bit masks: member i first alone, then
  // appended to every subset built before it.
  std::size_t n = 0;
  // Here n is 2^i - 1, the number of subsets of the members before i, and so the status of {i}
  // alone. For i = 2, n is 3: status 3 is {2}, and statuses 4, 5 and 6 are statuses 0, 1 and 2
  // with 2 appended.
  for (std::int32_t i = 0; i < np + ns; ++i) {
    if (n < count) membersOfStatus[n] = {i};
    for (std::size_t k = 0; k < n && n + 1 + k < count; ++k) {
      membersOfStatus[n + 1 + k] = membersOfStatus[k];
      membersOfStatus[n + 1 + k].push_back(i);
    }
    n = 2 * n + 1;
  }
  // The limit of 10 keeps the two rewritten statuses at 7 or higher, past the seven three-phase
  // subsets, so the sources 2 and 6 stay intact. With count 10, status 7 becomes {0, 1} and status
  // 8 {0, 1, 2}.
  if (thermal && np == 3 && count >= 7 + 3) {
    membersOfStatus[count - 3] = membersOfStatus[2];
    membersOfStatus[count - 2] = membersOfStatus[6];
  }
  for (std::size_t s = 0; s < count; ++s)
    for (const std::int32_t m : membersOfStatus[s]) {
      // Members were appended in rising order, so the first solid ends the phases.
      if (m >= np) break;
      phasesOfStatus[s].push_back(m);
    }

  LogChannel& log = Logger::instance().channel(2);
  for (std::size_t s = 0; s < count; ++s) {
    log << "Status = " << static_cast<int>(s) << ", np = " << static_cast<int>(membersOfStatus[s].size()) << ": ";
    for (const std::int32_t m : membersOfStatus[s]) log << static_cast<int>(m) << " ";
    log << "\n";
  }
  log << "--------------------------------\n";

  requiredPhases.assign(static_cast<std::size_t>(std::max(np, 0)), false);
  // A matching size keeps the exclusions an earlier variant call made, whereas requiredPhases
  // starts from false in each build.
  if (componentPhases.size() != static_cast<std::size_t>(std::max(numComponents, 0)))
    componentPhases.assign(static_cast<std::size_t>(std::max(numComponents, 0)),
                           std::vector<bool>(static_cast<std::size_t>(std::max(np, 0)), true));
}

void PhaseStatusTable::setIdentityVariableMap(std::int32_t unknownsPerCell) {
  primaryVariableMap.resize(static_cast<std::size_t>(std::max(unknownsPerCell, 0)));
  for (std::size_t i = 0; i < primaryVariableMap.size(); ++i) primaryVariableMap[i] = static_cast<std::int32_t>(i);
}

namespace {
// An index outside the list is ignored, so a negative phase index leaves the bits as they are.
void setBit(std::vector<bool>& bits, int at, bool on) {
  if (at >= 0 && static_cast<std::size_t>(at) < bits.size()) bits[static_cast<std::size_t>(at)] = on;
}
}  // namespace

void PhaseStatusTable::applyBlackOilVariant(int gasPhase, int oilPhase, int waterPhase, std::int32_t numComponents) {
  setBit(requiredPhases, oilPhase, true);
  setBit(requiredPhases, waterPhase, true);
  for (std::size_t c = 0; c < componentPhases.size() && c < 3; ++c) {
    if (c < 2) {
      setBit(componentPhases[c], waterPhase, false);
    } else {
      setBit(componentPhases[c], gasPhase, false);
      setBit(componentPhases[c], oilPhase, false);
    }
  }
  // With three components and four unknowns the identity map 0, 1, 2, 3 becomes 2, 1, 0, 3. The
  // values are written outright rather than swapped, so a second call gives the same map.
  for (std::int32_t c = 0; c < numComponents && static_cast<std::size_t>(c) < primaryVariableMap.size(); ++c)
    primaryVariableMap[static_cast<std::size_t>(c)] = numComponents - 1 - c;
}

void PhaseStatusTable::applyDeadOilVariant() {
  setBit(requiredPhases, 0, true);
  setBit(requiredPhases, 1, true);
  if (componentPhases.size() >= 2) {
    setBit(componentPhases[0], 1, false);
    setBit(componentPhases[1], 0, false);
  }
}

void PhaseStatusTable::setFirstComponentInPhase(std::int32_t np) {
  firstComponentInPhase.assign(static_cast<std::size_t>(std::max(np, 0)), 0);
  for (std::size_t p = 0; p < firstComponentInPhase.size(); ++p) {
    // A phase that no component may enter ends with componentPhases.size(), one past the last
    // component, which is not a usable index.
    std::size_t c = 0;
    while (c < componentPhases.size() && !(p < componentPhases[c].size() && componentPhases[c][p])) ++c;
    firstComponentInPhase[p] = static_cast<std::int32_t>(c);
  }
}

// Compares the number of required phases found with the number required, so the list must not
// repeat a phase. With phases 1 and 2 required, {0, 2} gives 1 - 2 = -1 and is refused; with none
// required, even an empty list passes.
bool PhaseStatusTable::isAdmissible(std::span<const std::int32_t> phases) const {
  std::ptrdiff_t balance = 0;
  for (const std::int32_t p : phases)
    if (p >= 0 && static_cast<std::size_t>(p) < requiredPhases.size() && requiredPhases[static_cast<std::size_t>(p)])
      ++balance;
  balance -= std::count(requiredPhases.begin(), requiredPhases.end(), true);
  return balance == 0;
}

void PhaseStatusTable::clear() {
  freeVariableMap();
  // Emptying this makes the next build grant every phase again, even for the same number of
  // components.
  componentPhases.clear();
  firstComponentInPhase.clear();
  requiredPhases.clear();
  membersOfStatus.clear();
  phasesOfStatus.clear();
}

}  // namespace kova
