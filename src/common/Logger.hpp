#pragma once
// Process-wide leveled logging to the run log file and the console.
//
// A message has a level (0 errors and warnings, 1 progress, 2 details, 3 debug).
// The logger routes each message to the log file and/or standard output by
// comparing its level with the file and console verbosities, then writes it
// through its one LogChannel.
#include <fstream>
#include <iosfwd>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace kova {

class LogChannel {
 public:
  LogChannel() = default;
  ~LogChannel();
  LogChannel(const LogChannel&) = delete;
  LogChannel& operator=(const LogChannel&) = delete;

  LogChannel& operator<<(const std::string& text);
  LogChannel& operator<<(const char* text);
  LogChannel& operator<<(char c);
  LogChannel& operator<<(double value);
  LogChannel& operator<<(float value) { return *this << static_cast<double>(value); }
  LogChannel& operator<<(int value);
  LogChannel& operator<<(long value);
  LogChannel& operator<<(long long value);
  LogChannel& operator<<(unsigned value);
  LogChannel& operator<<(unsigned long value);
  LogChannel& operator<<(unsigned long long value);
  LogChannel& operator<<(bool value);
  // Stream functions such as std::endl and std::flush.
  LogChannel& operator<<(std::ostream& (*fn)(std::ostream&));
  LogChannel& operator<<(std::ios_base& (*fn)(std::ios_base&));
  // Manipulators with an argument (std::setw, std::setprecision, std::setfill, ...)
  // and any other streamable value. A member template, so that it is only
  // considered when a LogChannel is on the left.
  template <typename Manip>
    requires(!std::is_arithmetic_v<Manip> && !std::is_convertible_v<const Manip&, std::string> &&
             requires(std::ostream& os, const Manip& m) { os << m; })
  LogChannel& operator<<(const Manip& m) {
    return manip(m);
  }
  template <typename Manip>
  LogChannel& manip(const Manip& m) {
    if (fileEnabled()) m_file << m;
    if (m_toConsole) consoleStream() << m;
    return *this;
  }

  enum class FloatFormat { General, Fixed, Scientific };
  // Sets notation and precision on the enabled streams.
  void setFloatFormat(FloatFormat format, int precision);
  // Clears the given format flags on the enabled streams.
  void unsetFlags(std::ios_base::fmtflags flags);

  void openLogFile(const std::string& name, bool move);
  void close(bool deleteFile);

  bool toFile() const { return m_toFile; }
  bool toConsole() const { return m_toConsole; }
  bool isOpen() const { return m_open; }
  const std::string& fileName() const { return m_fileName; }
  const std::string& outputFolder() const { return m_outputFolder; }

 private:
  friend class Logger;
  bool fileEnabled() const { return m_toFile && m_open; }
  static std::ostream& consoleStream();
  template <typename T>
  LogChannel& write(const T& v);

  bool m_toFile = false;
  bool m_toConsole = false;
  std::string m_outputFolder;
  std::ofstream m_file;
  bool m_open = false;
  std::string m_fileName;
};

class Logger {
 public:
  static Logger& instance();

  LogChannel& channel(int level);
  LogChannel& channel(int fileLevel, int consoleLevel);

  void setFileVerbosity(int v) { m_fileVerbosity = v; }
  void setConsoleVerbosity(int v) { m_consoleVerbosity = v; }
  int fileVerbosity() const { return m_fileVerbosity; }
  int consoleVerbosity() const { return m_consoleVerbosity; }

  // Current message levels, used by messages whose level depends on the phase
  // of the run (the optimization side quietens repeated simulations).
  int fileMessageLevel() const { return m_fileMessageLevel; }
  int consoleMessageLevel() const { return m_consoleMessageLevel; }
  void pushMessageLevels(int fileLevel, int consoleLevel);
  void popMessageLevels();

  const std::string& prefix() const { return m_channel.m_outputFolder; }
  // Base name := output folder + output prefix (the solver-control output prefix).
  void setBaseName(const std::string& outputPrefix);
  const std::string& baseName() const { return m_baseName; }

  // Opens the run log; with move, continues the current log under the new name
  // (or closes and deletes it when the file verbosity is 0). logFolder is the
  // simulation data's log folder (empty: the working folder).
  void openLog(const std::string& name, bool move, const std::string& logFolder = "");

  int openExtraFile(const std::string& name);
  std::ostream& extraStream(int index);
  void closeExtraFile(int index);
  void closeAll(bool includeLog);
  // Opens "<base name>.jacobian_debug.txt" once; storedIndex is the index kept by
  // the solver-control block (0 when not yet opened).
  void openJacobianDebug(int& storedIndex);

  // Closes every file and restores the initial state (for tests).
  void resetForTests();

 private:
  Logger() = default;
  std::string m_baseName;
  int m_lastExtraIndex = -1;
  std::vector<std::string> m_extraNames;
  std::vector<std::unique_ptr<std::ofstream>> m_extraStreams;
  LogChannel m_channel;
  int m_consoleVerbosity = 1;
  int m_fileVerbosity = 1;
  int m_fileMessageLevel = 1;
  int m_consoleMessageLevel = 1;
  int m_savedFileMessageLevel = 1;
  int m_savedConsoleMessageLevel = 1;
};

// Deletes every file in a folder; failures are ignored.
void clearFolder(const std::string& folder);

}  // namespace kova
