// FLASH_BEGIN/DATA/END, their deflate variants and ERASE_FLASH against the RAM flash.
#include <algorithm>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_chip.h"

using namespace stubtest;

namespace {

// At this size 3000 incompressible bytes take a dozen blocks, so the inflater's state has to carry
// over from one request to the next.
constexpr uint32_t kDeflateBlock = 256;
constexpr uint32_t kPlainBlock = 1024;

// A 16-byte header of four words (size, sequence number, two zeros), then blockSize bytes. Where
// src ends, fill takes over: of 2500 bytes in blocks of 1024, the block at offset 2048 holds 452
// real bytes and 572 of fill. The size word still says 1024.
Bytes dataBlock(const Bytes &src, size_t offset, uint32_t blockSize, uint32_t seq, uint8_t fill = 0x3C)
{
    Bytes payload = le32({blockSize, seq, 0, 0});
    for (size_t i = 0; i < blockSize; i++)
        payload.push_back(offset + i < src.size() ? src[offset + i] : fill);
    return payload;
}

// Covers the data alone, so the block must have its 16-byte header, and a test that changes the
// data has to call this again.
uint32_t checksumOf(const Bytes &block)
{
    return blockChecksum(block, 16, block.size() - 16);
}

// Rounds up: 2500 bytes in blocks of 1024 give 3523 / 1024 = 3. A length of 0 gives 0 blocks.
uint32_t ceilDiv(size_t a, uint32_t b)
{
    return uint32_t((a + b - 1) / b);
}

// Writes as the host does: every block full size, the last one padded.
std::vector<Reply> writeAll(FakeChip &chip, uint32_t addr, const Bytes &raw, bool deflate, uint8_t fill = 0x3C)
{
    Bytes sent = deflate ? zlibCompress(raw, 9) : raw;
    uint32_t block = deflate ? kDeflateBlock : kPlainBlock;
    uint32_t count = ceilDiv(sent.size(), block);
    std::vector<Reply> replies;
    // The size announced is that of the raw data even for a deflate write, while count is the
    // number of blocks on the wire, here of compressed bytes.
    replies.push_back(
        chip.request(deflate ? FLASH_DEFL_BEGIN : FLASH_BEGIN, le32({uint32_t(raw.size()), count, block, addr})));
    // Sending goes on after a failed reply, so the result has count + 1 entries: index 0 answers
    // the begin, index seq + 1 answers block seq.
    for (uint32_t seq = 0; seq < count; seq++) {
        Bytes b = dataBlock(sent, size_t(seq) * block, block, seq, fill);
        replies.push_back(chip.request(deflate ? FLASH_DEFL_DATA : FLASH_DATA, b, checksumOf(b)));
    }
    return replies;
}

// EXPECT rather than ASSERT, so one run lists each reply that failed.
void expectAllOk(const std::vector<Reply> &replies)
{
    for (size_t i = 0; i < replies.size(); i++)
        EXPECT_EQ(replies[i].error, 0) << "reply " << i;
}

Bytes flashAt(const FakeChip &chip, uint32_t addr, size_t len)
{
    return Bytes(chip.flash.begin() + addr, chip.flash.begin() + addr + len);
}

}  // namespace

TEST(StubFlashWrite, DeflateWriteLandsInFlash)
{
    // One byte, one short of a sector, exactly a sector, and 70001 bytes, which reach into an 18th
    // sector.
    for (size_t len : {size_t(1), size_t(4095), size_t(4096), size_t(70001)}) {
        FakeChip chip;
        Bytes raw = pattern(len, uint32_t(len));
        for (size_t i = 0; i < raw.size(); i += 3)
            raw[i] = 0;  // compressible enough for several symbols per block
        // The padding byte 0xC0 is SLIP's END, so it travels escaped, and it follows the end of
        // the deflate stream, where the core has to ignore it.
        expectAllOk(writeAll(chip, 0x10000, raw, true, 0xC0));
        EXPECT_EQ(flashAt(chip, 0x10000, len), raw) << len;
        EXPECT_EQ(chip.request(FLASH_DEFL_END, le32({1})).error, 0);
    }
}

TEST(StubFlashWrite, EmptyDeflateStreamIsAccepted)
{
    FakeChip chip;
    // Nothing still compresses to 8 bytes of zlib header, empty block and checksum, so one data
    // block is sent for an announced size of 0.
    expectAllOk(writeAll(chip, 0x8000, {}, true));
    EXPECT_TRUE(chip.events.empty()) << "nothing erased";
}

