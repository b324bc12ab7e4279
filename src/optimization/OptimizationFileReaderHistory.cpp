// History data, regularization and fault keywords: HISTORY, OPTREG, FAULTS,
// MULTFAULTS.
#include <cstdint>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

// Loads what history matching compares against and how it is regularized: measured rates and
// saturations, regularization terms with damping and data weights, and fault boxes with their
// multipliers. Each keyword reads its whole table before it tests the run mode. HISTORY, FAULTS
// and MULTFAULTS then return with a warning unless optimizationType is 2 and makeHistory is false,
// so the keywords that set these must come first. OPTREG also depends on the PCA settings left by
// OPTMAP. Related values are kept in parallel lists where one index stands for one entry.
void OptimizationFileReader::HISTORYKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::vector<Row> rows = readTable_();
  if (s.optimizationType != 2 || s.makeHistory) {
    message_() << "Warning: Keyword HISTORY is defined but ignored as we are making history!\n"
               << "         History file will be re-written if the same name is chosen!\n\n";
    return;
  }
  if (rows.empty()) fatal("Error: HISTORY does not contain any non-empty entry!\n\n", 1);
  // The first row holds only the measurement count. Data starts with the second row, so the loop
  // index r is also the entry number shown in errors.
  rowNumber_(rows[0], 1, Regularization::instance().measurementCount, false);
  std::int64_t saturationMeasurements = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const Row& row = rows[r];
    stream().markLine(row.line);
    const std::string entry = std::to_string(r);
    if (row[1] != "SAT") {
      if (row.size() < 3) fatal("Error: rate/BHP history entry #" + entry + " is broken!\n\n", 1);
      // The name joins word 1 and word 2, while saturation names further down join word 3 and word
      // 2.
      s.historyRateNames.push_back(row[1] + "@" + row[2]);
      s.historyControls.push_back(row[3]);
      // Added before the NON_ACTIVE test so that an inactive entry still has its place, filled
      // with zeros, and the four rate lists stay the same length.
      s.historyRates.emplace_back(4, 0.0);
      s.historyRateStd.emplace_back(4, 0.0);
      if (row[3] == "NON_ACTIVE") continue;
      // Three leading words and four pairs of value and deviation make 11.
      if (row.size() != 11) fatal("Error: history entry #" + entry + " does not contain enough data!\n\n", 1);
      std::vector<double>& rates = s.historyRates.back();
      std::vector<double>& deviations = s.historyRateStd.back();
      for (std::size_t k = 0; k < 4; ++k) {
        // Pair k uses words 4 + 2k and 5 + 2k: words 4 and 5 for k = 0, words 10 and 11 for k = 3.
        rowNumber_(row, 4 + 2 * k, rates[k], false);
        rowNumber_(row, 5 + 2 * k, deviations[k], false);
      }
      continue;
    }
    if (row.size() < 4) fatal("Error: saturation history entry #" + entry + " is broken!\n", 1);
    // Without words after the fourth there are no cells, so the row adds no entry and the count is
    // not even read.
    if (row.size() == 4) continue;
    // The count decides how many words are read: it must be a number.
    std::int32_t count = 0;
    rowNumber_(row, 4, count, true, false);
    // Each cell takes three words, so a count of 2 needs 4 + 6 = 10 words. The product is formed
    // in 64 bits because a count of 1000000000 would already overflow 32 bits. Testing it before
    // the lists below are sized keeps a wrong count from causing a huge allocation.
    if (static_cast<std::int64_t>(row.size()) != 4 + 3 * static_cast<std::int64_t>(count)) {
      fatal("\nError: saturation history entry #" + entry + " does not contain enough data!\n", 1);
    }
    s.historySatNames.push_back(row[3] + "@" + row[2]);
    const std::size_t n = static_cast<std::size_t>(count);
    s.historySatCells.emplace_back(n, 0);
    s.historySatValues.emplace_back(n, 0.0);
    s.historySatStd.emplace_back(n, 0.0);
    for (std::size_t c = 0; c < n; ++c) {
      // A cell has no default.
      rowNumber_(row, 5 + 3 * c, s.historySatCells.back()[c], true, false);
      rowNumber_(row, 6 + 3 * c, s.historySatValues.back()[c], false);
      rowNumber_(row, 7 + 3 * c, s.historySatStd.back()[c], false);
      // Only values with a positive deviation count as measurements; the others are stored but
      // cannot turn the saturation history on.
      if (s.historySatStd.back()[c] > 0.0) ++saturationMeasurements;
    }
  }
  if (saturationMeasurements != 0) s.saturationHistory = true;
}

