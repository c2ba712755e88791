/*
 * Runs command() against a FakePort whose answers are queued before the request goes out, so a
 * test decides exactly what the link reads and in which order. replyPacket builds an answer,
 * slipFrame wraps it for the line, and port.frames holds the requests as they were sent, without
 * their framing. The Reply is true when an answer was accepted and otherwise carries an error
 * code. decodeStatus, which reads the status at the end of an answer, is also tested directly, and
 * the last tests follow error codes from the chip's answer to their texts.
 */
#include <gtest/gtest.h>

#include "fake_port.h"
#include "link/command.h"

namespace tamblor {
namespace {

using test::Bytes;
using test::FakePort;
using test::replyPacket;
using test::slipFrame;

struct CommandFixture : testing::Test {
    FakePort port;
    TargetLink link;
    void SetUp() override { port.attachTo(link); }
    // Reads the register at 0x40001000, sent low byte first. With checkStatus false, a failing
    // status in the answer does not make the Reply fail.
    Reply readReg(bool checkStatus = true) {
        return command(link, READ_REG, Bytes{0x00, 0x10, 0x00, 0x40}, 0, kCommandTimeoutMs, checkStatus);
    }
};

TEST_F(CommandFixture, SendsHeaderAndPayloadAsOneFrame) {
    port.queue(slipFrame(replyPacket(READ_REG, 0x1234, {0, 0})));
    Reply reply = readReg();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value(), 0x1234u);
    ASSERT_EQ(port.frames.size(), 1u);
    // Direction 0 for a request, the opcode, the payload length 4 in two bytes, the checksum in
    // four, then the payload; numbers go low byte first.
    EXPECT_EQ(port.frames[0], (Bytes{0x00, READ_REG, 4, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x40}));
}

TEST_F(CommandFixture, RequestWithoutPayloadIsEightBytes) {
    port.queue(slipFrame(replyPacket(GET_SECURITY_INFO, 0, {0, 0})));
    ASSERT_TRUE(command(link, GET_SECURITY_INFO, {}, 0, kCommandTimeoutMs, true));
    EXPECT_EQ(port.frames.at(0), (Bytes{0x00, GET_SECURITY_INFO, 0, 0, 0, 0, 0, 0}));
}

// Late SYNC answers are read and dropped until one with the opcode asked for arrives. The values
// differ, so taking the wrong answer would show.
TEST_F(CommandFixture, SkipsRepliesToOtherRequests) {
    port.queue(slipFrame(replyPacket(SYNC, 0x20120707, {0, 0})));
    port.queue(slipFrame(replyPacket(SYNC, 0x20120707, {0, 0})));
    port.queue(slipFrame(replyPacket(READ_REG, 0xABCD, {0, 0})));
    Reply reply = readReg();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->opcode(), READ_REG);
    EXPECT_EQ(reply->value(), 0xABCDu);
}

// Our stub's data answers name their block (the XOR of its header words): a late answer to
// another block is skipped, one naming none (a ROM's, or a stub's to a frame too short) is taken.
TEST_F(CommandFixture, DataAnswersNamingAnotherBlockAreSkipped) {
    const Bytes block3 = {0x10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA};  // 16 bytes, sequence 3
    // The header words of block3 are 0x10, 3, 0 and 0, so its answer bears 0x13, and the late one
    // for block 2 bears 0x12.
    constexpr std::uint32_t kBlock2 = 0x10 ^ 2, kBlock3 = 0x10 ^ 3;
    for (bool stub : {true, false}) {
        link.stubRunning = stub;
        port.queue(slipFrame(replyPacket(FLASH_DEFL_DATA, kBlock2, {0, 0})));
        // This answer reports a failure, yet it is the right one: the match goes by block, and the
        // status is left unchecked here.
        port.queue(slipFrame(replyPacket(FLASH_DEFL_DATA, kBlock3, {1, 0xC1})));
        Reply reply = command(link, FLASH_DEFL_DATA, block3, 0xEF, kCommandTimeoutMs, false);
        ASSERT_TRUE(reply);
        // Without the stub the value is not compared, so the first answer with the right opcode is
        // taken.
        EXPECT_EQ(reply->value(), stub ? kBlock3 : kBlock2) << "stub " << stub;
        // The ROM round leaves the second answer unread; the stub request after the loop would
        // take it for its own.
        port.arriving.clear();
    }
    link.stubRunning = true;
    port.queue(slipFrame(replyPacket(FLASH_DEFL_DATA, 0, {1, 0xC0})));
    Reply unnamed = command(link, FLASH_DEFL_DATA, block3, 0xEF, kCommandTimeoutMs, false);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->value(), 0u);
}

