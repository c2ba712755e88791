// Flash writing and reading against a scripted chip: erase-size correction,
// begin payloads per loader, block building and padding, compression, the
// streaming read with its acknowledgements and image-length detection.
#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "digest/deflate.h"
#include "fake_chip.h"
#include "progress_text.h"
#include "image/catalogue.h"
#include "image/firmware_image.h"
#include "link/command.h"
#include "link/slip.h"
#include "link/wire.h"
#include "target/chip_info.h"
#include "target/flash_read.h"
#include "target/flash_write.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FakeChip;
using test::FakePort;

TEST(Esp8266EraseSize, HalvesThePartUpToTheEndOfTheFirstBlock) {
    struct Case {
        std::uint32_t size, address, expected;
    };
    const Case cases[] = {
        {0x1000, 0, 0x1000},         // one sector: sectors 1 < 2 x head 1
        {0x10000, 0, 0x8000},        // a whole block: half of it
        {0x20000, 0x8000, 0x18000},  // 8 sectors of head, then 24 more
        {0x3000, 0xF000, 0x2000},    // one sector left in the block
        {0x1001, 0x10000, 0x1000},   // two sectors from a block start
        {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(esp8266EraseSize(c.size, c.address), c.expected) << std::hex << c.size << " at " << c.address;
}

// Erase waits grow with what is erased: a 16 MB part's chip erase takes minutes.
TEST(FlashErase, WaitsScaleWithTheErasedSize) {
    EXPECT_EQ(chipEraseWaitMs(kLargestFlashBytes), 200000u);
    EXPECT_EQ(chipEraseWaitMs(4u << 20), 50000u);
    EXPECT_EQ(chipEraseWaitMs(256u << 10), 12500u) << "a started MiB counts whole";
    EXPECT_EQ(beginEraseWaitMs(0), kCommandTimeoutMs);
    EXPECT_EQ(beginEraseWaitMs(4097), kCommandTimeoutMs + 2 * 400u);
    EXPECT_EQ(beginEraseWaitMs(1u << 20), kCommandTimeoutMs + 256 * 400u);
}

const ChipEntry* chipRow(std::uint8_t id) { return findChipById(id); }

struct FlashFixture : testing::Test {
    FakePort port;
    FakeChip chip = FakeChip::esp32();
    TargetLink link;

    void SetUp() override {
        port.attachTo(link);
        chip.attach(port);
        as(kChipEsp32, true);
    }
    // The link as connect leaves it for this chip, with the stub or the ROM answering.
    void as(std::uint8_t chipId, bool stub) {
        link.chip = chipRow(chipId);
        link.chipMagic = chipId == kChipEsp8266 ? kMagicEsp8266 : link.chip->magic;
        link.stubRunning = stub;
        link.statusLength = stub || chipId == kChipEsp8266 ? 2 : 4;
        chip.trailer = link.statusLength;
    }
    std::vector<Bytes> sent(std::uint8_t opcode) const {
        std::vector<Bytes> out;
        for (const Bytes& r : chip.requests)
            if (r.size() >= kPacketHeaderSize && r[0] == kDirectionRequest && r[1] == opcode) out.push_back(r);
        return out;
    }
    static Bytes blockData(const Bytes& request) { return Bytes(request.begin() + 24, request.end()); }
};

TEST_F(FlashFixture, BeginPayloadAndEraseSizePerLoader) {
    struct Case {
        std::uint8_t chip;
        bool stub;
        std::size_t payload;
        std::uint32_t size;  // as sent for 0x10000 bytes at 0
    };
    const Case cases[] = {
        {kChipEsp8266, false, 16, 0x8000},  // its ROM erases the head twice over
        {kChipEsp8266, true, 16, 0x10000},
        {kChipEsp32, false, 16, 0x10000},
        {5, false, 20, 0x10000},  // ESP32-C3 ROM: fifth word 0
        {2, false, 20, 0x10000},  // ESP32-S2 ROM
        {5, true, 16, 0x10000},
    };
    for (const Case& c : cases) {
        chip.requests.clear();
        as(c.chip, c.stub);
        BeginParams params{0x10000, 64, 1024, 0};
        testing::internal::CaptureStdout();
        EXPECT_TRUE(flashBegin(link, params, FlashPlain));
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Took ", 0), 0u);
        std::vector<Bytes> begin = sent(FLASH_BEGIN);
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(begin[0].size() - kPacketHeaderSize, c.payload) << int(c.chip) << c.stub;
        EXPECT_EQ(getU32(begin[0].data() + 8), c.size) << int(c.chip) << c.stub;
        EXPECT_EQ(params.size, c.size);
        if (c.payload == 20) {
            EXPECT_EQ(getU32(begin[0].data() + 24), 0u);
        }
    }
}

TEST_F(FlashFixture, PlainWritePadsTheLastBlockWithErasedBytes) {
    as(kChipEsp8266, true);
    Bytes data(1500);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    FileArg segment;
    fileArgOverMemory(segment, data.data(), static_cast<std::uint32_t>(data.size()), 0x3000);
    chip.flash[0x3000] = data;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(writeFlashFile(&link, segment));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 16), "Erasing flash...");
    // Not a terminal: one line per 10 % step reached, none of them run together.
    EXPECT_NE(withoutRates(out).find(" ms to erase flash block\nWriting at 0x3000: 68 % (1024 of 1500 bytes)\n"
                                     "Writing at 0x3000: 100 % (1500 of 1500 bytes)\nWrote 1500 bytes at 0x3000 in "),
              std::string::npos)
        << out;
    std::vector<Bytes> begin = sent(FLASH_BEGIN), blocks = sent(FLASH_DATA);
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(Bytes(begin[0].begin() + 8, begin[0].end()),
              Bytes({0xDC, 0x05, 0, 0, 2, 0, 0, 0, 0, 4, 0, 0, 0, 0x30, 0, 0}));
    ASSERT_EQ(blocks.size(), 2u);
    Bytes last(data.begin() + 1024, data.end());
    last.resize(1024, 0xFF);
    EXPECT_EQ(blockData(blocks[0]), Bytes(data.begin(), data.begin() + 1024));
    EXPECT_EQ(blockData(blocks[1]), last);
    for (std::uint32_t seq = 0; seq < 2; ++seq) {
        EXPECT_EQ(getU32(blocks[seq].data() + 8), 1024u);
        EXPECT_EQ(getU32(blocks[seq].data() + 12), seq);
        EXPECT_EQ(getU32(blocks[seq].data() + 4), imageChecksum(blocks[seq].data() + 24, 1024, kChecksumSeed));
    }
    EXPECT_TRUE(sent(FLASH_END).empty());
}

