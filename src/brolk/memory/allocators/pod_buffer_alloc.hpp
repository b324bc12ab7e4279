#pragma once
// C-heap storage for the brolk containers. Buffers are obtained with malloc /
// realloc / free only, so plain-record vectors can grow in place. A request
// that cannot be met throws std::bad_alloc after a message on stderr: no
// container ever carries on with a null or stale buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Check.hpp"

namespace brolk {

// Reports the failed request (element count and size) on stderr and throws
// std::bad_alloc.
[[noreturn]] void allocationFailed(std::size_t count, std::size_t elementSize);

// Allocates exactly n elements of T (n > 0); never returns null.
template <typename T>
T* heap_allocate(std::size_t n) {
  if (n > SIZE_MAX / sizeof(T)) allocationFailed(n, sizeof(T));
  void* p = std::malloc(n * sizeof(T));
  if (p == nullptr) allocationFailed(n, sizeof(T));
  return static_cast<T*>(p);
}

// Reallocates a buffer to exactly n elements (n > 0) keeping its content.
// On failure the old buffer is left as it was and std::bad_alloc is thrown.
template <typename T>
T* heap_reallocate(T* p, std::size_t n) {
  if (n > SIZE_MAX / sizeof(T)) allocationFailed(n, sizeof(T));
  void* q = std::realloc(p, n * sizeof(T));
  if (q == nullptr) allocationFailed(n, sizeof(T));
  return static_cast<T*>(q);
}

template <typename T>
void heap_free(T* p) {
  std::free(p);
}

// Reallocation policy of the growable vectors: try the target count, and when
// the heap refuses it, fall back halfway towards the minimum acceptable count.
template <typename T>
struct pod_buffer_alloc {
  // Grows [_p_bob_, _p_eob_) to _n_targ elements, or at least _n_accept.
  // On success _p_bob_ takes the new address and _p_eob_ the new end; the old
  // content is kept. When not even _n_accept elements can be had, the buffer
  // is left untouched and std::bad_alloc is thrown.
  static void reallocate(T*& _p_bob_, std::size_t _n_targ, std::size_t _n_accept, T*& _p_eob_) {
    KOVA_CHECK((_n_accept <= _n_targ));
    KOVA_CHECK((_p_eob_>=_p_bob_));
    std::size_t target = _n_targ;
    for (;;) {
      void* q = nullptr;
      if (target != 0 && target <= SIZE_MAX / sizeof(T)) q = std::realloc(_p_bob_, target * sizeof(T));
      if (q != nullptr) {
        _p_bob_ = static_cast<T*>(q);
        _p_eob_ = _p_bob_ + target;
        return;
      }
      const std::size_t next = (_n_accept + target) / 2 - 1;
      if (next < _n_accept || next >= target) allocationFailed(_n_accept, sizeof(T));
      target = next;
    }
  }
};

}  // namespace brolk
