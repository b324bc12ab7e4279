#include "common/RandomGenerator.hpp"

#include <string>

#include "common/Fatal.hpp"

namespace kova {

RandomGenerator& RandomGenerator::instance() {
  static RandomGenerator generator;
  return generator;
}

RandomGenerator::RandomGenerator() : m_engine(std::mt19937::default_seed) {}

void RandomGenerator::seed(std::uint32_t value) { m_engine.seed(value); }

RandomGenerator::result_type RandomGenerator::next() {
  if (!m_script.empty()) {
    const result_type value = m_script.front();
    m_script.pop_front();
    return value;
  }
  // The engine's 32 uniform bits, top 15 kept: uniform over 0..32767.
  return static_cast<result_type>(m_engine() >> 17);
}

void RandomGenerator::script(const std::vector<result_type>& draws) {
  for (const result_type d : draws) {
    if (d > kMax) fatal("Error: a scripted random draw " + std::to_string(d) + " is above 32767!\n", 1);
    m_script.push_back(d);
  }
}

void RandomGenerator::reset() {
  m_engine.seed(std::mt19937::default_seed);
  m_script.clear();
}

}  // namespace kova
