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

#include "base/chip_tables.h"
#include "digest/deflate.h"
#include "digest/hex.h"
#include "digest/md5.h"
#include "scripted_loader.h"
#include "image/firmware_image.h"
#include "link/command.h"
#include "link/retry.h"
#include "link/slip.h"
#include "link/wire.h"
#include "progress_text.h"
#include "chip/chip_info.h"
#include "chip/flash_read.h"
#include "chip/flash_write.h"
#include "chip/spi_flash.h"
#include "temp_dir.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FakePort;
using test::ScriptedLoader;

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

// A chip erase waits as long as the part reports itself large; a capacity byte that names no
// part these chips have (none attached: all ones or zeros) leaves the largest.
TEST(FlashErase, PartSizeFromItsIdentification) {
    EXPECT_EQ(flashPartBytes(0x1640EF), 4u << 20);
    EXPECT_EQ(flashPartBytes(0x1240EF), 256u << 10);
    EXPECT_EQ(flashPartBytes(0x1B40EF), 128u << 20);
    for (std::uint32_t absent : {0xFFFFFFu, 0u, 0x1140EFu, 0x1C40EFu, 0x2040EFu})
        EXPECT_EQ(flashPartBytes(absent), std::nullopt) << std::hex << absent;
}

const ChipEntry* chipRow(std::uint8_t id) { return findChipById(id); }

struct FlashFixture : test::LinkedChip {
    void SetUp() override {
        LinkedChip::SetUp();
        as(kChipEsp32, true);
    }
    // The link as connect leaves it for this chip, with the stub or the ROM answering.
    void as(std::uint8_t chipId, bool stub) {
        link.chip = chipRow(chipId);
        link.chipMagic = chipId == kChipEsp8266 ? kMagicEsp8266 : link.chip->magic;
        link.stubRunning = stub;
        chip.stub = stub;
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
    as(kChipEsp32, false);  // a ROM loader: plain data in full blocks
    Bytes data(1500);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    FileArg segment;
    fileArgOverMemory(segment, data.data(), static_cast<std::uint32_t>(data.size()), 0x3000);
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

// A begin whose address was damaged on the way puts good data elsewhere:
// the digest of the range after the write tells.
TEST_F(FlashFixture, WriteIsCheckedByTheChipsDigest) {
    Bytes data(2000, 0x5A);
    for (bool damaged : {false, true}) {
        chip.flashDamaged = damaged;
        FileArg segment;
        fileArgOverMemory(segment, data.data(), static_cast<std::uint32_t>(data.size()), 0x3000);
        testing::internal::CaptureStdout();
        EXPECT_EQ(writeFlashFile(&link, segment), !damaged);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Check after writing at 0x3000 failed: the flash differs from the data\n") !=
                      std::string::npos,
                  damaged)
            << out;
        // The comparison itself, as verify_flash shows it.
        EXPECT_NE(out.find(damaged ? " = MD5 hash for flash from 3000 to 37CF, not equal!\n"
                                   : " = MD5 hash for flash from 3000 to 37CF, equal, okay.\n"),
                  std::string::npos)
            << out;
    }
}

// A begin damaged on the way in is seen in the stub's echo and sent again
// before any data follows.
TEST_F(FlashFixture, BeginWithAWrongEchoIsSentAgain) {
    Bytes data(600, 0x33);
    chip.badBeginEchoes = 2;
    FileArg segment;
    fileArgOverMemory(segment, data.data(), static_cast<std::uint32_t>(data.size()), 0x3000);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(writeFlashFile(&link, segment));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sent(FLASH_DEFL_BEGIN).size(), 3u);
    EXPECT_EQ(sent(FLASH_DEFL_DATA).size(), 1u);
}