// REGPERM adds one regularization term per row, so terms accumulate. DAMP and DATAWEIGHT set
// single values that a later row overwrites.
void OptimizationFileReader::OPTREGKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& reg = Regularization::instance();
  ControlSpaceReduction& csr = ControlSpaceReduction::instance();
  const std::vector<Row> rows = readTable_();
  if (s.optimizationType == 1) fatal("Error: Wrong keyword OPTREG for Production Optimization!\n\n", 1);
  if (rows.empty()) fatal("Error: OPTREG does not contain any non-empty entry!\n\n", 1);
  for (const Row& row : rows) {
    stream().markLine(row.line);
    const std::string& word = row[1];
    // While history is generated this test fails and the row ends in the warning of the last
    // branch.
    if (word == "REGPERM" && !s.makeHistory) {
      s.regularizationActive = true;
      if (row.size() < 2) fatal("Error: Regularization type is not specified!\n\n", 1);
      static const char* const kKinds[] = {"CM_READY",    "CM_ENSEMBLE",  "ZERO_ORDER",
                                           "FIRST_ORDER", "SECOND_ORDER", "MULTI_MODAL"};
      // The position in kKinds becomes the stored kind and is compared with kMultiModal below, so
      // the order of the words must agree with the constants, and the loop limit with the number
      // of words.
      std::int32_t kind = -1;
      for (std::int32_t k = 0; k < 6; ++k) {
        if (row[2] == kKinds[k]) kind = k;
      }
      if (kind < 0) fatal("Error: Unknown regularization type " + row[2] + " chosen!\n\n", 1);
      // Six parallel lists get one default each, so the optional words below can write to back()
      // and a short row still leaves them equally long.
      reg.regularizationKinds.push_back(kind);
      reg.regularizationWeights.push_back(1.0);
      reg.covarianceSampleCounts.push_back(1);
      reg.singularValueCounts.push_back(-1);
      reg.varianceFractions.push_back(1.0);
      reg.covariancePaths.emplace_back();
      if (row.has(3)) rowNumber_(row, 3, reg.regularizationWeights.back(), false);
      if (kind == kMultiModal) {
        reg.multiModalWeight = reg.regularizationWeights.back();
        // The mode count sizes the lists below, so it cannot be negative.
        if (row.has(4)) rowNumber_(row, 4, reg.modeCount, true);
        const std::int64_t n = reg.modeCount;
        // With n = 2 the row needs 9 words: means in 5 and 6, deviations in 7 and 8, and the
        // update switch in 9. The 64-bit n keeps 2 * n from overflowing.
        if (static_cast<std::int64_t>(row.size()) < 2 * n + 5) {
          fatal("Error: MULTI_MODAL regularization is not fully defined!\n\n", 1);
        }
        const std::size_t modes = static_cast<std::size_t>(n);
        reg.modeMeans.assign(modes, 0.0);
        reg.modeStds.assign(modes, 0.0);
        for (std::size_t m = 0; m < modes; ++m) {
          rowNumber_(row, 5 + m, reg.modeMeans[m], false);
          rowNumber_(row, 5 + modes + m, reg.modeStds[m], false);
        }
        const std::size_t update = 5 + 2 * modes;
        if (row[update] == "YES") {
          csr.multiModalPcaUpdate = true;
          // The PCA update replaces the regularization term. A DAMP row that follows directly
          // therefore stops with an error, because it needs this flag.
          s.regularizationActive = false;
          if (row.has(update + 1)) rowNumber_(row, update + 1, csr.multiModalTolerance, false);
          if (row.has(update + 2)) rowNumber_(row, update + 2, csr.multiModalStep, false);
          // Both tests read what OPTMAP has stored so far, so PCAPARAM must come earlier in the
          // input.
          if (!csr.pca) fatal("Error: MULTI_MODAL PCA update is defined for non-active PCA!\n\n", 1);
          if (csr.pcaGradientFiltering) fatal("Error: MULTI_MODAL PCA update is not defined in full space yet!\n\n", 1);
        }
      } else {
        // For the other kinds words 4 to 7 are path, sample count, singular value count and
        // variance fraction.
        if (row.has(4)) reg.covariancePaths.back() = relativeToFile_(row.rawWord(4));
        if (row.has(5)) rowNumber_(row, 5, reg.covarianceSampleCounts.back(), false);
        if (row.has(6)) rowNumber_(row, 6, reg.singularValueCounts.back(), false);
        if (row.has(7)) rowNumber_(row, 7, reg.varianceFractions.back(), false);
      }
    } else if (word == "DAMP") {
      // Order matters within the table: a REGPERM row has to precede DAMP, here or in an earlier
      // OPTREG.
      if (!s.regularizationActive) {
        fatal("Error: Damping parameters cannot be specified before introducing any type of regularization!\n\n", 1);
      }
      if (row.size() < 5) fatal("Error: Damping parameters are not specified in full!\n\n", 1);
      reg.damping = true;
      rowNumber_(row, 2, reg.alpha_1, false);
      rowNumber_(row, 3, reg.alpha_2, false);
      rowNumber_(row, 4, reg.maxDampingSimulations, false);
      rowNumber_(row, 5, reg.dampingFrequency, false);
    } else if (word == "DATAWEIGHT") {
      reg.dataWeighing = true;
      if (row.has(2)) rowNumber_(row, 2, reg.dataWeightAlpha, false);
      if (row.has(3)) rowNumber_(row, 3, reg.dataWeightStep, false);
      if (row.has(4)) rowNumber_(row, 4, reg.dataWeightIterations, false);
      message_() << "DATA weighing is activated!\n\n";
    } else {
      message_() << "Warning: Wrong parameter " << word << " in OPTREG found and ignored. Performing History Matching . . . \n\n";
    }
  }
}

