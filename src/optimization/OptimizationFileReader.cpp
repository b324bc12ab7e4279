/*
 * Turns the keywords of an optimization deck into settings. A keyword is looked up in one static
 * table, its item limit is handed to the stream, and the matching handler then reads its own
 * words, record or table. Records become rows that hold each word twice, upper-cased for matching
 * and as written for messages, and the numeric helpers convert the words in place, so an omitted
 * word leaves the earlier setting standing. The handlers here write to the shared
 * OptimizationSettings instance, so what an earlier keyword stored, such as the run type, can
 * change how a later one behaves.
 */
#include "optimization/OptimizationFileReader.hpp"

#include <algorithm>
#include <string>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "common/MemoryLimit.hpp"
#include "common/ParseNumber.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "platform/Check.hpp"
#include "platform/Files.hpp"

namespace kova {

namespace {
// Record sizes of the keywords whose rows have no fixed layout: rows of words
// by position (a few dozen at most), and lists whose length the file chooses
// (initial controls, measured cells of a well, PCA modes, decision-maker
// weights), at most ten million entries per keyword.
constexpr std::size_t kRowWords = 64;
constexpr std::size_t kListWords = 10'000'000;
}  // namespace

// A keyword, its handler and the most items a record or row of it can mean.
// Repeats ("n*v") may not expand a record past maxItems; words written out
// one by one are always read (they cost the file its size). With wholeTable
// the limit holds for all rows of the keyword's table together.
struct OptimizationFileReader::KeywordEntry {
  const char* name;
  void (OptimizationFileReader::*handler)();
  std::size_t maxItems;
  bool wholeTable;
};

// The comparison is exact, so a keyword in lower case is not found here. The table is static,
// which keeps the returned pointer valid after the call; null means the word is not one of this
// reader's keywords.
const OptimizationFileReader::KeywordEntry* OptimizationFileReader::findKeyword_(const std::string& keyword) {
  // The twenty keywords in the order they are compared.
  static const KeywordEntry kHandlers[] = {
      {"SIMULATOR", &OptimizationFileReader::SIMULATORKeyword, 1, false},
      {"OPTIMIZER", &OptimizationFileReader::OPTIMIZERKeyword, 10, false},
      {"MAKEHIST", &OptimizationFileReader::MAKEHISTKeyword, 7, false},
      {"MAKESMPL", &OptimizationFileReader::MAKESMPLKeyword, 7, false},
      {"MAKENOISE", &OptimizationFileReader::MAKENOISEKeyword, 4, false},
      {"OPTCONS", &OptimizationFileReader::OPTCONSKeyword, 6, false},
      {"OPTFUNC", &OptimizationFileReader::OPTFUNCKeyword, kRowWords, false},
      {"OPTMCDM", &OptimizationFileReader::OPTMCDMKeyword, kListWords, false},
      {"OPTPARS", &OptimizationFileReader::OPTPARSKeyword, kRowWords, false},
      {"OPTMAP", &OptimizationFileReader::OPTMAPKeyword, 10, false},
      {"OPTTUNE", &OptimizationFileReader::OPTTUNEKeyword, 3, false},
      {"OPTDIMS", &OptimizationFileReader::OPTDIMSKeyword, 2, false},
      {"OPTOPTS", &OptimizationFileReader::OPTOPTSKeyword, 6, false},
      {"OPTCHCK", &OptimizationFileReader::OPTCHCKKeyword, 6, false},
      {"OPTFOUT", &OptimizationFileReader::OPTFOUTKeyword, kRowWords, false},
      {"OPTLOAD", &OptimizationFileReader::OPTLOADKeyword, kListWords, false},
      {"HISTORY", &OptimizationFileReader::HISTORYKeyword, kListWords, true},
      {"OPTREG", &OptimizationFileReader::OPTREGKeyword, kListWords, true},
      {"FAULTS", &OptimizationFileReader::FAULTSKeyword, 8, false},
      {"MULTFAULTS", &OptimizationFileReader::MULTFAULTSKeyword, 3, false},
  };

  for (const KeywordEntry& entry : kHandlers)
    if (keyword == entry.name) return &entry;
  return nullptr;
}

// Uses the same table as processKeyword, so the two cannot disagree about which words are
// keywords.
bool OptimizationFileReader::knowsKeyword(const std::string& word) const { return findKeyword_(word) != nullptr; }

bool OptimizationFileReader::processKeyword(const std::string& keyword) {
  // An unknown word returns false before the stream or the limits are touched, which leaves the
  // caller free to treat it otherwise.
  const KeywordEntry* entry = findKeyword_(keyword);
  if (entry == nullptr) return false;
  // Both limits have to be in place before the handler runs, because readRow_ and readTable_ pick
  // them up from the stream and from m_limitWholeTable rather than from arguments. Setting both
  // each time also keeps the previous keyword's limits from leaking into this one.
  stream().setMaxItems(entry->maxItems);
  m_limitWholeTable = entry->wholeTable;
  (this->*entry->handler)();
  return true;
}

// ---------------------------------------------------------------------------
// Shared helpers

std::string OptimizationFileReader::Row::text() const {
  std::string joined;
  for (const std::string& word : raw) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

namespace {
// A row split into words with repeats expanded; repeats may expand it to at
// most maxItems words (or to as many as are written out, when more).
OptimizationFileReader::Row makeRow(const std::string& text, std::size_t maxItems, const std::string& where) {
  OptimizationFileReader::Row row;
  // The written words are counted before expansion, so the limit can only rise. With maxItems 3,
  // "1 2 3 4" gets limit 4 and is read in full, while "5*0" is one written word, keeps limit 3 and
  // may not expand to five.
  const std::size_t limit = std::max(maxItems, splitString(text, ", \t").size());
  row.raw = expandRepeats(text, limit, where);
  // The same limit serves both forms, so position i means the same word in upper and in raw.
  row.upper = expandRepeats(upperCase(text), limit, where);
  // Upper-casing touches letters only, so both splits agree item by item.
  KOVA_CHECK(row.raw.size() == row.upper.size());
  return row;
}
}  // namespace

OptimizationFileReader::Row OptimizationFileReader::readRow_() {
  eatCommentsAndSpaces(stream().stream());
  // The row may come back empty, and Row's operator[] does not check its position. Handlers
  // therefore test has() or size() before they index.
  Row row = makeRow(readRecord(stream()), stream().maxItems(), where_());
  row.line = stream().line();
  return row;
}

std::vector<OptimizationFileReader::Row> OptimizationFileReader::readTable_() {
  eatCommentsAndSpaces(stream().stream());
  std::vector<std::string> texts;
  readRecords(stream(), texts);
  std::vector<Row> rows;
  rows.reserve(texts.size());
  // Used only when the limit covers the whole table. With a limit of 10, a first row of 4 words
  // leaves 6 for the repeats of the second row.
  std::size_t remaining = stream().maxItems();  // of the whole table's limit
  for (const std::string& text : texts) {
    // The size before push_back is the zero-based index of the row about to be parsed; after
    // push_back the same row is size() - 1, as used for rowLine below.
    stream().markRow(rows.size());
    rows.push_back(makeRow(text, m_limitWholeTable ? remaining : stream().maxItems(), where_()));
    rows.back().line = stream().rowLine(rows.size() - 1);
    // Written words may exceed the limit, so the row can be longer than what remains. Taking the
    // minimum stops the unsigned counter at 0 instead of letting it wrap to a huge allowance.
    remaining -= std::min(remaining, rows.back().size());
    // Every handler starts from word 1 of a row; a row of separators only (or
    // of repeats that expand to nothing) carries no data and is refused.
    if (rows.back().size() == 0) stream().fail("row \"" + text + "\" holds no word");
  }
  // Zero stands for an unknown line, so the mark of the last row does not stay behind once the
  // table is parsed.
  stream().markLine(0);
  return rows;
}

std::string OptimizationFileReader::where_() {
  return "Keyword " + stream().keyword() + " in file " + stream().fileName();
}

LogChannel& OptimizationFileReader::message_() { return Logger::instance().channel(0); }

void OptimizationFileReader::failValue_(std::string_view word) {
  stream().fail("value \"" + std::string(word) + "\" is not accepted");
}

// The line is marked first because fail() receives only the text; the position has to reach it
// through the stream.
void OptimizationFileReader::failRow_(const Row& row, std::string_view what) {
  stream().markLine(row.line);
  stream().fail("row \"" + row.text() + "\": " + std::string(what));
}

void OptimizationFileReader::number_(const std::string& word, double& value, bool nonNegative, bool allowDefault) {
  // parseNumber takes allowDefault before nonNegative, the reverse of this function's own order.
  // Both are bool, so swapping them would still compile and quietly change which words are
  // accepted.
  if (!parseNumber(word, value, allowDefault, nonNegative)) failValue_(word);
}

void OptimizationFileReader::number_(const std::string& word, std::int32_t& value, bool nonNegative,
                                     bool allowDefault) {
  if (!parseNumber(word, value, allowDefault, nonNegative)) failValue_(word);
}

// The position counts from 1 and must exist in the row, since it is not checked here. The number
// is parsed from the upper-cased word, but the message quotes the word as the user wrote it.
void OptimizationFileReader::rowNumber_(const Row& row, std::size_t position, double& value, bool nonNegative,
                                        bool allowDefault) {
  if (!parseNumber(row[position], value, allowDefault, nonNegative)) {
    failRow_(row, "word " + std::to_string(position) + " (\"" + row.rawWord(position) + "\") is not accepted");
  }
}

void OptimizationFileReader::rowNumber_(const Row& row, std::size_t position, std::int32_t& value,
                                        bool nonNegative, bool allowDefault) {
  if (!parseNumber(row[position], value, allowDefault, nonNegative)) {
    failRow_(row, "word " + std::to_string(position) + " (\"" + row.rawWord(position) + "\") is not accepted");
  }
}

void OptimizationFileReader::checkRangeLength_(const Row& row, std::int64_t first, std::int64_t last,
                                               std::size_t listed, std::string_view what) {
  // Both ends count, so 1 to 100000000 is exactly the limit and passes. Testing the single range
  // first also bounds the length that is added to the listed entries further down.
  if (last - first + 1 > kMaxRangeLength) {
    failRow_(row, "the range " + std::to_string(first) + " to " + std::to_string(last) + " holds more than " +
                      std::to_string(kMaxRangeLength) + " entries");
  }
  // A reversed range such as 5 to 3 has length -1 and is accepted as adding nothing. It must leave
  // before the cast below, which would turn the negative length into a huge unsigned number.
  if (last < first) return;
  // Catches many small ranges that together grow too long: 60000000 entries already listed plus a
  // range of 50000000 gives 110000000 and is refused, although each part would pass alone.
  const std::uint64_t total = listed + static_cast<std::uint64_t>(last - first + 1);
  if (total > static_cast<std::uint64_t>(kMaxRangeLength)) {
    failRow_(row, "the ranges list " + std::to_string(total) + " " + std::string(what) + " in total, more than " +
                      std::to_string(kMaxRangeLength));
  }
  // The entries are counted as 32-bit integers, so a full list of 100000000 needs 400 MB.
  requireMemory(where_() + ": " + std::string(what), total, sizeof(std::int32_t));
}

std::string OptimizationFileReader::relativeToFile_(const std::string& word) const {
  if (platform::isAbsolutePath(word)) return word;
  // The two parts are joined without a separator, so a non-empty baseFolder() has to end with one.
  return baseFolder() + word;
}

void OptimizationFileReader::enterHistoryMatching_(const char* keyword) {
  OptimizationSettings& s = OptimizationSettings::instance();
  // Type 0 means not decided yet, 1 production optimization and 2 history matching. Once the type
  // is 2 the call does nothing, so several history-matching keywords print the banner only once.
  if (s.optimizationType == 0) {
    s.optimizationType = 2;
    message_() << "\nPerforming History Matching Optimization . . . \n"
               << "--------------------------------------------------\n";
  } else if (s.optimizationType == 1) {
    fatal(std::string("Wrong keyword ") + keyword + " for Production Optimization!\n", 1);
  }
}

void OptimizationFileReader::indexRange_(const std::string& word, std::int32_t& first, std::int32_t& last) {
  // "3:7" gives 3 and 7, a plain "5" gives 5 and 5, ":5" changes only last and "4:" only first.
  // Parts can stay untouched, so the caller must initialise both values; their order is not
  // checked here.
  const std::size_t colon = word.find(':');
  if (colon != std::string::npos) {
    // The repeat expansion turns "*:5" into ":5": an empty part keeps its value.
    if (colon > 0) number_(word.substr(0, colon), first, true);
    if (colon + 1 < word.size()) number_(word.substr(colon + 1), last, true);
  } else if (word.find('*') == std::string::npos) {
    number_(word, first, true);
    last = first;
  }
}

// ---------------------------------------------------------------------------
// Run-level keywords

void OptimizationFileReader::SIMULATORKeyword() {
  const std::string word = stream().readWord();
  if (word.empty()) fatal("Error: keyword SIMULATOR does not name a simulator deck!\n", 1);
  // A relative deck name is resolved against the folder of the optimization file, not against the
  // working directory.
  OptimizationSettings::instance().simulatorFile = relativeToFile_(word);
}

void OptimizationFileReader::OPTIMIZERKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const Row row = readRow_();
  if (row.size() == 0) fatal("Error: parameters for OPTIMIZER keyword are not defined!\n", 1);
  // A copy, because the multilevel suffix is cut out of it below.
  std::string name = row[1];
  const std::size_t ml = name.find("OPT_ML");
  if (ml != std::string::npos) {
    s.multilevel = true;
    // Replaces the six characters of "OPT_ML" by "OPT", so "IPOPT_ML" becomes "IPOPT". This must
    // come before the name is stored and compared, or the branches below would not recognise it.
    name.replace(ml, 6, "OPT");
    if (s.optimizationType == 2) {
      message_() << "Warning: control grouping in time has been disabled for History Matching optimization!\n";
      s.multilevel = false;
    }
  }
  s.optimizer = name;
  // The meaning of the later words depends on the optimizer: word 2 is a tolerance for IPOPT, the
  // Hessian memory for SNOPT and a bracket bound for the GRAD_ names. For other names the extra
  // words are not looked at.
  if (name == "IPOPT") {
    if (row.has(2)) number_(row[2], s.objectiveChangeTolerance, true);
    if (row.has(3)) number_(row[3], s.hessianMemory, true);
  } else if (name == "SNOPT") {
    if (row.has(2)) number_(row[2], s.hessianMemory, true);
  } else if (name.find("GRAD_") != std::string::npos) {
    if (row.has(2)) number_(row[2], s.bracketMin, false);
    if (row.has(3)) number_(row[3], s.bracketMax, false);
    if (row.has(4)) number_(row[4], s.bracketMaxIterations, false);
    if (row.has(5)) number_(row[5], s.parabolicFitLimit, false);
    if (row.has(6)) number_(row[6], s.brentMaxIterations, false);
    if (row.has(7)) number_(row[7], s.brentTolerance, false);
    // Only YES has an effect here and for word 9; another word leaves the flag as it was, so the
    // keyword cannot switch it off again.
    if (row.has(8) && row[8] == "YES") s.flexibleLeftBoundary = true;
    if (row.has(9) && row[9] == "YES") s.boundsControl = true;
    if (row.has(10)) number_(row[10], s.restartFrequency, false);
  }
}

void OptimizationFileReader::OPTTUNEKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::string word = stream().readWord();
  if (word.empty()) fatal("Error: keyword OPTTUNE needs a scaling factor or an options file name!\n", 1);
  // "*" keeps the current scaling factor but still goes on to the tolerance record below.
  if (word != "*") {
    // A word that is a number is the scaling factor; any other word names the
    // optimizer options file and nothing more is read.
    double scaling = s.objectiveScaling;
    // Called directly instead of through number_, because a word that does not convert is no error
    // here; it is a file name.
    if (!parseNumber(word, scaling, false, false)) {
      s.optimizerOptionsFile = word;
      return;
    }
    // A negative factor would turn the minimisation into a maximisation.
    if (scaling < 0.0) {
      message_() << "Parameter is negative\n";
      failValue_(word);
    }
    // Stored only after the sign check; zero passes that check.
    s.objectiveScaling = scaling;
  }
  const Row row = readRow_();
  if (row.has(1)) number_(row[1], s.optimalityTolerance, true);
  if (row.has(2)) number_(row[2], s.constraintViolationTolerance, true);
  if (row.has(3)) number_(row[3], s.dualInfeasibilityTolerance, true);
}

