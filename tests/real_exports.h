// Tests of real third-party exports skip, visibly, on a clone that has none beside it.
#pragma once
#include "tests/test_files.h"

#include <gtest/gtest.h>

#define SKIP_WITHOUT_REAL_EXPORTS()                                                                                  \
    if (real_exports().empty())                                                                                       \
    GTEST_SKIP() << "real exports not found; set SHIMMERPOOL_TESTDATA"
