#include "common/Logger.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/Files.hpp"

namespace kova {

LogChannel::~LogChannel() {
  if (m_file.is_open()) m_file.close();
}

std::ostream& LogChannel::consoleStream() { return std::cout; }

template <typename T>
LogChannel& LogChannel::write(const T& v) {
  if (fileEnabled()) m_file << v;
  if (m_toConsole) consoleStream() << v;
  return *this;
}

LogChannel& LogChannel::operator<<(const std::string& text) { return write(text); }
LogChannel& LogChannel::operator<<(const char* text) { return write(text != nullptr ? text : "(null)"); }
LogChannel& LogChannel::operator<<(char c) { return write(c); }
LogChannel& LogChannel::operator<<(double value) { return write(value); }
LogChannel& LogChannel::operator<<(int value) { return write(value); }
LogChannel& LogChannel::operator<<(long value) { return write(value); }
LogChannel& LogChannel::operator<<(long long value) { return write(value); }
LogChannel& LogChannel::operator<<(unsigned value) { return write(value); }
LogChannel& LogChannel::operator<<(unsigned long value) { return write(value); }
LogChannel& LogChannel::operator<<(unsigned long long value) { return write(value); }
LogChannel& LogChannel::operator<<(bool value) { return write(value); }

LogChannel& LogChannel::operator<<(std::ostream& (*fn)(std::ostream&)) {
  if (fileEnabled()) fn(m_file);
  if (m_toConsole) fn(consoleStream());
  return *this;
}

LogChannel& LogChannel::operator<<(std::ios_base& (*fn)(std::ios_base&)) {
  if (fileEnabled()) fn(m_file);
  if (m_toConsole) fn(consoleStream());
  return *this;
}

void LogChannel::setFloatFormat(FloatFormat format, int precision) {
  auto apply = [&](std::ostream& os) {
    os.unsetf(std::ios_base::floatfield);
    if (format == FloatFormat::Fixed) os.setf(std::ios_base::fixed, std::ios_base::floatfield);
    if (format == FloatFormat::Scientific) os.setf(std::ios_base::scientific, std::ios_base::floatfield);
    os.precision(precision);
  };
  if (fileEnabled()) apply(m_file);
  if (m_toConsole) apply(consoleStream());
}

void LogChannel::unsetFlags(std::ios_base::fmtflags flags) {
  if (fileEnabled()) m_file.unsetf(flags);
  if (m_toConsole) consoleStream().unsetf(flags);
}

void LogChannel::openLogFile(const std::string& name, bool move) {
  if (m_file.is_open()) m_file.close();
  m_file.clear();
  if (!move) {
    m_file.open(name, std::ios::out | std::ios::trunc);
  } else {
    // Continue the log written so far under the new name; failures of the
    // removal and the renaming are ignored (then the new name starts afresh).
    if (name != m_fileName) {
      platform::removeFile(name);
      if (!m_fileName.empty()) platform::renameFile(m_fileName, name);
    }
    m_file.open(name, std::ios::out | std::ios::app);
  }
  m_open = true;
  m_fileName = name;
  if (!m_file.is_open()) {
    consoleStream() << "could not open log file '" << name << "' for output\n";
    m_open = false;
  }
}

void LogChannel::close(bool deleteFile) {
  if (!m_file.is_open()) return;
  m_file.close();
  m_open = false;
  if (deleteFile) platform::removeFile(m_fileName);
}

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

LogChannel& Logger::channel(int level) { return channel(level, level); }

LogChannel& Logger::channel(int fileLevel, int consoleLevel) {
  m_channel.m_toFile = m_fileVerbosity >= fileLevel && m_fileVerbosity != 0;
  // Level-0 messages always reach the console, even when it is silent.
  m_channel.m_toConsole = m_consoleVerbosity >= consoleLevel || consoleLevel <= 0;
  return m_channel;
}

void Logger::pushMessageLevels(int fileLevel, int consoleLevel) {
  m_savedFileMessageLevel = m_fileMessageLevel;
  m_savedConsoleMessageLevel = m_consoleMessageLevel;
  m_fileMessageLevel = fileLevel;
  m_consoleMessageLevel = consoleLevel;
}

void Logger::popMessageLevels() {
  m_fileMessageLevel = m_savedFileMessageLevel;
  m_consoleMessageLevel = m_savedConsoleMessageLevel;
}

void Logger::setBaseName(const std::string& outputPrefix) { m_baseName = m_channel.m_outputFolder + outputPrefix; }

void Logger::openLog(const std::string& name, bool move, const std::string& logFolder) {
  if (move && m_fileVerbosity == 0) {
    m_channel.close(true);
    return;
  }
  m_channel.openLogFile(logFolder + name, move);
  if (move) {
    const bool toFile = m_channel.m_toFile;
    const bool toConsole = m_channel.m_toConsole;
    m_channel.m_toFile = m_fileVerbosity > 0;
    m_channel.m_toConsole = m_consoleVerbosity >= 0;
    m_channel << "File open for log " << name << std::endl;
    m_channel.m_toFile = toFile;
    m_channel.m_toConsole = toConsole;
  }
}

int Logger::openExtraFile(const std::string& name) {
  for (int i = 0; i <= m_lastExtraIndex; ++i) {
    if (m_extraNames[static_cast<size_t>(i)] == name) return i;
  }
  auto stream = std::make_unique<std::ofstream>(name, std::ios::out | std::ios::trunc);
  if (!stream->is_open()) {
    std::cout << "could not open file " << name << " for logging\n";
    return -1;
  }
  m_extraStreams.push_back(std::move(stream));
  m_extraNames.push_back(name);
  return ++m_lastExtraIndex;
}

std::ostream& Logger::extraStream(int index) {
  static std::ofstream closed;  // never opened: writes to it are dropped
  if (index < 0 || index > m_lastExtraIndex || !m_extraStreams[static_cast<size_t>(index)]) {
    closed.setstate(std::ios::badbit);
    return closed;
  }
  return *m_extraStreams[static_cast<size_t>(index)];
}

void Logger::closeExtraFile(int index) {
  if (index < 0 || index > m_lastExtraIndex) return;
  auto& s = m_extraStreams[static_cast<size_t>(index)];
  if (s) {
    s->close();
    s.reset();
    m_extraNames[static_cast<size_t>(index)].clear();
  }
}

void Logger::closeAll(bool includeLog) {
  for (int i = 0; i <= m_lastExtraIndex; ++i) closeExtraFile(i);
  m_extraStreams.clear();
  m_extraNames.clear();
  m_lastExtraIndex = -1;
  if (includeLog) m_channel.close(false);
}

void Logger::openJacobianDebug(int& storedIndex) {
  if (storedIndex != 0) return;
  storedIndex = openExtraFile(m_baseName + ".jacobian_debug.txt");
}

void Logger::resetForTests() {
  closeAll(true);
  std::cout.flush();
  m_baseName.clear();
  m_channel.m_fileName.clear();
  m_channel.m_open = false;
  m_channel.m_toFile = m_channel.m_toConsole = false;
  m_consoleVerbosity = m_fileVerbosity = 1;
  m_fileMessageLevel = m_consoleMessageLevel = 1;
  m_savedFileMessageLevel = m_savedConsoleMessageLevel = 1;
  std::cout.copyfmt(std::ios(nullptr));
}

void clearFolder(const std::string& folder) {
  for (const auto& entry : platform::listFolder(folder)) {
    // Files only: a subfolder (even an empty one) is left in place.
    const std::string path = folder + "/" + entry;
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) continue;
    platform::removeFile(path);
  }
}

}  // namespace kova
