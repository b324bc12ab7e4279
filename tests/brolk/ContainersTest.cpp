#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "brolk/containers/obj_vector_unbounded.hpp"
#include "brolk/containers/pod_array.hpp"
#include "brolk/containers/pod_array_2D.hpp"
#include "brolk/containers/pod_block.hpp"
#include "brolk/containers/pod_vector_unbounded.hpp"
#include "brolk/memory/allocators/pod_buffer_alloc.hpp"
#include "brolk/memory/manipulators/bit_manip.hpp"

// Huge requests must come back as a refused allocation, not an abort of the
// sanitizer's allocator, so the failure path can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

using brolk::obj_vector_unbounded;
using brolk::pod_array;
using brolk::pod_array_2D;
using brolk::pod_vector_unbounded;

TEST(PodVector, CopyKeepsCapacityAndSize) {
  pod_vector_unbounded<int> v(100, 3);
  v[0] = 1; v[1] = 2; v[2] = 3;
  pod_vector_unbounded<int> c(v);
  EXPECT_EQ(c.capacity(), 100u);
  EXPECT_EQ(c.size(), 3u);
  EXPECT_NE(c.data(), v.data());
  EXPECT_EQ(c[2], 3);

  pod_vector_unbounded<int> none;
  pod_vector_unbounded<int> copyOfNone(none);
  EXPECT_EQ(copyOfNone.p_bob, nullptr);
  EXPECT_EQ(copyOfNone.p_eos, nullptr);
  EXPECT_EQ(copyOfNone.p_eob, nullptr);
}

TEST(PodVector, GrowthOnAppend) {
  pod_vector_unbounded<int> v;
  v.push_back(7);
  EXPECT_EQ(v.capacity(), 32u);
  pod_vector_unbounded<int> w(50, 50);
  for (int i = 0; i < 50; ++i) w[i] = i;
  w.push_back(50);
  EXPECT_EQ(w.capacity(), 100u);
  EXPECT_EQ(w.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(w[i], i);
}

TEST(PodVector, ReserveDiscardKeepsLargeEnoughBufferAndReserveKeepClampsSize) {
  pod_vector_unbounded<int> v(10, 10);
  int* buffer = v.data();
  v.clear_and_reserve(8);
  EXPECT_EQ(v.data(), buffer);
  EXPECT_EQ(v.size(), 0u);
  v.resize_discard(10);
  for (int i = 0; i < 10; ++i) v[i] = i;
  v.reserve_keep(4);  // below the size: the size follows the capacity
  EXPECT_EQ(v.capacity(), 4u);
  EXPECT_EQ(v.size(), 4u);
  EXPECT_EQ(v[3], 3);
  v.reserve_keep(0);
  EXPECT_EQ(v.p_bob, nullptr);
  EXPECT_EQ(v.size(), 0u);

  pod_vector_unbounded<int> a(2, 2), b(5, 5);
  for (int i = 0; i < 5; ++i) b[i] = 10 + i;
  a = b;
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(a[4], 14);
  a = a;  // same buffer: nothing happens
  EXPECT_EQ(a.size(), 5u);
}

TEST(PodVector, FailedGrowthThrowsAndKeepsBuffer) {
  double* p = brolk::heap_allocate<double>(4);
  double* e = p + 4;
  p[0] = 42.0;
  const std::size_t huge = std::size_t{1} << 58;  // 2^61 bytes
  EXPECT_THROW(brolk::pod_buffer_alloc<double>::reallocate(p, huge, huge / 2, e), std::bad_alloc);
  EXPECT_EQ(e, p + 4);
  EXPECT_EQ(p[0], 42.0);
  brolk::heap_free(p);

  pod_vector_unbounded<double> v(4, 1);
  EXPECT_THROW(v.reserve_keep(huge), std::bad_alloc);
  EXPECT_EQ(v.capacity(), 4u);  // a failed keeping reserve leaves the buffer as it was
  EXPECT_EQ(v.size(), 1u);
  EXPECT_THROW(v.reserve_discard(SIZE_MAX / 2), std::bad_alloc);
  EXPECT_EQ(v.size(), 0u);  // the discarded buffer is gone, the vector is empty but sound
  EXPECT_EQ(v.capacity(), 0u);
}

struct Counted {
  int value = -1;
};

TEST(ObjVector, ResizeWithinCapacityKeepsElements) {
  obj_vector_unbounded<Counted> v(5, 5);
  for (int i = 0; i < 5; ++i) v[i].value = i;
  v.resize(2);
  v.resize(5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i].value, i);
  v.resize(9);  // reallocation keeps the first 5, the rest default
  EXPECT_EQ(v[4].value, 4);
  EXPECT_EQ(v[8].value, -1);

  obj_vector_unbounded<Counted> f(3, Counted{7}, 10);
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(f.capacity(), 10u);
  EXPECT_EQ(f[2].value, 7);
  f.assign(12, f[0]);  // value taken from the vector itself across a reallocation
  EXPECT_EQ(f.size(), 12u);
  EXPECT_EQ(f[11].value, 7);
  obj_vector_unbounded<Counted> c(f);
  EXPECT_EQ(c.capacity(), f.capacity());
  EXPECT_EQ(c[5].value, 7);
}

