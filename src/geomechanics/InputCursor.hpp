#pragma once
// Read cursor over one data kind of the geomechanics input. Every count and
// number it hands out is checked: a record cut short, a number that is not a
// whole number or one outside its range stops the run with a message naming
// the keyword, the record and the value.
#include <string>
#include <vector>

namespace kova {

class InputCursor {
 public:
  // keyword: the deck name(s) of the kind, used in messages.
  InputCursor(const std::vector<double>& values, std::string keyword);

  bool atEnd() const { return m_pos >= m_values.size(); }
  std::size_t remaining() const { return m_values.size() - m_pos; }
  // Starts the next record (numbered from 1 in messages).
  void beginRecord() { ++m_record; }
  int record() const { return m_record; }

  // The next value; a record cut short ends the run naming what was missing.
  double value(const char* what);
  // The next value as a whole number in first..last (inclusive).
  int integer(const char* what, long first, long last);

  // Ends the run (status 1) with "<keyword> record <n>: <text>".
  [[noreturn]] void fail(const std::string& text) const;

  // Deck names of each data kind.
  static const char* keywordOf(int kind);

 private:
  const std::vector<double>& m_values;
  std::string m_keyword;
  std::size_t m_pos = 0;
  int m_record = 0;
};

}  // namespace kova
