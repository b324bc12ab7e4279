// History, noise-template and sample generation keywords: MAKEHIST, MAKESMPL,
// MAKENOISE.
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

// Sets up runs that generate data instead of matching it: synthetic history, parameter samples or
// noise templates. Each keyword first enters history matching, then sets its mode flag in
// OptimizationSettings and stores file names, noise levels and sample ranges there or in
// Regularization. The modes depend on each other through makeHistory and makeSamples, so the order
// of the keywords in the input decides which one wins or whether the run stops. Other keyword
// readers test makeHistory to skip their own tables.
void OptimizationFileReader::MAKEHISTKeyword() {
  enterHistoryMatching_("MAKEHIST");
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& reg = Regularization::instance();
  const std::vector<Row> rows = readTable_();
  if (rows.empty()) fatal("Error: parameters for MAKEHIST keyword are not defined!\n", 1);
  // Sample generation read earlier wins: history generation stays off, though the rows below are
  // still stored. In the opposite order MAKESMPL stops with an error.
  if (s.makeSamples) {
    message_() << "Warning: keyword MAKEHIST is used in presence of MAKESMPL!\n";
    s.makeHistory = false;
  } else {
    s.makeHistory = true;
  }
  for (const Row& row : rows) {
    stream().markLine(row.line);
    const std::string& kind = row[1];
    if (kind == "NOISE") {
      if (row.has(2)) rowNumber_(row, 2, reg.rateNoiseStdMin, false);
      if (row.has(3)) rowNumber_(row, 3, reg.rateNoiseStdMax, false);
      if (row.has(4)) rowNumber_(row, 4, reg.rateNoiseStd, false);
      if (row.has(5)) rowNumber_(row, 5, reg.pressureNoiseStd, false);
      // Templates are named as MAKENOISE names them: relative to this file;
      // "*" names none (the deviates are drawn).
      if (row.has(6) && row[6] != "*") s.productionNoiseFile = relativeToFile_(row.rawWord(6));
      // One nonzero factor is enough, and the stored values are tested, so a factor kept from an
      // earlier NOISE row also counts. The flag is only ever raised here.
      if (reg.rateNoiseStd != 0.0 || reg.pressureNoiseStd != 0.0) {
        s.productionNoise = true;
      } else {
        message_() << "Warning: parameters for NOISE keyword are not defined, noise will not be added!\n";
      }
      // The upper bound clips every rate's standard deviation: a factor with
      // the bound left at 0 adds no rate noise at all.
      if (reg.rateNoiseStd != 0.0 && reg.rateNoiseStdMax == 0.0)
        message_() << "Warning: NOISE has a rate noise factor but an upper bound 0 for the rate STD,"
                   << " every rate gets standard deviation 0!\n";
    } else if (kind == "NOISESAT") {
      if (row.has(2)) rowNumber_(row, 2, reg.gasSaturationNoiseStd, false);
      if (row.has(3)) rowNumber_(row, 3, reg.liquidSaturationNoiseStd, false);
      if (row.has(4)) reg.saturationNoiseModel = row[4];
      // Only the exact word YES raises this switch; other words leave it as it was.
      if (row.has(5) && row[5] == "YES") reg.saturationFilter = true;
      if (row.has(6) && row[6] != "*") s.saturationNoiseFile = relativeToFile_(row.rawWord(6));
      if (row.has(7) && row[7] == "YES") reg.noiseAtOilOnly = true;
      if (reg.gasSaturationNoiseStd != 0.0 || reg.liquidSaturationNoiseStd != 0.0) {
        s.saturationNoise = true;
      } else {
        message_() << "Warning: parameters for NOISESAT keyword are not defined, noise will not be added!\n";
      }
    } else if (kind == "SAT") {
      // The control steps that get saturation data (every cell is written);
      // a bare SAT gives every step. A step must be a number: "*" has none.
      s.satHistory = true;
      // The row size includes the word SAT, so "SAT 5" adds step 5 and "SAT 5 8" adds steps 5, 6,
      // 7 and 8. Repeated rows append to the same list.
      if (row.size() == 2) {
        std::int32_t step = 0;
        rowNumber_(row, 2, step, false, false);
        s.satHistorySteps.push_back(step);
      } else if (row.size() == 3) {
        std::int32_t first = 0;
        std::int32_t last = 0;
        rowNumber_(row, 2, first, false, false);
        rowNumber_(row, 3, last, false, false);
        // The number of steps already listed is passed along, and the check comes before the loop
        // so that the list does not grow first.
        checkRangeLength_(row, first, last, s.satHistorySteps.size(), "saturation control steps");
        // The counter is 64-bit because a 32-bit one would overflow on its last increment if the
        // range ended at the largest 32-bit value.
        for (std::int64_t step = first; step <= last; ++step) s.satHistorySteps.push_back(static_cast<std::int32_t>(step));
      }
    } else {
      // Any first word other than the three above is taken as the history file path, optionally
      // followed by the simulator file.
      s.historyFile = relativeToFile_(row.rawWord(1));
      if (row.has(2) && row[2] != "*") s.simulatorFile = relativeToFile_(row.rawWord(2));
    }
  }
}

