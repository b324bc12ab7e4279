#include "common/InputDeckReader.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/InputLocation.hpp"
#include "common/LineCountingStream.hpp"
#include "common/Logger.hpp"
#include "platform/Check.hpp"
#include "platform/Files.hpp"

namespace kova {

namespace {

constexpr int kEof = std::char_traits<char>::eof();

// Deepest nesting of INCLUDE files; deeper means a file includes itself.
constexpr std::size_t kMaxOpenFiles = 64;

// Opens a file for reading; a folder does not count as a file.
std::unique_ptr<std::istream> openInputFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return nullptr;
  auto file = std::make_unique<std::ifstream>(path);
  if (!file->is_open()) return nullptr;
  return file;
}

// Reads one line (without its line feed or carriage return); false at end of input.
bool readLine(std::istream& in, std::string& line) {
  line.clear();
  int c = in.get();
  if (c == kEof) return false;
  for (; c != kEof && c != '\n' && c != '\r'; c = in.get()) line.push_back(static_cast<char>(c));
  return true;
}

bool isKeywordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '+';
}

// A keyword line holds one word that starts with a letter and consists of
// letters, digits, "_", "-" and "+".
bool looksLikeKeyword(const std::string& text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), isKeywordCharacter);
}

std::string withoutComment(const std::string& line) {
  std::size_t cut = line.find('#');
  const std::size_t dashes = line.find("--");
  if (dashes < cut) cut = dashes;
  return cut == std::string::npos ? line : line.substr(0, cut);
}

// The first word of a line's content: up to a blank, comma or "/".
std::string firstWord(const std::string& content) {
  return content.substr(0, content.find_first_of(" \t,/"));
}

std::string trimmedLine(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string directoryOf(std::string_view path) {
  const std::size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return {};
  return std::string(path.substr(0, pos + 1));
}

InputDeckReader::~InputDeckReader() = default;

void InputDeckReader::push_(std::unique_ptr<std::istream> stream, const std::string& name) {
  // Every file is read through a line counter, for the messages of errors.
  m_files.push_back(OpenFile{std::make_unique<LineCountingStream>(std::move(stream)), name});
  m_stream.set(m_files.back().stream.get(), name);
}

void InputDeckReader::pop_() {
  m_files.pop_back();
  if (m_files.empty()) m_stream.reset();
  else m_stream.set(m_files.back().stream.get(), m_files.back().name);
  LogChannel& log = Logger::instance().channel(2);
  log << "Finished with file\n" << "##################\n";
  log << "Finished with all inputs: " << (m_files.empty() ? "yes" : "no") << "\n";
}

void InputDeckReader::open(const std::string& name) {
  std::unique_ptr<std::istream> file = openInputFile(name);
  if (!file) fatal("Could not open file " + name + " for input!\n", -1);
  push_(std::move(file), name);
  m_baseFolder = directoryOf(name);
}

void InputDeckReader::openText(std::string_view text, const std::string& name) {
  push_(std::make_unique<std::istringstream>(std::string(text)), name);
  m_baseFolder = directoryOf(name);
}

void InputDeckReader::parse() {
  while (!m_files.empty()) {
    OpenFile& top = m_files.back();
    std::istream& in = *top.stream;
    // A stream left in error (a read error, or a failed conversion that a
    // keyword handler did not clear) would look like the end of the file and
    // drop the rest of it without a word.
    if (in.bad() || (in.fail() && !in.eof())) {
      const std::string last = m_stream.keyword();
      fatal("Reading of file " + top.name + " failed" + (last.empty() ? std::string() : " after keyword " + last) +
                "; the rest of the file cannot be read. Exit...\n",
            1);
    }
    m_stream.set(top.stream.get(), top.name);
    eatCommentsAndSpaces(in);
    // Only blanks and comments left: the file is finished. A keyword read
    // below is always dispatched first, even when its file ends right behind
    // it (a data-less keyword may be the last line of a file).
    if (in.peek() == kEof) {
      pop_();
      continue;
    }
    m_stream.noteKeywordStart();
    std::string keyword = readToLineEnd(in);
    keyword.erase(std::remove(keyword.begin(), keyword.end(), ' '), keyword.end());
    eatCommentsAndSpaces(in);
    if (keyword == "END" || keyword == "end") {
      pop_();
      continue;
    }
    readKeyword(keyword);
  }
  m_stream.reset();
}

bool InputDeckReader::processKeyword(const std::string& /*keyword*/) { return false; }

bool InputDeckReader::knowsKeyword(const std::string& /*word*/) const { return false; }

void InputDeckReader::readKeyword(const std::string& keyword) {
  const std::string upper = upperCase(keyword);
  if (upper.empty()) return;  // a lone "/" line
  Logger::instance().channel(2) << "Reading keyword ..." << upper << "...\n";
  KOVA_CHECK(m_stream.valid());
  m_stream.setKeyword(upper);
  // Fatal errors raised while the keyword's data is read name where it is.
  const InputLocationScope location(m_stream);
  if (upper == "INCLUDE") {
    include_();
    return;
  }
  if (!processKeyword(upper)) {
    Logger::instance().channel(0) << "****** Keyword not found ******" << upper << std::endl;
    skipUnknownRecords_();
  }
}

void InputDeckReader::include_() {
  const std::string including = m_stream.fileName();
  const std::string word = m_stream.readWord();
  if (word.empty()) m_stream.fail("no file name given");
  // Relative names are taken relative to the folder of the top file (also in
  // nested included files); a full path is used as it is.
  const std::string path = platform::isAbsolutePath(word) ? word : m_baseFolder + word;
  Logger::instance().channel(1) << "Include filename = " << path << "\n";
  if (m_files.size() >= kMaxOpenFiles) {
    fatal("Failed to open file: " + path + "\nINCLUDE in file " + including + ": more than " +
              std::to_string(kMaxOpenFiles) + " nested files (does a file include itself?)\n",
          1);
  }
  // Only regular files: a device such as /dev/zero would be read forever and a
  // pipe or terminal may block the run.
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    fatal("Failed to open file: " + path + "\nINCLUDE in file " + including +
              ": not a regular file (folders, devices and pipes cannot be included)\n",
          1);
  }
  std::unique_ptr<std::istream> file = openInputFile(path);
  if (!file) fatal("Failed to open file: " + path + "\nINCLUDE in file " + including + "\n", 1);
  push_(std::move(file), path);
}