void OptimizationFileReader::OPTDIMSKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const Row row = readRow_();
  // A missing word or "*" keeps the present limit.
  if (row.has(1)) number_(row[1], s.maxIterations, true);
  if (row.has(2)) number_(row[2], s.maxSimulations, true);
}

void OptimizationFileReader::OPTLOADKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const Row row = readRow_();
  // The list grows to the record's length and never shrinks; "*" gives 0.
  if (s.initialControls.size() < row.size()) s.initialControls.resize(row.size(), 0.0);
  // Positions in the row count from 1, controls from 0. A record of 3 words read over a list of 5
  // replaces the first three entries and keeps the last two.
  for (std::size_t i = 1; i <= row.size(); ++i) {
    double value = 0.0;
    number_(row[i], value, false);
    s.initialControls[i - 1] = value;
  }
}

// ---------------------------------------------------------------------------
// Gradient, consistency-check and output keywords

void OptimizationFileReader::OPTOPTSKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const Row row = readRow_();
  // The word is a formulation name with optional suffixes, which are counted by length and cut off
  // together. "DISCRETE_AD_BANGBANG" has 20 characters and suffixes of 3 + 9 = 12, which leaves
  // "DISCRETE".
  if (row.has(1) && row[1] != "*") {
    const std::string& word = row[1];
    auto contains = [&word](const char* part) { return word.find(part) != std::string::npos; };
    s.useAD = contains("_AD");
    // Backward differences are coded -1, central 2 and forward 1; forward is also what remains
    // when no difference suffix is given.
    s.differenceScheme = contains("_BD") ? -1 : (contains("_CD") ? 2 : 1);
    // Only one of these four suffixes is counted. "DISCRETE_AD_FD" therefore leaves "DISCRETE_AD",
    // which the list of known formulations refuses.
    std::size_t suffix = (contains("_AD") || contains("_FD") || contains("_CD") || contains("_BD")) ? 3 : 0;
    if (contains("_BANGBANG")) {
      suffix += 9;
      s.bangBang = true;
    }
    if (contains("_NOSTICK")) {
      suffix += 8;
      s.noStick = true;
    }
    // The comparison keeps the unsigned subtraction from wrapping; an empty base is refused by the
    // check that follows.
    const std::string base = suffix <= word.size() ? word.substr(0, word.size() - suffix) : std::string();
    if (base != "DISCRETE" && base != "CONTINUOUS" && base != "FINITE_DIFFERENCES" && base != "GAUSS" &&
        base != "DISCRETE_TSTEPS") {
      fatal("Error: Unknown formulation in OPTOPTS\n\n", 1);
    }
    s.gradientMethod = base;
  }
  // The solver is a text setting, so "*" has to be tested here; for the numbers after it number_
  // handles that itself.
  if (row.has(2) && row[2] != "*") s.adjointSolver = row[2];
  if (row.has(3)) number_(row[3], s.adjointMaxIterations, true);
  if (row.has(4)) number_(row[4], s.adjointTolerance, true);
  if (row.has(5)) number_(row[5], s.adjointPrintLevel, true);
  if (row.has(6)) number_(row[6], s.gaussPoints, true);
}

