#pragma once

#include <gtest/gtest.h>

#include <source_location>
#include <string>

namespace veltrane::testing {

// Fails the running test at `where` and leaves the test body at once, as ASSERT_* does, but
// from a helper that returns a value: the caller never goes on with a value that is not there.
// GoogleTest takes the AssertionException as a failure already reported and runs TearDown.
[[noreturn]] inline void failTest(
    const std::string &message, std::source_location where = std::source_location::current())
{
    [&] { GTEST_FAIL_AT(where.file_name(), static_cast<int>(where.line())) << message; }();
    throw ::testing::AssertionException(::testing::TestPartResult(
        ::testing::TestPartResult::kFatalFailure, where.file_name(), static_cast<int>(where.line()), message.c_str()));
}

} // namespace veltrane::testing
