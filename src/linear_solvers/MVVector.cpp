/*
 * Implements an array that either owns its storage (m_ref is 0) or is a view of storage held
 * elsewhere. That flag decides whether the destructor frees, whether assignment may resize, and
 * whether a move can take the pointer over. Copies go through copyDisjoint, which splits doubles
 * over OpenMP threads, except between overlapping views.
 */
#include "linear_solvers/MVVector.hpp"

#include <omp.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "common/Fatal.hpp"

namespace kova {

namespace {

template <typename T>
constexpr const char* typeName() {
  return std::is_same_v<T, double> ? "MV_Vector_double" : "MV_Vector_int";
}

template <typename T>
T* allocate(int n, const std::string& failure) {
  if (n <= 0) return nullptr;
  // The nothrow form reports exhaustion as null, so the caller's message reaches fatal. Doubles
  // and ints are left uninitialized: a vector built or resized by length alone has no defined
  // values until written.
  T* p = new (std::nothrow) T[static_cast<std::size_t>(n)];
  if (p == nullptr) fatal(failure, 1);
  return p;
}

// Copy of n elements between ranges that do not overlap: doubles as one
// parallel region over contiguous chunks (block copies above 12 elements),
// ints on one thread (block copies above 24).
template <typename T>
void copyDisjoint(T* dst, const T* src, int n) {
  if (n <= 0) return;
  if constexpr (std::is_same_v<T, double>) {
#pragma omp parallel
    {
      const int threads = omp_get_num_threads();
      const int t = omp_get_thread_num();
      // Rounded up so that the chunks cover n. With n = 100 and 8 threads the chunk is 13: thread
      // 6 block-copies 78 to 90, thread 7 loops over the last 9. With n = 3, thread 5 gets lo = 5
      // and hi = 3 and copies nothing.
      const int chunk = (n + threads - 1) / threads;
      const int lo = t * chunk;
      const int hi = lo + chunk < n ? lo + chunk : n;
      if (hi - lo > 12) {
        std::memcpy(dst + lo, src + lo, sizeof(T) * static_cast<std::size_t>(hi - lo));
      } else {
        for (int i = lo; i < hi; ++i) dst[i] = src[i];
      }
    }
  } else if (n > 24) {
    std::memcpy(dst, src, sizeof(T) * static_cast<std::size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
  }
}

bool overlaps(const void* a, const void* b, std::size_t bytes) {
  const char* pa = static_cast<const char*>(a);
  const char* pb = static_cast<const char*>(b);
  // The ranges are half-open: two that merely touch, such as bytes 0 to 80 and 80 to 160, do not
  // overlap.
  return pa < pb + bytes && pb < pa + bytes;
}

}  // namespace

template <typename T>
MV_Vector<T>::MV_Vector(int n)
    : m_data(allocate<T>(n, std::string("Error: NULL pointer in ") + typeName<T>() +
                                "(int) constructor \n       Most likely out of memory... \n")),
      m_dim(n > 0 ? n : 0) {}

template <typename T>
MV_Vector<T>::MV_Vector(const T* source, int n)
    : m_data(allocate<T>(n, std::string("Error: Null pointer in ") + typeName<T>() + "(" +
                                (std::is_same_v<T, double> ? "double" : "int") + "*, int) \n")),
      m_dim(n > 0 ? n : 0) {
  copyDisjoint(m_data, source, m_dim);
}

template <typename T>
MV_Vector<T>::MV_Vector(const MV_Vector& other)
    : m_data(allocate<T>(other.m_dim, std::string("Error:  Null pointer in ") + typeName<T>() +
                                          "(const MV_Vector&); \n")),
      m_dim(other.m_dim) {
  copyDisjoint(m_data, other.m_data, m_dim);
}

template <typename T>
MV_Vector<T>::MV_Vector(MV_Vector&& other) noexcept : m_data(other.m_data), m_dim(other.m_dim), m_ref(other.m_ref) {
  // The source becomes an empty owner whose destructor deletes null; a moved view stays a view,
  // since m_ref came along.
  other.m_data = nullptr;
  other.m_dim = 0;
  other.m_ref = 0;
}

template <typename T>
MV_Vector<T>::~MV_Vector() {
  if (m_ref == 0) delete[] m_data;
}

template <typename T>
MV_Vector<T>& MV_Vector<T>::operator=(const MV_Vector& other) {
  if (this == &other) return *this;
  // A view writes through to the storage it refers to and cannot be resized, hence the demand for
  // equal lengths.
  if (m_ref != 0) {
    if (other.m_dim != m_dim) fatal("MV_VectorRef::operator=  non-conformant assignment.\n", 1);
    const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(m_dim);
    if (m_dim > 0 && overlaps(m_data, other.m_data, bytes)) {
      // Views into one array: memmove copies correctly in either direction.
      std::memmove(m_data, other.m_data, bytes);
    } else {
      copyDisjoint(m_data, other.m_data, m_dim);
    }
    return *this;
  }
  if (other.m_dim != m_dim) {
    delete[] m_data;
    m_data = nullptr;
    m_dim = 0;
    m_data = allocate<T>(other.m_dim, "Error : NULL pointer in operator= \n");
    m_dim = other.m_dim;
  }
  copyDisjoint(m_data, other.m_data, m_dim);
  return *this;
}

template <typename T>
MV_Vector<T>& MV_Vector<T>::operator=(MV_Vector&& other) noexcept {
  if (this == &other) return *this;
  // A pointer can change hands only between two owners: taking it from a view would make this
  // vector delete storage it does not own, and a view on the left must write through.
  if (m_ref != 0 || other.m_ref != 0) return *this = static_cast<const MV_Vector&>(other);
  delete[] m_data;
  m_data = other.m_data;
  m_dim = other.m_dim;
  other.m_data = nullptr;
  other.m_dim = 0;
  return *this;
}

template <typename T>
MV_Vector<T>& MV_Vector<T>::newsize(int n) {
  if (m_ref != 0) fatal("MV_Vector::newsize can't operator on references.\n", 1);
  if (n < 0) n = 0;
  // An unchanged length keeps the contents; any other length drops them without copying.
  if (n == m_dim) return *this;
  delete[] m_data;
  m_data = nullptr;
  m_dim = 0;
  m_data = allocate<T>(n, "Error : NULL pointer in operator= \n");
  m_dim = n;
  return *this;
}

template <typename T>
MV_Vector<T>& MV_Vector<T>::operator+=(const MV_Vector& other) {
  if (other.m_dim != m_dim) fatal("Incompatible vector lengths in -.\n", 1);
  // Each element depends only on its own index, so adding a vector to itself works too. The if
  // clause keeps ints on one thread.
  const int n = m_dim;
  T* x = m_data;
  const T* y = other.m_data;
#pragma omp parallel for schedule(static) if (std::is_same_v<T, double>)
  for (int i = 0; i < n; ++i) x[i] += y[i];
  return *this;
}

template <typename T>
MV_Vector<T>& MV_Vector<T>::operator-=(const MV_Vector& other) {
  if (other.m_dim != m_dim) fatal("Incompatible vector lengths in -.\n", 1);
  const int n = m_dim;
  T* x = m_data;
  const T* y = other.m_data;
#pragma omp parallel for schedule(static) if (std::is_same_v<T, double>)
  for (int i = 0; i < n; ++i) x[i] -= y[i];
  return *this;
}

// The member templates are defined in this source file, so another element type would need its own
// instantiation here to link.
template class MV_Vector<double>;
template class MV_Vector<int>;

}  // namespace kova
