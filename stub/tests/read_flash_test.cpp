// READ_FLASH: the packet stream, its acknowledgements and the closing digest.
#include <gtest/gtest.h>

#include "fake_chip.h"

extern "C" {
#include "md5.h"
}

using namespace stubtest;

namespace {

// The expected digest, made with the same MD5 code the stub uses. That code is held against known
// vectors in the StubMd5 tests, so here it can serve as the reference.
Bytes digestOf(const Bytes &data)
{
    md5 m;
    uint8_t d[16];
    md5_init(&m);
    md5_update(&m, data.data(), uint32_t(data.size()));
    md5_final(&m, d);
    return Bytes(d, d + 16);
}

// An acknowledgement is a bare frame of four little-endian bytes without a request header, which
// is why it goes out through sendFrame. The value is the total number of bytes received so far,
// not a packet number.
Bytes ack(uint32_t value)
{
    return le32({value});
}

}  // namespace

TEST(StubReadFlash, StreamsPacketsWithinTheWindowAndClosesWithTheDigest)
{
    // One byte, exactly one packet, a short last packet (3000 = 1024 + 1024 + 952), and ten
    // packets, which the window of four cannot hold at once.
    for (uint32_t len : {1u, 1024u, 3000u, 10240u}) {
        FakeChip chip;
        const uint32_t addr = 0x1001;
        Bytes expected(chip.flash.begin() + addr, chip.flash.begin() + addr + len);
        // The words are address, length, packet size and the number of packets that may be
        // unacknowledged.
        chip.sendRequest(READ_FLASH, le32({addr, len, 1024, 4}));
        auto frames = chip.takeFrames();
        ASSERT_GE(frames.size(), 2u);
        Reply r = parseReply(frames[0]);
        EXPECT_EQ(r.opcode, READ_FLASH);
        EXPECT_EQ(r.error, 0);

        Bytes received;
        std::vector<Bytes> pending(frames.begin() + 1, frames.end());
        EXPECT_LE(pending.size(), 4u) << "never more than four packets ahead";
        bool digest = false;
        while (!pending.empty()) {
            Bytes packet = pending.front();
            pending.erase(pending.begin());
            // Once len bytes are in, the next frame has to be the digest. Data packets have no
            // header, so only the count tells the two apart.
            if (received.size() == len) {
                EXPECT_EQ(packet, digestOf(expected));
                digest = true;
                break;
            }
            EXPECT_EQ(packet.size(), std::min<size_t>(1024, len - received.size()));
            received.insert(received.end(), packet.begin(), packet.end());
            // Each acknowledgement may release further frames, which are queued behind those still
            // pending to keep their order.
            chip.sendFrame(ack(uint32_t(received.size())));
            auto more = chip.takeFrames();
            pending.insert(pending.end(), more.begin(), more.end());
            EXPECT_LE(pending.size(), 4u);
        }
        // The loop also ends when the stub simply stops sending, so the digest's arrival is
        // checked separately.
        EXPECT_TRUE(digest) << len;
        EXPECT_EQ(received, expected) << len;
    }
}

TEST(StubReadFlash, HostStopsTheStreamByOveracknowledging)
{
    FakeChip chip;
    chip.sendRequest(READ_FLASH, le32({0, 0x7000, 1024, 4}));
    auto frames = chip.takeFrames();
    ASSERT_EQ(frames.size(), 5u);  // reply and four packets
    // One packet acknowledged opens the window by one, so exactly one more arrives out of the 28.
    chip.sendFrame(ack(1024));
    EXPECT_EQ(chip.takeFrames().size(), 1u);
    // A total far beyond what was sent is the host's way to abort. The stub drops the read, and
    // the last line of the test shows it takes requests again.
    chip.sendFrame(ack(0xDEADBEEF));
    EXPECT_TRUE(chip.takeFrames().empty()) << "no more packets, no digest";
    chip.sendFrame(ack(0xDEADBEEF));
    EXPECT_TRUE(chip.takeFrames().empty()) << "late acknowledgements are ignored";
    EXPECT_EQ(chip.request(SYNC, Bytes(36, 0x55)).error, 0);
}

TEST(StubReadFlash, NewRequestEndsAnUnfinishedRead)
{
    FakeChip chip;
    chip.sendRequest(READ_FLASH, le32({0, 0x8000, 1024, 2}));
    EXPECT_EQ(chip.takeFrames().size(), 3u);
    // The read is still waiting for acknowledgements here. The request is answered at once and
    // ends it, so the acknowledgement of both packets afterwards must release nothing.
    Reply r = chip.request(SYNC, Bytes(36, 0x55));
    EXPECT_EQ(r.opcode, SYNC);
    chip.sendFrame(ack(2048));
    EXPECT_TRUE(chip.takeFrames().empty());
}

