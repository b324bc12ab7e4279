#pragma once
// Reader of the optimization input file: twenty keywords that fill the
// process-wide OptimizationSettings and parts of Regularization and
// ControlSpaceReduction. Nothing is run while the file is read.
//
// Records and tables are matched upper-cased (keywords and enumeration words
// are case-insensitive), while words that name files keep the case in which
// they are written. A numeric word that does not convert, or is negative where
// that is not allowed, ends the process with a message naming the keyword.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/InputDeckReader.hpp"

namespace kova {

class LogChannel;

class OptimizationFileReader : public InputDeckReader {
 public:
  bool processKeyword(const std::string& keyword) override;
  bool knowsKeyword(const std::string& word) const override;

  // One record or table row: each word upper-cased and as written. Positions
  // are counted from 1.
  struct Row {
    std::vector<std::string> upper;
    std::vector<std::string> raw;
    std::size_t line = 0;  // where the row starts in its file (0: not known)
    std::size_t size() const { return upper.size(); }
    bool has(std::size_t position) const { return position >= 1 && position <= upper.size(); }
    const std::string& operator[](std::size_t position) const { return upper[position - 1]; }
    const std::string& rawWord(std::size_t position) const { return raw[position - 1]; }
    // The words as written, joined by blanks (for messages).
    std::string text() const;
  };

 private:
  struct KeywordEntry;
  static const KeywordEntry* findKeyword_(const std::string& keyword);
  // The current keyword's item limit holds for its whole table, not row by row.
  bool m_limitWholeTable = false;

  // Keyword handlers, one per keyword.
  void SIMULATORKeyword();
  void OPTIMIZERKeyword();
  void MAKEHISTKeyword();
  void MAKESMPLKeyword();
  void MAKENOISEKeyword();
  void OPTCONSKeyword();
  void OPTFUNCKeyword();
  void OPTMCDMKeyword();
  void OPTPARSKeyword();
  void OPTMAPKeyword();
  void OPTTUNEKeyword();
  void OPTDIMSKeyword();
  void OPTOPTSKeyword();
  void OPTCHCKKeyword();
  void OPTFOUTKeyword();
  void OPTLOADKeyword();
  void HISTORYKeyword();
  void OPTREGKeyword();
  void FAULTSKeyword();
  void MULTFAULTSKeyword();

  // Readers keeping both forms of every word.
  Row readRow_();
  std::vector<Row> readTable_();

  // Numeric words. "*" keeps the value when allowDefault is set. A refused
  // word ends the process (status 1) naming the keyword and the word.
  void number_(const std::string& word, double& value, bool nonNegative, bool allowDefault = true);
  void number_(const std::string& word, std::int32_t& value, bool nonNegative, bool allowDefault = true);
  // The same, naming the row in the message.
  void rowNumber_(const Row& row, std::size_t position, double& value, bool nonNegative, bool allowDefault = true);
  void rowNumber_(const Row& row, std::size_t position, std::int32_t& value, bool nonNegative,
                  bool allowDefault = true);

  // A file name relative to the folder of the optimization file (absolute
  // names are kept as they are).
  std::string relativeToFile_(const std::string& word) const;
  // Sets the run type to history matching, or ends the process when it is a
  // production optimization.
  void enterHistoryMatching_(const char* keyword);
  // Reads "first:last" or a single index into an index range; a word holding
  // "*" (and no ":") keeps the range.
  void indexRange_(const std::string& word, std::int32_t& first, std::int32_t& last);

  // Ranges that a row expands into one list entry per integer (saturation
  // cells, constraint steps) are limited in length, and so is the list they
  // fill (listed entries already in it plus the range), so that a mistyped
  // bound or a repeated row is reported instead of exhausting the memory; the
  // list must also fit in physical memory. what names the entries ("cells").
  static constexpr std::int64_t kMaxRangeLength = 100000000;
  void checkRangeLength_(const Row& row, std::int64_t first, std::int64_t last, std::size_t listed,
                         std::string_view what);

  // "Keyword K in file F" for messages.
  std::string where_();
  // The channel of the reader's messages (level 0: log and console).
  static LogChannel& message_();
  [[noreturn]] void failRow_(const Row& row, std::string_view what);
  [[noreturn]] void failValue_(std::string_view word);
};

}  // namespace kova