void OptimizationFileReader::FAULTSKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::vector<Row> rows = readTable_();
  if (s.optimizationType != 2 || s.makeHistory) {
    message_() << "Warning: Keyword FAULTS is defined but ignored as we are making history!\n";
    return;
  }
  if (rows.empty()) fatal("Error: FAULTS does not contain any non-empty entry!\n\n", 1);
  // A later FAULTS keyword replaces the faults of an earlier one: the lists
  // take the new number of rows, and a box word "*" keeps the value that the
  // entry at the same position already holds (0 for a new entry).
  s.faultNames.resize(rows.size());
  s.faultBoxes.resize(rows.size(), std::vector<std::int32_t>(6, 0));
  s.faultFaces.resize(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    stream().markLine(row.line);
    const std::string entry = std::to_string(i + 1);
    if (row.size() <= 7) fatal("Error: fault entry #" + entry + " is broken!\n", 1);
    s.faultNames[i] = row[1];
    // Words 2 to 7 fill box entries 0 to 5, and word 8 names the face.
    for (std::size_t k = 0; k < 6; ++k) rowNumber_(row, 2 + k, s.faultBoxes[i][k], false);
    if (row[8] == "X") {
      // Faces are stored as 0, 1 and 2 for X, Y and Z; another word ends the run.
      s.faultFaces[i] = 0;
    } else if (row[8] == "Y") {
      s.faultFaces[i] = 1;
    } else if (row[8] == "Z") {
      s.faultFaces[i] = 2;
    } else {
      fatal("Error: fault entry #" + entry + " has incorrect face!\n", 1);
    }
  }
}

// A row is a fault name, a multiplier and a status, of which only the name is required. Missing
// words fall back to multiplier 1.0 and nonactive.
void OptimizationFileReader::MULTFAULTSKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::vector<Row> rows = readTable_();
  if (s.optimizationType != 2 || s.makeHistory) {
    message_() << "Warning: Keyword MULTFAULTS is defined but ignored as we are making history!\n";
    return;
  }
  // An empty table is legal, unlike in FAULTS: the run goes on and the lists below become empty.
  if (rows.empty()) {
    message_() << "Warning: MULTFAULTS does not contain any non-empty entry,\n"
        << "all multipliers for FAULTS will be set to value 1.0!\n\n";
  }
  // Unlike the lists in FAULTS, these are refilled with assign, so nothing from an earlier
  // MULTFAULTS survives and "*" gives 1.0 for the multiplier.
  s.faultMultiplierNames.assign(rows.size(), std::string());
  s.faultMultipliers.assign(rows.size(), 1.0);
  s.faultActive.assign(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    stream().markLine(row.line);
    s.faultMultiplierNames[i] = row[1];
    if (row.size() == 1) {
      message_() << "Warning: fault " << row[1] << " is assigned to multiplier 1.0 and opt_status = nonactive!\n";
      continue;
    }
    rowNumber_(row, 2, s.faultMultipliers[i], false);
    if (row.size() == 2) {
      message_() << "Warning: fault " << row[1] << " is assigned to opt_status = nonactive!\n";
      continue;
    }
    // Starts at 0 so that "*" means nonactive. Only 0 and 1 are accepted.
    std::int32_t status = 0;
    rowNumber_(row, 3, status, false);
    if (status == 1) {
      s.faultActive[i] = true;
    } else if (status != 0) {
      fatal("Error: fault " + row[1] + " has unknown opt_status = " + std::to_string(status) + "!\n", 1);
    }
  }
}

}  // namespace kova