// The ESP32 ROM answers a GET_SECURITY_INFO it does not know under the previous opcode with
// 01 05: that is the answer, not a late reply to skip (which would end in a time-out, code 3).
TEST_F(CommandFixture, RomRefusalUnderThePreviousOpcodeAnswersTheRequest) {
    // Both answers bear the earlier opcode. The first reports success and is passed over as late;
    // the second, with status 01 05, is the refusal.
    port.queue(slipFrame(replyPacket(SYNC, 0x20120707, {0, 0, 0, 0})));
    port.queue(slipFrame(replyPacket(SYNC, 0x20120707, {1, 5, 0x3A, 0x9C})));
    Reply refused = command(link, GET_SECURITY_INFO, {}, 0, kCommandTimeoutMs, true);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error, 5);

    link.stubRunning = true;  // a stub names the request's own opcode: other replies are skipped
    port.queue(slipFrame(replyPacket(SYNC, 0, {1, 5})));
    Reply skipped = command(link, GET_SECURITY_INFO, {}, 0, kCommandTimeoutMs, true);
    EXPECT_FALSE(skipped);
    EXPECT_EQ(skipped.error, ErrReadTimeout);
}

// None of the noise bytes is C0, the mark that opens a frame, so they are dropped until the real
// one comes.
TEST_F(CommandFixture, ReplyPrecededByNoiseIsFound) {
    port.queue({0x00, 0xFF, 0x13, 0x55});
    port.queue(slipFrame(replyPacket(READ_REG, 7, {0, 0})));
    EXPECT_TRUE(readReg());
}

TEST_F(CommandFixture, ReadTimeoutIsCode3) {
    Reply reply = readReg();
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error, ErrReadTimeout);
}

TEST_F(CommandFixture, WriteTimeoutIsCode4AndWaitsForNothing) {
    // Five bytes are too few for the request. The good answer queued next must stay untouched,
    // which the count of reads confirms.
    port.writeRoom = 5;
    port.queue(slipFrame(replyPacket(READ_REG, 7, {0, 0})));
    Reply reply = readReg();
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error, ErrWriteTimeout);
    EXPECT_EQ(port.reads, 0u);
}

TEST_F(CommandFixture, EchoOfTheRequestIsInvalid) {
    Bytes echo = replyPacket(READ_REG, 0, {0, 0});
    // Direction 0 marks a request. Opcode and status would pass, so this byte alone has to give
    // the echo away.
    echo[0] = 0x00;
    port.queue(slipFrame(echo));
    Reply reply = readReg();
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error, ErrInvalidMessage);
}

// A frame cut short is a damaged message, never "Okay".
TEST_F(CommandFixture, TruncatedFramesAreInvalidMessages) {
    port.queue({0xC0, 0x01, READ_REG, 0x02, 0xC0});  // ends inside the header
    Reply header = readReg();
    EXPECT_FALSE(header);
    EXPECT_EQ(header.error, ErrInvalidMessage);
    Bytes shortPayload = slipFrame(replyPacket(READ_REG, 0, {0, 0, 0, 0}));
    // The two zero bytes left over would pass for a success status, so the missing bytes must be
    // noticed before the status is read.
    shortPayload.erase(shortPayload.end() - 3, shortPayload.end() - 1);  // two payload bytes gone, C0 kept
    port.queue(shortPayload);
    Reply payload = readReg();
    EXPECT_FALSE(payload);
    EXPECT_EQ(payload.error, ErrInvalidMessage);
}

// The caller that skips the check has to decode the status itself: the Reply counts as good
// although the chip reported code 5.
TEST_F(CommandFixture, UncheckedReplyKeepsItsFailingStatus) {
    port.queue(slipFrame(replyPacket(READ_REG, 0, {1, 5})));
    Reply reply = readReg(false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.error, ErrNone);
    EXPECT_EQ(decodeStatus(*reply, link), 5);
}

// One payload and the code expected from it. A statusLength of 0 means the length is not known yet
// and has to be guessed from the payload.
struct StatusCase {
    const char* name;
    std::uint8_t statusLength;
    Bytes payload;
    ErrorCode expected;
};

class DecodeStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(DecodeStatus, ReadsTheTrailer) {
    const StatusCase& c = GetParam();
    TargetLink link;
    link.statusLength = c.statusLength;
    Response reply{replyPacket(READ_REG, 0, c.payload)};
    EXPECT_EQ(decodeStatus(reply, link), c.expected);
}

