// The schedule the current controls produce, in the deck's own keywords:
// WELSPECS from the simulation data's well table, then per input region the
// COMPDAT, WELLSTRE, WCONPROD and WCONINJE records of its wells and its TSTEP
// record. The controls have already been written into the regions' well
// records, so the text is built from those records alone. A record block
// equal to the previous region's block of the same kind is left out (the
// deck carries it over); TSTEP is written for every region.
//
// Items left at their deck default are written as a run "N* ", so that the
// deck reader puts back the same defaults.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

using WellTable = std::map<std::string, WellSpecification>;

// Digits of the record texts: the well records carry 8 significant digits,
// the injected stream 6.
constexpr int kRecordDigits = 8;
constexpr int kStreamDigits = 6;

// Items of a record written with runs of defaulted items: a skipped item is
// counted, a written one first writes the count of those before it.
class DefaultedItems {
 public:
  explicit DefaultedItems(std::ostream& out, std::int32_t pending = 0) : m_out(out), m_pending(pending) {}
  void skip() { ++m_pending; }
  void write(double value) {
    flush();
    m_out << value << " ";
  }
  // Writes the skipped items counted so far ("N* "), if any.
  void flush() {
    if (m_pending != 0) m_out << m_pending << "* ";
    m_pending = 0;
  }
  std::int32_t pending() const { return m_pending; }

 private:
  std::ostream& m_out;
  std::int32_t m_pending;
};

std::string openWord(std::int32_t status) { return status == 0 ? "OPEN" : "SHUT"; }

std::int32_t headItem(const WellSpecification& well, std::size_t i) {
  return i < well.headLocation.size() ? well.headLocation[i] : 0;
}

// name + the right-aligned I and J of a well head or a perforation.
std::string locationText(const std::string& name, std::int32_t i, std::int32_t j) {
  std::ostringstream text;
  text << name << " " << std::setw(3) << i << " " << std::setw(3) << j << " ";
  return text.str();
}

// Status, saturation table, well index, diameter, kh, skin, D-factor and
// direction of a perforation. A diameter or kh that is not positive is the
// deck's "compute it"; a skin of 0 is the deck's default, and a negative
// (stimulated) skin is written like a positive one, since the reader takes it.
std::string perforationProperties(const PerforationSpec& p) {
  std::ostringstream text;
  text << std::setprecision(kRecordDigits) << openWord(p.status) << " ";
  DefaultedItems items(text);
  if (p.wellIndex > 0.0) {
    text << 1 << "* " << p.wellIndex << " ";
  } else {
    items.skip();
    items.skip();
  }
  if (p.diameter > 0.0) items.write(p.diameter);
  else items.skip();
  if (p.kh > 0.0) items.write(p.kh);
  else items.skip();
  if (p.skin != 0.0) items.write(p.skin);
  else items.skip();
  text << items.pending() + 1 << "* ";  // the D-factor is always defaulted
  static constexpr const char* kDirections[] = {"X", "Y", "Z"};
  if (p.direction >= 0 && p.direction <= 2) text << kDirections[p.direction] << " ";
  return text.str();
}

// One line per run of perforations of a well with equal location and
// properties and K rising by one.
std::string compdatBlock(const WellTable& wells) {
  std::ostringstream block;
  for (const auto& [name, well] : wells) {
    if (!well.completionsGiven) continue;
    std::string runLocation, runProperties;
    std::int32_t firstK = 0, lastK = 0;
    bool open = false;
    const auto flush = [&] {
      if (open) block << runLocation << " " << firstK << " " << lastK << " " << runProperties << "/\n";
    };
    for (const PerforationSpec& p : well.perforations) {
      std::string location = locationText(name, p.cell[0], p.cell[1]);
      std::string properties = perforationProperties(p);
      if (open && location == runLocation && properties == runProperties && p.cell[2] == lastK + 1) {
        lastK = p.cell[2];
        continue;
      }
      flush();
      runLocation = std::move(location);
      runProperties = std::move(properties);
      firstK = lastK = p.cell[2];
      open = true;
    }
    flush();
  }
  return block.str();
}

std::string wellstreBlock(const WellTable& wells, std::size_t components) {
  std::ostringstream block;
  block << std::setprecision(kStreamDigits);
  for (const auto& [name, well] : wells) {
    if (!well.controlsGiven || well.wellType != 1 || well.injectionComposition.empty()) continue;
    block << name << " ";
    const std::size_t n = std::min(components, well.injectionComposition.size());
    for (std::size_t c = 0; c < n; ++c) block << well.injectionComposition[c] << " ";
    block << "/\n";
  }
  return block.str();
}