// Through our stub: big blocks, cut where the escaped frame would outgrow its receive ring, the
// last one unpadded; every chip, the ESP8266 included, gets the compressed stream.
TEST_F(FlashFixture, DeflateWriteAnnouncesTheRawSizeAndSendsTheStream) {
    Bytes data(65536);
    std::uint32_t x = 1;
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
    for (std::size_t i = 0; i < data.size(); i += 2) data[i] = 0;  // compresses, not to nothing
    Bytes stream = zlibCompress(data);
    for (std::uint8_t chipId : {kChipEsp32, kChipEsp8266}) {
        // The ESP8266's ring takes one 16 KiB frame: it gets half-size blocks, two of them ahead.
        const std::uint32_t blockSize = chipId == kChipEsp8266 ? kStubWriteBlockEsp8266 : kStubWriteBlock;
        const std::vector<std::size_t> ends = stubBlockEnds(stream, blockSize);
        const auto blocks = static_cast<std::uint32_t>(ends.size());
        ASSERT_GT(blocks, 1u);
        as(chipId, true);
        chip.requests.clear();
        FileArg segment;
        fileArgOverMemory(segment, data.data(), 65536, 0x10000);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(writeFlashFile(&link, segment));
        std::string out = testing::internal::GetCapturedStdout();
        // Progress counts the file's bytes: each compressed block stands for its share of them.
        std::set<std::uint64_t> shares;
        for (std::size_t end : ends) shares.insert(std::uint64_t{end} * 65536 / stream.size());
        static const std::regex progress("Writing at 0x10000: \\d+ % \\((\\d+) of 65536 bytes");
        std::vector<std::uint64_t> shown;
        for (std::sregex_iterator it(out.begin(), out.end(), progress), end; it != end; ++it)
            shown.push_back(std::stoull((*it)[1]));
        ASSERT_FALSE(shown.empty()) << out;
        EXPECT_EQ(shown.back(), 65536u) << out;
        for (std::uint64_t n : shown) EXPECT_TRUE(shares.count(n) == 1) << n << " in " << out;
        std::vector<Bytes> begin = sent(FLASH_DEFL_BEGIN), sentBlocks = sent(FLASH_DEFL_DATA);
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(getU32(begin[0].data() + 8), 65536u);
        EXPECT_EQ(getU32(begin[0].data() + 12), blocks);
        EXPECT_EQ(getU32(begin[0].data() + 16), blockSize);
        ASSERT_EQ(sentBlocks.size(), blocks);
        Bytes joined;
        for (const Bytes& b : sentBlocks) {
            Bytes d = blockData(b);
            EXPECT_EQ(getU32(b.data() + 8), d.size());
            joined.insert(joined.end(), d.begin(), d.end());
        }
        EXPECT_EQ(joined, stream) << "no padding";
        EXPECT_TRUE(sent(FLASH_DATA).empty());
    }
}

// Each block as large as it may be: its escaped request frame fits the stub's ring, one byte more
// would not (or the block is full, or the data ends).
TEST(StubBlocks, CutWhereTheFramedRequestFillsTheRing) {
    Bytes random(70000);
    std::uint32_t x = 7;
    for (std::uint8_t& b : random) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
    const Bytes allEnds(40000, SLIP_END), mixed = [] {
        Bytes m(30000, 0x11);
        for (std::size_t i = 0; i < m.size(); i += 3) m[i] = SLIP_ESC;
        return m;
    }();
    const std::size_t overhead = 2 * (kPacketHeaderSize + kBlockHeaderSize) + 2;
    const Bytes none;
    for (std::uint32_t blockSize : {kStubWriteBlock, kStubWriteBlockEsp8266})
        for (const Bytes* data : std::vector<const Bytes*>{&random, &allEnds, &mixed, &none}) {
            const Bytes& d = *data;
            const std::size_t slot = stubRingSlot(blockSize);
            const std::vector<std::size_t> ends = stubBlockEnds(d, blockSize);
            if (d.empty()) {
                EXPECT_TRUE(ends.empty());
                continue;
            }
            ASSERT_EQ(ends.back(), d.size());
            std::size_t from = 0;
            for (std::size_t i = 0; i < ends.size(); ++i) {
                ASSERT_GT(ends[i], from);
                const auto block = std::span<const std::uint8_t>(d).subspan(from, ends[i] - from);
                EXPECT_LE(block.size(), blockSize);
                const std::size_t framed = slipFramedLength(block) - 2 + overhead;
                EXPECT_LE(framed, slot);
                if (i + 1 < ends.size() && block.size() < blockSize) {
                    const std::size_t next = d[ends[i]] == SLIP_END || d[ends[i]] == SLIP_ESC ? 2 : 1;
                    EXPECT_GT(framed + next, slot) << "cut needlessly at " << ends[i];
                }
                from = ends[i];
            }
        }
}

