#pragma once
// Death tests for the program's fatal exits. Messages reach the console through
// standard output, while GoogleTest matches the dying child's standard error;
// the child therefore sends standard output to standard error first.
#include <gtest/gtest.h>

#include "common/TestHelpers.hpp"

#define KOVA_EXPECT_EXIT(statement, status, regex) \
  EXPECT_EXIT(                                     \
      {                                            \
        ::kova::test::consoleToStderr();           \
        statement;                                 \
      },                                           \
      ::testing::ExitedWithCode(status), regex)
