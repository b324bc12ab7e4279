// Keyword group of the deck reader whose handlers are not part of this build yet.
#include <string>

#include "input/Keywords.hpp"

namespace kova {

bool Keywords::wellKeyword(const std::string& /*keyword*/) { return false; }

}  // namespace kova
