/*
 * Compresses data in the zlib and raw deflate formats, inflates it again and compares, then feeds
 * damaged streams to both inflaters, which must refuse them. One generator supplies repeatable
 * input with a compressible and an incompressible half, and the large test chains copies of it.
 * The last test runs the start-up self-test with standard output pointed at a temporary file, to
 * show that success is silent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "digest/deflate.h"
#include "digest/self_test.h"

namespace tamblor {
namespace {

// Text the compressor can match, then noise it cannot: 250 KB in all, so
// input and output both cross many of the pump's 64 KiB chunks.
std::vector<std::uint8_t> mixedData() {
    std::vector<std::uint8_t> data;
    constexpr std::string_view text = "segment at 0x40080000, 1234 bytes; ";
    while (data.size() < 100000) data.insert(data.end(), text.begin(), text.end());
    std::uint32_t noise = 12345;
    while (data.size() < 250000) {
        // The fixed seed gives the same bytes on each run. Bits 16 to 23 are taken because the low
        // bits of such a generator repeat after short periods, which the compressor could match.
        noise = noise * 1103515245 + 12345;
        data.push_back(static_cast<std::uint8_t>(noise >> 16));
    }
    return data;
}

TEST(Deflate, RoundTripsInBothFormats) {
    const std::vector<std::vector<std::uint8_t>> inputs = {{}, {0x42}, mixedData()};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        std::vector<std::uint8_t> back;
        std::vector<std::uint8_t> zlib = zlibCompress(input);
        // Even an empty input yields bytes, as a deflate stream needs at least one final block.
        ASSERT_FALSE(zlib.empty());
        ASSERT_TRUE(zlibInflate(zlib, back));
        EXPECT_EQ(back, input);

        std::vector<std::uint8_t> raw = rawDeflate(input);
        ASSERT_FALSE(raw.empty());
        // Reuses the vector that still holds the zlib result, so the inflater has to replace its
        // contents, not append to them.
        ASSERT_TRUE(rawInflate(raw, back));
        EXPECT_EQ(back, input);
    }
}

// A large input is compressed in parts that join into one stream: it inflates whole, with the one
// checksum, and is hardly larger than a stream made in one go.
TEST(Deflate, LargeInputInPartsIsOneStream) {
    std::vector<std::uint8_t> input;
    // Each pass adds 250001 bytes, so the loop ends after six passes with 1500006.
    while (input.size() < 1300000) {
        const std::vector<std::uint8_t> more = mixedData();
        input.insert(input.end(), more.begin(), more.end());
        input.push_back(static_cast<std::uint8_t>(input.size()));  // parts do not start on a repeat
    }
    const std::vector<std::uint8_t> zlib = zlibCompress(input);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(zlibInflate(zlib, back));
    EXPECT_EQ(back, input);
    // Allows one percent plus 64 bytes; the zlib header and checksum alone account for 6 of them.
    EXPECT_LT(zlib.size(), rawDeflate(input).size() * 101 / 100 + 64);
}

TEST(Deflate, ZlibStreamAtTheFlashLevelIsSmall) {
    std::vector<std::uint8_t> repetitive;
    constexpr std::string_view text = "abcdefgh01234567";
    while (repetitive.size() < 100000) repetitive.insert(repetitive.end(), text.begin(), text.end());
    std::vector<std::uint8_t> zlib = zlibCompress(repetitive);
    ASSERT_GE(zlib.size(), 2u);
    EXPECT_EQ(zlib[0], 0x78);  // deflate, 32 KiB window
    // Read as one big-endian number the two header bytes must divide by 31: 0x789c is 30876, or 31
    // * 996.
    EXPECT_EQ(zlib[1], 0x9c);  // the default level (6), header check
    EXPECT_LT(zlib.size(), 1000u);
}

TEST(Deflate, RejectsDamagedStreams) {
    const std::vector<std::uint8_t> input = mixedData();
    const std::vector<std::uint8_t> zlib = zlibCompress(input);
    const std::vector<std::uint8_t> raw = rawDeflate(input);
    std::vector<std::uint8_t> out;

    EXPECT_FALSE(zlibInflate({}, out));
    EXPECT_FALSE(rawInflate({}, out));
    // Losing one byte cuts into the four-byte Adler-32 at the end, although the compressed data
    // before it is whole.
    EXPECT_FALSE(zlibInflate(std::span(zlib).first(zlib.size() - 1), out));
    EXPECT_FALSE(rawInflate(std::span(raw).first(raw.size() / 2), out));
    EXPECT_FALSE(zlibInflate(raw, out));

    std::vector<std::uint8_t> badAdler = zlib;
    // The data still decodes here; only the comparison with the stored checksum can fail.
    badAdler.back() ^= 1;
    EXPECT_FALSE(zlibInflate(badAdler, out));

    std::vector<std::uint8_t> trailing = zlib;
    // The stream has to end exactly where the input does, so a single extra byte is an error.
    trailing.push_back(0);
    EXPECT_FALSE(zlibInflate(trailing, out));
    std::vector<std::uint8_t> rawTrailing = raw;
    rawTrailing.push_back(0);
    EXPECT_FALSE(rawInflate(rawTrailing, out));
}

TEST(StartupSelfTest, PrintsNothingWhenEveryCheckPasses) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    // Flushed first, or text already buffered for the real output would land in the temporary file
    // and be counted as the self-test's.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(fileno(sink), STDOUT_FILENO), 0);
    std::uint8_t linesBefore = g_console.lines;
    startupSelfTest();
    std::uint8_t linesAfter = g_console.lines;
    // Standard output is restored before the expectations, so that a failure message reaches the
    // real output.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    off_t written = lseek(fileno(sink), 0, SEEK_END);
    std::fclose(sink);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(linesAfter, linesBefore);
}

}  // namespace
}  // namespace tamblor
