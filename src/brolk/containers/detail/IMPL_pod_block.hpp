#pragma once
// Fixed inline block of N plain elements (four derivative slots in the AD
// gradients) with checked element access.

#include <cstddef>

#include "platform/Check.hpp"

namespace brolk {

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Waddress"
#endif

template <typename T, std::size_t N>
struct pod_block {
  static constexpr std::size_t b_size = N;
  T p_data[N];

  const T& operator[](std::size_t _i) const {
    KOVA_CHECK(((p_data != 0) && (_i < b_size )));
    return p_data[_i];
  }
  T& operator[](std::size_t _i) {
    KOVA_CHECK(((p_data!=0) && (_i < b_size)));
    return p_data[_i];
  }
  static constexpr std::size_t size() { return N; }
  T* data() { return p_data; }
  const T* data() const { return p_data; }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace brolk
