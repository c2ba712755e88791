// The core's own inflater against streams made by zlib, and its MD5 against RFC 1321.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>

#include "fake_chip.h"

extern "C" {
#include "inflate.h"
#include "md5.h"
}

using namespace stubtest;

namespace {

// Output collector behind a Decoder. refuseAfter is a byte limit on out. At its default of -1 the
// limit is off and every piece is taken.
struct Sink {
    Bytes out;
    uint32_t calls = 0;
    bool misaligned = false;
    int refuseAfter = -1;
};

// Output callback handed to inflate_init, with user pointing at the Decoder's Sink. It returns 0
// to go on. Any refusal is the recognisable code 0x55, which SinkRefusalStopsDecoding expects to
// find again in sink_error.
int collect(void *user, const uint8_t *data, uint32_t len)
{
    auto *s = static_cast<Sink *>(user);
    s->calls++;
    // A piece is refused whole, before anything is appended, so out never grows past the limit.
    // With a limit of 40000 and 32768 bytes held, a piece of 7232 still fits and one of 7236 is
    // refused.
    if (s->refuseAfter >= 0 && s->out.size() + len > size_t(s->refuseAfter))
        return 0x55;
    s->out.insert(s->out.end(), data, data + len);
    return 0;
}

// An inflater with its own window and sink. The inflater keeps a pointer to the sink member, so a
// Decoder has to stay where it was constructed; moving it would leave that pointer at the old
// object.
struct Decoder {
    std::unique_ptr<inflater> z = std::make_unique<inflater>();
    // Allocated as words and passed on as bytes, so the window starts on a word boundary. The
    // alignment test below measures its offsets from this start.
    std::unique_ptr<uint32_t[]> window = std::make_unique<uint32_t[]>(INFLATE_WINDOW_SIZE / 4);
    Sink sink;
    Decoder() { inflate_init(z.get(), reinterpret_cast<uint8_t *>(window.get()), collect, &sink); }

    // Feeds the stream in pieces of the given sizes (cycled); returns the last result.
    int feed(const Bytes &stream, std::initializer_list<size_t> pieces)
    {
        // An empty stream never reaches inflate_feed and reports INFLATE_MORE.
        int rc = INFLATE_MORE;
        size_t pos = 0;
        auto it = pieces.begin();
        // The loop does not stop at INFLATE_DONE or at an error. Later pieces are still fed, so
        // the result returned also shows that a final state holds.
        while (pos < stream.size()) {
            // The last piece is cut to what is left: 300 bytes with sizes {7, 255, 3} go in as 7,
            // 255, 3, 7 and 28. A list holding only zeros would never advance.
            size_t n = std::min(*it, stream.size() - pos);
            rc = inflate_feed(z.get(), stream.data() + pos, uint32_t(n));
            pos += n;
            if (++it == pieces.end())
                it = pieces.begin();
        }
        return rc;
    }
};

// Compressible input: seven short words in an order picked by pattern bytes, so zlib finds many
// repeats. The loop may overshoot by part of a word, which the final resize cuts off. For len 0
// the loop body, and with it the modulo by the noise size, is never reached.
Bytes textLike(size_t len)
{
    static const char *words[] = {"flash ", "stub ", "sector ", "0xC0 ", "window ", "\n", "deflate "};
    Bytes out;
    Bytes noise = pattern(len, 3);
    for (size_t i = 0; out.size() < len; i++) {
        const char *w = words[noise[i % noise.size()] % 7];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(len);
    return out;
}

}  // namespace

// One input and the zlib settings that compress it. The level and strategy steer which block types
// and matches the stream contains.
struct StreamCase {
    const char *name;
    Bytes data;
    int level;
    int strategy;
};

TEST(StubInflate, MatchesZlibAcrossBlockSplits)
{
    Bytes mixed = textLike(70000);
    Bytes rnd = pattern(5000, 9);
    // 5000 noisy bytes in the middle of the text make 75000 in all, and the symbol statistics
    // change twice on the way.
    mixed.insert(mixed.begin() + 30000, rnd.begin(), rnd.end());
    const StreamCase cases[] = {
        {"empty", {}, 9, Z_DEFAULT_STRATEGY},
        {"stored blocks", pattern(70000, 1), 0, Z_DEFAULT_STRATEGY},
        {"random data", pattern(20000, 2), 6, Z_DEFAULT_STRATEGY},
        {"text, dynamic tables", mixed, 9, Z_DEFAULT_STRATEGY},
        {"text, fixed tables", textLike(40000), 6, Z_FIXED},
        {"huffman only", textLike(40000), 6, Z_HUFFMAN_ONLY},
        {"run lengths", Bytes(100000, 0xA5), 9, Z_RLE},
        {"zeros past the window, far matches", Bytes(300000, 0), 1, Z_DEFAULT_STRATEGY},
    };
    for (const auto &c : cases) {
        Bytes stream = zlibCompress(c.data, c.level, c.strategy);
        // Each split gets a fresh Decoder. Pieces of one byte make the inflater suspend and resume
        // at every byte of the stream, while 100000 hands over a whole stream in one call.
        for (auto pieces : {std::initializer_list<size_t>{256}, {1}, {7, 255, 3}, {257, 1000}, {100000}}) {
            Decoder d;
            EXPECT_EQ(d.feed(stream, pieces), INFLATE_DONE) << c.name;
            EXPECT_TRUE(d.sink.out == c.data) << c.name << ": output differs";
            EXPECT_TRUE(inflate_done(d.z.get()));
        }
    }
}

// A sink that programs flash by words relies on this: pieces start at a multiple of 4 within the
// window, and their length is a multiple of 4 except for the one that completes the output. The
// 100001 bytes are 25000 words and one byte, so the exception does occur.
TEST(StubInflate, SinkSeesWordAlignedPiecesUntilTheLast)
{
    Bytes data = textLike(100001);
    Bytes stream = zlibCompress(data, 9);
    Decoder d;
    uint8_t *window = reinterpret_cast<uint8_t *>(d.window.get());
    struct Check {
        Sink *sink;
        uint8_t *window;
        bool ok = true;
        size_t total = 0;
        size_t expected;
    } check{&d.sink, window, true, 0, data.size()};
    // Swapped in before the first feed, so collect sees none of this stream. The lambda captures
    // nothing, which lets it convert to the plain function pointer; its state comes in through
    // sink_user.
    d.z->sink = [](void *user, const uint8_t *p, uint32_t len) -> int {
        auto *c = static_cast<Check *>(user);
        c->total += len;
        // total already includes this piece, so it equals expected only for the last one. The
        // subtraction is meaningful because the pieces lie in the window itself.
        if (((p - c->window) & 3) != 0 || ((len & 3) != 0 && c->total != c->expected))
            c->ok = false;
        return 0;
    };
    d.z->sink_user = &check;
    EXPECT_EQ(d.feed(stream, {256}), INFLATE_DONE);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.total, data.size());
}