void OptimizationFileReader::OPTCHCKKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  // The keyword alone switches the check on; its words only adjust the details.
  s.checkGradient = true;
  const Row row = readRow_();
  if (row.has(1)) number_(row[1], s.checkKind, true);
  if (row.has(2)) number_(row[2], s.checkFrequency, true);
  if (row.has(3)) {
    const std::string& word = row[3];
    const std::size_t colon = word.find(':');
    // "1e-4:1e-2" sets the lower and upper perturbation, while a single number such as "1e-3" sets
    // both to the same value.
    if (colon != std::string::npos) {
      // The repeat expansion turns "*:1e-2" into ":1e-2": an empty part keeps its value.
      if (colon > 0) number_(word.substr(0, colon), s.checkPerturbationMin, true);
      if (colon + 1 < word.size()) number_(word.substr(colon + 1), s.checkPerturbationMax, true);
    } else {
      number_(word, s.checkPerturbationMin, true);
      s.checkPerturbationMax = s.checkPerturbationMin;
    }
  }
  if (row.has(4)) {
    // One word feeds two settings, the tolerance and the value from which the relative check
    // applies.
    number_(row[4], s.checkTolerance, true);
    number_(row[4], s.checkRelativeFrom, true);
  }
  if (row.has(5)) {
    // Uses the same codes as the difference scheme in OPTOPTS, -1 for backward and 2 for central.
    // Another word leaves the direction unchanged.
    if (row[5] == "B") s.checkDirection = -1;
    if (row[5] == "C") s.checkDirection = 2;
  }
  if (row.has(6) && row[6] == "SKIP_ZEROS") s.checkSkipZeros = true;
}