TEST_F(FlashFixture, CompressedArgumentOnAPlainTransferIsInflatedFirst) {
    as(kChipEsp32, false);
    Bytes data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    Bytes stream = zlibCompress(data);
    auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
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

// The stub's side of READ_FLASH and SPI_FLASH_MD5 over a flash image of 4 MiB:
// the reply, the packets (queued at once), the closing digest. Faults hit the
// stream packets by their number across all streams. Acknowledgements are kept.
struct ReadFixture : FlashFixture {
    static constexpr std::uint32_t kSize = 4u << 20;
    Bytes flash = Bytes(kSize, 0xFF);
    std::set<std::size_t> lost, damaged;  // stream packets, counted from 0
    std::size_t damagedByte = 512;        // where a damaged packet is hit
    bool digestLost = false;              // the first closing digest
    bool refuse = false;                  // every READ_FLASH answered with 0xC4
    bool misread = false;                 // the next READ_FLASH arrives damaged: another range is streamed
    std::size_t packetsSent = 0;
    std::vector<std::uint32_t> acks;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;    // address and length of each READ_FLASH
    std::vector<std::pair<std::uint32_t, std::uint32_t>> digests;  // and of each SPI_FLASH_MD5
    test::TempDir temp;
    fs::path folder{temp.path()};

    static Bytes md5(const std::uint8_t* data, std::size_t length) {
        Md5 h;
        h.init();
        h.update(data, length);
        Bytes digest(kMd5Size);
        h.digest(std::span<std::uint8_t, kMd5Size>(digest.data(), kMd5Size));
        return digest;
    }
    static std::string hex(const Bytes& digest) {
        char text[kMd5HexSize];
        return md5Hex(std::span<const std::uint8_t, kMd5Size>(digest.data(), kMd5Size), text);
    }
    void SetUp() override {
        FlashFixture::SetUp();
        port.responder = [this](FakePort& p, const Bytes& frame) {
            if (frame.size() == 4) {
                acks.push_back(getU32(frame.data()));
                return;
            }
            if (frame.size() < kPacketHeaderSize + 8) return;
            std::uint32_t address = getU32(frame.data() + 8), length = getU32(frame.data() + 12);
            bool inside = std::uint64_t{address} + length <= kSize;
            if (frame[1] == SPI_FLASH_MD5) {
                digests.emplace_back(address, length);
                Bytes payload = inside ? md5(flash.data() + address, length) : Bytes{};
                payload.insert(payload.end(), {std::uint8_t(inside ? 0 : 1), std::uint8_t(inside ? 0 : 0xC4)});
                p.queue(test::slipFrame(test::replyPacket(SPI_FLASH_MD5, 0, payload)));
                return;
            }
            if (frame[1] != READ_FLASH) return;
            reads.emplace_back(address, length);
            Bytes understood(frame.begin() + 8, frame.begin() + 24);
            if (misread) {
                misread = false;
                address += 0x1000;
                putU32(understood.data(), address);
            }
            if (refuse || !inside) {
                p.queue(test::slipFrame(test::replyPacket(READ_FLASH, 0, {1, 0xC4})));
                return;
            }
            p.queue(test::slipFrame(test::replyPacket(READ_FLASH, payloadEcho(understood), {0, 0})));
            for (std::uint32_t at = 0; at < length; at += 1024) {
                std::size_t n = std::min<std::uint32_t>(1024, length - at);
                Bytes packet(flash.begin() + address + at, flash.begin() + address + at + n);
                std::size_t number = packetsSent++;
                if (damaged.count(number)) packet[std::min(damagedByte, n - 1)] ^= 0x10;
                if (!lost.count(number)) p.queue(slipEncode(packet));
            }
            if (digestLost) {
                digestLost = false;
                return;
            }
            p.queue(slipEncode(md5(flash.data() + address, length)));
        };
    }
    std::string file(const char* name) const { return (folder / name).string(); }
    std::string read(const std::string& text, bool expected) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(readFlashArg(link, text.c_str()), expected);
        return testing::internal::GetCapturedStdout();
    }
    static Bytes contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Bytes at(std::uint32_t address, std::uint32_t length) const {
        return Bytes(flash.begin() + address, flash.begin() + address + length);
    }
    std::size_t filesInFolder() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    void fill(std::uint32_t address, std::uint32_t length) {
        for (std::uint32_t i = 0; i < length; ++i) flash[address + i] = static_cast<std::uint8_t>(i * 7 + i / 251);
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

TEST_F(ReadFixture, DetectedImageShortensTheRead) {
    Bytes image = smallImage();
    std::copy(image.begin(), image.end(), flash.begin() + 0x1000);
    std::string target = file("boot.bin");
    std::string out = read("0x1000L4096:" + target, true);
    EXPECT_EQ(withoutRates(out),
              "Reading 4096 (0x1000) bytes\nReading at 0x1000: 25 % (1024 of 4096 bytes)\n"
              "Reading at 0x1000: 36 % (1504 of 4096 bytes)\n"  // the image's end, not yet confirmed
              "Reading at 0x1000: 100 % (1504 of 1504 bytes)\n"
              "Detected firmware image has 1504 (5E0) bytes, no idea how to stop reading\n"
              "MD5 hash from ESP32 = " +
                  hex(md5(image.data(), image.size())) + "\nSave: okay.\n");
    // The stream stops at the image's end; the chip's digest of the image confirms it.
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{1024, 0xDEADBEEF}));
    EXPECT_EQ(contents(target), image);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], std::make_pair(0x1000u, 4096u));
    EXPECT_EQ(digests.back(), std::make_pair(0x1000u, 1504u));
    EXPECT_EQ(digests[digests.size() - 2].second, 0u) << "one digest of the chip, after the flash size";
}