TEST(StubFlashWrite, PlainWritePaddedLastBlockWritesOnlyTheAnnouncedSize)
{
    FakeChip chip;
    Bytes raw = pattern(2500, 5);
    Bytes before = chip.flash;
    // Three blocks carry 3072 bytes for an announced 2500. Padding of 0x00 would clear all bits it
    // was programmed over, so a single stray byte of it could hardly go unnoticed in the patterned
    // flash.
    expectAllOk(writeAll(chip, 0x20000, raw, false, 0x00));
    EXPECT_EQ(flashAt(chip, 0x20000, raw.size()), raw);
    // The rest of the last sector keeps its data: the padding went nowhere.
    EXPECT_EQ(flashAt(chip, 0x20000 + 2500, 0x1000 - 2500),
              Bytes(before.begin() + 0x20000 + 2500, before.begin() + 0x21000));
    // The core has to remember which kind of write ended last: the same end again succeeds, the
    // other kind's is refused.
    EXPECT_EQ(chip.request(FLASH_END, le32({1})).error, 0);
    EXPECT_EQ(chip.request(FLASH_END, le32({1})).error, 0) << "a repeated end, its reply lost";
    EXPECT_EQ(chip.request(FLASH_DEFL_END, le32({1})).error, STUB_NOT_IN_FLASH_MODE) << "not the write that ended";
}

TEST(StubFlashWrite, NeighbouringDataInTouchedSectorsSurvives)
{
    FakeChip chip;
    Bytes before = chip.flash;
    Bytes raw = pattern(5000, 11);
    // The write runs from 0x3204 to 0x458C, so it starts inside sector 3 and ends inside sector 4.
    // Both sectors hold foreign bytes that an erase wipes, and the core has to put them back.
    expectAllOk(writeAll(chip, 0x3204, raw, true));
    EXPECT_EQ(flashAt(chip, 0x3204, raw.size()), raw);
    EXPECT_EQ(flashAt(chip, 0x3000, 0x204), Bytes(before.begin() + 0x3000, before.begin() + 0x3204));
    uint32_t end = 0x3204 + 5000;
    EXPECT_EQ(flashAt(chip, end, 0x5000 - end), Bytes(before.begin() + end, before.begin() + 0x5000));
    // The exact list also proves that each sector is erased once and that none beside them is
    // touched.
    EXPECT_EQ(chip.events, (std::vector<std::string>{"erase 3", "erase 4"}));
}

TEST(StubFlashWrite, BytesBehindAnUnalignedEndSurvive)
{
    for (bool deflate : {false, true}) {
        // Flash is programmed in whole words, and these sizes leave 1, 2, 3 and 1 bytes in the
        // last one, which has to be completed with what the flash held. 0xFFD ends three bytes
        // before the sector does, at 0x3FFD.
        for (uint32_t size : {5001u, 5002u, 5003u, 0xFFDu}) {
            FakeChip chip;
            Bytes before = chip.flash;
            Bytes raw = pattern(size, 3);
            expectAllOk(writeAll(chip, 0x3000, raw, deflate));
            EXPECT_EQ(flashAt(chip, 0x3000, size), raw) << deflate << " " << size;
            uint32_t end = 0x3000 + size;
            // Checked up to 0x5000 for each size; for 0xFFD that takes in all of sector 4, which
            // the write never reaches.
            EXPECT_EQ(flashAt(chip, end, 0x5000 - end), Bytes(before.begin() + end, before.begin() + 0x5000))
                << deflate << " " << size;
        }
    }
}

// Erasing only where the flash holds bits the data needs set: blank flash is programmed as it is,
// data of 0xFF over dirty flash is an erase alone.
TEST(StubFlashWrite, EraseOnlyWhatIsNotBlank)
{
    // The events are the exact erases expected, in order; programs tells whether the core may hand
    // any bytes to flash_write at all.
    struct Case {
        const char *name;
        uint32_t blankFrom, blankTo;  // flash made blank before the write
        uint32_t addr, size;
        bool allFF;
        std::vector<std::string> events;
        bool programs;
    };
    // In the third case the write covers 0x3204 to 0x3904, inside the blank 0x3200 to 0x3A00, so
    // the dirty rest of sector 3 is no reason to erase. In the fifth only the sector at 0x1F000 is
    // dirty, yet the erase expected is that of the whole block, not "erase 31".
    const Case cases[] = {
        {"blank sectors", 0x3000, 0x6000, 0x3000, 0x2800, false, {}, true},
        {"blank block", 0x10000, 0x20000, 0x10000, 0x10000, false, {}, true},
        {"blank where written, dirty around", 0x3200, 0x3A00, 0x3204, 0x700, false, {}, true},
        {"blank first sector, dirty second", 0x3000, 0x4000, 0x3000, 0x2000, false, {"erase 4"}, true},
        {"blank block but its last sector", 0x10000, 0x1F000, 0x10000, 0x10000, false, {"erase-block 1"}, true},
        {"0xFF over dirty flash", 0, 0, 0x5000, 0x1000, true, {"erase 5"}, false},
    };
    for (const Case &c : cases) {
        for (bool deflate : {false, true}) {
            FakeChip chip;
            chip.giveReceiveRingAndBlockErase();
            std::fill(chip.flash.begin() + c.blankFrom, chip.flash.begin() + c.blankTo, 0xFF);
            // Taken after the blanking, so that it is the state the write starts from.
            Bytes before = chip.flash;
            Bytes raw = c.allFF ? Bytes(c.size, 0xFF) : pattern(c.size, 9);
            expectAllOk(writeAll(chip, c.addr, raw, deflate));
            Bytes want = before;
            std::copy(raw.begin(), raw.end(), want.begin() + c.addr);
            // Comparing the whole flash also catches changes outside the written range.
            EXPECT_EQ(chip.flash, want) << c.name << " " << deflate;
            EXPECT_EQ(chip.events, c.events) << c.name << " " << deflate;
            // Data of 0xFF needs no programming once the sector is erased, so the counter has to
            // stay at 0 there.
            EXPECT_EQ(chip.programmed > 0, c.programs) << c.name << " " << deflate;
        }
    }
}

