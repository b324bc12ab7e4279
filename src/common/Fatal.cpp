#include "common/Fatal.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/Logger.hpp"

namespace kova {

namespace {
std::atomic<bool> g_throws{false};
}  // namespace

void setFatalThrows(bool on) { g_throws = on; }
bool fatalThrows() { return g_throws; }

void fatal(std::string_view message, int status) {
  if (!message.empty()) Logger::instance().channel(0) << std::string(message);
  fatalExit(status);
}

void fatalExit(int status) {
  Logger::instance().channel(0) << std::flush;
  std::cout.flush();
  if (g_throws) throw FatalExit{status};
  std::exit(status);
}

}  // namespace kova