// The data of a keyword that no handler knows is skipped, so that none of its
// data lines is ever taken for a keyword (a data line that spells a keyword or
// END would otherwise be executed). Lines are dropped up to the next line that
// looks like a keyword line, which is left in the stream for the keyword loop:
//   - a keyword line holds, apart from blanks and a trailing comment, a single
//     word that starts with a letter and consists of letters, digits, "_", "-"
//     and "+" (so "1 2 3 /", "P1 OPEN /", "YES /", "/" and "file.txt" are data);
//   - a line whose first word is a keyword this reader knows (INCLUDE or
//     knowsKeyword) is a keyword line too, also when written with a trailing
//     "/" ("STONEII /"), as the keyword loop accepts it;
//   - both count only while no record is open: a record opens with its first
//     item and closes with its "/" (outside double quotes), so words of a record
//     that spans several lines are never taken for keywords;
//   - END or end alone on its line always stops the skipping.
// A keyword whose data is a single word alone on its line without "/" has that
// word taken for the next keyword (it is then reported as not found as well).
void InputDeckReader::skipUnknownRecords_() {
  std::istream& in = m_stream.stream();
  bool recordOpen = false;
  bool inQuotes = false;
  std::string line;
  for (;;) {
    if (in.peek() == kEof) return;
    const std::streampos lineStart = in.tellg();
    if (!readLine(in, line)) return;
    const std::string content = trimmedLine(withoutComment(line));
    if (content.empty()) continue;
    const std::string first = upperCase(firstWord(content));
    const bool keywordLine = looksLikeKeyword(content) || first == "INCLUDE" || knowsKeyword(first);
    if (content == "END" || content == "end" || (!recordOpen && keywordLine)) {
      in.clear();
      in.seekg(lineStart);
      return;
    }
    for (const char c : content) {
      if (c == '"') inQuotes = !inQuotes;
      else if (c == '/' && !inQuotes) recordOpen = false;
      else if (c != ' ' && c != '\t' && c != ',') recordOpen = true;
    }
  }
}

}  // namespace kova
