// Fault grouping of TRAN controls: the cell pairs of each fault from the
// FAULTS entries, the fault of a connection, one control group per fault,
// and the dump of a reduced-space gradient.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

using CellPair = ControlSpaceReduction::CellPair;

// Orders pairs by first cell, then by second. setupFaults sorts with this order and hands it to
// the set operations as well; those need input sorted by the very comparison they are given, so
// change it in one place for all.
bool compareCellPairs(const CellPair& a, const CellPair& b) {
  return a.first < b.first || (a.first == b.first && a.second < b.second);
}

// Pairs of `from` that are not in the sorted list `remove`.
std::vector<CellPair> without(const std::vector<CellPair>& from, const std::vector<CellPair>& remove) {
  std::vector<CellPair> out;
  std::set_difference(from.begin(), from.end(), remove.begin(), remove.end(), std::back_inserter(out),
                      compareCellPairs);
  return out;
}

const char* kFaces[] = {"X", "Y", "Z"};

}  // namespace

// Rebuilds faultNames and faultCellPairs, two parallel lists: index f means the same fault in
// both. The first loop collects pairs entry by entry, and entries with the same name add to one
// fault. The second loop splits overlaps into faults of their own. Any bad box ends the run.
void ControlSpaceReduction::setupFaults(std::int32_t nx, std::int32_t ny, std::int32_t nz) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  faultNames.clear();
  faultCellPairs.clear();
  const std::int64_t cells = static_cast<std::int64_t>(nx) * ny * nz;
  for (std::size_t e = 0; e < s.faultNames.size(); ++e) {
    const std::string& name = s.faultNames[e];
    auto found = std::find(faultNames.begin(), faultNames.end(), name);
    // Taken before the push_back, which may invalidate `found`. For a new name it equals the old
    // size, which is exactly the slot appended below.
    const auto f = static_cast<std::size_t>(found - faultNames.begin());
    if (found == faultNames.end()) {
      faultNames.push_back(name);
      faultCellPairs.emplace_back();
    }
    // Six inclusive, 1-based limits in the order i, j, k, low before high.
    const std::vector<std::int32_t>& box = s.faultBoxes[e];
    const std::int32_t face = s.faultFaces[e];
    // The box must lie in the grid, and the face's neighbour too: a box on
    // the last column (row, layer) of an X (Y, Z) face has no neighbour, and
    // cell + 1 there would wrap onto the next row.
    const std::int32_t dims[3] = {nx, ny, nz};
    for (int d = 0; d < 3; ++d) {
      const std::int32_t lo = box[static_cast<std::size_t>(2 * d)], hi = box[static_cast<std::size_t>(2 * d + 1)];
      const std::int32_t last = d == face ? dims[d] - 1 : dims[d];
      if (lo < 1 || hi > last || lo > hi) {
        Logger::instance().channel(0) << "Error: fault " << name << " (entry #" << e << ") box " << "IJK"[d] << " "
                                      << lo << ".." << hi << " lies outside 1.." << last << " for a face "
                                      << kFaces[face] << "!" << std::endl;
        fatalExit(1);
      }
    }
    // Distance in cell index to the neighbour across the face. With nx = 10 and ny = 5 it is 1 for
    // X, 10 for Y and 50 for Z.
    const std::int64_t step = face == 0 ? 1 : face == 1 ? nx : static_cast<std::int64_t>(nx) * ny;
    std::vector<CellPair>& pairs = faultCellPairs[f];
    for (std::int32_t i = box[0]; i <= box[1]; ++i)
      for (std::int32_t j = box[2]; j <= box[3]; ++j)
        for (std::int32_t k = box[4]; k <= box[5]; ++k) {
          // Zero-based index with i running fastest, computed in 64 bits so the product cannot
          // overflow early. With nx = 10 and ny = 5, the cell (3, 2, 1) gives (0 * 5 + 1) * 10 + 2
          // = 12, and its Y face pairs it with 22.
          const std::int64_t cell = ((static_cast<std::int64_t>(k) - 1) * ny + j - 1) * nx + i - 1;
          if (cell > cells - 1) {
            Logger::instance().channel(0) << "Error: fault " << name << " refers to non-existing cell #" << cell
                                          << "!" << std::endl;
            fatalExit(1);
          }
          // The step is positive, so the lower cell comes first; getFaultName relies on this
          // order. Both indices must fit in 32 bits.
          const CellPair pair(static_cast<std::int32_t>(cell), static_cast<std::int32_t>(cell + step));
          if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end())
            Logger::instance().channel(0) << "Error: fault " << name << " (entry #" << e
                                          << ") duplicates the cell pair " << pair.first << ":" << pair.second
                                          << "!" << std::endl;
          pairs.push_back(pair);
        }
  }
  // Faults that share pairs are separated; faults appended here are visited too.
  for (std::size_t f = 0; f < faultCellPairs.size(); ++f) {
    // Sorting on arrival is enough: every g below f was sorted on its own visit, and removing
    // pairs keeps a list sorted.
    std::stable_sort(faultCellPairs[f].begin(), faultCellPairs[f].end(), compareCellPairs);
    for (std::size_t g = 0; g < f; ++g) {
      std::vector<CellPair> common;
      std::set_intersection(faultCellPairs[f].begin(), faultCellPairs[f].end(), faultCellPairs[g].begin(),
                            faultCellPairs[g].end(), std::back_inserter(common), compareCellPairs);
      if (common.empty()) continue;
      // Both remainders are computed before either list is replaced. Take A = {1:2, 2:3} and B =
      // {2:3, 3:4}: A keeps 1:2, B keeps 3:4, and a new fault "A&B" gets 2:3. If B were only
      // {2:3}, it would keep that pair, A would lose it, and no fault would be added.
      std::vector<CellPair> ownF = without(faultCellPairs[f], common);
      std::vector<CellPair> ownG = without(faultCellPairs[g], common);
      const bool bothOwn = !ownF.empty() && !ownG.empty();
      // A fault whose pairs all lie in the other keeps the shared ones.
      if (!ownF.empty()) faultCellPairs[f] = std::move(ownF);
      if (!ownG.empty()) faultCellPairs[g] = std::move(ownG);
      if (bothOwn) {
        faultNames.push_back(faultNames[g] + "&" + faultNames[f]);
        // This may reallocate the outer list, so the loops go through indices; a reference to a
        // fault's pairs held across this line would dangle.
        faultCellPairs.push_back(std::move(common));
      }
    }
  }
}