// A damaged segment length makes the image look longer: the stream stops
// there, the chip's digest of that much differs, and the read starts again.
// Only the length of the confirmed bytes is told, and no progress of it
// reaches 100 % before.
TEST_F(ReadFixture, DamagedImageLengthIsReadAgain) {
    Bytes image = smallImage();
    std::copy(image.begin(), image.end(), flash.begin() + 0x1000);
    damaged = {0};
    damagedByte = 12;  // the segment's length field: 1476 becomes 1492, the image 1520 bytes
    std::string target = file("boot.bin");
    std::string out = withoutRates(read("0x1000L4096:" + target, true));
    EXPECT_EQ(contents(target), image) << out;
    std::size_t broken = out.find("Read broken off at 0x1000: ");
    std::size_t detected = out.find(
        "Reading at 0x1000: 100 % (1504 of 1504 bytes)\n"
        "Detected firmware image has 1504 (5E0) bytes, no idea how to stop reading\n");
    ASSERT_NE(broken, std::string::npos) << out;
    EXPECT_NE(detected, std::string::npos) << out;
    EXPECT_GT(detected, broken) << "nothing told of the damaged bytes:\n" << out;
    EXPECT_EQ(out.find("Detected firmware image"), out.find("Detected firmware image", broken)) << out;
    EXPECT_EQ(out.find("100 %"), detected + std::strlen("Reading at 0x1000: ")) << out;
    EXPECT_EQ(reads.size(), 2u);
}

