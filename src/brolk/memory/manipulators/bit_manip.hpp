#pragma once
// Raw fill and copy over plain records. A null pointer is accepted only
// together with a zero count.

#include <cstddef>
#include <cstring>

#include "platform/Check.hpp"

namespace brolk {

struct bit_manip {
  template <typename T>
  static void fill(T* _p_targ, std::size_t _n, const T& value) {
    KOVA_CHECK((((_p_targ!=0)&&(_n!=0))||(_n==0)));
    for (std::size_t i = 0; i < _n; ++i) _p_targ[i] = value;
  }

  template <typename T>
  static void copy(T* _p_targ, const T* _p_src, std::size_t _n) {
    KOVA_CHECK((((_p_targ!=0)&&(_n!=0))||(_n==0)));
    KOVA_CHECK((((_p_src !=0)&&(_n!=0))||(_n==0)));
    if (_n == 1) {
      *_p_targ = *_p_src;
    } else if (_n != 0) {
      std::memmove(static_cast<void*>(_p_targ), static_cast<const void*>(_p_src), _n * sizeof(T));
    }
  }
};

}  // namespace brolk