TEST_F(FlashFixture, DeflateWriteAnnouncesTheRawSizeAndSendsTheStream) {
    Bytes data(4096);
    std::uint32_t x = 1;
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 28);  // compresses, not to nothing
    Bytes stream = zlibCompress(data);
    auto blocks = static_cast<std::uint32_t>((stream.size() + 255) / 256);
    ASSERT_GT(blocks, 1u);
    FileArg segment;
    fileArgOverMemory(segment, data.data(), 4096, 0x10000);
    chip.flash[0x10000] = data;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(writeFlashFile(&link, segment));
    std::string out = testing::internal::GetCapturedStdout();
    // Progress counts the file's bytes: each compressed block stands for its share of them.
    std::set<std::uint64_t> shares;
    for (std::uint64_t k = 1; k <= blocks; ++k) shares.insert(std::min<std::uint64_t>(4096, k * 256 * 4096 / stream.size()));
    static const std::regex progress("Writing at 0x10000: \\d+ % \\((\\d+) of 4096 bytes");
    std::vector<std::uint64_t> shown;
    for (std::sregex_iterator it(out.begin(), out.end(), progress), end; it != end; ++it) shown.push_back(std::stoull((*it)[1]));
    ASSERT_FALSE(shown.empty()) << out;
    EXPECT_EQ(shown.back(), 4096u) << out;
    for (std::uint64_t n : shown) EXPECT_TRUE(shares.count(n) == 1) << n << " in " << out;
    std::vector<Bytes> begin = sent(FLASH_DEFL_BEGIN), sentBlocks = sent(FLASH_DEFL_DATA);
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(getU32(begin[0].data() + 8), 4096u);
    EXPECT_EQ(getU32(begin[0].data() + 12), blocks);
    EXPECT_EQ(getU32(begin[0].data() + 16), 256u);
    ASSERT_EQ(sentBlocks.size(), blocks);
    Bytes joined;
    for (const Bytes& b : sentBlocks) {
        EXPECT_EQ(getU32(b.data() + 8), 256u);
        Bytes d = blockData(b);
        joined.insert(joined.end(), d.begin(), d.end());
    }
    EXPECT_EQ(Bytes(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(stream.size())), stream);
    EXPECT_TRUE(sent(FLASH_DATA).empty());
}

