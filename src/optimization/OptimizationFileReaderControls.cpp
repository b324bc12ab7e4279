// Control and control-space keywords: OPTPARS, OPTMAP.
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

// Turns the rows of two keyword tables into optimizer state: OPTPARS fills the parallel control
// lists in OptimizationSettings, and OPTMAP switches mappings on in ControlSpaceReduction. Both
// read their whole table first, take word 1 of a row as its kind and later words by position, and
// leave a setting alone when its word is absent. Both also test optimizationType and makeHistory,
// so the keywords that set these have to be read earlier. Results live in shared instances, so a
// repeated keyword builds on what an earlier one left.
struct WellControlWord {
  const char* word;
  std::int32_t code;
};

// CWIN is not listed because its row has an extra index range and is matched apart. The error text
// at the end of OPTPARS repeats these words by hand, so a new entry has to be added there too.
constexpr WellControlWord kWellControls[] = {
    {"WBHP", kControlWBHP}, {"WOPR", kControlWOPR}, {"WWPR", kControlWWPR}, {"WWIR", kControlWWIR},
    {"WGPR", kControlWGPR}, {"WGIR", kControlWGIR}, {"WLPR", kControlWLPR}, {"WFPR", kControlWFPR},
};

// Appends a control with the default well, index range, bounds and steps.
std::size_t appendControl(OptimizationSettings& s, std::int32_t code, const std::string& well) {
  // The control lists are parallel: one index describes one control in all eight, so each gets
  // exactly one element here.
  s.controlTypes.push_back(code);
  s.controlWells.push_back(well);
  s.controlFirstIndex.push_back(s.defaultIndexRange[0]);
  s.controlLastIndex.push_back(s.defaultIndexRange[1]);
  s.controlLowerBounds.push_back(s.defaultLowerBound);
  s.controlUpperBounds.push_back(s.defaultUpperBound);
  s.controlFirstSteps.push_back(0);
  s.controlLastSteps.push_back(kLastControlStep);
  // The caller uses this index to overwrite the defaults with the words its row really has.
  return s.controlTypes.size() - 1;
}

}  // namespace

// A table may mix controls with normalization switches. The switches are accepted only in history
// matching without history generation, so the optimization type must be known before this keyword
// is read.
void OptimizationFileReader::OPTPARSKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::vector<Row> rows = readTable_();
  if (rows.empty()) fatal("Error: parameters for OPTPARS keyword are not defined!\n", 1);
  for (const Row& row : rows) {
    stream().markLine(row.line);
    const std::string& word = row[1];
    const WellControlWord* wellControl = nullptr;
    for (const WellControlWord& w : kWellControls) {
      if (word == w.word) wellControl = &w;
    }
    if (wellControl != nullptr || word == "CWIN") {
      if (!row.has(2)) failRow_(row, "the control needs a well name");
      const std::int32_t code = wellControl != nullptr ? wellControl->code : kControlCWIN;
      const std::size_t i = appendControl(s, code, row[2]);
      // Connection factors have an index range before their bounds and are
      // never negative.
      const std::size_t offset = code == kControlCWIN ? 1 : 0;
      const bool nonNegativeBounds = code == kControlCWIN;
      if (code == kControlCWIN && row.has(3)) indexRange_(row[3], s.controlFirstIndex[i], s.controlLastIndex[i]);
      // For WBHP the offset is 0 and words 3 to 6 are lower bound, upper bound, first step and
      // last step. For CWIN the range takes word 3, the offset is 1 and the same four values move
      // to words 4 to 7.
      if (row.has(3 + offset)) rowNumber_(row, 3 + offset, s.controlLowerBounds[i], nonNegativeBounds);
      if (row.has(4 + offset)) rowNumber_(row, 4 + offset, s.controlUpperBounds[i], nonNegativeBounds);
      if (row.has(5 + offset)) rowNumber_(row, 5 + offset, s.controlFirstSteps[i], true);
      if (row.has(6 + offset)) rowNumber_(row, 6 + offset, s.controlLastSteps[i], true);
    } else if (word == "PERM" || word == "TRAN") {
      const std::int32_t kind = word == "PERM" ? kControlPERM : kControlTRAN;
      // The first PERM or TRAN row fixes the grid control kind for the whole run; rows of the
      // other kind are then skipped with a message, also in a later OPTPARS.
      if (s.controlKind == kNoGridControl) s.controlKind = kind;
      if (s.controlKind != kind) {
        message_() << " " << word << " control in OPTPARS ignored . . . \n";
        continue;
      }
      // Grid controls belong to no well, hence the empty name. Their rows have no step words, so
      // they keep the full default step range.
      const std::size_t i = appendControl(s, kind, "");
      if (row.has(2)) indexRange_(row[2], s.controlFirstIndex[i], s.controlLastIndex[i]);
      if (row.has(3)) rowNumber_(row, 3, s.controlLowerBounds[i], true);
      if (row.has(4)) rowNumber_(row, 4, s.controlUpperBounds[i], true);
    } else if (s.optimizationType == 2 && !s.makeHistory && word == "NORMOBJ") {
      s.normalizeByDensity = true;
      message_() << "Objective function is subject to normalization by phase relative density!\n";
    } else if (s.optimizationType == 2 && !s.makeHistory && word == "NORMNOISEPROD") {
      s.normalizeProductionByNoise = true;
      message_() << "Production part of objective is subject to normalization by noise standard deviation!\n";
    } else if (s.optimizationType == 2 && !s.makeHistory && word == "NORMNOISESAT") {
      s.normalizeSeismicByNoise = true;
      message_() << "Seismic part of objective is subject to normalization by noise standard deviation!\n";
    } else {
      message_() << "Warning: unknown control of type " << word << " in OPTPARS ignored!\n";
    }
  }
  // Tests the stored list, not this table, so a table with only normalization words passes if an
  // earlier OPTPARS already added a control.
  if (s.controlTypes.empty()) {
    message_() << "Error: no one known control is implemented!\n"
        << "Known controls are: " << " WBHP WOPR WWPR WWIR WGPR WGIR WLPR WFPR " << "CWIN PERM TRAN\n";
    fatalExit(1);
  }
}