// Accepts the two cells in either order. The faults are scanned from the front and the first one
// holding the pair wins; a connection on no fault gives an empty string.
std::string ControlSpaceReduction::getFaultName(std::int32_t a, std::int32_t b) const {
  const CellPair pair(std::min(a, b), std::max(a, b));
  for (std::size_t f = 0; f < faultCellPairs.size(); ++f)
    if (std::find(faultCellPairs[f].begin(), faultCellPairs[f].end(), pair) != faultCellPairs[f].end())
      return faultNames[f];
  return "";
}

// Groups control values by the fault name of their control, in order of first appearance. Four
// single-valued controls with faults A, none, B, A give groups {0, 3} and {2}, and groupOfControl
// 0, -1, 1, 0.
void ControlSpaceReduction::filterFaultTran() {
  newControlNames.clear();
  groups.clear();
  groupOfControl.clear();
  std::int32_t n = 0;
  if (m_problem != nullptr) {
    for (const OptimizationControl& control : m_problem->controls) {
      for (std::size_t v = 0; v < control.values.size(); ++v, ++n) {
        // Pushed before the name is tested, so groupOfControl has one entry per value; -1 marks a
        // value that belongs to no group.
        groupOfControl.push_back(-1);
        if (control.faultName.empty()) continue;
        auto found = std::find(newControlNames.begin(), newControlNames.end(), control.faultName);
        if (found == newControlNames.end()) {
          newControlNames.push_back(control.faultName);
          groups.emplace_back();
          // The push_back may have invalidated the iterator, so it is set again to the new last
          // name.
          found = newControlNames.end() - 1;
        }
        const auto g = static_cast<std::size_t>(found - newControlNames.begin());
        groupOfControl.back() = static_cast<std::int32_t>(g);
        groups[g].push_back(n);
      }
    }
  }
  Logger::instance().channel(0) << "After FAULT TRAN filtering control space has been reduced from " << n << " to "
                                << groups.size() << " dimensions." << std::endl;
}

// The type of reduction is chosen in the same order of precedence as in buildMappingChain:
// ordinary upscaling, then faults, then MPE.
void ControlSpaceReduction::printReparameterization() const {
  LogChannel& ch = Logger::instance().channel(0);
  ch << "\nPerforming control space re-parameterization ..." << "\n";
  ch << "--------------------------------------------------\n";
  ch << "Type of reduction applied             :  "
     << (ordinaryUpscaling ? std::string("ORDUP") : faultGrouping ? std::string("FAULTS") : mpeType) << "\n";
  if (multiscale) ch << "MPE scheme in use                     :  " << mpeScheme << "\n";
  ch << "Log-scale added                       :  " << (logScale ? "YES\n" : "NO\n");
  if (ordinaryUpscaling) {
    ch << "Size of the upscaled blocks           :  " << ordupBlock[0] << " x " << ordupBlock[1] << " x "
       << ordupBlock[2] << "\n";
    ch << "Frequency of control space reduction  :  n/a\n";
    ch << "Ordinary upscaling key                :  " << ordupKey << "\n";
  } else if (multiscale) {
    ch << "Frequency of control space reduction  :  " << mpeFrequency << "\n";
  }
  if (ordinaryUpscaling || faultGrouping)
    ch << "Max size of new control space         :  n/a\n\n";
  else if (mpeMaxSize == -1)
    ch << "Max size of new control space         :  full space\n\n";
  else
    ch << "Max size of new control space         :  " << mpeMaxSize << "\n\n";
  ch << std::flush;
}

// Replaces the file of that tag on each call. If it cannot be opened, the dump is silently skipped
// and the run goes on.
void ControlSpaceReduction::writeGradient(std::vector<double> values, std::string tag) const {
  std::ofstream file(OptimizationSettings::instance().runBaseName + ".opt." + tag + "_grad.dat",
                     std::ios::out | std::ios::trunc);
  if (!file) return;
  char buffer[64];
  for (const double v : values) {
    // Seventeen significant digits are enough to read a double back unchanged.
    std::snprintf(buffer, sizeof buffer, "%.16e", v);
    file << buffer << "\n" << std::flush;
  }
}

}  // namespace kova