TEST(PodArray2D, ShapeFixedAtFirstResizeAndRowsOwnStorage) {
  pod_array_2D<int> a;
  a.resize(2, 3);
  a.resize(4, 5);
  EXPECT_EQ(a.row_size(), 2u);
  EXPECT_EQ(a.col_size(), 3u);
  pod_array_2D<int> b;
  b.resize(2, 3);
  for (int i = 0; i < 6; ++i) b.data()[i] = i;
  a = b;
  EXPECT_EQ(a[1][2], 5);
  EXPECT_EQ(a[1], a.data() + 3);
  EXPECT_NE(a[1], b[1]);
}

TEST(PodArray, AllocateAndAssign) {
  pod_array<double> a(3), b(3);
  brolk::bit_manip::fill(a.data(), 3, 1.5);
  b = a;
  EXPECT_EQ(b[2], 1.5);
  b.allocate(5);
  EXPECT_EQ(b.size(), 5u);
}

using ContainersDeathTest = ::testing::Test;

TEST_F(ContainersDeathTest, FailedChecksReportTextAndSource) {
  pod_vector_unbounded<int> v;
  EXPECT_DEATH(v.back(),
               "Assertion failed: \\(\\(p_bob != 0\\) && \\(p_eos!=p_bob\\)\\), file "
               "brolk/containers/detail/IMPL_pod_vector_unbounded");
  obj_vector_unbounded<Counted> o(2, 2);
  EXPECT_DEATH(o[2], "Assertion failed: \\(\\(p_bob!=0\\) && \\(_i < size\\(\\)\\)\\), file "
                     "brolk/containers/detail/IMPL_obj_vector_unbounded");
  pod_array<int> a(2);
  const pod_array<int>& ca = a;
  EXPECT_DEATH(ca[2], "\\(\\(p_data != 0\\) && \\(_i < c_size \\)\\), file brolk/containers/detail/IMPL_pod_array");
  pod_array<int> a3(3);
  EXPECT_DEATH(a = a3, "\\(c_size==_v_rhs.size\\(\\)\\)");
  pod_array_2D<int> x, y, z;
  x.resize(2, 3);
  y.resize(3, 2);
  z.resize(2, 4);
  EXPECT_DEATH(x = z, "\\(c_size==_a_rhs.c_size\\)");
  EXPECT_DEATH(x = y, "\\(c_nrow==_a_rhs.c_nrow\\)");
  EXPECT_DEATH(x[2], "\\(\\(p_data!=0\\) && \\(_i < c_nrow\\)\\)");
  pod_array_2D<int> empty;
  EXPECT_DEATH(empty.resize(0, 3), "\\(_n!=0u\\)");
  brolk::pod_block<double, 4> blk{};
  EXPECT_DEATH(blk[4], "\\(\\(p_data!=0\\) && \\(_i < b_size\\)\\), file brolk/containers/detail/IMPL_pod_block");
  int* null = nullptr;
  EXPECT_DEATH(brolk::bit_manip::fill(null, 2, 0),
               "\\(\\(\\(_p_targ!=0\\)&&\\(_n!=0\\)\\)\\|\\|\\(_n==0\\)\\), file brolk/memory/manipulators/bit_manip");
  brolk::bit_manip::fill(null, 0, 0);  // a null pointer with a zero count is fine
}