std::string wconprodBlock(const WellTable& wells) {
  static constexpr const char* kModes[] = {"BHP", "BHP", "GRAT", "ORAT", "WRAT", "LRAT", "RESV"};
  std::ostringstream block;
  block << std::setprecision(kRecordDigits);
  for (const auto& [name, well] : wells) {
    if (!well.controlsGiven || well.wellType != -1) continue;
    block << name << " " << openWord(well.status) << " ";
    if (well.control >= -1 && well.control <= 5) block << kModes[well.control + 1] << " ";
    DefaultedItems items(block);
    for (const double target :
         {well.oilRate, well.waterRate, well.gasRate, well.liquidRate, well.resvRate, well.targetBhp}) {
      if (target == 0.0) items.skip();
      else items.write(target);
    }
    items.flush();
    block << "/\n";
  }
  return block.str();
}

std::string wconinjeBlock(const WellTable& wells) {
  // The fluid words as the deck reader takes them.
  static constexpr const char* kFluids[] = {"WATER", "GAS", "STEAM-GAS", "OIL"};
  std::ostringstream block;
  block << std::setprecision(kRecordDigits);
  for (const auto& [name, well] : wells) {
    if (!well.controlsGiven || well.wellType != 1) continue;
    block << name << " ";
    if (well.injectedFluid >= 0 && well.injectedFluid <= 3) block << kFluids[well.injectedFluid] << " ";
    block << openWord(well.status) << " ";
    if (well.control == 0 || well.control == -1) block << "BHP ";
    else if (well.control >= 1 && well.control <= 3) block << "RATE ";
    const bool rate = well.injectionRate != 0.0;
    if (rate) block << -well.injectionRate << " ";
    // The reservoir-volume rate is always defaulted; the well records hold
    // no tubing-head pressure limit, so the line ends after the BHP.
    if (well.targetBhp != 0.0) block << (rate ? 1 : 2) << "* " << well.targetBhp << " ";
    else block << (rate ? 2 : 3) << "* ";
    block << "/\n";
  }
  return block.str();
}

void writeBlock(std::ostream& out, const char* keyword, const std::string& lines) {
  out << keyword << "\n" << lines << "/\n\n\n";
}

// Report-step lengths with runs of equal lengths as "c*length"; the
// duration when the region has no report steps.
void writeTimeSteps(std::ostream& out, const SegmentSteps& segment) {
  out << "TSTEP\n";
  const std::vector<double>& steps = segment.timeSteps;
  if (steps.empty()) out << segment.duration;
  for (std::size_t i = 0; i < steps.size();) {
    std::size_t j = i + 1;
    while (j < steps.size() && steps[j] == steps[i]) ++j;
    if (j - i > 1) out << j - i << "*";
    out << steps[i] << " ";
    i = j;
  }
  out << "/\n\n\n";
}

}  // namespace

void writeScheduleRecords(std::ostream& out, const SimulationData& data, const std::string& header) {
  out << header;
  out << "WELSPECS\n";
  for (const auto& [name, well] : data.wellModel.wellSpecs) {
    out << name << " " << well.groupName << " " << std::setw(3) << headItem(well, 0) << " " << std::setw(3)
        << headItem(well, 1) << " ";
    if (well.refDepth < 0.0) out << " 4* ";
    else out << well.refDepth << " 3* ";
    out << (well.shutInAction == 2 ? "STOP " : well.shutInAction == 1 ? "HALT " : "SHUT ");
    out << (well.crossflow ? "YES/" : "NO/") << "\n";
  }
  out << "/\n\n\n";

  const std::size_t components =
      static_cast<std::size_t>(std::max(0, data.fluid.nc) + std::max(0, data.reactions.nAq));
  struct Kind {
    const char* keyword;
    std::string previous;
  };
  Kind kinds[] = {{"COMPDAT", {}}, {"WELLSTRE", {}}, {"WCONPROD", {}}, {"WCONINJE", {}}};
  for (const auto& region : data.inputRegions) {
    const WellTable& wells = region->wellModel.wellSpecs;
    std::string blocks[] = {compdatBlock(wells), wellstreBlock(wells, components), wconprodBlock(wells),
                            wconinjeBlock(wells)};
    for (std::size_t k = 0; k < 4; ++k) {
      if (blocks[k].empty() || blocks[k] == kinds[k].previous) continue;
      writeBlock(out, kinds[k].keyword, blocks[k]);
      kinds[k].previous = std::move(blocks[k]);
    }
    writeTimeSteps(out, region->solverControl.segment);
  }
}

void OptimizationProblem::writeSchedule(const std::string& header) {
  const std::string fileName = OptimizationSettings::instance().runBaseName + ".opt.sched";
  std::ofstream out(fileName, std::ios::app);
  if (!out) {
    // The schedule is a report: the run goes on without it.
    Logger::instance().channel(1) << "Warning: cannot open " << fileName << "; no schedule is written\n";
    return;
  }
  writeScheduleRecords(out, m_data, header);
}

}  // namespace kova
