#include <gtest/gtest.h>

#include "harness.h"

namespace tamblor::e2e {
namespace {

TEST(Usage, NoActionExitsZero) {
    RunResult r = runTamblor({});
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace tamblor::e2e