// The guess looks at the byte four from the end: 0 or 1 there means a four-byte trailer, so {1, 7,
// 0, 0} fails with 7. In {0xAA, 0xBB, 0xCC, 0xDD, 0, 0} that byte is 0xCC, so the last two bytes
// count and give 0. A known length is not guessed again, and a payload shorter than it gives
// ErrAnswerTooShort.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeStatus,
                         testing::Values(StatusCase{"GuessTwoByteTrailer", 0, {0, 0}, 0},
                                         StatusCase{"GuessFourByteTrailer", 0, {0, 0, 0, 0}, 0},
                                         StatusCase{"GuessFourByteTrailerFailing", 0, {1, 7, 0, 0}, 7},
                                         // byte at length - 4 is 2 or above: the last two bytes are the trailer
                                         StatusCase{"GuessTwoWhenByteAtMinus4IsNoStatus", 0, {2, 1, 1, 6}, 6},
                                         StatusCase{"GuessTwoBehindData", 0, {0xAA, 0xBB, 0xCC, 0xDD, 0, 0}, 0},
                                         StatusCase{"ShorterThanTrailer", 2, {0}, ErrAnswerTooShort},
                                         StatusCase{"EmptyPayloadFourByteTrailer", 4, {0, 0}, ErrAnswerTooShort},
                                         StatusCase{"FailureWithCode5", 2, {1, 5}, 5},
                                         StatusCase{"FailureWithCode0CountsAsSuccess", 2, {1, 0}, 0},
                                         StatusCase{"StubCodeInStatusByte", 2, {0xC3, 0}, 0xC3},
                                         StatusCase{"UnknownStatusByte", 2, {0x42, 0}, ErrWrongStatus},
                                         StatusCase{"FourByteTrailerAfterData", 4, {9, 9, 0, 0, 0, 0}, 0}),
                         [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Every code a chip may report travels in the reply and has its text.
TEST(ErrorCodes, ChipCodesAreRecordedWithTheirTexts) {
    // The last code has no text of its own: it must still arrive unchanged, with an empty text.
    const std::pair<ErrorCode, const char*> codes[] = {
        {5, "Received message is invalid"},
        {6, "Failed to act on received message"},
        {7, "Invalid CRC in message"},
        {8, "Flash write error"},
        {9, "Flash read error"},
        {10, "Flash read length error"},
        {11, "Deflate error"},
        {0xC0, "Bad data length"},
        {0xC1, "Bad data checksum"},
        {0xC2, "Bad blocksize"},
        {0xC3, "Invalid command"},
        {0xC4, "Failed SPI operation"},
        {0xC5, "Failed SPI unlock"},
        {0xC6, "Not in flash mode"},
        {0xC7, "Inflate error"},
        {0xC8, "Not enough data"},
        {0xC9, "Too much data"},
        {0xFF, "Command not implemented"},
        {0x2A, ""},
    };
    for (auto [code, text] : codes) {
        FakePort port;
        TargetLink link;
        port.attachTo(link);
        // Setting the length keeps the guess out of this test.
        link.statusLength = 2;
        // Stub codes stand in the status byte itself, so 0xC1 is sent as {0xC1, 0}; lower codes
        // follow the failure mark, so 8 is sent as {kStatusFailure, 8}.
        Bytes trailer = code >= kStubStatusBase ? Bytes{code, 0} : Bytes{kStatusFailure, code};
        port.queue(slipFrame(replyPacket(MEM_END, 0, trailer)));
        Reply reply = command(link, MEM_END, Bytes(8, 0), 0, kCommandTimeoutMs, true);
        EXPECT_FALSE(reply) << int(code);
        EXPECT_EQ(reply.error, code);
        EXPECT_EQ(errorText(code), text) << int(code);
    }
    // Codes 1 to 4 arise on this side of the link, from an answer that is short, odd or missing or
    // a request that could not be sent.
    const std::pair<ErrorCode, const char*> linkCodes[] = {
        {0, "Okay"}, {1, "Answer too short"}, {2, "Wrong status byte"}, {3, "Read Timeout"}, {4, "Write Timeout"}};
    for (auto [code, text] : linkCodes) EXPECT_EQ(errorText(code), text);
}

// No reason is left behind for a later request to report as its own.
TEST(ErrorCodes, EachReplyCarriesItsOwnReason) {
    FakePort port;
    TargetLink link;
    port.attachTo(link);
    link.statusLength = 2;
    port.queue(slipFrame(replyPacket(READ_REG, 0, {1, 7})));
    EXPECT_EQ(command(link, READ_REG, Bytes(4, 0), 0, kCommandTimeoutMs, true).error, 7);
    // Nothing is queued now, so this must be a time-out and not the 7 of the request before; the
    // success that follows must clear the reason again.
    EXPECT_EQ(command(link, READ_REG, Bytes(4, 0), 0, kCommandTimeoutMs, true).error, ErrReadTimeout);
    port.queue(slipFrame(replyPacket(READ_REG, 0, {0, 0})));
    EXPECT_EQ(command(link, READ_REG, Bytes(4, 0), 0, kCommandTimeoutMs, true).error, ErrNone);
}

}  // namespace
}  // namespace tamblor