// Lost and damaged packets and a lost digest: the range is asked for again
// from the first piece that the chip's digest does not confirm, and the file
// is exact.
TEST_F(ReadFixture, BrokenStreamsAreReadAgain) {
    struct Case {
        const char* what;
        std::set<std::size_t> lost, damaged;
        bool digestLost;
        std::uint32_t resumedAt;  // address of the second READ_FLASH
    };
    const Case cases[] = {
        {"the last packet lost", {19}, {}, false, 0x104C00},
        {"a packet in the middle lost", {17}, {}, false, 0x104000},
        {"a packet damaged", {}, {18}, false, 0x104000},
        {"the digest lost", {}, {}, true, 0},
        {"a packet of the first piece damaged", {}, {3}, false, 0x100000},
    };
    fill(0x100000, 0x5000);
    for (const Case& c : cases) {
        lost = c.lost;
        damaged = c.damaged;
        digestLost = c.digestLost;
        packetsSent = 0;
        reads.clear();
        std::string target = file("part.bin");
        fs::remove(target);
        std::string out = read("0x100000L0x5000:" + target, true);
        EXPECT_EQ(contents(target), at(0x100000, 0x5000)) << c.what << "\n" << out;
        EXPECT_TRUE(out.ends_with("\nSave: okay.\n")) << c.what << "\n" << out;
        if (c.resumedAt != 0) {
            ASSERT_GE(reads.size(), 2u) << c.what;
            EXPECT_EQ(reads[1].first, c.resumedAt) << c.what << "\n" << out;
            EXPECT_NE(out.find("Read broken off at "), std::string::npos) << c.what;
            // Read in two streams: the chip's digest of the whole range is asked for as well.
            EXPECT_EQ(digests.back(), std::make_pair(0x100000u, 0x5000u)) << c.what;
        } else {
            EXPECT_EQ(reads.size(), 1u) << c.what << ": the chip's digest confirms what came";
        }
        digests.clear();
        EXPECT_EQ(filesInFolder(), 1u) << c.what;
    }
}

// A damaged request streams another range, with a digest that matches it:
// the reply's echo shows it, and the request goes again.
TEST_F(ReadFixture, DamagedRequestIsAskedAgain) {
    fill(0x100000, 0x3000);
    misread = true;
    std::string target = file("part.bin");
    std::string out = read("0x100000L0x2000:" + target, true);
    EXPECT_EQ(contents(target), at(0x100000, 0x2000)) << out;
    EXPECT_EQ(reads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x100000, 0x2000}, {0x100000, 0x2000}}));
    EXPECT_EQ(digests.back().second, 0u) << "the second stream's digest was enough";
}

TEST_F(ReadFixture, ReadThatNeverCompletesSavesNothing) {
    fill(0x9000, 3000);
    for (std::size_t i = 1; i < 200; ++i) lost.insert(i);  // every packet after the first
    std::string target = file("part.bin");
    const Bytes old(3000, 'o');
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3000);
    std::string out = read("0x9000:" + target, false);
    EXPECT_NE(out.find("Read aborted at 0x9400 after 6 tries: Received message is invalid\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Okay"), std::string::npos) << out;
    EXPECT_EQ(out.find("Save"), std::string::npos) << out;
    EXPECT_EQ(contents(target), old);
    EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(ReadFixture, RangesBeyondTheFlashOrTheAddressSpace) {
    struct Case {
        std::string arg;
        bool ok;
        std::string line;
    };
    const Case cases[] = {
        {"0x0L0xFFFFFFFF:", false, "4294967295 bytes at 0 pass the end of the flash (4194304 bytes)\n"},
        {"0xFFFFFFFFL0x10:", false, "16 bytes at 0xffffffff pass the end of the flash (4194304 bytes)\n"},
        {"0x400000L0x1:", false, "1 bytes at 0x400000 pass the end of the flash (4194304 bytes)\n"},
        {"0x400000:", false, "1048576 bytes at 0x400000 pass the end of the flash (4194304 bytes)\n"},
        {"0x3FF800:", true, "Reading 2048 (0x800) bytes"},  // the default length ends with the flash
    };
    for (const Case& c : cases) {
        reads.clear();
        std::string target = file("out.bin");
        fs::remove(target);
        std::string out = read(c.arg + target, c.ok);
        EXPECT_NE(out.find(c.line), std::string::npos) << c.arg << ": " << out;
        EXPECT_EQ(fs::exists(target), c.ok) << c.arg;
        EXPECT_EQ(reads.empty(), !c.ok) << c.arg << ": nothing is asked for that the flash cannot give";
    }
    refuse = true;
    std::string out = read("0x1000L0x100:" + file("refused.bin"), false);
    EXPECT_TRUE(out.ends_with("The chip refused to read 256 bytes at 0x1000: Failed SPI operation\n")) << out;
    EXPECT_FALSE(fs::exists(file("refused.bin")));
}

