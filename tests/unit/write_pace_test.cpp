// The write's deadline: what the line still has to carry drains at its rate, and the wait for
// the next byte covers twice its wire time beyond the chip's pause.
#include <gtest/gtest.h>

#include "platform/write_pace.h"

namespace tamblor::platform {
namespace {

TEST(WritePace, WireTimeRoundsUpAndNeedsARate) {
    EXPECT_EQ(lineWireMs(11520, 115200), 1000u);
    EXPECT_EQ(lineWireMs(1, 115200), 1u);
    EXPECT_EQ(lineWireMs(0, 115200), 0u);
    EXPECT_EQ(lineWireMs(200000, 2000000), 1000u);
    EXPECT_EQ(lineWireMs(1000, 0), 0u);
}

TEST(WritePace, QueueDrainsAtTheLinesRateAndTheDeadlineCoversIt) {
    LineQueue queue{.baud = 921600, .bytes = 0, .atMs = 1000};
    // 20 KiB taken at once: 223 ms on the wire, waited for twice over beyond the pause.
    queueTaken(queue, 20480, 1000);
    EXPECT_EQ(queue.bytes, 20480u);
    EXPECT_EQ(writeDeadlineMs(queue, 1000, 3000), 1000u + 3000u + 2 * 223u);
    // 100 ms later the line has carried 9216 of them.
    EXPECT_EQ(writeDeadlineMs(queue, 1100, 3000), 1100u + 3000u + 2 * lineWireMs(20480 - 9216, 921600));
    queueTaken(queue, 100, 1100);
    EXPECT_EQ(queue.bytes, 20480u - 9216u + 100u);
    // Once the line has carried everything, only the pause is left; the queue never goes below 0.
    EXPECT_EQ(writeDeadlineMs(queue, 60000, 3000), 63000u);
    queueTaken(queue, 0, 60000);
    EXPECT_EQ(queue.bytes, 0u);
}

TEST(WritePace, ABackwardClockOrAnUnknownRateDrainsNothing) {
    LineQueue queue{.baud = 115200, .bytes = 5000, .atMs = 2000};
    queueTaken(queue, 10, 1500);
    EXPECT_EQ(queue.bytes, 5010u);
    EXPECT_EQ(queue.atMs, 2000u);
    LineQueue unknown{.baud = 0, .bytes = 5000, .atMs = 0};
    queueTaken(unknown, 10, 100000);
    EXPECT_EQ(unknown.bytes, 5010u);
    EXPECT_EQ(writeDeadlineMs(unknown, 100000, 3000), 103000u);
}

}  // namespace
}  // namespace tamblor::platform
