#pragma once
// Conversion of one word of a keyword record into a number.
//
// value holds the default on entry. "*" keeps it when allowDefault is set
// (else "No default value is available"). The whole word must be a number
// ("Conversion to Numerical type error" otherwise; a leading number that was
// read is stored all the same). With nonNegative a value below 0 is reported
// ("Parameter is negative") and kept. Messages go to the log at level 0.
// Returns true when the word was accepted. Never ends the process.
#include <cstdint>
#include <string_view>

namespace kova {

bool parseNumber(std::string_view word, double& value, bool allowDefault, bool nonNegative);
bool parseNumber(std::string_view word, std::int32_t& value, bool allowDefault, bool nonNegative);

}  // namespace kova