TEST(StubInflate, BytesAfterTheStreamAreIgnored)
{
    Bytes data = textLike(1000);
    Bytes stream = zlibCompress(data, 9);
    // 300 extra bytes are more than one piece of 256, so at least one call begins after the stream
    // has ended, and it must still answer INFLATE_DONE.
    stream.resize(stream.size() + 300, 0x5A);
    Decoder d;
    EXPECT_EQ(d.feed(stream, {256}), INFLATE_DONE);
    EXPECT_EQ(d.sink.out, data);
}

TEST(StubInflate, CorruptStreamsAreRefused)
{
    Bytes good = zlibCompress(textLike(5000), 9);
    // Works on a copy, so good stays intact for the next case. The XOR with a nonzero value is
    // certain to change the byte.
    auto corrupt = [&](size_t at, uint8_t x) {
        Bytes s = good;
        s[at] ^= x;
        return s;
    };
    // The handwritten streams start with a two-byte header that is a multiple of 31, such as
    // 0x789C = 31 * 996. They therefore pass the header check and fail at the defect named beside
    // them.
    const Bytes cases[] = {
        corrupt(0, 0x01),                                                          // method is not deflate
        corrupt(1, 0x01),                                                          // header check fails
        {0x78, 0xBB, 0, 0, 0, 0, 0x03, 0x00},                                      // preset dictionary
        corrupt(good.size() - 1, 0x10),                                            // adler-32 mismatch
        {0x78, 0x9C, 0x05, 0xE0, 0x93, 0x24, 0x49, 0x92, 0x24, 0x49, 0x92, 0x00},  // over-subscribed code
        {0x78, 0x9C, 0x07},                                                        // reserved block type 3
        {0x78, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00},                                // stored length check
        // An incomplete distance code that the stream never needs; zlib refuses it as well.
        {0x78, 0x5E, 0x05, 0xC1, 0x31, 0x11, 0x00, 0x20, 0x0C, 0x04, 0xC1, 0xCB, 0xD0, 0xA5,
         0x44, 0x07, 0x76, 0xDE, 0x33, 0x06, 0xB0, 0x92, 0xF6, 0xF8, 0x0D, 0xD5, 0x10, 0x30,
         0xB9, 0xCB, 0x3C, 0xA3, 0x14, 0x1B, 0x47, 0x0E, 0xF0, 0x01, 0xC2, 0x72, 0x0B, 0xD8},
    };
    for (const auto &s : cases) {
        Decoder d;
        // The loop variable is a reference into the array, so the pointer difference is the index
        // of the case.
        EXPECT_EQ(d.feed(s, {256}), INFLATE_BAD) << "case " << (&s - cases);
        EXPECT_EQ(inflate_feed(d.z.get(), s.data(), 1), INFLATE_BAD) << "stays failed";
    }
}