// The chip's digest of the written range must be that of the data: a flash
// that holds something else makes the write a failure, reported on the digest line.
TEST_F(FlashFixture, WriteIsVerifiedByTheDigestOfItsRange) {
    as(kChipEsp32, true);
    Bytes data(2000, 0x5A);
    for (bool intact : {true, false}) {
        FileArg segment;
        fileArgOverMemory(segment, data.data(), static_cast<std::uint32_t>(data.size()), 0x8000);
        chip.flash[0x8000] = intact ? data : Bytes(2000, 0x5B);
        testing::internal::CaptureStdout();
        EXPECT_EQ(writeFlashFile(&link, segment), intact);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.ends_with(intact ? " = MD5 hash for flash from 8000 to 87CF, equal, okay.\n"
                                         : " = MD5 hash for flash from 8000 to 87CF, not equal!\n"))
            << out;
        std::vector<Bytes> digests = sent(SPI_FLASH_MD5);
        ASSERT_FALSE(digests.empty());
        EXPECT_EQ(Bytes(digests.back().begin() + 8, digests.back().end()), Bytes({0, 0x80, 0, 0, 0xD0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_F(FlashFixture, CompressedArgumentOnAPlainTransferIsInflatedFirst) {
    as(kChipEsp8266, true);
    Bytes data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    Bytes stream = zlibCompress(data);
    auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    chip.flash[0] = data;
    for (bool damaged : {false, true}) {
        chip.requests.clear();
        FileArg segment;
        fileArgOverMemory(segment, stream.data(), static_cast<std::uint32_t>(stream.size()), 0);
        segment.path = "fw.bin.gz";
        segment.flags |= ArgZlib;
        segment.rawLength = 3000;
        segment.gzipCrc = damaged ? crc ^ 1 : crc;
        testing::internal::CaptureStdout();
        EXPECT_EQ(writeFlashFile(&link, segment), !damaged);
        std::string out = testing::internal::GetCapturedStdout();
        if (damaged) {
            EXPECT_EQ(out, "Bad gzip file fw.bin.gz: its CRC-32 does not match the data\n");
            EXPECT_TRUE(chip.requests.empty());
            continue;
        }
        std::vector<Bytes> begin = sent(FLASH_BEGIN), blocks = sent(FLASH_DATA);
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(getU32(begin[0].data() + 8), 3000u);
        EXPECT_EQ(getU32(begin[0].data() + 12), 3u);
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blockData(blocks[2]).front(), data[2048]);
        EXPECT_NE(out.find("Wrote 3000 bytes at 0 in"), std::string::npos) << out;
    }
}

TEST_F(FlashFixture, GzipWithoutAddressIsRefused) {
    Bytes stream = zlibCompress(Bytes(10, 1));
    FileArg segment;
    fileArgOverMemory(segment, stream.data(), static_cast<std::uint32_t>(stream.size()), 0);
    segment.flags = ArgZlib | ArgLengthImplied;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writeFlashFile(&link, segment));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Address necessary\n");
    EXPECT_TRUE(chip.requests.empty());
}

TEST(DefaultReadLength, ByAddress) {
    EXPECT_EQ(defaultReadLength(0x1000), 0x7000u);
    EXPECT_EQ(defaultReadLength(0x8000), 0xC00u);
    EXPECT_EQ(defaultReadLength(0x10000), 0x400000u);
    EXPECT_EQ(defaultReadLength(0x9000), 0x100000u);
}

// The stub's side of READ_FLASH: the reply, then the given packets (queued at
// once), then the closing digest when `digest` is set. Acknowledgements are kept.
struct ReadFixture : FlashFixture {
    std::vector<Bytes> packets;
    bool digest = true;
    std::vector<std::uint32_t> acks;
    fs::path folder;

    void SetUp() override {
        FlashFixture::SetUp();
        folder = fs::temp_directory_path() /
                 ("tamblor-flash-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        port.responder = [this](FakePort& p, const Bytes& frame) {
            if (frame.size() == 4) {
                acks.push_back(getU32(frame.data()));
                return;
            }
            if (frame.size() < kPacketHeaderSize || frame[1] != READ_FLASH) return;
            p.queue(test::slipFrame(test::replyPacket(READ_FLASH, 0, {0, 0})));
            for (const Bytes& packet : packets) p.queue(slipEncode(packet));
            if (digest) p.queue(slipEncode(Bytes(16, 0x11)));
        };
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string file(const char* name) const { return (folder / name).string(); }
    std::string read(const char* text, bool expected) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(readFlashArg(link, text), expected);
        return testing::internal::GetCapturedStdout();
    }
    static Bytes contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

// An 8-byte-header image of one segment: 1504 bytes in all (checksum block included).
Bytes smallImage() {
    Bytes image{0xE9, 1, 0, 0, 0, 0, 0x10, 0x40, 0, 0, 0x10, 0x40};
    appendU32(image, 1476);
    image.resize(8 + 8 + 1476, 0x5A);
    image.resize(1504, 0);
    return image;
}

TEST_F(ReadFixture, DetectedImageShortensTheReadAndLaterPacketsAreRefused) {
    Bytes flash = smallImage();
    flash.resize(4096, 0x77);
    for (std::size_t at = 0; at < flash.size(); at += 1024) packets.emplace_back(flash.begin() + at, flash.begin() + at + 1024);
    std::string target = file("boot.bin");
    std::string out = read(("0x1000L4096:" + target).c_str(), true);
    EXPECT_EQ(withoutRates(out), "Reading 4096 (0x1000) bytes\nReading at 0x1000: 25 % (1024 of 4096 bytes)\n"
                                 "Reading at 0x1000: 50 % (2048 of 4096 bytes)\n"
                                 "Detected firmware image has 1504 (5E0) bytes, no idea how to stop reading\n"
                                 "Reading at 0x1000: 75 % (3072 of 4096 bytes)\nReading at 0x1000: 100 % (4096 of 4096 bytes)\n"
                                 "MD5 hash from ESP32 = 11111111111111111111111111111111\nSave: okay.\n");
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{1024, 2048, kAckPastImage, kAckPastImage}));
    EXPECT_EQ(contents(target), smallImage());
    const Bytes& request = port.frames.front();
    EXPECT_EQ(request[1], READ_FLASH);
    EXPECT_EQ(Bytes(request.begin() + 8, request.end()),
              Bytes({0, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 4, 0, 0, 4, 0, 0, 0}));
}

TEST_F(ReadFixture, AbortedReadSavesErasedBytesForWhatNeverCame) {
    Bytes first(1024, 0x42);
    packets = {first, Bytes(100, 0x43)};  // the second packet breaks off
    digest = false;
    std::string target = file("part.bin");
    std::string out = read(("0x9000L3000:" + target).c_str(), true);
    EXPECT_EQ(withoutRates(out), "Reading 3000 (0xBB8) bytes\nReading at 0x9000: 34 % (1024 of 3000 bytes)\n"
                                 "Not a firmware image\nRead aborted at 1024 (400) bytes with 100 bytes: Okay\nSave: okay.\n");
    Bytes expected = first;
    expected.resize(1124, 0x43);
    expected.resize(3000, 0xFF);
    EXPECT_EQ(contents(target), expected);
}

TEST_F(ReadFixture, IdenticalFileIsLeftAlone) {
    packets = {Bytes(1024, 1), Bytes(976, 2)};
    Bytes flash = packets[0];
    flash.insert(flash.end(), packets[1].begin(), packets[1].end());
    std::string target = file("same.bin");
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(flash.data()), 2000);
    auto stamp = fs::last_write_time(target);
    std::string out = read(("0x9000:" + target).c_str(), true);
    EXPECT_EQ(withoutRates(out), "Reading 2000 (0x7D0) bytes\nReading at 0x9000: 51 % (1024 of 2000 bytes)\n"
                                 "Not a firmware image\nReading at 0x9000: 100 % (2000 of 2000 bytes)\n"
                                 "MD5 hash from ESP32 = 11111111111111111111111111111111\nVerify: okay.\n\n");
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{1024, 2000}));
    EXPECT_EQ(fs::last_write_time(target), stamp);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ReadFixture, ArgumentsThatCannotBeRead) {
    std::string empty = file("empty.bin");
    std::ofstream(empty, std::ios::binary).flush();
    EXPECT_EQ(read(empty.c_str(), false), "Address and (possibly) length must be given!\n");
    EXPECT_EQ(read(("0x1000:" + empty).c_str(), false), "Zero-length file " + empty + "!\n");
    EXPECT_EQ(read("0x1000L16:", false), "No file name in 0x1000L16:\n");
    EXPECT_EQ(read(("0x1000L16:" + folder.string()).c_str(), false),
              folder.string() + " is a folder, not a regular file\n");
    EXPECT_TRUE(port.frames.empty());
}

// A file of another size is compared like any other: where the shorter one
// ends it differs, and it is replaced only when the user says so.
TEST_F(ReadFixture, ExistingFileOfAnotherSizeIsCompared) {
    packets = {Bytes(16, '0')};
    for (const char* existing : {"0000000000", "00000000000000000000"}) {
        std::string target = file("other.bin");
        std::ofstream(target, std::ios::binary) << existing;
        std::string out = read(("0x9000L16:" + target).c_str(), false);  // nobody to ask: No
        EXPECT_EQ(out, "Reading 16 (0x10) bytes\nReading at 0x9000: 100 % (16 of 16 bytes)\nNot a firmware image\n"
                       "MD5 hash from ESP32 = 11111111111111111111111111111111\nVerify: failed at offset " +
                           std::to_string(std::min<std::size_t>(16, std::strlen(existing))) + "!\n\n")
            << existing;
        Bytes unchanged(existing, existing + std::strlen(existing));
        EXPECT_EQ(contents(target), unchanged);
    }
}

}  // namespace
}  // namespace tamblor
