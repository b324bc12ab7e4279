#include "common/KeywordStream.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <ostream>

#include "common/Fatal.hpp"
#include "common/LineCountingStream.hpp"
#include "common/Logger.hpp"
#include "common/MemoryLimit.hpp"
#include "platform/Check.hpp"

namespace kova {

namespace {

constexpr int kEof = std::char_traits<char>::eof();

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Takes the rest of the line, including its line feed or carriage return.
void skipToLineEnd(std::istream& in) {
  for (int c = in.get(); c != kEof; c = in.get()) {
    if (c == '\n' || c == '\r') return;
  }
}

// Largest repeat count accepted in "n*value": a larger count is a typing
// error and would exhaust memory.
constexpr long kMaxRepeat = 100'000'000L;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

void eatBlanks(std::istream& in) {
  int c = in.peek();
  while (c != kEof && isBlank(c)) {
    in.get();
    c = in.peek();
  }
  if (c == kEof) Logger::instance().channel(2) << "Omit Empty space EOF FOUND\n";
}

void eatCommentsAndSpaces(std::istream& in) {
  for (;;) {
    eatBlanks(in);
    const int c = in.get();
    if (c == kEof) break;
    if (c == '#') {
      skipToLineEnd(in);
      continue;
    }
    if (c == '-' && in.peek() == '-') {
      skipToLineEnd(in);
      continue;
    }
    in.putback(static_cast<char>(c));
    return;
  }
  Logger::instance().channel(2) << "EAT COMMENTS AND SPACES EOF FOUND\n";
}

std::string readToLineEnd(std::istream& in) {
  std::string text;
  for (int c = in.get();; c = in.get()) {
    if (c == kEof) {
      Logger::instance().channel(2) << "HERE EOF FOUND\n";
      break;
    }
    if (c == '\n' || c == '\r' || c == '/') break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void KeywordStream::set(std::istream* stream, std::string fileName) {
  m_stream = stream;
  m_lines = stream != nullptr ? dynamic_cast<const LineCountingBuffer*>(stream->rdbuf()) : nullptr;
  m_fileName = std::move(fileName);
  m_keyword.clear();
  m_keywordLine = 0;
  forgetLines_();
}

void KeywordStream::forgetLines_() {
  m_tokenLine = 0;
  m_markedLine = 0;
  m_textLines.clear();
  m_itemLines.clear();
  m_rowLines.clear();
}

void KeywordStream::noteKeywordStart() {
  forgetLines_();
  m_keywordLine = currentLine();
}

std::size_t KeywordStream::currentLine() const { return m_lines != nullptr ? m_lines->line() : 0; }

std::size_t KeywordStream::itemLine(std::size_t i) const {
  const auto after = std::upper_bound(m_itemLines.begin(), m_itemLines.end(), i,
                                      [](std::size_t item, const auto& entry) { return item < entry.first; });
  return after == m_itemLines.begin() ? line() : std::prev(after)->second;
}

std::size_t KeywordStream::rowLine(std::size_t r) const { return r < m_rowLines.size() ? m_rowLines[r] : line(); }

std::string KeywordStream::location() const {
  const std::size_t at = m_markedLine != 0 ? m_markedLine : line();
  std::string text = m_fileName;
  if (at != 0) text += (text.empty() ? "line " : ":") + std::to_string(at);
  if (!m_keyword.empty()) text += (text.empty() ? "keyword " : ", keyword ") + m_keyword;
  return text;
}

std::istream& KeywordStream::stream() const {
  KOVA_CHECK(m_stream != nullptr);
  return *m_stream;
}

bool KeywordStream::atEnd() {
  std::istream& in = stream();
  eatCommentsAndSpaces(in);
  return in.peek() == kEof;
}

void KeywordStream::report(std::string_view what) const {
  Logger::instance().channel(0) << where_() << ": " << std::string(what) << std::endl;
}

void KeywordStream::fail(std::string_view what, int status) const {
  fatal(where_() + ": " + std::string(what) + "\n", status);
}

std::string KeywordStream::readWord() {
  std::istream& in = stream();
  eatCommentsAndSpaces(in);
  forgetLines_();
  m_tokenLine = currentLine();
  std::string word;
  for (int c = in.peek(); c != kEof && !isBlank(c); c = in.peek()) word.push_back(static_cast<char>(in.get()));
  return word;
}

std::string KeywordStream::readUpperWord() { return upperCase(readWord()); }

std::string readRecord(KeywordStream& source, bool* closed) {
  std::istream& in = source.stream();
  source.forgetLines_();
  std::string record;
  bool inQuotes = false;
  bool ended = false;
  bool newLine = true;  // no item character taken on the current line yet
  for (int c = in.get(); c != kEof; c = in.get()) {
    if (c == '\n' || c == '\r') {
      record.push_back(' ');
      newLine = true;
    } else if (c == '"') {
      inQuotes = !inQuotes;
    } else if (c == '#' || (c == '-' && in.peek() == '-')) {
      skipToLineEnd(in);
      record.push_back(' ');
      newLine = true;
    } else if (c == '/' && !inQuotes) {
      ended = true;
      break;
    } else {
      // The first item character of a line: the text from here on is on it.
      if (newLine && c != ' ' && c != '\t' && c != ',') {
        newLine = false;
        const std::size_t line = source.currentLine();
        if (source.m_tokenLine == 0) source.m_tokenLine = line;
        if (line != 0) source.m_textLines.emplace_back(record.size(), line);
      }
      record.push_back(static_cast<char>(c));
    }
  }
  // A record without items is where its "/" (or the end of the file) is.
  if (source.m_tokenLine == 0) source.m_tokenLine = source.currentLine();
  if (!ended) {
    const std::string items = trimmed(record);
    source.report(items.empty() ? "record missing at the end of the file (no \"/\" found)"
                                : "record \"" + items + "\" not ended by \"/\" before the end of the file");
  }
  if (closed != nullptr) *closed = ended;
  return record;
}

void readRecords(KeywordStream& source, std::vector<std::string>& rows) {
  std::istream& in = source.stream();
  rows.clear();
  source.forgetLines_();
  const std::size_t tableLine = source.currentLine();
  std::vector<std::size_t> rowLines;
  if (in.peek() == '/') {
    in.get();  // a lone "/": no rows
  } else {
    // A table may also end with the end of its file (all rows closed).
    while (in.peek() != kEof) {
      bool closed = false;
      const std::string row = trimmed(readRecord(source, &closed));
      const std::size_t rowLine = source.m_tokenLine;
      eatCommentsAndSpaces(in);
      if (row.empty()) break;
      rows.push_back(row);
      rowLines.push_back(rowLine);
      if (!closed) break;
    }
  }
  // The table is where its first row (or its lone "/") is.
  source.forgetLines_();
  source.m_tokenLine = rowLines.empty() ? tableLine : rowLines.front();
  source.m_rowLines = std::move(rowLines);
}

namespace {

// The pieces of a text between separators, as views into it.
std::vector<std::string_view> pieceViews(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t first = text.find_first_not_of(separators, pos);
    if (first == std::string_view::npos) break;
    std::size_t last = text.find_first_of(separators, first);
    if (last == std::string_view::npos) last = text.size();
    pieces.push_back(text.substr(first, last - first));
    pos = last;
  }
  return pieces;
}

}  // namespace

std::vector<std::string> splitString(std::string_view text, std::string_view separators) {
  const std::vector<std::string_view> views = pieceViews(text, separators);
  std::vector<std::string> pieces(views.begin(), views.end());
  if (separators == "*" && !text.empty() && text.back() == '*') pieces.emplace_back("*");
  return pieces;
}

namespace {

// Items the text expands to, counted without expanding (oversized repeats and
// non-positive counts count as the item as written or as nothing, as below).
std::uint64_t countExpandedItems(const std::vector<std::string_view>& items) {
  std::uint64_t total = 0;
  for (const std::string_view item : items) {
    const std::vector<std::string> pieces = splitString(item, "*");
    if (pieces.size() != 2) {
      ++total;
      continue;
    }
    const long n = std::strtol(pieces[0].c_str(), nullptr, 10);
    if (n > kMaxRepeat || n == 0) ++total;
    else if (n > 0) total += static_cast<std::uint64_t>(n);
  }
  return total;
}

// expandRepeats, calling onItem(index of its first expanded item, offset in
// the text) for every item as written.
template <class OnItem>
std::vector<std::string> expandItems(std::string_view text, std::size_t maxItems, std::string_view where,
                                     OnItem&& onItem) {
  const std::vector<std::string_view> written = pieceViews(text, ", \t");
  const std::uint64_t total = countExpandedItems(written);
  if (total > maxItems) {
    fatal(std::string(where) + ": the record gives " + std::to_string(total) + " values, more than the " +
              std::to_string(maxItems) + " it can take. Exit...\n",
          1);
  }
  requireMemory(std::string(where) + ": record", total, sizeof(std::string) + 16);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(total));
  for (const std::string_view item : written) {
    onItem(out.size(), static_cast<std::size_t>(item.data() - text.data()));
    const std::vector<std::string> pieces = splitString(item, "*");
    if (pieces.size() == 1) {
      out.push_back(pieces[0]);
    } else if (pieces.size() == 2) {
      const long n = std::strtol(pieces[0].c_str(), nullptr, 10);
      if (n > kMaxRepeat) {
        Logger::instance().channel(0) << "Repeat count of item " << std::string(item) << " is too large (at most "
                                      << kMaxRepeat << "); the item is kept as written" << std::endl;
        out.emplace_back(item);
      } else if (n > 0) {
        out.insert(out.end(), static_cast<std::size_t>(n), pieces[1]);
      } else if (n == 0) {
        out.emplace_back(item);
      }
    } else {
      out.emplace_back(item);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> expandRepeats(std::string_view text, std::size_t maxItems, std::string_view where) {
  return expandItems(text, maxItems, where, [](std::size_t, std::size_t) {});
}

std::vector<std::string> KeywordStream::expandRecord_(const std::string& record) {
  // Item offsets grow, so one pass over the record's lines finds them all.
  m_itemLines.clear();
  std::size_t next = 0;
  return expandItems(record, m_maxItems, where_(), [&](std::size_t item, std::size_t offset) {
    if (m_textLines.empty()) return;
    while (next + 1 < m_textLines.size() && m_textLines[next + 1].first <= offset) ++next;
    const std::size_t line = m_textLines[next].second;
    if (m_itemLines.empty() || m_itemLines.back().second != line) m_itemLines.emplace_back(item, line);
  });
}

std::string KeywordStream::where_() const {
  return (m_keyword.empty() ? std::string("In file ") : "Keyword " + m_keyword + " in file ") + m_fileName;
}

void KeywordStream::readUpperStrings(std::vector<std::string>& items) {
  eatCommentsAndSpaces(stream());
  items = expandRecord_(upperCase(readRecord(*this)));
}

std::vector<std::string> KeywordStream::readUpperStrings() {
  std::vector<std::string> items;
  readUpperStrings(items);
  return items;
}

std::size_t KeywordStream::readDoubles(std::vector<double>& values) { return readDoubles_(values, false); }

std::size_t KeywordStream::readDoublesKeepingDefaults(std::vector<double>& values) {
  return readDoubles_(values, true);
}

std::size_t KeywordStream::readDoubles_(std::vector<double>& values, bool keepDefaults) {
  eatCommentsAndSpaces(stream());
  const std::vector<std::string> items = expandRecord_(readRecord(*this));
  if (values.size() < items.size()) values.resize(items.size(), 0.0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (item == "*") {
      if (!keepDefaults) values[i] = 0.0;
      continue;
    }
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(item.c_str(), &end);
    // A word, a non-finite number or one beyond the range of a double would
    // reach the run as 0, NaN or infinity: the run ends here, at the item.
    if (end == item.c_str() || *end != '\0') {
      markItem(i);
      fail("item '" + item + "' is not a number. Exit...", 1);
    }
    if (!std::isfinite(v)) {
      markItem(i);
      fail("item '" + item + "' is not a finite number. Exit...", 1);
    }
    values[i] = v;
  }
  return items.size();
}

std::size_t KeywordStream::readInts(std::vector<std::int32_t>& values) {
  eatCommentsAndSpaces(stream());
  const std::vector<std::string> items = expandRecord_(readRecord(*this));
  if (values.size() < items.size()) values.resize(items.size(), 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (item == "*") {
      values[i] = 0;
      continue;
    }
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(item.c_str(), &end, 0);
    const bool outOfRange = errno == ERANGE || v > INT32_MAX || v < INT32_MIN;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    values[i] = static_cast<std::int32_t>(v);
    if (end == item.c_str() || *end != '\0') {
      markItem(i);
      fail("item '" + item + "' is not an integer. Exit...", 1);
    }
    if (outOfRange) {
      report("item '" + item + "' is outside the 32-bit integer range; " + std::to_string(v) + " stored");
    }
  }
  return items.size();
}

void KeywordStream::readStringTable(std::vector<std::vector<std::string>>& table) {
  eatCommentsAndSpaces(stream());
  std::vector<std::string> rows;
  readRecords(*this, rows);
  table.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) table[i] = expandRepeats(upperCase(rows[i]), m_maxItems, where_());
}

std::vector<std::vector<std::string>> KeywordStream::readStringTable() {
  std::vector<std::vector<std::string>> table;
  readStringTable(table);
  return table;
}

}  // namespace kova
