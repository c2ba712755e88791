// Error statuses, as a host meets them from the ROM loaders and the stub.
#include "protocol_ops.h"

#include <gtest/gtest.h>

using namespace simtest;

namespace {

// Ok and Fail both need a reply and differ in its status byte, 0 or 1. Silent means that no reply
// may come within QuietMs.
enum class Outcome { Ok, Fail, Silent };

// One request and what must come back. For data commands value carries the block's checksum, so a
// case provokes a checksum error by sending Sum with a bit flipped. The error field is compared
// for Fail alone.
struct Step {
    std::uint8_t opcode;
    Bytes payload;
    std::uint32_t value = 0;
    Outcome outcome = Outcome::Ok;
    std::uint8_t error = 0;
};

struct ErrorCase {
    const char* name;
    const char* chip;
    bool stub;
    std::vector<Step> steps;
    bool silentAfter = false;  // nothing answers a SYNC afterwards
};

Step ok(std::uint8_t op, Bytes payload, std::uint32_t value = 0) { return {op, std::move(payload), value}; }
// The error code comes before value here, unlike in Step, so that value can be left out. Both are
// integers, so swapped arguments would still compile.
Step fail(std::uint8_t op, Bytes payload, std::uint8_t error, std::uint32_t value = 0) {
    return {op, std::move(payload), value, Outcome::Fail, error};
}
Step silent(std::uint8_t op, Bytes payload) { return {op, std::move(payload), 0, Outcome::Silent}; }

// Sum is computed from Block, and Cases uses both. Objects at namespace scope in one source file
// are initialised in the order they are defined, so these constants have to stay above the table
// and in this order.
const Bytes Block(1024, 0x5A);
const std::uint32_t Sum = checksum(Block);
// The words are size, block count, block size and offset: 2048 bytes as two blocks of 1024 at
// 0x10000. Begin5 is the same request with a fifth word of zero.
const Bytes Begin4 = words({2048, 2, 1024, 0x10000});
const Bytes Begin5 = words({2048, 2, 1024, 0x10000, 0});
Bytes data(std::uint32_t seq) { return dataBlock(seq, Block); }
// The 24 bytes are cut after dataBlock has built the payload, so its front part is that of a whole
// block. The cases send it with the full block's Sum and expect 0x05, not the checksum error 0x07.
Bytes shortData() {
    Bytes b = data(0);
    b.resize(b.size() - 24);
    return b;
}
// A run of equal bytes packs into far less than 256 bytes, and 0xFF fills the rest of the block
// that FLASH_DEFL_BEGIN announced. If the packed data were longer than 256, the resize would cut
// the stream short.
Bytes inflatesTo(std::size_t n) {
    Bytes packed = zlibCompress(Bytes(n, 0x42));
    packed.resize(256, 0xFF);
    return packed;
}

// The end-of-flash cases start at 0x3FF000 and cover 0x2000 bytes, so they end at 0x401000, 0x1000
// past 4 MiB. StubTooMuchData announces 100 bytes and inflates to 3000; StubNotEnoughData
// announces 8192 and ends without sending a block.
const ErrorCase Cases[] = {
    {"RomChecksumThenNextSequence",
     "32",
     false,
     {ok(FLASH_BEGIN, Begin4), fail(FLASH_DATA, data(0), 0x07, Sum ^ 1), fail(FLASH_DATA, data(0), 0x05, Sum),
      ok(FLASH_DATA, data(1), Sum)}},
    {"RomWrongSequence", "32", false, {ok(FLASH_BEGIN, Begin4), fail(FLASH_DATA, data(1), 0x05, Sum)}},
    {"RomShortPacket", "32", false, {ok(FLASH_BEGIN, Begin4), fail(FLASH_DATA, shortData(), 0x05, Sum)}},
    {"RomFlashBeginPastEnd", "32", false, {fail(FLASH_BEGIN, words({0x2000, 2, 4096, 0x3FF000}), 0x06)}},
    {"RomFlashEndWithoutBegin", "32", false, {fail(FLASH_END, words({1}), 0x06)}, true},
    {"RomMemDataBeforeBegin", "32", false, {fail(MEM_DATA, data(0), 0x05, Sum)}},
    {"RomMemDataChecksum",
     "32C3",
     false,
     {ok(MEM_BEGIN, words({1024, 1, 6144, 0x3FC84000})), fail(MEM_DATA, data(0), 0x07, Sum ^ 0x80)}},
    // After a refused block the loader expects the next sequence number.
    {"RomMemDataRefusedThenNextSequence",
     "32C3",
     false,
     {ok(MEM_BEGIN, words({3072, 3, 1024, 0x3FC84000})), fail(MEM_DATA, data(0), 0x07, Sum ^ 0x80),
      fail(MEM_DATA, data(0), 0x05, Sum), fail(MEM_DATA, dataBlock(1, Bytes(2048, 1)), 0x05, checksum(Bytes(2048, 1))),
      ok(MEM_DATA, data(2), Sum)}},
    {"RomMemBeginOutsideRam", "32", false, {fail(MEM_BEGIN, words({1024, 1, 6144, 0x10000000}), 0x06)}},
    {"RomReadRegLongPayloadKills", "32", false, {silent(READ_REG, words({DetectAddress, 0}))}, true},
    {"RomReadRegUnmappedKills", "32C3", false, {silent(READ_REG, words({0x3FF5A004}))}, true},
    {"RomMd5PastEnd", "32S3", false, {fail(SPI_FLASH_MD5, words({0x3FF000, 0x2000, 0, 0}), 0x09)}},
    {"RomFlashBeginFourWordsOnC3", "32C3", false, {fail(FLASH_BEGIN, Begin4, 0x05), ok(FLASH_BEGIN, Begin5)}},
    {"RomFlashBeginFiveWordsOnEsp32", "32", false, {fail(FLASH_BEGIN, Begin5, 0x05), ok(FLASH_BEGIN, Begin4)}},
    {"StubInflateError",
     "32",
     true,
     {ok(FLASH_DEFL_BEGIN, words({4096, 1, 256, 0x10000})),
      fail(FLASH_DEFL_DATA, dataBlock(0, Bytes(256, 0x77)), 0xC7, checksum(Bytes(256, 0x77)))}},
    {"StubTooMuchData",
     "32",
     true,
     {ok(FLASH_DEFL_BEGIN, words({100, 1, 256, 0x10000})),
      fail(FLASH_DEFL_DATA, dataBlock(0, inflatesTo(3000)), 0xC9, checksum(inflatesTo(3000)))}},
    {"StubNotEnoughData",
     "32",
     true,
     {ok(FLASH_DEFL_BEGIN, words({8192, 2, 256, 0x10000})), fail(FLASH_DEFL_END, words({1}), 0xC8)}},
    {"StubDataWithoutBegin", "32", true, {fail(FLASH_DATA, data(0), 0xC6, Sum)}},
    {"StubChecksum", "32", true, {ok(FLASH_BEGIN, Begin4), fail(FLASH_DATA, data(0), 0xC1, Sum ^ 2)}},
    {"StubReadRegLongPayload", "32", true, {fail(READ_REG, words({DetectAddress, 0}), 0xC0), ok(SYNC, syncPayload())}},
    {"StubUnknownOpcode", "32", true, {fail(0x55, {}, 0xFF)}},
    {"StubSecurityInfoNotImplemented", "32C3", true, {fail(GET_SECURITY_INFO, {}, 0xFF)}},
    {"StubReadPastEnd", "32", true, {fail(READ_FLASH, words({0x3FF000, 0x2000, 1024, 4}), 0xC4)}},
};

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// The steps of a case share one simulator and run in order, because later steps depend on the
// state left by earlier ones, such as the expected sequence number.
TEST_P(Errors, AnswerAsTheChipDoes) {
    const ErrorCase& c = GetParam();
    SimProcess sim({"--chip", c.chip});
    ASSERT_TRUE(sim.started());
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    // The ROM cases here are for 32-series chips, whose replies end in four status bytes. An 8266
    // case would need 2, as in the family table.
    std::size_t trailer = 4;
    if (c.stub) {
        // The std::string makes this compare text, not pointers. Any chip other than "32" gets
        // 0x40380000, which suits the 32C3, so a stub case for a chip with another code address
        // needs its own branch.
        ASSERT_TRUE(startStub(port, c.chip == std::string("32") ? Esp32StubCode : 0x40380000));
        trailer = 2;
    }
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        if (s.outcome == Outcome::Silent) {
            port.sendRequest(s.opcode, s.payload, s.value);
            EXPECT_FALSE(port.readReply(QuietMs)) << "step " << i;
            continue;
        }
        const auto r = port.command(s.opcode, s.payload, s.value);
        // This has to be fatal, since the lines below dereference r.
        ASSERT_TRUE(r) << "step " << i;
        ASSERT_GE(r->payload.size(), trailer);
        EXPECT_EQ(r->status(trailer), s.outcome == Outcome::Ok ? 0 : 1) << "step " << i;
        // The error byte is left unchecked on success because a ROM reply can still carry the code
        // of an earlier refusal; the family tests meet a leftover 0x05 that way.
        if (s.outcome == Outcome::Fail) {
            EXPECT_EQ(r->error(trailer), s.error) << "step " << i;
        }
    }
    if (c.silentAfter) {
        port.sendRequest(SYNC, syncPayload());
        EXPECT_FALSE(port.readReply(QuietMs)) << "the chip answers nothing more";
    }
}

