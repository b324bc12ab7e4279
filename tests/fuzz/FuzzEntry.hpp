#pragma once
// Shared part of the fuzz entry points: one input is run with the fatal-exit
// helper in returning mode, so that an input error ends the input instead of
// the process, and the process-wide objects are put back to their defaults
// before and after it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kova::fuzz {

// Runs read(text) for one fuzz input. A fatal exit (FatalExit) ends the input
// normally; anything else that escapes (a standard exception, an abort, a
// sanitizer report) is a finding and is left to end the process.
void runInput(const std::uint8_t* data, std::size_t size, void (*read)(std::string_view text));

}  // namespace kova::fuzz
