#pragma once
// Growable vector of objects on the C heap. Every element up to the capacity
// is a constructed object at all times: changing the size within the capacity
// constructs or destroys nothing, so an element that drops out of the size and
// comes back keeps its old content (and its buffers).

#include <cstddef>
#include <new>
#include <utility>

#include "brolk/memory/allocators/pod_buffer_alloc.hpp"
#include "platform/Check.hpp"

namespace brolk {

template <typename T>
class obj_vector_unbounded {
 public:
  using value_type = T;

  obj_vector_unbounded() = default;

  // Capacity n, size m; all n elements default-constructed.
  obj_vector_unbounded(std::size_t n, std::size_t m) {
    KOVA_CHECK((m <= n));
    allocate_(n);
    p_eos = p_bob + m;
  }

  // n copies of v, capacity max(n, hint); the rest default-constructed.
  obj_vector_unbounded(std::size_t n, T v, std::size_t hint) {
    const std::size_t cap = n > hint ? n : hint;
    if (cap == 0) return;
    p_bob = heap_allocate<T>(cap);
    p_eob = p_bob + cap;
    std::size_t i = 0;
    for (; i < n; ++i) new (p_bob + i) T(v);
    for (; i < cap; ++i) new (p_bob + i) T();
    p_eos = p_bob + n;
  }

  obj_vector_unbounded(const obj_vector_unbounded& other) {
    const std::size_t cap = static_cast<std::size_t>(other.p_eob - other.p_bob);
    if (cap == 0) return;
    const std::size_t n = static_cast<std::size_t>(other.p_eos - other.p_bob);
    p_bob = heap_allocate<T>(cap);
    p_eob = p_bob + cap;
    std::size_t i = 0;
    for (; i < n; ++i) new (p_bob + i) T(other.p_bob[i]);
    for (; i < cap; ++i) new (p_bob + i) T();
    p_eos = p_bob + n;
  }

  obj_vector_unbounded(obj_vector_unbounded&& other) noexcept
      : p_bob(other.p_bob), p_eos(other.p_eos), p_eob(other.p_eob) {
    other.p_bob = other.p_eos = other.p_eob = nullptr;
  }

  obj_vector_unbounded& operator=(const obj_vector_unbounded& other) {
    if (p_bob == other.p_bob) return *this;
    const std::size_t n = other.size();
    reserve_discard(n);
    p_eos = p_bob + n;
    for (std::size_t i = 0; i < n; ++i) p_bob[i] = other.p_bob[i];
    return *this;
  }

  obj_vector_unbounded& operator=(obj_vector_unbounded&& other) noexcept {
    if (this != &other) {
      destroy_all_();
      p_bob = other.p_bob;
      p_eos = other.p_eos;
      p_eob = other.p_eob;
      other.p_bob = other.p_eos = other.p_eob = nullptr;
    }
    return *this;
  }

  ~obj_vector_unbounded() { destroy_all_(); }

  std::size_t size() const {
    KOVA_CHECK((p_eos >= p_bob));
    return static_cast<std::size_t>(p_eos - p_bob);
  }
  std::size_t capacity() const {
    KOVA_CHECK((p_eob >= p_bob));
    return static_cast<std::size_t>(p_eob - p_bob);
  }
  bool empty() const { return p_eos == p_bob; }

  const T& operator[](std::size_t _i) const {
    KOVA_CHECK(((p_bob != 0) && (_i < size() )));
    return p_bob[_i];
  }
  T& operator[](std::size_t _i) {
    KOVA_CHECK(((p_bob!=0) && (_i < size())));
    return p_bob[_i];
  }

  T* data() { return p_bob; }
  const T* data() const { return p_bob; }
  T* begin() { return p_bob; }
  T* end() { return p_eos; }
  const T* begin() const { return p_bob; }
  const T* end() const { return p_eos; }

  // Moves the elements into a buffer of exactly n constructed elements;
  // the caller sets the size.
  void reallocate(std::size_t n) {
    const std::size_t old_n = static_cast<std::size_t>(p_eos - p_bob);
    const std::size_t keep = old_n < n ? old_n : n;
    T* fresh = n > 0 ? heap_allocate<T>(n) : nullptr;
    std::size_t i = 0;
    for (; i < keep; ++i) new (fresh + i) T(p_bob[i]);
    for (; i < n; ++i) new (fresh + i) T();
    destroy_all_();
    p_bob = fresh;
    p_eob = fresh + n;
    p_eos = fresh;
  }

  // Size n; grows the buffer when needed. No element is reset.
  void resize(std::size_t n) {
    if (static_cast<std::size_t>(p_eob - p_bob) < n) reallocate(n);
    p_eos = p_bob + n;
  }

  // Capacity >= n, content not kept when the buffer is replaced.
  void reserve_discard(std::size_t n) {
    KOVA_CHECK((p_eob >= p_bob));
    if (static_cast<std::size_t>(p_eob - p_bob) < n) {
      destroy_all_();
      p_bob = heap_allocate<T>(n);
      p_eob = p_bob + n;
      p_eos = p_bob;
      for (std::size_t i = 0; i < n; ++i) new (p_bob + i) T();
    }
  }

  // Size n, every element assigned from v.
  void assign(std::size_t n, const T& v) {
    if (static_cast<std::size_t>(p_eob - p_bob) < n) {
      // v may live in this vector: keep a copy across the reallocation.
      T keep(v);
      reallocate(n);
      KOVA_CHECK((p_bob!=0));
      p_eos = p_bob + n;
      for (std::size_t i = 0; i < n; ++i) p_bob[i] = keep;
      return;
    }
    p_eos = p_bob + n;
    for (std::size_t i = 0; i < n; ++i)
      if (&p_bob[i] != &v) p_bob[i] = v;
  }

 private:
  void allocate_(std::size_t n) {
    if (n == 0) return;
    p_bob = heap_allocate<T>(n);
    p_eob = p_bob + n;
    p_eos = p_bob;
    for (std::size_t i = 0; i < n; ++i) new (p_bob + i) T();
  }
  void destroy_all_() {
    if (p_bob == nullptr) return;
    for (T* q = p_eob; q != p_bob;) (--q)->~T();
    heap_free(p_bob);
    p_bob = p_eos = p_eob = nullptr;
  }

 public:
  T* p_bob = nullptr;
  T* p_eos = nullptr;
  T* p_eob = nullptr;
};

}  // namespace brolk