void OptimizationFileReader::MAKESMPLKeyword() {
  enterHistoryMatching_("MAKESMPL");
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& reg = Regularization::instance();
  // MAKENOISE also sets makeHistory, so this stops the run after that keyword as well.
  if (s.makeHistory) fatal("Error: keywords MAKEHIST and MAKESMPL cannot be used simultaneously!\n", 1);
  s.makeSamples = true;
  const Row row = readRow_();
  if (row.size() == 0) fatal("Error: parameters for MAKESMPL keyword are not defined!\n", 1);
  // Both paths are read without a further test below, so at least two words must be present.
  if (row.size() == 1) fatal("Keyword MAKESMPL: file path(s) not specified!\n", 1);
  reg.realizationsPath = relativeToFile_(row.rawWord(1));
  reg.samplesPath = relativeToFile_(row.rawWord(2));
  if (row.has(3)) rowNumber_(row, 3, reg.firstSample, false);
  if (row.has(4)) rowNumber_(row, 4, reg.sampleCount, false);
  // This switch and the next are lowered only by NO; an absent or different word keeps the current
  // setting.
  if (row.has(5) && row[5] == "NO") reg.inputLogScaled = false;
  if (row.has(6) && row[6] == "NO") reg.outputLogScaled = false;
  if (row.has(7) && row[7] == "YES") s.simulateSamples = true;
}

void OptimizationFileReader::MAKENOISEKeyword() {
  enterHistoryMatching_("MAKENOISE");
  OptimizationSettings& s = OptimizationSettings::instance();
  const Row row = readRow_();
  if (s.makeHistory) {
    message_() << "Warning: keyword MAKEHIST will be ignored as MAKENOISE is found!\n";
  }
  // Noise templates count as history generation, which makes HISTORY, FAULTS and MULTFAULTS tables
  // read afterwards be ignored.
  s.makeHistory = true;
  s.makeNoise = true;
  // The count is exact, so a value that is not wanted must be written as "*" to hold its position.
  // "*" keeps a file name that MAKEHIST may have stored before.
  if (row.size() != 4) {
    fatal("Error: keyword MAKENOISE has " + std::to_string(row.size()) + " instead of 4 parameters!\n", 1);
  }
  if (row[1] != "*") s.productionNoiseFile = relativeToFile_(row.rawWord(1));
  if (row[2] != "*") s.saturationNoiseFile = relativeToFile_(row.rawWord(2));
  if (row[3] != "*") s.simulatorFile = relativeToFile_(row.rawWord(3));
  rowNumber_(row, 4, s.noiseControlSteps, false);
}

}  // namespace kova