TEST(StubReadFlash, ReadFailureStopsSending)
{
    FakeChip chip;
    chip.failReadAfter = 2;
    // The window of 8 would allow all eight packets of 0x2000 bytes, so only the failing read
    // limits the count.
    chip.sendRequest(READ_FLASH, le32({0, 0x2000, 1024, 8}));
    EXPECT_EQ(chip.takeFrames().size(), 3u);  // reply and the two packets that could be read
    chip.sendFrame(ack(1024));
    chip.sendFrame(ack(2048));
    // Neither acknowledgement restarts the stream, and no digest follows. The host notices the
    // failure by the missing data, as the reply had already reported success.
    EXPECT_TRUE(chip.takeFrames().empty());
}

TEST(StubReadFlash, RequestErrors)
{
    struct Case {
        Bytes payload;
        uint8_t error;
    };
    // In order: packet size zero, packet size too large, a window of zero, an end that wraps
    // around 32 bits (0xFFFFF000 + 0x2000 = 0x1000), a missing word, and a range 0x400 bytes past
    // the end of the flash.
    const Case cases[] = {
        {le32({0, 0x1000, 0, 4}), STUB_BAD_BLOCKSIZE},
        {le32({0, 0x1000, 0x2000, 4}), STUB_BAD_BLOCKSIZE},
        {le32({0, 0x1000, 1024, 0}), STUB_BAD_DATA_LEN},
        {le32({0xFFFFF000, 0x2000, 1024, 4}), STUB_BAD_DATA_LEN},
        {le32({0, 0x1000, 1024}), STUB_BAD_DATA_LEN},
        {le32({FakeChip::kFlashSize - 0x400, 0x800, 1024, 4}), STUB_FAILED_SPI_OP},
    };
    for (const auto &c : cases) {
        FakeChip chip;
        chip.sendRequest(READ_FLASH, c.payload);
        auto frames = chip.takeFrames();
        // A single frame: after an error reply no data may follow.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(parseReply(frames[0]).error, c.error);
    }
}

// SECTOR_DIGESTS: the reply echoes the range, then frames of digests, one per piece of the range a
// sector holds (the first and last may be partial).
TEST(StubSectorDigests, OneDigestPerSectorPieceInFramesOfSixteen)
{
    // One whole sector, a range that starts and ends inside sectors, and an empty one, which gets
    // the reply alone. The second runs from 0x1204 to 0x12205: a partial sector, 16 whole ones and
    // another partial one, so 18 digests.
    for (auto [addr, len] : {std::pair{0x1000u, 0x1000u}, std::pair{0x1204u, 0x11001u}, std::pair{0x3000u, 0u}}) {
        FakeChip chip;
        chip.sendRequest(SECTOR_DIGESTS, le32({addr, len}));
        auto frames = chip.takeFrames();
        ASSERT_FALSE(frames.empty());
        Reply r = parseReply(frames[0]);
        EXPECT_EQ(r.opcode, SECTOR_DIGESTS);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.value, addr ^ len) << "the range asked for";
        Bytes expected;
        for (uint32_t at = addr; at < addr + len;) {
            // The piece ends at the next sector boundary or at the end of the range, whichever is
            // first: from 0x1204 it reaches 0x2000. After that every piece starts on a boundary.
            uint32_t end = std::min((at & ~0xFFFu) + 0x1000u, addr + len);
            Bytes d = digestOf(Bytes(chip.flash.begin() + at, chip.flash.begin() + end));
            expected.insert(expected.end(), d.begin(), d.end());
            at = end;
        }
        Bytes got;
        for (size_t i = 1; i < frames.size(); i++) {
            EXPECT_LE(frames[i].size(), 16u * 16u);
            got.insert(got.end(), frames[i].begin(), frames[i].end());
        }
        EXPECT_EQ(got, expected) << std::hex << addr << " " << len;
        // The reply plus the digests divided by 16, rounded up: 18 digests need 1 + 33 / 16 = 3
        // frames, and an empty range needs 1 + 15 / 16 = 1.
        EXPECT_EQ(frames.size(), 1 + (expected.size() / 16 + 15) / 16);
    }
}

// The request must be exactly two words, and its range must neither wrap around 32 bits nor leave
// the flash. Each error comes as one reply with no digest frames behind it.
TEST(StubSectorDigests, RequestErrors)
{
    const std::pair<Bytes, uint8_t> cases[] = {
        {le32({0, 0x1000, 0}), STUB_BAD_DATA_LEN},
        {le32({0xFFFFF000, 0x2000}), STUB_BAD_DATA_LEN},
        {le32({FakeChip::kFlashSize - 0x400, 0x800}), STUB_FAILED_SPI_OP},
    };
    for (const auto &[payload, error] : cases) {
        FakeChip chip;
        chip.sendRequest(SECTOR_DIGESTS, payload);
        auto frames = chip.takeFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(parseReply(frames[0]).error, error);
    }
}
