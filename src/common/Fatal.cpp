#include "common/Fatal.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

#include "common/Logger.hpp"

namespace kova {

void fatal(std::string_view message, int status) {
  if (!message.empty()) Logger::instance().channel(0) << std::string(message);
  fatalExit(status);
}

void fatalExit(int status) {
  Logger::instance().channel(0) << std::flush;
  std::cout.flush();
  std::exit(status);
}

}  // namespace kova
