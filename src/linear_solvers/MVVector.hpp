#pragma once
// Vectors of the linear solvers: an owning vector or a reference view into
// another vector's storage (a block's slice of a global vector, no copy).
//
//   MV_Vector_double x(10);                       // owning, uninitialised
//   MV_Vector_double part(x.data() + 4, 3, MV_Reference);  // view of x[4..6]
//   part = y;                                     // writes into x (same length required)
//
// The element loops of the double vectors (construction from a pointer, copy
// construction, the forward copy of an assignment, += and -=) run as one
// OpenMP parallel region each, static schedule over contiguous chunks; the int
// vectors copy on one thread. Errors end the process with status 1.
#include <cstddef>

namespace kova {

struct MV_ReferenceTag {};
inline constexpr MV_ReferenceTag MV_Reference{};

template <typename T>
class MV_Vector {
 public:
  MV_Vector() = default;
  // n elements, uninitialised.
  explicit MV_Vector(int n);
  // n elements copied from source.
  MV_Vector(const T* source, int n);
  // A reference view of n elements at data: never freed or resized.
  MV_Vector(T* data, int n, MV_ReferenceTag) : m_data(data), m_dim(n), m_ref(1) {}
  // An owning copy (also of a view).
  MV_Vector(const MV_Vector& other);
  MV_Vector(MV_Vector&& other) noexcept;
  ~MV_Vector();

  // Owning vectors: takes the length of other (new storage when it differs)
  // and copies. Views: other must have the view's length; overlapping ranges
  // of one array copy correctly.
  MV_Vector& operator=(const MV_Vector& other);
  MV_Vector& operator=(MV_Vector&& other) noexcept;

  // Resizes an owning vector; values are kept only when the size is unchanged.
  MV_Vector& newsize(int n);

  // Element-wise; the lengths must be equal.
  MV_Vector& operator+=(const MV_Vector& other);
  MV_Vector& operator-=(const MV_Vector& other);

  T& operator()(int i) { return m_data[i]; }
  const T& operator()(int i) const { return m_data[i]; }
  T& operator[](int i) { return m_data[i]; }
  const T& operator[](int i) const { return m_data[i]; }
  int size() const { return m_dim; }
  int dim() const { return m_dim; }
  bool isReference() const { return m_ref != 0; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }

 private:
  T* m_data = nullptr;
  int m_dim = 0;
  int m_ref = 0;
};

using MV_Vector_double = MV_Vector<double>;
using MV_Vector_int = MV_Vector<int>;

extern template class MV_Vector<double>;
extern template class MV_Vector<int>;

}  // namespace kova
