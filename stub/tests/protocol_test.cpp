// SLIP framing and request dispatch of the stub core.
#include <gtest/gtest.h>

#include "fake_chip.h"

using namespace stubtest;

// Compared as raw bytes so that both delimiters count. The exact match also shows that nothing was
// sent ahead of the greeting.
TEST(StubSlip, GreetingIsOneFrameOfOhai)
{
    FakeChip chip;
    stub_greet(chip.core());
    EXPECT_EQ(chip.takeRaw(), (Bytes{0xC0, 'O', 'H', 'A', 'I', 0xC0}));
}

TEST(StubSlip, EscapedBytesInBothDirections)
{
    FakeChip chip;
    // The address holds both special bytes as well, so the request only finds this register if the
    // stub undoes the escapes on the way in.
    chip.regs[0x3FF0C0DB] = 0xC0DB00C0;
    chip.sendRequest(READ_REG, le32({0x3FF0C0DB}));
    Bytes raw = chip.takeRaw();
    // 01 0A 02 00 | C0 00 DB C0 | 00 00, with every C0 and DB escaped.
    EXPECT_EQ(raw, (Bytes{0xC0, 0x01, 0x0A, 0x02, 0x00, 0xDB, 0xDC, 0x00, 0xDB, 0xDD, 0xDB, 0xDC, 0x00, 0x00, 0xC0}));
}

TEST(StubSlip, NoiseBadEscapesAndEmptyFramesAreSkipped)
{
    FakeChip chip;
    // The noise ends in an escape byte, which must not affect the first byte of the frame that
    // follows.
    chip.feed({0x12, 0x34, 0xDB});                                // noise before any frame
    chip.feed({0xC0, 0xC0, 0xC0});                                // empty frames
    chip.feed({0xC0, 0x00, 0x08, 0xDB, 0x41, 0x00, 0x00, 0xC0});  // bad escape: frame dropped
    EXPECT_TRUE(chip.takeFrames().empty());
    // A normal request after all this shows that the receiver found its way back to a frame
    // boundary.
    Reply r = chip.request(SYNC, Bytes(36, 0x55));
    EXPECT_EQ(r.opcode, SYNC);
    EXPECT_EQ(r.status, 0);
}

TEST(StubSlip, FrameFedOneByteAtATimeAfterAnotherFrameEnd)
{
    FakeChip chip;
    chip.regs[0x40001000] = 0x6921506F;
    Bytes packet = {0x00, READ_REG, 4, 0, 0, 0, 0, 0};
    Bytes addr = le32({0x40001000});
    packet.insert(packet.end(), addr.begin(), addr.end());
    Bytes wire = slipEncode(packet);
    // Two ENDs now stand in a row. The empty frame between them must be skipped and the second END
    // still taken as a start, or the request would be lost.
    wire.insert(wire.begin(), 0xC0);  // a stray END of an earlier frame
    // One byte per call: the frame state has to survive between calls.
    for (uint8_t b : wire)
        chip.feed({b});
    auto frames = chip.takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(parseReply(frames[0]).value, 0x6921506Fu);
}

TEST(StubSlip, OversizedFrameIsAnsweredWithBadDataLength)
{
    FakeChip chip;
    // Ten bytes more than the receive buffer holds. The header must be kept while the excess is
    // dropped, as the reply still names the opcode.
    Bytes big(STUB_RX_SIZE + 10, 0x11);
    big[0] = DIR_REQUEST;
    big[1] = FLASH_DATA;
    chip.sendFrame(big);
    auto frames = chip.takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    Reply r = parseReply(frames[0]);
    EXPECT_EQ(r.opcode, FLASH_DATA);
    EXPECT_EQ(r.error, STUB_BAD_DATA_LEN);
}

TEST(StubDispatch, SyncAnswersValueZeroWithTwoByteTrailer)
{
    FakeChip chip;
    Bytes sync = {0x07, 0x07, 0x12, 0x20};
    sync.resize(36, 0x55);
    Reply r = chip.request(SYNC, sync);
    EXPECT_EQ(r.direction, DIR_RESPONSE);
    EXPECT_EQ(r.value, 0u);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.error, 0);
}

// A packet written out by hand: direction, opcode, 16-bit length, 32-bit checksum, then the
// payload, all little-endian. Unlike with request(), the length can contradict the payload. opcode
// and error are what the reply must carry.
struct BadRequest {
    const char *name;
    Bytes packet;
    uint8_t opcode;
    uint8_t error;
};