TEST_F(ReadFixture, IdenticalFileIsLeftAlone) {
    fill(0x9000, 2000);
    std::string target = file("same.bin");
    std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(flash.data() + 0x9000), 2000);
    auto stamp = fs::last_write_time(target);
    std::string out = read("0x9000:" + target, true);
    EXPECT_EQ(withoutRates(out),
              "Reading 2000 (0x7D0) bytes\nReading at 0x9000: 51 % (1024 of 2000 bytes)\n"
              "Reading at 0x9000: 100 % (2000 of 2000 bytes)\nNot a firmware image\n"
              "MD5 hash from ESP32 = " +
                  hex(md5(flash.data() + 0x9000, 2000)) + "\nVerify: okay.\n\n");
    EXPECT_EQ(acks, (std::vector<std::uint32_t>{1024, 2000}));
    for (const auto& [address, length] : digests)
        EXPECT_EQ(length, 0u) << "a stream whose digest matches needs no digest of the chip besides";
    EXPECT_EQ(fs::last_write_time(target), stamp);
    EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(ReadFixture, ArgumentsThatCannotBeRead) {
    std::string empty = file("empty.bin");
    std::ofstream(empty, std::ios::binary).flush();
    EXPECT_EQ(read(empty.c_str(), false), "Address and (possibly) length must be given!\n");
    EXPECT_EQ(read(("0x1000:" + empty).c_str(), false), "Zero-length file " + empty + "!\n");
    EXPECT_EQ(read("0x1000L16:", false), "No file name in 0x1000L16:\n");
    EXPECT_EQ(read("0x1000L0:" + empty, false), "Bad length in 0x1000L0:" + empty +
                                                    ": the length is 0; give a length of at least 1 byte: 0x... "
                                                    "hexadecimal, 0... octal, else decimal\n");
    EXPECT_EQ(read(("0x1000L16:" + folder.string()).c_str(), false),
              folder.string() + " is a folder, not a regular file\n");
    EXPECT_TRUE(port.frames.empty());
}

// A file of another size is compared like any other: where the shorter one
// ends it differs, and it is replaced only when the user says so.
TEST_F(ReadFixture, ExistingFileOfAnotherSizeIsCompared) {
    std::fill_n(flash.begin() + 0x9000, 16, '0');
    for (const char* existing : {"0000000000", "00000000000000000000"}) {
        std::string target = file("other.bin");
        std::ofstream(target, std::ios::binary) << existing;
        std::string out = read(("0x9000L16:" + target).c_str(), false);  // nobody to ask: No
        EXPECT_EQ(withoutRates(out),
                  "Reading 16 (0x10) bytes\nReading at 0x9000: 100 % (16 of 16 bytes)\nNot a firmware image\n"
                  "MD5 hash from ESP32 = " +
                      hex(md5(flash.data() + 0x9000, 16)) + "\nVerify: failed at offset " +
                      std::to_string(std::min<std::size_t>(16, std::strlen(existing))) + "!\n\n")
            << existing;
        Bytes unchanged(existing, existing + std::strlen(existing));
        EXPECT_EQ(contents(target), unchanged);
    }
}

}  // namespace
}  // namespace tamblor
