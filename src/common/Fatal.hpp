#pragma once
// The one path by which the program ends on an error: the message goes to the
// log at level 0 (so always to the console), the log is flushed and the
// process ends with the given status (-1 shows as 255 to the parent).
// While an input keyword is being read, the input location is added (see
// InputLocation.hpp).
//
// Inputs replayed in one process (the fuzz targets and their corpus replay)
// switch the helper to returning mode: fatal() and fatalExit() then write and
// flush the same way but throw FatalExit instead of ending the process, and
// the caller catches it, resets the process-wide objects and goes on.
#include <string_view>

namespace kova {

[[noreturn]] void fatal(std::string_view message, int status);
[[noreturn]] void fatalExit(int status);

// Thrown by fatal() and fatalExit() in returning mode. Deliberately not a
// std::exception, so that no handler meant for library errors takes it.
struct FatalExit {
  int status;
};

// Returning mode on or off (off at start).
void setFatalThrows(bool on);
bool fatalThrows();

}  // namespace kova