// Every malformed request gets exactly one failing reply that names its opcode, so the host is not
// left waiting. Where the length field is at fault, it either exceeds the bytes present (8
// announced, 4 sent) or matches them but is wrong for the command.
TEST(StubDispatch, MalformedAndUnknownRequests)
{
    const BadRequest cases[] = {
        {"unknown opcode", {0x00, 0x77, 0, 0, 0, 0, 0, 0}, 0x77, STUB_CMD_NOT_IMPLEMENTED},
        {"security info is the ROM's",
         {0x00, GET_SECURITY_INFO, 0, 0, 0, 0, 0, 0},
         GET_SECURITY_INFO,
         STUB_CMD_NOT_IMPLEMENTED},
        {"reply direction", {0x01, SYNC, 0, 0, 0, 0, 0, 0}, SYNC, STUB_INVALID_COMMAND},
        {"length field too big", {0x00, READ_REG, 8, 0, 0, 0, 0, 0, 1, 2, 3, 4}, READ_REG, STUB_BAD_DATA_LEN},
        {"payload too short", {0x00, READ_REG, 2, 0, 0, 0, 0, 0, 1, 2}, READ_REG, STUB_BAD_DATA_LEN},
        {"payload too long",
         {0x00, READ_REG, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0},
         READ_REG,
         STUB_BAD_DATA_LEN},
        {"encrypted write asked for",
         {0x00, FLASH_BEGIN, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         FLASH_BEGIN,
         STUB_BAD_DATA_LEN},
        {"erase with a payload", {0x00, ERASE_FLASH, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ERASE_FLASH, STUB_BAD_DATA_LEN},
        {"register write not 16 bytes", {0x00, WRITE_REG, 4, 0, 0, 0, 0, 0, 1, 2, 3, 4}, WRITE_REG, STUB_BAD_DATA_LEN},
        {"baud rate zero",
         {0x00, CHANGE_BAUDRATE, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         CHANGE_BAUDRATE,
         STUB_INVALID_COMMAND},
        {"flash data before begin",
         {0x00, FLASH_DATA, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         FLASH_DATA,
         STUB_NOT_IN_FLASH_MODE},
        {"flash end before begin",
         {0x00, FLASH_DEFL_END, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         FLASH_DEFL_END,
         STUB_NOT_IN_FLASH_MODE},
    };
    for (const auto &c : cases) {
        // A new chip for each case, so that no flash session is open when data or an end arrives
        // without its begin.
        FakeChip chip;
        chip.sendFrame(c.packet);
        auto frames = chip.takeFrames();
        ASSERT_EQ(frames.size(), 1u) << c.name;
        Reply r = parseReply(frames[0]);
        EXPECT_EQ(r.opcode, c.opcode) << c.name;
        EXPECT_EQ(r.status, STATUS_FAIL) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

TEST(StubDispatch, RegisterWritesHonourMaskAndDelay)
{
    FakeChip chip;
    chip.regs[0x60000240] = 0x12345678;
    // Groups of four words: address, value, mask, delay. In the first, only the low byte is
    // replaced: 0x12345678 with mask 0xFF and value 0xAB gives 0x123456AB. Its delay of 0 leaves
    // no event; the second group's 5 does.
    Reply r = chip.request(WRITE_REG, le32({0x60000240, 0xAB, 0xFF, 0, 0x60000200, 0x10000000, 0xFFFFFFFF, 5}));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(chip.regs[0x60000240], 0x123456ABu);
    EXPECT_EQ(chip.regs[0x60000200], 0x10000000u);
    EXPECT_EQ(chip.events, (std::vector<std::string>{"delay 5"}));
}

// Requests without a checksum: the reply echoes the XOR of their words.
TEST(StubDispatch, RegisterWritesBeginsAndReadsEchoTheirPayload)
{
    FakeChip chip;
    Reply w = chip.request(WRITE_REG, le32({0x60000240, 0xAB, 0xFFFFFFFF, 0}));
    EXPECT_EQ(w.value, 0x60000240u ^ 0xABu ^ 0xFFFFFFFFu);
    Reply b = chip.request(FLASH_DEFL_BEGIN, le32({0x2000, 8, 256, 0x10000}));
    EXPECT_EQ(b.error, 0);
    // 0x2000 ^ 8 ^ 0x100 ^ 0x10000 = 0x12108.
    EXPECT_EQ(b.value, 0x2000u ^ 8u ^ 256u ^ 0x10000u);
    // Data packets follow this reply, so the frames are taken apart here and only the first one is
    // parsed as a reply.
    chip.sendRequest(READ_FLASH, le32({0x1000, 16, 1024, 4}));
    Reply r = parseReply(chip.takeFrames().at(0));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.value, 0x1000u ^ 16u ^ 1024u ^ 4u);
}

TEST(StubDispatch, BaudChangeRepliesAtTheOldRateFirst)
{
    FakeChip chip;
    chip.sendRequest(CHANGE_BAUDRATE, le32({921600, 115200}));
    EXPECT_EQ(chip.takeFrames().size(), 1u);
    // The flush has to come before the switch, or the end of the reply would leave at the new
    // rate, which the host does not listen at yet.
    EXPECT_EQ(chip.events, (std::vector<std::string>{"flush", "baud 921600 115200"}));

    FakeChip rom;  // a host that sends 0 for the old rate: the loader's rate is assumed
    rom.sendRequest(CHANGE_BAUDRATE, le32({460800, 0}));
    EXPECT_EQ(rom.events.back(), "baud 460800 115200");
}

TEST(StubDispatch, DividerScalingWithoutHardwareDivide)
{
    // 80 MHz UART clock, divider in 1/16: 115200 -> 11111, 921600 -> 1389.
    EXPECT_EQ(stub_scale_divider(11111, 115200, 921600), 1389u);
    // Results are rounded to the nearest: 11111 / 8 = 1388.875 becomes 1389. Scaling back gives
    // 1389 * 8 = 11112, so a round trip may be off by one sixteenth.
    EXPECT_EQ(stub_scale_divider(1389, 921600, 115200), 11112u);
    EXPECT_EQ(stub_udiv(0xFFFFFFFFu, 7), 0xFFFFFFFFu / 7);
    // Division by zero yields all ones and does not trap.
    EXPECT_EQ(stub_udiv(5, 0), 0xFFFFFFFFu);
}

TEST(StubDispatch, FlashEndWithRebootRebootsAfterTheReply)
{
    FakeChip chip;
    // The begin is needed even with nothing to write, because an end without one is refused with
    // STUB_NOT_IN_FLASH_MODE.
    EXPECT_EQ(chip.request(FLASH_BEGIN, le32({0, 0, 0, 0, 0})).error, 0) << "a zero fifth word is taken";
    // Word 0 asks for the reboot. The flush ahead of it lets the reply get out before the chip
    // restarts.
    EXPECT_EQ(chip.request(FLASH_END, le32({0})).error, 0);
    EXPECT_EQ(chip.events, (std::vector<std::string>{"flush", "reboot"}));
}
