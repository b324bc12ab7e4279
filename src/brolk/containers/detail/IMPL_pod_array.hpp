#pragma once
// Fixed-size array of plain elements on the C heap; the size is set when the
// array is allocated. Content is not initialised (fill it with bit_manip).

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "brolk/memory/allocators/pod_buffer_alloc.hpp"
#include "brolk/memory/manipulators/bit_manip.hpp"
#include "platform/Check.hpp"

namespace brolk {

template <typename T>
class pod_array {
  static_assert(std::is_trivially_copyable_v<T>, "pod_array holds plain records only");

 public:
  pod_array() = default;
  explicit pod_array(std::size_t n) : c_size(n) {
    p_data = n > 0 ? heap_allocate<T>(n) : nullptr;
    KOVA_CHECK((p_data!=0));
  }
  pod_array(const pod_array& other) : c_size(other.c_size) {
    if (c_size > 0) {
      p_data = heap_allocate<T>(c_size);
      bit_manip::copy(p_data, other.p_data, c_size);
    }
  }
  pod_array(pod_array&& other) noexcept : p_data(other.p_data), c_size(other.c_size) {
    other.p_data = nullptr;
    other.c_size = 0;
  }
  // Same size required.
  pod_array& operator=(const pod_array& _v_rhs) {
    if (p_data == _v_rhs.p_data) return *this;
    KOVA_CHECK((c_size==_v_rhs.size()));
    bit_manip::copy(p_data, _v_rhs.p_data, c_size);
    return *this;
  }
  pod_array& operator=(pod_array&& other) noexcept {
    if (this != &other) {
      heap_free(p_data);
      p_data = other.p_data;
      c_size = other.c_size;
      other.p_data = nullptr;
      other.c_size = 0;
    }
    return *this;
  }
  ~pod_array() { heap_free(p_data); }

  // Frees any old buffer and allocates n elements (content not initialised).
  void allocate(std::size_t n) {
    heap_free(p_data);
    p_data = nullptr;
    c_size = n;
    if (n > 0) p_data = heap_allocate<T>(n);
    KOVA_CHECK((p_data!=0));
  }

  std::size_t size() const { return c_size; }
  const T& operator[](std::size_t _i) const {
    KOVA_CHECK(((p_data != 0) && (_i < c_size )));
    return p_data[_i];
  }
  T& operator[](std::size_t _i) {
    KOVA_CHECK(((p_data!=0) && (_i < c_size)));
    return p_data[_i];
  }
  T* data() { return p_data; }
  const T* data() const { return p_data; }

  T* p_data = nullptr;
  std::uint64_t c_size = 0;
};

}  // namespace brolk
