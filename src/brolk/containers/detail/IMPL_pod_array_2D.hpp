#pragma once
// Row-major 2-D array of plain elements with row pointers. The shape is fixed
// by the first resize; later resizes leave it unchanged. Column indices are
// checked by the owner (row access returns a raw row pointer).

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "brolk/memory/allocators/pod_buffer_alloc.hpp"
#include "brolk/memory/manipulators/bit_manip.hpp"
#include "platform/Check.hpp"

namespace brolk {

template <typename T>
class pod_array_2D {
  static_assert(std::is_trivially_copyable_v<T>, "pod_array_2D holds plain records only");

 public:
  pod_array_2D() = default;
  pod_array_2D(const pod_array_2D& other) {
    if (other.p_data != nullptr) {
      resize(other.c_nrow, other.c_ncol);
      bit_manip::copy(p_data, other.p_data, c_size);
    }
  }
  pod_array_2D(pod_array_2D&& other) noexcept
      : c_nrow(other.c_nrow), c_ncol(other.c_ncol), c_size(other.c_size), p_data(other.p_data), pp_row(other.pp_row) {
    other.p_data = nullptr;
    other.pp_row = nullptr;
    other.c_nrow = other.c_ncol = other.c_size = 0;
  }
  pod_array_2D& operator=(const pod_array_2D& _a_rhs) {
    if (p_data == _a_rhs.p_data) return *this;
    KOVA_CHECK((c_size==_a_rhs.c_size));
    KOVA_CHECK((c_nrow==_a_rhs.c_nrow));
    bit_manip::copy(p_data, _a_rhs.p_data, c_size);
    return *this;
  }
  ~pod_array_2D() {
    heap_free(p_data);
    delete[] pp_row;
  }

  // Allocates an _n x _m array; does nothing when already allocated.
  void resize(std::size_t _n, std::size_t _m) {
    if (p_data != nullptr) return;
    KOVA_CHECK((_n!=0u));
    KOVA_CHECK((_m!=0u));
    c_nrow = _n;
    c_ncol = _m;
    c_size = _n * _m;
    p_data = heap_allocate<T>(c_size);
    KOVA_CHECK((p_data));
    pp_row = new (std::nothrow) T*[c_nrow];
    KOVA_CHECK((pp_row!=0));
    for (std::size_t i = 0; i < c_nrow; ++i) pp_row[i] = p_data + i * c_ncol;
  }

  const T* operator[](std::size_t _i) const {
    KOVA_CHECK(((p_data != 0) && (_i < c_nrow )));
    return pp_row[_i];
  }
  T* operator[](std::size_t _i) {
    KOVA_CHECK(((p_data!=0) && (_i < c_nrow)));
    return pp_row[_i];
  }

  std::size_t row_size() const { return c_nrow; }
  std::size_t col_size() const { return c_ncol; }
  std::size_t size() const { return c_size; }
  T* data() { return p_data; }
  const T* data() const { return p_data; }

  std::uint64_t c_nrow = 0;
  std::uint64_t c_ncol = 0;
  std::uint64_t c_size = 0;
  T* p_data = nullptr;
  T** pp_row = nullptr;
};

}  // namespace brolk
