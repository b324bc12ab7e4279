#include "platform/BlasThreads.hpp"

#include <dlfcn.h>

#include <initializer_list>

namespace platform {

bool useSingleThreadedBlas() {
  // Looked up at run time: the BLAS behind the LAPACK and SuiteSparse
  // packages is chosen by the system, and only threaded builds export these.
  using SetThreads = void (*)(int);
  bool found = false;
  for (const char* name : {"openblas_set_num_threads", "goto_set_num_threads"}) {
    if (void* symbol = dlsym(RTLD_DEFAULT, name)) {
      reinterpret_cast<SetThreads>(symbol)(1);
      found = true;
    }
  }
  return found;
}

}  // namespace platform