TEST(StubInflate, TruncatedStreamWantsMore)
{
    Bytes stream = zlibCompress(textLike(5000), 9);
    // Five bytes are the four of the Adler-32 and the last one of the deflate data, so even the
    // end of the final block is missing. That is a wait for input, not an error.
    stream.resize(stream.size() - 5);
    Decoder d;
    EXPECT_EQ(d.feed(stream, {256}), INFLATE_MORE);
    EXPECT_FALSE(inflate_done(d.z.get()));
}

TEST(StubInflate, SinkRefusalStopsDecoding)
{
    Bytes data = Bytes(100000, 1);
    Decoder d;
    d.sink.refuseAfter = 40000;
    // A refusal by the sink has its own result, apart from INFLATE_BAD, and the sink's own code
    // stays readable in sink_error.
    EXPECT_EQ(d.feed(zlibCompress(data, 9), {256}), INFLATE_SINK);
    EXPECT_EQ(d.z->sink_error, 0x55);
}

TEST(StubMd5, RfcVectors)
{
    const std::pair<std::string, const char *> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[text, hex] : cases) {
        // The splits sit around MD5's 64-byte block: 55 bytes are the most that still leave room
        // for the padding byte and the 8-byte length, and 64 fill a block exactly. Texts shorter
        // than the split go in whole, followed by an empty update.
        for (size_t split : {size_t(0), size_t(1), size_t(55), size_t(64)}) {
            md5 m;
            uint8_t digest[16];
            md5_init(&m);
            size_t a = std::min(split, text.size());
            md5_update(&m, reinterpret_cast<const uint8_t *>(text.data()), uint32_t(a));
            md5_update(&m, reinterpret_cast<const uint8_t *>(text.data()) + a, uint32_t(text.size() - a));
            md5_final(&m, digest);
            EXPECT_EQ(md5Hex(digest), hex) << '"' << text << "\" split at " << split;
        }
    }
}

TEST(StubMd5, FlashRangeAtOddAddress)
{
    FakeChip chip;
    const char text[] = "The quick brown fox jumps over the lazy dog";
    // 43 bytes without the terminating zero; neither the address nor the length is a multiple of
    // 4.
    std::memcpy(chip.flash.data() + 0x3001, text, sizeof text - 1);
    Reply r = chip.request(SPI_FLASH_MD5, le32({0x3001, uint32_t(sizeof text - 1), 0, 0}));
    EXPECT_EQ(r.error, 0);
    ASSERT_EQ(r.data.size(), 16u);
    EXPECT_EQ(md5Hex(r.data.data()), "9e107d9d372bb6826bd81d3542a419d6");

    // A range of several reads: the same digest as hashing the bytes directly.
    Reply big = chip.request(SPI_FLASH_MD5, le32({0x1002, 0x9003, 0, 0}));
    // The range runs from 0x1002 to 0xA005, so neither end is word-aligned.
    md5 m;
    uint8_t digest[16];
    md5_init(&m);
    md5_update(&m, chip.flash.data() + 0x1002, 0x9003);
    md5_final(&m, digest);
    EXPECT_EQ(big.data, Bytes(digest, digest + 16));
}

TEST(StubMd5, UnreadableFlashIsAFailedSpiOperation)
{
    FakeChip chip;
    // The first 0x100 bytes exist and the rest lie past the end of the flash. The reply must then
    // carry no digest at all, not one of the readable part.
    Reply r = chip.request(SPI_FLASH_MD5, le32({FakeChip::kFlashSize - 0x100, 0x1000, 0, 0}));
    EXPECT_EQ(r.status, STATUS_FAIL);
    EXPECT_EQ(r.error, STUB_FAILED_SPI_OP);
    EXPECT_TRUE(r.data.empty());
}
