#pragma once
// Death tests for the program's fatal exits. Messages reach the console through
// standard output, while GoogleTest matches the dying child's standard error;
// the child therefore sends standard output to standard error first.
//
// Death tests fork. A child forked while another thread runs (MPI's progress
// thread, once a test has used the multigrid solver) holds a copy of that
// thread's state without the thread, and the sanitizers' end-of-process scan
// in the child can crash on it, so the child dies with the sanitizer's status
// instead of the program's. While more than one thread runs, the death test
// therefore re-executes the test program for its child instead of forking.
#include <gtest/gtest.h>

#include <dirent.h>

#include "common/TestHelpers.hpp"

namespace kova::test {

// Threads of this process (the entries of /proc/self/task); 1 when unknown.
inline int runningThreads() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count : 1;
}

// Chooses the death-test style for the threads running now (always true: the
// macro below runs its statement once, as one statement that an enclosing
// if-else or a following << message still binds to).
inline bool chooseDeathTestStyle() {
  if (runningThreads() > 1) GTEST_FLAG_SET(death_test_style, "threadsafe");
  return true;
}

}  // namespace kova::test

#define KOVA_EXPECT_EXIT(statement, status, regex) \
  for (bool kovaDeathTestOnce = ::kova::test::chooseDeathTestStyle(); kovaDeathTestOnce; kovaDeathTestOnce = false) \
  EXPECT_EXIT(                                     \
      {                                            \
        ::kova::test::consoleToStderr();           \
        statement;                                 \
      },                                           \
      ::testing::ExitedWithCode(status), regex)
