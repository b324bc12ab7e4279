#pragma once
// The one path by which the program ends on an error: the message goes to the
// log at level 0 (so always to the console), the log is flushed and the
// process ends with the given status (-1 shows as 255 to the parent).
#include <string_view>

namespace kova {

[[noreturn]] void fatal(std::string_view message, int status);
[[noreturn]] void fatalExit(int status);

}  // namespace kova
