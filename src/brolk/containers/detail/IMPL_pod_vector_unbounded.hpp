#pragma once
// Growable vector of plain records (copied bytewise), on the C heap.
// Invariant: p_bob <= p_eos <= p_eob. Elements past the size hold no meaning.
// Discarding operations keep the buffer when it is large enough, so work
// vectors refilled many times allocate only when they grow.

#include <cstddef>
#include <type_traits>

#include "brolk/memory/allocators/pod_buffer_alloc.hpp"
#include "brolk/memory/manipulators/bit_manip.hpp"
#include "platform/Check.hpp"

namespace brolk {

template <typename T>
class pod_vector_unbounded {
  static_assert(std::is_trivially_copyable_v<T>, "pod_vector_unbounded holds plain records only");

 public:
  using value_type = T;
  static constexpr std::size_t growth_minimum = 32;

  pod_vector_unbounded() = default;

  // Capacity n, size m (m <= n); content not initialised.
  pod_vector_unbounded(std::size_t n, std::size_t m) {
    if (n > 0) {
      KOVA_CHECK((m <= n));
      p_bob = heap_allocate<T>(n);
      p_eob = p_bob + n;
      p_eos = p_bob + m;
    }
  }

  // Takes the source's capacity (not only its size) and copies its elements.
  pod_vector_unbounded(const pod_vector_unbounded& other) {
    const std::size_t cap = static_cast<std::size_t>(other.p_eob - other.p_bob);
    if (other.p_bob != nullptr && cap > 0) {
      const std::size_t n = static_cast<std::size_t>(other.p_eos - other.p_bob);
      p_bob = heap_allocate<T>(cap);
      p_eob = p_bob + cap;
      p_eos = p_bob + n;
      bit_manip::copy(p_bob, other.p_bob, n);
    }
  }

  pod_vector_unbounded(pod_vector_unbounded&& other) noexcept
      : p_bob(other.p_bob), p_eos(other.p_eos), p_eob(other.p_eob) {
    other.p_bob = other.p_eos = other.p_eob = nullptr;
  }

  pod_vector_unbounded& operator=(const pod_vector_unbounded& other) {
    if (p_bob == other.p_bob) return *this;
    const std::size_t n = other.size();
    reserve_discard(n);
    p_eos = p_bob + n;
    bit_manip::copy(p_bob, other.p_bob, n);
    return *this;
  }

  pod_vector_unbounded& operator=(pod_vector_unbounded&& other) noexcept {
    if (this != &other) {
      heap_free(p_bob);
      p_bob = other.p_bob;
      p_eos = other.p_eos;
      p_eob = other.p_eob;
      other.p_bob = other.p_eos = other.p_eob = nullptr;
    }
    return *this;
  }

  ~pod_vector_unbounded() {
    heap_free(p_bob);
    p_bob = nullptr;
  }

  std::size_t size() const {
    KOVA_CHECK((p_eos >= p_bob));
    return static_cast<std::size_t>(p_eos - p_bob);
  }
  std::size_t capacity() const {
    KOVA_CHECK((p_eob >= p_bob));
    return static_cast<std::size_t>(p_eob - p_bob);
  }
  bool empty() const { return p_eos == p_bob; }

  const T& front() const {
    KOVA_CHECK(((p_bob != 0) && (p_eos!=p_bob)));
    return *p_bob;
  }
  const T& back() const {
    KOVA_CHECK(((p_bob != 0) && (p_eos!=p_bob)));
    return *(p_eos - 1);
  }
  T& front() {
    KOVA_CHECK(((p_bob != 0) && (p_eos!=p_bob)));
    return *p_bob;
  }
  T& back() {
    KOVA_CHECK(((p_bob != 0) && (p_eos!=p_bob)));
    return *(p_eos - 1);
  }

  const T& operator[](std::size_t _i) const {
    KOVA_CHECK(((p_bob != 0) && (_i < size())));
    return p_bob[_i];
  }
  T& operator[](std::size_t _i) {
    KOVA_CHECK(((p_bob != 0) && (_i < size())));
    return p_bob[_i];
  }

  // Unchecked access for kernels that walk the buffer themselves.
  T* data() { return p_bob; }
  const T* data() const { return p_bob; }
  T* begin() { return p_bob; }
  T* end() { return p_eos; }
  const T* begin() const { return p_bob; }
  const T* end() const { return p_eos; }

  // Ensures capacity >= n without keeping the content; the caller sets the size.
  void reserve_discard(std::size_t n) {
    if (static_cast<std::size_t>(p_eob - p_bob) < n) {
      heap_free(p_bob);
      p_bob = p_eos = p_eob = nullptr;
      p_bob = heap_allocate<T>(n);
      p_eob = p_bob + n;
      p_eos = p_bob;
    }
  }
  // Size n with undefined content.
  void resize_discard(std::size_t n) {
    reserve_discard(n);
    p_eos = p_bob + n;
  }
  // Size 0 and capacity >= n.
  void clear_and_reserve(std::size_t n) {
    reserve_discard(n);
    p_eos = p_bob;
  }
  // Reallocates to exactly n elements keeping the content. The size is kept,
  // but never left beyond the new capacity. n = 0 frees the buffer.
  void reserve_keep(std::size_t n) {
    if (n == 0) {
      heap_free(p_bob);
      p_bob = p_eos = p_eob = nullptr;
      return;
    }
    std::size_t m = static_cast<std::size_t>(p_eos - p_bob);
    if (m > n) m = n;
    p_bob = heap_reallocate(p_bob, n);
    p_eob = p_bob + n;
    p_eos = p_bob + m;
  }
  // Sets the size within the capacity (content of new elements undefined).
  void set_size(std::size_t n) {
    KOVA_CHECK((n <= capacity()));
    p_eos = p_bob + n;
  }
  // Size 0, buffer kept.
  void clear() { p_eos = p_bob; }

  void push_back(const T& v) {
    if (p_eos == p_eob) grow_();
    *p_eos++ = v;
  }
  // Appends an element with undefined content and returns it.
  T& append() {
    if (p_eos == p_eob) grow_();
    return *p_eos++;
  }

  void swap(pod_vector_unbounded& other) noexcept {
    T* a = p_bob; T* b = p_eos; T* c = p_eob;
    p_bob = other.p_bob; p_eos = other.p_eos; p_eob = other.p_eob;
    other.p_bob = a; other.p_eos = b; other.p_eob = c;
  }

 private:
  void grow_() {
    const std::size_t cap = static_cast<std::size_t>(p_eob - p_bob);
    const std::size_t n = static_cast<std::size_t>(p_eos - p_bob);
    const std::size_t add = cap > growth_minimum ? cap : growth_minimum;
    pod_buffer_alloc<T>::reallocate(p_bob, cap + add, n + 1, p_eob);
    p_eos = p_bob + n;
  }

 public:
  T* p_bob = nullptr;
  T* p_eos = nullptr;
  T* p_eob = nullptr;
};

}  // namespace brolk
