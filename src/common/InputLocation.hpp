#pragma once
// Where the input being read came from, for the messages of fatal input
// errors.
//
// A reader opens an InputLocationScope over its keyword stream while it
// handles one keyword. As long as a scope is open, fatal() adds the location
// to its message, " (deck.txt:42, keyword ACTNUM)" in front of the message's
// closing line end, and fatalExit() writes it on a line of its own. Scopes
// nest (a keyword whose handler reads another file names the inner file);
// closing one brings back the one it was opened in, also when a fatal error
// unwinds it in returning mode.
#include <string>

namespace kova {

class KeywordStream;

class InputLocationScope {
 public:
  explicit InputLocationScope(const KeywordStream& stream);
  ~InputLocationScope();
  InputLocationScope(const InputLocationScope&) = delete;
  InputLocationScope& operator=(const InputLocationScope&) = delete;

  // "deck.txt:42, keyword ACTNUM" from the innermost open scope; empty when
  // none is open.
  static std::string current();
  // Forgets every open scope (tests).
  static void resetForTests();

 private:
  const KeywordStream* m_stream;
  InputLocationScope* m_outer;
};

// The message with " (location)" added in front of its closing line ends
// (at its end when it has none); the message unchanged when location is empty.
std::string withInputLocation(std::string message, const std::string& location);

}  // namespace kova
