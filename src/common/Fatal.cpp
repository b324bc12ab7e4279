#include "common/Fatal.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/InputLocation.hpp"
#include "common/Logger.hpp"

namespace kova {

namespace {
std::atomic<bool> g_throws{false};

[[noreturn]] void end(int status) {
  Logger::instance().channel(0) << std::flush;
  std::cout.flush();
  if (g_throws) throw FatalExit{status};
  std::exit(status);
}
}  // namespace

void setFatalThrows(bool on) { g_throws = on; }
bool fatalThrows() { return g_throws; }

void fatal(std::string_view message, int status) {
  if (message.empty()) fatalExit(status);
  Logger::instance().channel(0) << withInputLocation(std::string(message), InputLocationScope::current());
  end(status);
}

void fatalExit(int status) {
  // The message was written by the caller: the location follows on its own line.
  const std::string location = InputLocationScope::current();
  if (!location.empty()) {
    std::cout.flush();
    Logger::instance().channel(0) << "(" << location << ")\n";
  }
  end(status);
}

}  // namespace kova
