#pragma once
// Reader of keyword files (the optimization input file and the simulator
// deck): a keyword alone on its line followed by its records, comment lines,
// blank lines, INCLUDE of further files and an optional END.
//
// A derived reader overrides processKeyword (and, if it needs to, parse) and
// reads each keyword's records from stream() with the readers of
// KeywordStream.hpp, leaving the stream just behind the keyword's last record.
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/KeywordStream.hpp"

namespace kova {

class InputDeckReader {
 public:
  InputDeckReader() = default;
  virtual ~InputDeckReader();
  InputDeckReader(const InputDeckReader&) = delete;
  InputDeckReader& operator=(const InputDeckReader&) = delete;

  // Reads keywords until every file has been finished (END or end of file).
  virtual void parse();
  // Opens a file and pushes it on the file stack; its folder becomes the base
  // folder. A file that cannot be opened ends the process with status -1.
  virtual void open(const std::string& name);
  // Handles one upper-cased keyword; false when the keyword is not known.
  virtual bool processKeyword(const std::string& keyword);
  // True when the upper-cased word names a keyword that processKeyword
  // handles (none here). A derived reader that overrides processKeyword
  // overrides this with the same names: skipping the data of an unknown
  // keyword stops at a line whose first word is a known keyword.
  virtual bool knowsKeyword(const std::string& word) const;
  // Upper-cases and logs the keyword, handles INCLUDE, else calls processKeyword
  // and reports a keyword that is not known.
  virtual void readKeyword(const std::string& keyword);

  // Pushes in-memory text as if it were a file of the given name (tests, and
  // readers fed from text); the name's folder becomes the base folder.
  void openText(std::string_view text, const std::string& name);

  // The stream the current keyword's records are read from.
  KeywordStream& stream() { return m_stream; }
  // Folder of the top file, ending with its separator, or empty.
  const std::string& baseFolder() const { return m_baseFolder; }
  // Number of files open (1 while the top file is read, more inside INCLUDEs).
  std::size_t openFileCount() const { return m_files.size(); }

 private:
  struct OpenFile {
    std::unique_ptr<std::istream> stream;
    std::string name;
  };
  void push_(std::unique_ptr<std::istream> stream, const std::string& name);
  void pop_();
  void include_();
  void skipUnknownRecords_();

  KeywordStream m_stream;
  std::string m_baseFolder;
  std::vector<OpenFile> m_files;
};

// The part of a path up to and including its last "/" or "\"; empty when it
// holds neither.
std::string directoryOf(std::string_view path);

}  // namespace kova
