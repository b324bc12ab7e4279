// The BLAS behind the solvers runs on one thread once asked to.
#include "platform/BlasThreads.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(BlasThreads, ThreadedBlasIsLimitedToOneThread) {
  const bool threaded = platform::useSingleThreadedBlas();
  using GetThreads = int (*)();
  void* get = dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
  // A threaded OpenBLAS in the process is found and now reports one thread;
  // a serial BLAS offers neither setting.
  EXPECT_EQ(threaded, get != nullptr || dlsym(RTLD_DEFAULT, "goto_set_num_threads") != nullptr);
  if (get != nullptr) {
    EXPECT_EQ(reinterpret_cast<GetThreads>(get)(), 1);
  }
}

}  // namespace
