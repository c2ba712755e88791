#include <gtest/gtest.h>

#include "app/console.h"

namespace tamblor {
namespace {

TEST(TextBuf, CutsAtCapacityAndStaysTerminated) {
    char storage[16];
    TextBuf text(storage, sizeof storage);
    appendFormat(text, "%s", "abcdefghijklmnopqrst");
    EXPECT_STREQ(storage, "abcdefghijklmno");
    EXPECT_EQ(text.position, 15u);
    appendFormat(text, "%s", "x");
    EXPECT_STREQ(storage, "abcdefghijklmno");
}

}  // namespace
}  // namespace tamblor
