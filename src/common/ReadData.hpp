#pragma once
// Reader of name-value parameter files: lines of a name, "=" and a value, with
// "#" remarks. A parameter class derives from ReadData, fills its fields with
// getValue and supplies a commented template of its file and its defaults.
//
// Line syntax: leading spaces are skipped (a line that starts with a tab or "#"
// gives nothing); the name runs to the first space, tab, "#" or "="; then any
// spaces and "=" characters; the value runs to the next space, tab, "#" or line
// end; the rest of the line is ignored. A name without a value (and a value
// without a name) is skipped with a level-0 warning, so it never shifts the
// pairing of later lines.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace kova {

class ReadData {
 public:
  ReadData() = default;
  // Reads the named file (a missing file ends the process with status 1).
  explicit ReadData(const std::string& fileName);
  // Parses an open stream.
  explicit ReadData(std::istream& in);
  virtual ~ReadData();

  // Writes a commented template of the parameter file.
  virtual void writeTemplate() = 0;
  // Sets the defaults of the parameter fields.
  virtual void setDefaults() = 0;
  // Parses name-value lines from an open stream (appending to the pairs read).
  virtual void readStream(std::istream& in);
  // Opens and parses a file; a missing file ends the process with status 1.
  virtual void readFile(const std::string& fileName);

  // Look-ups by exact name; the first occurrence of a name wins. Except where
  // noted, the variable is left unchanged when the name is not found.
  void getValue(const std::string& name, std::string& variable) const;
  void getValue(const std::string& name, std::uint32_t& variable) const;
  // A missing name ends the process with status 1.
  void getValue(const std::string& name, std::int32_t& variable) const;
  void getValue(const std::string& name, std::int16_t& variable) const;
  // A value that is not a finite number as a whole word (a word, "nan", "inf",
  // beyond the type's range) ends the process with status 1, naming it.
  void getValue(const std::string& name, double& variable) const;
  void getValue(const std::string& name, float& variable) const;
  void getValue(const std::string& name, char& variable) const;
  // "yes"/"true" and "no"/"false"; any other value ends the process with status 1.
  void getValue(const std::string& name, bool& variable) const;

  // Writes "  <name> = <value>\n\n" to standard output.
  static void printValue(const std::string& name, const std::string& value);
  static void printValue(const std::string& name, const char* value);
  static void printValue(const std::string& name, std::int32_t value);
  static void printValue(const std::string& name, std::uint32_t value);
  static void printValue(const std::string& name, std::uint16_t value);
  static void printValue(const std::string& name, double value);
  static void printValue(const std::string& name, float value);
  // Written as "yes" or "no".
  static void printValue(const std::string& name, bool value);

  int status() const { return m_status; }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return m_entries; }

 protected:
  // The value stored for a name, or nullptr.
  const std::string* find_(const std::string& name) const;

 private:
  std::vector<std::pair<std::string, std::string>> m_entries;  // name, value; in file order
  int m_status = 0;
  std::string m_source = "input stream";  // named in warnings
};

}  // namespace kova
