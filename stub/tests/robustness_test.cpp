// Damaged input of every kind: the core must refuse or ignore it without touching memory it
// does not own (run under the sanitizers in CI).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "fake_chip.h"

extern "C" {
#include "inflate.h"
}

using namespace stubtest;

namespace {

// The decoded bytes are dropped and just their count is added to the uint64_t behind user, which
// must outlive the decoding.
int discard(void *user, const uint8_t *, uint32_t len)
{
    *static_cast<uint64_t *>(user) += len;
    return 0;
}

}  // namespace

TEST(StubRobustness, MutatedStreamsNeverOverrunTheWindow)
{
    std::mt19937 rng(1234);
    Bytes text;
    for (int i = 0; i < 3000; i++)
        text.push_back(uint8_t("stub flash window deflate"[rng() % 25]));
    // Level 0 makes zlib write stored blocks and Z_FIXED the fixed Huffman codes, while the first
    // seed leaves the choice to zlib, so the flipped bits reach different block decoders.
    const Bytes seeds[] = {zlibCompress(text, 9), zlibCompress(text, 1, 4 /* Z_FIXED */),
                           zlibCompress(pattern(3000, 5), 0)};
    auto window = std::make_unique<uint32_t[]>(INFLATE_WINDOW_SIZE / 4);
    auto z = std::make_unique<inflater>();
    for (int round = 0; round < 3000; round++) {
        Bytes s = seeds[round % 3];
        for (int flips = 1 + int(rng() % 4); flips > 0; flips--)
            s[rng() % s.size()] ^= uint8_t(1u << (rng() % 8));
        uint64_t out = 0;
        inflate_init(z.get(), reinterpret_cast<uint8_t *>(window.get()), discard, &out);
        size_t pos = 0;
        int rc = INFLATE_MORE;
        while (pos < s.size() && rc == INFLATE_MORE) {
            size_t n = std::min(s.size() - pos, size_t(1 + rng() % 300));
            rc = inflate_feed(z.get(), s.data() + pos, uint32_t(n));
            pos += n;
        }
        // All three results are right: a flip can hit the same bit twice and undo itself, and a
        // damaged stream may still want input after its last byte.
        EXPECT_TRUE(rc == INFLATE_MORE || rc == INFLATE_DONE || rc == INFLATE_BAD) << round;
        // A deflate match gives at most 258 bytes and costs at least two bits, one for the length
        // and one for the distance, so one input byte yields at most 4 * 258 = 1032.
        EXPECT_LE(out, uint64_t(s.size()) * 1032) << "no more output than deflate can encode";
    }
}

TEST(StubRobustness, RandomAndMutatedFramesLeaveTheStubServing)
{
    std::mt19937 rng(99);
    const Bytes requests[] = {
        requestPacket(FLASH_DEFL_BEGIN, le32({4096, 4, 256, 0x1000})),
        requestPacket(FLASH_DEFL_DATA, le32({256, 0, 0, 0})),
        requestPacket(READ_FLASH, le32({0, 0x2000, 1024, 4})),
        requestPacket(SPI_FLASH_MD5, le32({0, 0x2000, 0, 0})),
        requestPacket(WRITE_REG, le32({0x1000, 1, 0xFF, 0})),
        requestPacket(CHANGE_BAUDRATE, le32({921600, 115200})),
    };
    // One chip takes all rounds, so whatever state a broken frame leaves behind meets the next
    // one.
    FakeChip chip;
    for (int round = 0; round < 5000; round++) {
        Bytes f = requests[rng() % 6];
        if (rng() % 2)
            f.resize(f.size() + rng() % 300, uint8_t(rng()));
        for (int flips = int(rng() % 3); flips > 0; flips--)
            f[rng() % f.size()] = uint8_t(rng());
        // The cut comes after the flips because it may leave the frame empty, and rng() % f.size()
        // needs a size above zero.
        if (rng() % 8 == 0)
            f.resize(rng() % f.size());
        // The damage so far is wrapped in proper SLIP framing and so gets past the frame decoder
        // to the command handling; the framing itself is broken only below.
        Bytes wire = slipEncode(f);
        if (rng() % 16 == 0)
            wire[rng() % wire.size()] = SLIP_ESC;  // a broken escape somewhere
        chip.feed(wire);
        if (rng() % 4 == 0)
            chip.sendFrame(le32({uint32_t(rng() % 0x3000)}));  // a stray acknowledgement
        for (const Bytes &frame : chip.takeFrames())
            EXPECT_LE(frame.size(), STUB_MAX_BLOCK + 10u);
        chip.events.clear();
    }
    EXPECT_EQ(chip.request(SYNC, Bytes(36, 0x55)).error, 0) << "still answering";
}