// Each row switches one mapping on and nothing here switches one off, so rows combine.
void OptimizationFileReader::OPTMAPKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  ControlSpaceReduction& csr = ControlSpaceReduction::instance();
  const std::vector<Row> rows = readTable_();
  if (s.optimizationType == 1) {
    fatal("Error: OPTMAP keyword facility has not yet checked with Production Optimization!\n", 1);
  }
  if (rows.empty()) fatal("Error: parameters for OPTMAP keyword are not defined!\n", 1);
  for (const Row& row : rows) {
    stream().markLine(row.line);
    const std::string& word = row[1];
    // While history is being generated no mapping applies, so even known words end in this
    // warning.
    if (s.makeHistory) {
      message_() << "Warning: unknown mapping type " << word << " in OPTMAP ignored!\n";
    } else if (word == "LOGPARS") {
      csr.reductionActive = true;
      csr.logScale = true;
      message_() << "Controls are subject to log-scale parameterization!\n";
    } else if (word == "PCAPARAM") {
      csr.pca = true;
      csr.reductionActive = true;
      if (row.has(2)) rowNumber_(row, 2, csr.pcaComponents, false);
      if (row.has(3)) rowNumber_(row, 3, csr.pcaVarianceFraction, false);
      // The path comes from the raw word and is resolved against the location of the input file.
      if (row.has(4)) csr.pcaSamplesPath = relativeToFile_(row.rawWord(4));
      if (row.has(5)) rowNumber_(row, 5, csr.pcaSampleCount, false);
      if (row.has(6)) rowNumber_(row, 6, csr.pcaLowerBound, false);
      if (row.has(7)) rowNumber_(row, 7, csr.pcaUpperBound, false);
      if (row.has(8)) rowNumber_(row, 8, csr.pcaRegularizationWeight, false);
      // Decided by the stored weight, not by the presence of word 8. OPTREG later tests pca and
      // pcaGradientFiltering, so PCAPARAM has to be read before a MULTI_MODAL row that asks for
      // the PCA update.
      if (csr.pcaRegularizationWeight != 0.0) csr.pcaObjectiveRegularization = true;
      if (row.has(9) && row[9] == "YES") csr.pcaGradientFiltering = true;
      if (row.has(10) && row[10] == "NO") csr.samplesLogScaled = false;
    } else if (word == "PCADATA") {
      // Unlike the other mappings, this one leaves reductionActive untouched.
      csr.dataPca = true;
      if (row.has(2)) rowNumber_(row, 2, csr.dataPcaComponents, false);
      if (row.has(3)) rowNumber_(row, 3, csr.dataPcaVarianceFraction, false);
      if (row.has(4)) csr.dataPcaPath = relativeToFile_(row.rawWord(4));
      if (row.has(5)) rowNumber_(row, 5, csr.dataPcaSampleCount, false);
      if (row.has(6) && row[6] == "YES") csr.dataPcaLog = true;
    } else if (word == "ORDUP") {
      csr.ordinaryUpscaling = true;
      csr.reductionActive = true;
      for (std::size_t k = 0; k < 3; ++k) {
        // Words 2, 3 and 4 go to block entries 0, 1 and 2; a missing word keeps the entry.
        if (row.has(2 + k)) rowNumber_(row, 2 + k, csr.ordupBlock[k], false);
      }
      if (row.has(5)) csr.ordupKey = row[5];
    } else if (word == "FAULTS") {
      csr.faultGrouping = true;
      csr.reductionActive = true;
    } else if (word == "MPEPERM") {
      csr.multiscale = true;
      csr.reductionActive = true;
      // These two settings are text, so "*" has to be tested here; for the numbers below
      // rowNumber_ deals with it.
      if (row.has(2) && row[2] != "*") csr.mpeScheme = row[2];
      if (row.has(3) && row[3] != "*") csr.mpeType = row[3];
      if (row.has(4)) rowNumber_(row, 4, csr.mpeFrequency, false);
      if (row.has(5)) rowNumber_(row, 5, csr.mpeMaxSize, false);
      if (row.has(6)) rowNumber_(row, 6, csr.mpePositiveCut, false);
      if (row.has(7)) rowNumber_(row, 7, csr.mpeNegativeCut, false);
    } else {
      message_() << "Warning: unknown mapping type " << word << " in OPTMAP ignored!\n";
    }
  }
}

}  // namespace kova