TEST(StubFlashWrite, KeepaliveBytesWhileErasingStayOutsideFrames)
{
    FakeChip chip;
    Bytes raw(200000, 0);  // one 256-byte block inflates to many sectors
    Bytes z = zlibCompress(raw, 9);
    ASSERT_LT(z.size(), kDeflateBlock);
    chip.request(FLASH_DEFL_BEGIN, le32({uint32_t(raw.size()), 1, kDeflateBlock, 0}));
    Bytes b = dataBlock(z, 0, kDeflateBlock, 0);
    // Sent without request(), which would drop the bytes outside the frame that this test is
    // about.
    chip.sendRequest(FLASH_DEFL_DATA, b, checksumOf(b));
    Bytes wire = chip.takeRaw();
    // 200000 bytes touch 49 sectors of 4096 bytes, and the wire has to carry more bytes than that,
    // though the reply takes up only the last 12.
    ASSERT_GT(wire.size(), 49u);
    EXPECT_EQ(wire[0], 0x00) << "a keepalive byte comes before the reply's opening END";
    // The answer's value names the block: its size (256) XOR its sequence number (0).
    EXPECT_EQ(Bytes(wire.end() - 12, wire.end()), slipEncode({1, FLASH_DEFL_DATA, 2, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(flashAt(chip, 0, raw.size()), raw);
}

TEST(StubFlashWrite, RepeatedBlockIsNotWrittenTwice)
{
    FakeChip chip;
    Bytes raw = pattern(3000, 4);
    Bytes z = zlibCompress(raw, 9);
    uint32_t count = ceilDiv(z.size(), kDeflateBlock);
    chip.request(FLASH_DEFL_BEGIN, le32({uint32_t(raw.size()), count, kDeflateBlock, 0}));
    for (uint32_t seq = 0; seq < count; seq++) {
        Bytes b = dataBlock(z, seq * kDeflateBlock, kDeflateBlock, seq);
        EXPECT_EQ(chip.request(FLASH_DEFL_DATA, b, checksumOf(b)).error, 0);
        // The host repeats a block when its reply got lost. The core has to answer the repeat with
        // success but keep it from the inflater: the same 256 bytes fed twice would spoil the
        // stream for the blocks that follow.
        if (seq == 0) {
            EXPECT_EQ(chip.request(FLASH_DEFL_DATA, b, checksumOf(b)).error, 0);
        }
    }
    EXPECT_EQ(flashAt(chip, 0, raw.size()), raw);
}

// With a receive ring the stub answers a block before writing it (the answer precedes the erase's
// keep-alive byte), all but the last, which is answered once written. A failure of work after an
// early answer is reported to the next block and to the end, never lost.
TEST(StubFlashWrite, ReceiveRingAnswersFirstAndReportsLaterFailures)
{
    constexpr uint32_t kBlock = STUB_MAX_BLOCK, kAddr = 0x10000, kSize = 0x12000;  // one 64 KiB block and two sectors
    const Bytes raw = pattern(kSize, 3);
    // 0x12000 bytes in blocks of 0x4000 make 5: four fill the 64 KiB block at 0x10000, and the
    // fifth holds the 0x2000 bytes of sectors 32 and 33.
    const uint32_t count = ceilDiv(kSize, kBlock);
    struct Case {
        const char *name;
        bool ring;
        int failEraseAfter;
        size_t failingReply;  // 0: none; else the data reply (1..count) that carries the failure
    };
    // With no erase allowed, the block erase fails after block 0 was already answered with
    // success, so the second data reply carries the error. With one allowed, the block erase
    // passes and the erase of sector 32 fails; that belongs to the last block, whose answer waits
    // for the work, so reply 5 reports it.
    const Case cases[] = {
        {"ring", true, -1, 0},
        {"no ring: answers after the work", false, -1, 0},
        {"block erase fails after the early answer", true, 0, 2},
        {"the last block's erase fails: its own answer", true, 1, count},
    };
    for (const Case &c : cases) {
        FakeChip chip;
        if (c.ring)
            chip.giveReceiveRingAndBlockErase();
        chip.failEraseAfter = c.failEraseAfter;
        ASSERT_EQ(chip.request(FLASH_BEGIN, le32({kSize, count, kBlock, kAddr})).error, 0) << c.name;
        (void)chip.takeRaw();
        size_t failedAt = 0;
        // Stops at the first failed reply, whose number is seq + 1 because 0 stands for no
        // failure.
        for (uint32_t seq = 0; seq < count && failedAt == 0; seq++) {
            Bytes b = dataBlock(raw, size_t(seq) * kBlock, kBlock, seq);
            // The last block goes out short instead of padded: 0x12000 - 4 * 0x4000 = 0x2000 data
            // bytes. The size word must follow, here as bytes 0x00, 0x20; its upper two bytes are
            // 0 for all sizes up to 0x4000.
            b.resize(16 + std::min<size_t>(kBlock, kSize - size_t(seq) * kBlock));
            b[0] = uint8_t(b.size() - 16);
            b[1] = uint8_t((b.size() - 16) >> 8);
            chip.sendRequest(FLASH_DATA, b, checksumOf(b));
            const Bytes out = chip.takeRaw();
            ASSERT_FALSE(out.empty()) << c.name << " " << seq;
            if (seq == 0) {
                EXPECT_EQ(out[0], c.ring ? SLIP_END : 0x00) << c.name << ": the answer or the keep-alive first";
            }
            // Keep-alive bytes may come before the frame, so its opening END has to be searched
            // for.
            const size_t start = size_t(std::find(out.begin(), out.end(), SLIP_END) - out.begin());
            ASSERT_LT(start + 10, out.size()) << c.name << " " << seq;
            // A data reply carries no data, so its status directly follows the header. The index
            // counts raw bytes and holds while no header byte needs escaping; the value of a full
            // block, 0x4000 XOR seq, has no such byte.
            if (out[start + 1 + PACKET_HEADER_LEN] != STATUS_OK)  // the reply's status byte
                failedAt = seq + 1;
        }
        EXPECT_EQ(failedAt, c.failingReply) << c.name;
        // The end has to repeat the failure even though a data reply has already reported it.
        const Reply end = chip.request(FLASH_END, le32({1}));
        if (c.failingReply == 0) {
            EXPECT_EQ(end.error, 0) << c.name;
            EXPECT_EQ(flashAt(chip, kAddr, kSize), raw) << c.name;
            if (c.ring) {
                // The first 64 KiB go in one block erase, the rest as the sectors at 0x20000 and
                // 0x21000.
                EXPECT_EQ(chip.events, (std::vector<std::string>{"erase-block 1", "erase 32", "erase 33"})) << c.name;
            }
        } else {
            EXPECT_EQ(end.error, STUB_FAILED_SPI_OP) << c.name << ": the failure, not just \"not in flash mode\"";
        }
    }
}

struct WriteError {
    const char *name;
    uint8_t error;
    size_t failingReply;  // index in the host's replies: 0 begin, 1.. data blocks
};

// A 16 KiB block takes milliseconds to check and inflate at a ROM's clock, longer than the UART's
// FIFO lasts: the core lets the HAL serve its ring every 512 bytes checked and every 32 bytes decoded.
TEST(StubFlashWrite, LongBlocksLetTheRingBeServed)
{
    FakeChip chip;
    chip.giveReceiveRingAndBlockErase();
    chip.serveTheRing();
    Bytes raw = pattern(0x30000, 5);
    // Two bytes of three become a value that changes every 1024 bytes, the third stays random. So
    // the data compresses, yet its 65536 random bytes keep the stream far longer than the one full
    // block needed here.
    for (size_t i = 0; i < raw.size(); i++)
        if (i % 3)
            raw[i] = uint8_t(i >> 10);
    Bytes z = zlibCompress(raw, 9);
    Bytes block(z.begin(), z.begin() + std::min<size_t>(z.size(), STUB_MAX_BLOCK));
    ASSERT_EQ(block.size(), STUB_MAX_BLOCK);
    // Two blocks are announced and one is sent, so it is not the last and is answered before the
    // work. The marks are complete all the same when request() returns, because feed() runs the
    // core to the end of its work.
    ASSERT_EQ(chip.request(FLASH_DEFL_BEGIN, le32({uint32_t(raw.size()), 2, STUB_MAX_BLOCK, 0})).error, 0);
    Bytes payload = le32({STUB_MAX_BLOCK, 0, 0, 0});
    payload.insert(payload.end(), block.begin(), block.end());
    EXPECT_EQ(chip.request(FLASH_DEFL_DATA, payload, blockChecksum(block, 0, block.size())).error, 0);

    // A mark of 0 was made before the inflater gave any output, which is the case all through the
    // checksum: 16384 bytes at one call per 512 make at least 32.
    const auto checking = std::count(chip.serviceMarks.begin(), chip.serviceMarks.end(), 0u);
    EXPECT_GE(checking, STUB_MAX_BLOCK / 512) << "the checksum, then the first code table, before any output";
    ASSERT_GT(chip.serviceMarks.size(), size_t(checking));
    // The largest growth in output between two calls. Within one stream the count does not fall;
    // if it did, the unsigned difference would wrap to a huge gap and fail the test.
    uint32_t gap = 0;
    for (size_t i = 1; i < chip.serviceMarks.size(); i++)
        gap = std::max(gap, chip.serviceMarks[i] - chip.serviceMarks[i - 1]);
    EXPECT_LE(gap, INFLATE_TICK_BYTES);
    EXPECT_GT(chip.serviceMarks.back(), STUB_MAX_BLOCK) << "the block inflated to more than it holds";
}

// Each data answer names its block by the XOR of the block header's words, answered early
// through the ring or after the work, so that a host can tell a late answer from the next one's.
TEST(StubFlashWrite, DataAnswersNameTheirBlock)
{
    const Bytes raw = pattern(3000, 3);
    for (bool ring : {false, true}) {
        FakeChip chip;
        if (ring)
            chip.giveReceiveRingAndBlockErase();
        ASSERT_EQ(chip.request(FLASH_BEGIN, le32({uint32_t(raw.size()), 3, kPlainBlock, 0x8000})).error, 0);
        for (uint32_t seq = 0; seq < 3; ++seq) {
            const Bytes b = dataBlock(raw, size_t(seq) * kPlainBlock, kPlainBlock, seq);
            const Reply r = chip.request(FLASH_DATA, b, checksumOf(b));
            ASSERT_EQ(r.error, 0) << seq;
            // The header's other two words are 0, so the values are 0x400, 0x401 and 0x402. The
            // padded last block still says 1024, which keeps the three distinct.
            EXPECT_EQ(r.value, kPlainBlock ^ seq) << "ring " << ring << ", block " << seq;
        }
    }
}

// The begin reply says how many blocks of the announced size the ring holds at once: a ring of one
// 16 KiB frame (the ESP8266's) takes two 8 KiB ones.
TEST(StubFlashWrite, BeginReplyCountsTheRingsSlotsOfTheAnnouncedBlockSize)
{
    // ahead is the number of whole slots that fit. The last case gives a ring 4 bytes short of a
    // single slot, so the expected answer is 0 while the begin itself still succeeds.
    struct Case {
        uint32_t ring, block, ahead;
    } const cases[] = {
        {STUB_RING_MIN, STUB_MAX_BLOCK, 1},
        {STUB_RING_MIN + 1024, 8192, 2},
        {2 * STUB_RING_MIN + 1024, STUB_MAX_BLOCK, 2},
        {2 * STUB_RING_MIN + 1024, 4096, 8},
        {STUB_RING_SLOT(8192) - 4, 8192, 0},
    };
    for (const Case &c : cases) {
        FakeChip chip;
        chip.giveReceiveRingAndBlockErase(c.ring);
        const Reply r = chip.request(FLASH_DEFL_BEGIN, le32({0x8000, 4, c.block, 0}));
        ASSERT_EQ(r.error, 0) << c.ring << "/" << c.block;
        ASSERT_EQ(r.data.size(), 4u);
        // The begin reply carries the count as one little-endian word in its data, ahead of the
        // status trailer.
        EXPECT_EQ(uint32_t(r.data[0] | r.data[1] << 8 | r.data[2] << 16 | uint32_t(r.data[3]) << 24), c.ahead)
            << c.ring << "/" << c.block;
    }
}

TEST(StubFlashWrite, ErrorsOfTheWriteSequence)
{
    Bytes raw = pattern(3000, 8);
    Bytes z = zlibCompress(raw, 9);
    uint32_t count = ceilDiv(z.size(), kDeflateBlock);

    // Runs one deflate write after tweak has changed the chip, the begin payload, the stream or
    // the number of blocks to send. It stops at the first error, so a failure is the last reply in
    // the list.
    auto run = [&](auto &&tweak) {
        FakeChip chip;
        std::vector<Reply> replies;
        Bytes begin = le32({uint32_t(raw.size()), count, kDeflateBlock, 0x4000});
        Bytes stream = z;
        uint32_t blocks = count;
        tweak(chip, begin, stream, blocks);
        replies.push_back(chip.request(FLASH_DEFL_BEGIN, begin));
        for (uint32_t seq = 0; seq < blocks && replies.back().error == 0; seq++) {
            Bytes b = dataBlock(stream, seq * kDeflateBlock, kDeflateBlock, seq);
            replies.push_back(chip.request(FLASH_DEFL_DATA, b, checksumOf(b)));
        }
        return replies;
    };
    auto expectFailure = [](const std::vector<Reply> &replies, uint8_t error, size_t at, const char *name) {
        // The size alone proves that the replies before index at succeeded, since run() would have
        // stopped there. ASSERT, because the lines below index the list.
        ASSERT_EQ(replies.size(), at + 1) << name;
        EXPECT_EQ(replies[at].status, STATUS_FAIL) << name;
        EXPECT_EQ(replies[at].error, error) << name;
    };

    expectFailure(run([](FakeChip &, Bytes &b, Bytes &, uint32_t &) {
                      b = le32({100, 1, 0, 0});
                  }),
                  STUB_BAD_BLOCKSIZE, 0, "block size 0");
    expectFailure(run([](FakeChip &, Bytes &b, Bytes &, uint32_t &) {
                      // 0x8000 is twice the largest block of 16 KiB.
                      b = le32({100, 1, 0x8000, 0});
                  }),
                  STUB_BAD_BLOCKSIZE, 0, "block size too large");
    expectFailure(run([](FakeChip &, Bytes &b, Bytes &, uint32_t &) {
                      b = le32({100, 1, 256, 0x1002});
                  }),
                  STUB_INVALID_COMMAND, 0, "address not word aligned");
    // Three words instead of four: the address is missing.
    expectFailure(run([](FakeChip &, Bytes &b, Bytes &, uint32_t &) { b.resize(12); }), STUB_BAD_DATA_LEN, 0,
                  "short begin");
    expectFailure(run([](FakeChip &, Bytes &b, Bytes &, uint32_t &) {
                      // 0x2000 bytes from 0x3F000 would end at 0x41000, 0x1000 past the flash. The
                      // block count fits the size (32 * 256 = 0x2000), so the range is the one
                      // thing to refuse.
                      b = le32({0x2000, 32, 256, FakeChip::kFlashSize - 0x1000});
                  }),
                  STUB_BAD_DATA_LEN, 0, "past the end of the flash");
    expectFailure(run([](FakeChip &c, Bytes &, Bytes &, uint32_t &) { c.failUnlock = true; }), STUB_FAILED_SPI_UNLOCK,
                  0, "unlock fails");
    // Without a ring the answer follows the work, so the failed erase shows in the reply to the
    // first data block, index 1.
    expectFailure(run([](FakeChip &c, Bytes &, Bytes &, uint32_t &) { c.failEraseAfter = 0; }), STUB_FAILED_SPI_OP, 1,
                  "erase fails");
    // Random data is stored, not compressed: after the 2-byte zlib header and the block's type
    // byte comes its length, followed by the complement of it. Flipping byte 3 breaks that pair.
    expectFailure(run([](FakeChip &, Bytes &, Bytes &s, uint32_t &) { s[3] ^= 0xFF; }), STUB_INFLATE_ERROR, 1,
                  "corrupt stream (stored length check)");
    expectFailure(run([&](FakeChip &, Bytes &b, Bytes &, uint32_t &) {
                      // The stream gives 10 bytes more than announced. They come out of the last
                      // block, so the replies before it succeed and index count fails.
                      b = le32({uint32_t(raw.size() - 10), count, kDeflateBlock, 0x4000});
                  }),
                  STUB_TOO_MUCH_DATA, count, "stream longer than announced");
    expectFailure(run([&](FakeChip &, Bytes &b, Bytes &, uint32_t &) {
                      // Here the stream ends 10 bytes early, which is certain only once the last
                      // block has been inflated.
                      b = le32({uint32_t(raw.size() + 10), count, kDeflateBlock, 0x4000});
                  }),
                  STUB_NOT_ENOUGH_DATA, count, "stream shorter than announced");
    expectFailure(run([&](FakeChip &, Bytes &b, Bytes &, uint32_t &n) {
                      // The begin announces one block fewer as well, so the core takes block count
                      // - 2 as the last and finds the stream unfinished there.
                      n = count - 1;
                      b = le32({uint32_t(raw.size()), n, kDeflateBlock, 0x4000});
                  }),
                  STUB_NOT_ENOUGH_DATA, count - 1, "blocks end before the stream");
}

TEST(StubFlashWrite, BlockLevelErrors)
{
    Bytes z = zlibCompress(pattern(3000, 8), 9);
    // tweak may change the finished block, the checksum sent with it, or both; opcode is given
    // only where the request type itself is wrong.
    struct Case {
        const char *name;
        uint8_t error;
        std::function<void(Bytes &, uint32_t &)> tweak;
        uint8_t opcode = FLASH_DEFL_DATA;
    };
    // Setting b[0] to 0x10 turns the size word from 256 into 272 while 256 bytes follow, and
    // setting b[4] makes the first block claim sequence number 1. The checksum covers neither, so
    // it still matches.
    const Case cases[] = {
        {"checksum", STUB_BAD_DATA_CHECKSUM, [](Bytes &, uint32_t &sum) { sum ^= 1; }},
        {"size field", STUB_BAD_DATA_LEN, [](Bytes &b, uint32_t &) { b[0] = 0x10; }},
        {"larger than announced", STUB_BAD_BLOCKSIZE,
         [](Bytes &b, uint32_t &) {
             // The size word becomes 0x200 and 512 bytes do follow, so length and header agree and
             // only the announced 256 is exceeded.
             b.resize(16 + 512, 0);
             b[0] = 0x00;
             b[1] = 0x02;
         }},
        {"sequence gap", STUB_INVALID_COMMAND, [](Bytes &b, uint32_t &) { b[4] = 1; }},
        {"plain data in a deflate write", STUB_NOT_IN_FLASH_MODE, [](Bytes &, uint32_t &) {}, FLASH_DATA},
    };
    for (const auto &c : cases) {
        FakeChip chip;
        chip.request(FLASH_DEFL_BEGIN, le32({3000, 2, kDeflateBlock, 0}));
        Bytes b = dataBlock(z, 0, kDeflateBlock, 0);
        uint32_t sum = checksumOf(b);
        c.tweak(b, sum);
        // The added bytes need a new checksum; with the old one the request could fail for that
        // reason instead.
        if (c.error == STUB_BAD_BLOCKSIZE)
            sum = checksumOf(b);
        Reply r = chip.request(c.opcode, b, sum);
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

TEST(StubFlashWrite, MoreBlocksThanAnnouncedIsTooMuchData)
{
    FakeChip chip;
    Bytes raw = pattern(1024, 2);
    chip.request(FLASH_BEGIN, le32({1024, 1, kPlainBlock, 0}));
    Bytes b0 = dataBlock(raw, 0, kPlainBlock, 0);
    EXPECT_EQ(chip.request(FLASH_DATA, b0, checksumOf(b0)).error, 0);
    // Next in sequence and with a correct checksum, so the announced count of one block is all
    // that speaks against it.
    Bytes b1 = dataBlock(raw, 0, kPlainBlock, 1);
    EXPECT_EQ(chip.request(FLASH_DATA, b1, checksumOf(b1)).error, STUB_TOO_MUCH_DATA);
}

TEST(StubFlashWrite, EndBeforeAllDataIsNotEnoughData)
{
    FakeChip chip;
    chip.request(FLASH_BEGIN, le32({4096, 4, kPlainBlock, 0}));
    Bytes b = dataBlock(pattern(1024, 1), 0, kPlainBlock, 0);
    chip.request(FLASH_DATA, b, checksumOf(b));
    EXPECT_EQ(chip.request(FLASH_END, le32({1})).error, STUB_NOT_ENOUGH_DATA);
    // The failed end has closed the write too: the host cannot go on with the missing blocks and
    // has to begin again.
    EXPECT_EQ(chip.request(FLASH_END, le32({1})).error, STUB_NOT_IN_FLASH_MODE) << "the write is over";
}

// Exactly the sectors of the range, each after a sign of life; ranges that are not whole
// sectors or pass the end of the flash are refused before anything is erased.
TEST(StubFlashWrite, EraseRegion)
{
    FakeChip chip;
    chip.flash = pattern(FakeChip::kFlashSize, 3);
    Bytes before = chip.flash;
    Reply r = chip.request(ERASE_REGION, le32({0x3000, 0x2000}));
    EXPECT_EQ(r.error, 0);
    Bytes expected = before;
    std::fill(expected.begin() + 0x3000, expected.begin() + 0x5000, 0xFF);
    EXPECT_EQ(chip.flash, expected);
    // Counted one by one, so other events may stand beside them in the list.
    EXPECT_EQ(std::count(chip.events.begin(), chip.events.end(), "erase 3"), 1);
    EXPECT_EQ(std::count(chip.events.begin(), chip.events.end(), "erase 4"), 1);

    // In order: an address off the sector boundary, half a sector, a range that runs 0x1000 past
    // the flash, and a payload without its size word.
    const std::pair<Bytes, uint8_t> refused[] = {
        {le32({0x3001, 0x1000}), STUB_INVALID_COMMAND},
        {le32({0x3000, 0x800}), STUB_INVALID_COMMAND},
        {le32({FakeChip::kFlashSize - 0x1000, 0x2000}), STUB_BAD_DATA_LEN},
        {le32({0x3000}), STUB_BAD_DATA_LEN},
    };
    for (const auto &[payload, error] : refused) {
        FakeChip other;
        other.flash = before;
        EXPECT_EQ(other.request(ERASE_REGION, payload).error, error);
        // The error alone would not show that the refusal came first; the unchanged flash does.
        EXPECT_EQ(other.flash, before);
    }
}

// Whole 64 KiB blocks of the range go in one erase each, its ragged ends sector by sector, each
// erase after a sign of life; bytes just outside the range stay as they were.
TEST(StubFlashWrite, EraseRegionErasesCoveredBlocksWhole)
{
    struct Case {
        const char *name;
        bool blockErase;
        uint32_t addr, size;
        std::vector<std::string> erases;
    };
    auto sectors = [](uint32_t first, uint32_t count) {
        std::vector<std::string> e;
        for (uint32_t i = 0; i < count; i++)
            e.push_back("erase " + std::to_string(first + i));
        return e;
    };
    // 0x11000 to 0x32000: sectors 17 to 31 lead up to the boundary at 0x20000, block 2 is covered
    // whole, and sectors 48 and 49 remain.
    std::vector<std::string> headAndTail = sectors(17, 15);
    headAndTail.insert(headAndTail.end(), {"erase-block 2", "erase 48", "erase 49"});
    // The first range, 0xF000 to 0x31000, covers blocks 1 and 2 with one sector on either side.
    // The range 0x11000 to 0x21000 is as long as a block but covers no aligned one, so it takes 16
    // sector erases. Without the HAL's block erase the first range takes 34.
    const Case cases[] = {
        {"ragged ends around two blocks",
         true,
         0xF000,
         0x22000,
         {"erase 15", "erase-block 1", "erase-block 2", "erase 48"}},
        {"one block exactly", true, 0x10000, 0x10000, {"erase-block 1"}},
        {"a long head, a block, a short tail", true, 0x11000, 0x21000, headAndTail},
        {"a block's worth, unaligned", true, 0x11000, 0x10000, sectors(17, 16)},
        {"one sector short of a block", true, 0x10000, 0xF000, sectors(16, 15)},
        {"no block erase in the HAL", false, 0xF000, 0x22000, sectors(15, 34)},
    };
    for (const Case &c : cases) {
        FakeChip chip;
        if (c.blockErase)
            chip.giveReceiveRingAndBlockErase();
        // 0x5A differs from the erased 0xFF, so each erased byte can be told from a kept one.
        chip.flash.assign(FakeChip::kFlashSize, 0x5A);
        const Bytes before = chip.flash;
        chip.sendRequest(ERASE_REGION, le32({c.addr, c.size}));
        const Bytes out = chip.takeRaw();
        const std::vector<Bytes> frames = splitFrames(out);
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(parseReply(frames[0]).error, 0) << c.name;
        EXPECT_EQ(chip.events, c.erases) << c.name;
        // The number of bytes before the reply's opening END. Together with the count of zeros
        // below it shows that nothing but signs of life went ahead of the reply.
        const auto lead = std::find(out.begin(), out.end(), SLIP_END) - out.begin();
        EXPECT_EQ(size_t(lead), c.erases.size()) << c.name << ": one sign of life per erase";
        EXPECT_EQ(std::count(out.begin(), out.begin() + lead, 0x00), lead) << c.name;
        Bytes expected = before;
        std::fill(expected.begin() + c.addr, expected.begin() + c.addr + c.size, 0xFF);
        EXPECT_EQ(chip.flash, expected) << c.name;
        EXPECT_EQ(chip.flash[c.addr - 1], 0x5A) << c.name << ": the byte before the range kept";
        EXPECT_EQ(chip.flash[c.addr + c.size], 0x5A) << c.name << ": the byte after the range kept";
    }
}

TEST(StubFlashWrite, EraseFlash)
{
    FakeChip chip;
    Reply r = chip.request(ERASE_FLASH, {});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(chip.flash, Bytes(FakeChip::kFlashSize, 0xFF));
    // The core has to lift the flash's write protection before a chip erase, and once is enough.
    EXPECT_EQ(chip.unlocks, 1u);

    FakeChip broken;
    // eraseChip() looks at the same counter as the sector erases, so 0 makes it fail at once.
    broken.failEraseAfter = 0;
    EXPECT_EQ(broken.request(ERASE_FLASH, {}).error, STUB_FAILED_SPI_OP);
}