void OptimizationFileReader::OPTFOUTKeyword() {
  OptimizationSettings& s = OptimizationSettings::instance();
  struct Word {
    const char* word;
    OutputFlag flag;
    bool value;
  };
  // The value is kept per word because a word can also clear a flag: NOLOG writes false to RunLog.
  static const Word kWords[] = {
      {"ACCUM", OutputFlag::Accum, true},       {"FIELD", OutputFlag::Field, true},
      {"GRAD", OutputFlag::Grad, true},         {"GRAD_ALL", OutputFlag::GradAll, true},
      {"GRAD_MPE", OutputFlag::GradMpe, true},  {"GRAD_REG", OutputFlag::GradReg, true},
      {"JAC", OutputFlag::Jac, true},           {"MPE_HIST", OutputFlag::MpeHist, true},
      {"NOLOG", OutputFlag::RunLog, false},     {"OBJ_AD", OutputFlag::ObjAd, true},
      {"OBJ_DETAILS", OutputFlag::ObjDetails, true}, {"OBJ_HIST", OutputFlag::ObjHist, true},
      {"OBJ_HIST_PH", OutputFlag::ObjHistPh, true},  {"OBJ_REG", OutputFlag::ObjReg, true},
      {"PCA", OutputFlag::Pca, true},           {"RAW_CTRLS", OutputFlag::RawControls, false},
      {"SCHED", OutputFlag::Sched, true},
  };
  const Row row = readRow_();
  for (std::size_t i = 1; i <= row.size(); ++i) {
    bool found = false;
    for (const Word& w : kWords) {
      // Whole words are compared, so GRAD does not match GRAD_ALL and the order of the table does
      // not matter.
      if (row[i] == w.word) {
        s.setOutputFlag(w.flag, w.value);
        // GRAD_ALL implies GRAD, so the user need not list both.
        if (w.flag == OutputFlag::GradAll) s.setOutputFlag(OutputFlag::Grad, true);
        found = true;
        break;
      }
    }
    // An unknown word only draws a warning and the remaining words still apply, unlike a refused
    // number, which ends the run.
    if (!found) {
      message_() << "Warning: keyword " << row[i] << " in OPTFOUT not found and though ignored!\n\n";
    }
  }
}

}  // namespace kova
