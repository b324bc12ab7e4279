#pragma once
// The program's one source of uniform random integers, 0 to 32767 inclusive.
// main seeds it once from the clock; every random draw of the program (noise
// deviates, random choices of the finite-difference perturbation) comes from
// it. Tests can script the next draws.
//
// It meets the standard's uniform random bit generator requirements, so the
// <random> distributions can draw from it.
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace kova {

class RandomGenerator {
 public:
  using result_type = std::uint32_t;
  static constexpr result_type kMax = 32767;

  static RandomGenerator& instance();

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return kMax; }

  void seed(std::uint32_t value);
  // The next draw: a scripted value while any is left, else the engine's.
  result_type next();
  result_type operator()() { return next(); }

  // The given values become the next draws, in order, before the engine's.
  // A value above kMax ends the process (a draw never leaves the range).
  void script(const std::vector<result_type>& draws);
  std::size_t scriptedLeft() const { return m_script.size(); }

  // Fixed seed, no scripted draws (tests).
  void reset();

 private:
  RandomGenerator();
  std::mt19937 m_engine;
  std::deque<result_type> m_script;
};

}  // namespace kova
