/*
 * Checks SLIP framing and the byte layer under it against a scripted port. A FakePort attached to
 * a TargetLink either collects what slipWrite sends or hands out the chunks queued for slipRead
 * and readByte. The read cases come from one table that pairs incoming bytes and flags with the
 * decoded bytes, flags and failure reason expected. Buffering in the link and device failures that
 * end the process are checked on the single-byte calls directly.
 */
#include <gtest/gtest.h>

#include "fake_port.h"
#include "image_fixtures.h"
#include "link/port.h"
#include "link/slip.h"

namespace tamblor {
namespace {

using test::Bytes;
using test::FakePort;

TEST(SlipWrite, EscapesBothSpecialBytesAndFramesEmptyData) {
    FakePort port;
    TargetLink link;
    port.attachTo(link);
    ASSERT_TRUE(slipWrite(link, Bytes{0x01, 0xC0, 0xDB, 0x02}));
    // 0xC0 goes out as 0xDB 0xDC and 0xDB as 0xDB 0xDD, so no 0xC0 appears inside the frame: four
    // bytes become eight.
    EXPECT_EQ(port.written, (Bytes{0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
    port.written.clear();
    ASSERT_TRUE(slipWrite(link, Bytes{}));
    EXPECT_EQ(port.written, (Bytes{0xC0, 0xC0}));
}

TEST(SlipWrite, WriteTimeoutFails) {
    FakePort port;
    // The framed data takes six bytes, four plus the two 0xC0, so room for three runs out.
    port.writeRoom = 3;
    TargetLink link;
    port.attachTo(link);
    EXPECT_FALSE(slipWrite(link, Bytes{1, 2, 3, 4}));
}

struct SlipReadCase {
    const char* name;
    std::vector<Bytes> arriving;  // chunks; an empty one is a time-out
    // Counts decoded bytes, not received ones, and must stay within the 16 bytes of the test's
    // buffer.
    std::size_t wanted;
    SlipFlags flagsIn;
    Bytes stored;
    SlipFlags flagsOut;
    ErrorCode error;  // the reason a read that came out so reports; 0: it succeeded
};

class SlipRead : public testing::TestWithParam<SlipReadCase> {};

TEST_P(SlipRead, DecodesAndReportsAsFramed) {
    const SlipReadCase& c = GetParam();
    FakePort port;
    for (const Bytes& chunk : c.arriving) port.queue(chunk);
    TargetLink link;
    port.attachTo(link);
    std::uint8_t out[16] = {};
    SlipFlags flags = c.flagsIn;
    std::size_t n = slipRead(link, out, c.wanted, flags);
    EXPECT_EQ(Bytes(out, out + n), c.stored);
    EXPECT_EQ(flags, c.flagsOut);
    if (c.error != ErrNone) {
        EXPECT_EQ(slipFailure(flags), c.error);
    }
}

constexpr SlipFlags kHeader = SlipHunt | SlipExpectStart;
constexpr SlipFlags kBare = SlipExpectStart | SlipExpectEnd;

// Two noise cases sit on either side of the limit: after kSlipMaxHuntBytes - 1 stray bytes the
// frame is still found, with one more the hunt gives up though a frame follows. In the last case
// 0xDB and 0xDC arrive in separate chunks and must still decode to one 0xC0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlipRead,
    testing::Values(
        SlipReadCase{"NoiseBeforeFrameIsHunted", {{0x55, 0x12, 0xC0, 1, 2, 3, 4}}, 4, kHeader, {1, 2, 3, 4}, 0x05, 0},
        SlipReadCase{"LeftoverTerminatorThenOpeningEnd", {{0xC0, 0xC0, 1, 2}}, 2, kHeader, {1, 2}, 0x01, 0},
        SlipReadCase{"EscapesDecoded", {{0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}}, 2, kBare, {0xC0, 0xDB}, 0x01, 0},
        SlipReadCase{"FrameEndsEarly", {{1, 2, 0xC0}}, 4, SlipExpectEnd, {1, 2}, 0x00, 5},
        SlipReadCase{"BadEscapeIsFramingError", {{1, 0xDB, 0x01}}, 4, SlipExpectEnd, {1}, 0x28, 5},
        SlipReadCase{"OtherByteInsteadOfTerminator", {{1, 2, 7}}, 2, SlipExpectEnd, {1, 2}, 0x09, 5},
        SlipReadCase{"NoTerminatorInTime", {{1, 2}}, 2, SlipExpectEnd, {1, 2}, 0x19, 3},
        SlipReadCase{"NothingWantedButNoStart", {{0x42}}, 0, SlipExpectStart, {}, 0x24, 5},
        SlipReadCase{"SilenceWhileHunting", {{0x55}, {}}, 4, kHeader, {}, 0x16, 3},
        SlipReadCase{
            "LongNoiseStillHunted", {Bytes(kSlipMaxHuntBytes - 1, 0x55), {0xC0, 1, 2}}, 2, kHeader, {1, 2}, 0x05, 0},
        SlipReadCase{
            "EndlessNoiseEndsTheHunt", {Bytes(kSlipMaxHuntBytes, 0x55), {0xC0, 1, 2}}, 2, kHeader, {}, 0x26, 5},
        SlipReadCase{"SilenceMidFrame", {{0xC0, 1}, {}}, 4, kBare, {1}, 0x18, 3},
        SlipReadCase{"BytesSpreadOverManyReads", {{0xC0}, {1}, {0xDB}, {0xDC}, {0xC0}}, 2, kBare, {1, 0xC0}, 0x01, 0}),
    [](const testing::TestParamInfo<SlipReadCase>& info) { return std::string(info.param.name); });

TEST(LinkPort, ReadsWhatHasArrivedInOneCall) {
    FakePort port;
    port.queue(Bytes(100, 0x11));
    TargetLink link;
    port.attachTo(link);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(readByte(link), 0x11);
    // Checked before the next readByte, which finds the buffer empty and has to ask the device
    // again.
    EXPECT_EQ(port.reads, 1u);
    EXPECT_EQ(readByte(link), -1);
}

TEST(LinkPort, PurgeDropsBufferedBytesToo) {
    FakePort port;
    port.queue({1, 2, 3});
    TargetLink link;
    port.attachTo(link);
    // Pulls 2 and 3 into the link's buffer as well, while the 9 queued next is still in the port;
    // the purge has to drop both.
    ASSERT_EQ(readByte(link), 1);
    port.queue({9});
    purgeInput(link);
    EXPECT_EQ(readByte(link), -1);
}

TEST(LinkPortDeathTest, FailingDeviceEndsTheProgram) {
    // This style runs the test binary anew for the child instead of only forking it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto readFails = [] {
        FakePort port;
        port.failReads = true;
        TargetLink link;
        port.attachTo(link);
        (void)readByte(link);
    };
    EXPECT_EXIT(test::endLikeMain(readFails), testing::ExitedWithCode(2), " Error reading COM data: ");
    auto writeFails = [] {
        FakePort port;
        port.failWrites = true;
        TargetLink link;
        port.attachTo(link);
        (void)writeByte(link, 1);
    };
    EXPECT_EXIT(test::endLikeMain(writeFails), testing::ExitedWithCode(2), " Error writing COM data: ");
}

}  // namespace
}  // namespace tamblor