// GoogleTest accepts letters, digits and underscores in these names and wants them unique, which
// binds the name field of the table.
INSTANTIATE_TEST_SUITE_P(Statuses, Errors, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return info.param.name; });

// A wrong acknowledgement stops a READ_FLASH stream; the stub then takes
// requests again.
TEST(ReadFlashStream, WrongAcknowledgementStopsIt) {
    SimProcess sim({});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    ASSERT_TRUE(startStub(port, Esp32StubCode));
    // 8192 bytes in packets of 1024 would make eight packets, but the last word allows two
    // unacknowledged ones, so the stream pauses after the second.
    ASSERT_TRUE(port.command(READ_FLASH, words({0, 8192, 1024, 2})));
    ASSERT_TRUE(port.readFrame());
    ASSERT_TRUE(port.readFrame());
    EXPECT_FALSE(port.readFrame(QuietMs)) << "no more than two in flight";
    // A right acknowledgement is the running count of bytes received, here 1024 or 2048; this
    // value is beyond the whole length.
    port.writeFrame(words({0xDEADBEEF}));
    EXPECT_FALSE(port.readFrame(QuietMs)) << "the stream stopped";
    const auto r = port.command(SYNC, syncPayload());
    ASSERT_TRUE(r);
    // Zero is the stub's SYNC value. The ROM loader would give 0x20120707, so this also shows that
    // the chip did not reset.
    EXPECT_EQ(r->value, 0u);
}

}  // namespace
