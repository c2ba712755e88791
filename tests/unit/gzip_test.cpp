/*
 * Builds gzip files in memory with zlib, converts them in place to zlib streams and inflates the
 * result to compare it with the source data. Where a test keeps a copy of the input, a success is
 * measured against its size, and a refusal must name the reason and leave the bytes as they were.
 * The last test goes through loadFileArg with files in a temporary folder, so it also covers the
 * argument flags, the address in the file name and the printed message.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "digest/deflate.h"
#include "image/file_arg.h"
#include "image/gzip.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

using test::Bytes;

// All 64 bits set, the largest value, so the size limit plays no part in the tests that pass it.
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// The values climb in steps of 2, 2 and 3 (0, 2, 4, 7, 9) and wrap at 256, so the pattern repeats
// after 768 bytes and compresses well.
Bytes sampleData() {
    Bytes data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<std::uint8_t>(i * 7 / 3));
    return data;
}

TEST(Gzip, ConvertsEveryHeaderForm) {
    const Bytes data = sampleData();
    struct Case {
        const char* name;
        test::GzipHeaderFields layout;
        // Bytes before the deflate data: 10 fixed ones, then 2 length bytes plus the extra data,
        // each text plus its NUL, and 2 bytes of header CRC. The last case has 10 + 2 + 4 + 2 + 2
        // + 2 = 22.
        std::size_t headerLength;
    } cases[] = {
        {"plain", {}, 10},
        {"FNAME", {.name = "fw.bin"}, 10 + 7},
        {"FCOMMENT", {.comment = "a comment"}, 10 + 10},
        {"FEXTRA", {.extra = Bytes{'A', 'B', 2, 0, 1, 2}}, 12 + 6},
        {"FHCRC", {.headerCrc = true}, 12},
        {"all", {.name = "n", .comment = "c", .extra = Bytes{1, 2, 3, 4}, .headerCrc = true}, 12 + 4 + 2 + 2 + 2},
    };
    for (const Case& c : cases) {
        Bytes file = test::makeGzip(data, c.layout);
        Bytes bytes = file;
        std::uint32_t crc = 0, rawLength = 0;
        ASSERT_EQ(convertGzipToZlib(bytes, crc, rawLength, kNoLimit), GzipProblem::None) << c.name;
        // The gzip header and the 8-byte trailer go, a 2-byte zlib header and a 4-byte Adler-32
        // come in, and -8 + 2 + 4 is -2. The plain file therefore shrinks by 12 bytes.
        EXPECT_EQ(bytes.size(), file.size() - c.headerLength - 2) << c.name;
        EXPECT_EQ(bytes[0], 0x78);
        EXPECT_EQ(bytes[1], 0xDA);
        EXPECT_EQ(rawLength, data.size());
        EXPECT_EQ(crc, crc32(0, data.data(), static_cast<uInt>(data.size())));
        // A standard inflater takes the stream, Adler-32 included.
        Bytes back;
        ASSERT_TRUE(zlibInflate(bytes, back)) << c.name;
        EXPECT_EQ(back, data) << c.name;
    }
}

TEST(Gzip, EmptyContent) {
    Bytes bytes = test::makeGzip({});
    // The length starts at 1, so the zero expected below proves that the conversion wrote it.
    std::uint32_t crc = 1, rawLength = 1;
    ASSERT_EQ(convertGzipToZlib(bytes, crc, rawLength, kNoLimit), GzipProblem::None);
    EXPECT_EQ(rawLength, 0u);
    Bytes back;
    EXPECT_TRUE(zlibInflate(bytes, back));
    EXPECT_TRUE(back.empty());
}

TEST(Gzip, RefusesDamage) {
    const Bytes good = test::makeGzip(sampleData(), {.name = "fw.bin"});
    auto changed = [&](std::size_t at, std::uint8_t bits) {
        Bytes b = good;
        b[at] ^= bits;
        return b;
    };
    // Drops the 8-byte trailer and the last 12 bytes of deflate data, so the stream has no end.
    Bytes truncated(good.begin(), good.end() - 20);
    Bytes nameRunsOn(good.begin(), good.begin() + 14);  // the name has no end
    // With flag 0x04 set, bytes 10 and 11, until now the start of the name, count as the length of
    // the extra field: 0xFFFF is 65535, far past the end.
    Bytes hugeExtra = good;
    hugeExtra[3] |= 0x04;
    hugeExtra[10] = 0xFF;
    hugeExtra[11] = 0xFF;
    Bytes onlyHeader{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
    // The flag promises a 2-byte length, but the file ends after one byte of it.
    Bytes extraFlagOnTiny{0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 3, 0};
    Bytes trailing = good;
    trailing.insert(trailing.end() - 8, 0);  // a byte between the deflate data and the trailer
    // The trailer holds the CRC-32 at size - 8 and the uncompressed length at size - 4. A flipped
    // bit in one leaves the other right, so each case has its own problem.
    struct Case {
        const char* name;
        Bytes file;
        GzipProblem problem;
    } cases[] = {
        {"CRC", changed(good.size() - 8, 1), GzipProblem::CrcMismatch},
        {"ISIZE", changed(good.size() - 4, 1), GzipProblem::LengthMismatch},
        {"deflate data", changed(good.size() / 2, 0x10), GzipProblem::BadDeflate},
        {"truncated", truncated, GzipProblem::BadDeflate},
        {"name runs to the end", nameRunsOn, GzipProblem::HeaderTooLong},
        {"extra field past the end", hugeExtra, GzipProblem::HeaderTooLong},
        {"header only", onlyHeader, GzipProblem::HeaderTooLong},
        {"extra length cut off", extraFlagOnTiny, GzipProblem::HeaderTooLong},
        {"byte before trailer", trailing, GzipProblem::BadDeflate},
    };
    Bytes badHeaderCrc = test::makeGzip(sampleData(), {.name = "fw.bin", .headerCrc = true});
    // Index 17 follows the 10 fixed bytes and the 7 of the name, which is where the stored header
    // CRC begins.
    badHeaderCrc[10 + 7] ^= 1;
    Bytes nameIntoTrailer = good;
    nameIntoTrailer.resize(10 + 7 + 8);  // the name ends where the trailer must begin
    struct Case2 {
        const char* name;
        Bytes file;
        GzipProblem problem;
    } headerCases[] = {
        {"method 7", changed(2, 0x0F), GzipProblem::BadMethod},
        {"reserved flag 0x20", changed(3, 0x20), GzipProblem::ReservedFlags},
        {"reserved flag 0x80", changed(3, 0x80), GzipProblem::ReservedFlags},
        {"header CRC", badHeaderCrc, GzipProblem::HeaderCrc},
        {"no deflate data", nameIntoTrailer, GzipProblem::HeaderTooLong},
    };
    // Header damage has one exact answer per case, so these go without the leeway the next loop
    // gives to deflate data.
    for (const Case2& c : headerCases) {
        Bytes bytes = c.file;
        std::uint32_t crc = 0, rawLength = 0;
        EXPECT_EQ(convertGzipToZlib(bytes, crc, rawLength, kNoLimit), c.problem) << c.name;
        EXPECT_EQ(bytes, c.file) << c.name;
    }
    for (const Case& c : cases) {
        Bytes bytes = c.file;
        std::uint32_t crc = 0, rawLength = 0;
        GzipProblem problem = convertGzipToZlib(bytes, crc, rawLength, kNoLimit);
        // A flipped bit in the deflate data may still inflate; then the CRC catches it.
        if (c.problem == GzipProblem::BadDeflate && problem == GzipProblem::CrcMismatch) problem = c.problem;
        EXPECT_EQ(problem, c.problem) << c.name;
        EXPECT_EQ(bytes, c.file) << c.name;  // left as it was
    }
}

// A small file that inflates far beyond the limit stops at the limit.
TEST(Gzip, InflationStopsPastTheLimit) {
    const Bytes zeros(4 << 20, 0);
    const Bytes file = test::makeGzip(zeros);
    ASSERT_LT(file.size(), 10000u);
    Bytes bytes = file;
    std::uint32_t crc = 0, rawLength = 0;
    // The limit is inclusive: 4194303 refuses these 4194304 bytes, while 4194304 accepts them
    // below. One buffer serves both calls because the refusal leaves it intact.
    EXPECT_EQ(convertGzipToZlib(bytes, crc, rawLength, (4 << 20) - 1), GzipProblem::TooLarge);
    EXPECT_EQ(bytes, file);
    EXPECT_EQ(gzipProblemText(GzipProblem::TooLarge, 1000), "it inflates to more than 1000 bytes");
    EXPECT_EQ(convertGzipToZlib(bytes, crc, rawLength, 4 << 20), GzipProblem::None);
    EXPECT_EQ(rawLength, 4u << 20);
}

TEST(Gzip, LoadFileArgConvertsOrRefuses) {
    test::TempFolder folder;
    const Bytes data = sampleData();
    test::writeBytes(folder.file("fw@2000.bin.gz"), test::makeGzip(data, {.name = "fw.bin"}));
    Bytes bad = test::makeGzip(data);
    bad[bad.size() - 8] ^= 1;
    test::writeBytes(folder.file("bad.gz"), bad);
    test::writeBytes(folder.file("one.gz"), Bytes{0x1F});  // too short to be gzip: a plain file

    FileArg arg;
    loadFileArg(arg, folder.file("fw@2000.bin.gz").c_str());
    ASSERT_NE(arg.data, nullptr);
    EXPECT_EQ(arg.flags, ArgOwnsData | ArgZlib | ArgLengthImplied | ArgAddrImplied);
    // The digits after the @ are read as hexadecimal.
    EXPECT_EQ(arg.address, 0x2000u);
    EXPECT_EQ(arg.rawLength, data.size());
    EXPECT_EQ(arg.gzipCrc, crc32(0, data.data(), static_cast<uInt>(data.size())));
    Bytes back;
    // arg.length counts the zlib bytes, arg.rawLength what they inflate to. The data is read
    // before the release because the argument owns it.
    EXPECT_TRUE(zlibInflate({arg.data, arg.length}, back));
    EXPECT_EQ(back, data);
    releaseFileArg(arg);

    std::string out = test::captureStdout([&] { loadFileArg(arg, folder.file("bad.gz").c_str()); });
    EXPECT_EQ(out, "Bad gzip file " + folder.file("bad.gz") + ": its CRC-32 does not match the data\n");
    EXPECT_EQ(arg.data, nullptr);
    // Without ArgOwnsData there is no buffer to give back, so arg is loaded again with no release
    // in between.
    EXPECT_EQ(arg.flags, ArgRefused | ArgLengthImplied);

    loadFileArg(arg, folder.file("one.gz").c_str());
    EXPECT_EQ(arg.flags, ArgOwnsData | ArgLengthImplied);
    EXPECT_EQ(arg.rawLength, 1u);
    releaseFileArg(arg);
}

}  // namespace
}  // namespace tamblor
