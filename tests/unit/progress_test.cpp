#include <gtest/gtest.h>

#include "base/progress.h"

namespace tamblor {
namespace {

struct TextCase {
    std::uint64_t done, total, elapsedMs;
    const char* text;
};

// Rate in kilobits per second (bits per millisecond); time left from the rate
// so far, rounded up to whole seconds; neither before a byte or a millisecond.
TEST(Progress, TextShowsPercentBytesRateAndTimeLeft) {
    const TextCase cases[] = {
        {0, 65536, 0, "Writing at 0x10000: 0 % (0 of 65536 bytes)"},
        {1024, 65536, 0, "Writing at 0x10000: 1 % (1024 of 65536 bytes)"},
        {32768, 65536, 2000, "Writing at 0x10000: 50 % (32768 of 65536 bytes, 131 kbit/s, 0:02 left)"},
        {1000, 61000, 1500, "Writing at 0x10000: 1 % (1000 of 61000 bytes, 5 kbit/s, 1:30 left)"},
        {1, 7201, 1000, "Writing at 0x10000: 0 % (1 of 7201 bytes, 0 kbit/s, 2:00:00 left)"},
        {65536, 65536, 900, "Writing at 0x10000: 100 % (65536 of 65536 bytes, 582 kbit/s)"},
        {0, 0, 5, "Writing at 0x10000: 100 % (0 of 0 bytes)"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(progressText("Writing at 0x10000", c.done, c.total, c.elapsedMs), c.text) << c.done << " " << c.total;
}

TEST(Progress, WaitingShowsTenthsOfASecond) {
    EXPECT_EQ(waitingText("Flash erase", 0), "Flash erase: 0.0 s");
    EXPECT_EQ(waitingText("Flash erase", 3299), "Flash erase: 3.2 s");
    EXPECT_EQ(waitingText("Flash erase", 61050), "Flash erase: 61.0 s");
}

}  // namespace
}  // namespace tamblor
