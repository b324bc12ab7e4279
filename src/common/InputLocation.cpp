#include "common/InputLocation.hpp"

#include "common/KeywordStream.hpp"

namespace kova {

namespace {
InputLocationScope*& innermost() {
  static thread_local InputLocationScope* scope = nullptr;
  return scope;
}
}  // namespace

InputLocationScope::InputLocationScope(const KeywordStream& stream) : m_stream(&stream), m_outer(innermost()) {
  innermost() = this;
}

InputLocationScope::~InputLocationScope() {
  if (innermost() == this) innermost() = m_outer;
}

std::string InputLocationScope::current() {
  const InputLocationScope* scope = innermost();
  return scope == nullptr ? std::string() : scope->m_stream->location();
}

void InputLocationScope::resetForTests() { innermost() = nullptr; }

std::string withInputLocation(std::string message, const std::string& location) {
  if (location.empty()) return message;
  const std::size_t body = message.find_last_not_of('\n') + 1;  // npos + 1 == 0: only line ends
  message.insert(body, " (" + location + ")");
  return message;
}

}  // namespace kova
