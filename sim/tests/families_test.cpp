// Every request on every family, over the pseudo-terminal: first the ROM
// loader, then the stub started from it.
#include "sim_client.h"

#include <gtest/gtest.h>

using namespace simtest;

namespace {

constexpr std::uint8_t FLASH_BEGIN = 0x02, FLASH_DATA = 0x03, FLASH_END = 0x04, MEM_BEGIN = 0x05, MEM_END = 0x06,
                       MEM_DATA = 0x07, SYNC = 0x08, WRITE_REG = 0x09, READ_REG = 0x0A, CHANGE_BAUDRATE = 0x0F,
                       FLASH_DEFL_BEGIN = 0x10, FLASH_DEFL_DATA = 0x11, FLASH_DEFL_END = 0x12, SPI_FLASH_MD5 = 0x13,
                       GET_SECURITY_INFO = 0x14, ERASE_FLASH = 0xD0, READ_FLASH = 0xD2;
// The stub answers SYNC with value 0, so this value tells which of the two is talking.
constexpr std::uint32_t RomSyncValue = 0x20120707;
constexpr std::size_t StubTrailer = 2;

// What differs between chips in the two tests below. The chipId and eco fields are compared for
// 20-byte security replies alone, so their zeros in the 8266, 32 and 32S2 rows assert nothing.
struct FamilyCase {
    const char* chip;
    std::size_t trailer;      // ROM status trailer
    std::uint32_t magic;      // at 0x40001000
    std::size_t securityLen;  // 0: the ROM does not know GET_SECURITY_INFO
    std::uint32_t chipId, eco;
    std::size_t beginWords;     // FLASH_BEGIN words the ROM takes
    std::uint32_t codeAddress;  // where a stub's code goes
    std::uint32_t ramAddress;   // some RAM for register writes
};

const FamilyCase Families[] = {
    {"8266", 2, 0xFFF0C101, 0, 0, 0, 4, 0x4010D000, 0x3FFE8100},
    {"32", 4, 0x00F01D83, 0, 0, 0, 4, 0x400BE000, 0x3FFCC000},
    {"32S2", 4, 0x000007C6, 12, 0, 0, 5, 0x40028000, 0x3FFD0000},
    {"32S3", 4, 0x00000009, 20, 9, 0, 5, 0x40378000, 0x3FCA0000},
    {"32C3", 4, 0x1B31506F, 20, 5, 3, 5, 0x40380000, 0x3FC84000},
    {"32C6", 4, 0x2CE0806F, 20, 13, 0, 5, 0x40800000, 0x40840000},
    {"32H2", 4, 0xD7B73E80, 20, 16, 0, 5, 0x40800000, 0x40830000},
    {"32C2", 4, 0x7C41A06F, 20, 12, 1, 5, 0x40380000, 0x3FCA4000},
    {"32P4", 4, 0x00000000, 20, 18, 1, 5, 0x4FF10000, 0x4FF50000},
};

// GoogleTest builds a new fixture for each test and chip, so the ROM test, which ends with the
// loader gone, cannot disturb the stub test.
class Family : public ::testing::TestWithParam<FamilyCase> {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a running
    // simulator and an open port.
    void SetUp() override {
        ASSERT_TRUE(sim.started()) << sim.firstLine();
        ASSERT_TRUE(port.isOpen());
    }
    const FamilyCase& f() const { return GetParam(); }
    bool rom8266() const { return std::string(f().chip) == "8266"; }

    // A ROM that booted at another rate measures the host's on the first
    // SYNC and answers the next.
    std::optional<Reply> sync() {
        for (int attempt = 0; attempt < 4; ++attempt)
            if (auto r = port.command(SYNC, syncPayload(), 0, 500)) return r;
        return std::nullopt;
    }

    // Checks the status byte but not the error byte, which may be stale on success. The trailer
    // length is a parameter because the ROM's varies by chip while the stub's is 2.
    void expectOk(const std::optional<Reply>& r, std::size_t trailer, const char* what) {
        ASSERT_TRUE(r) << what;
        ASSERT_GE(r->payload.size(), trailer) << what;
        EXPECT_EQ(r->status(trailer), 0) << what;
    }

    // A count of 5 adds a zero word; any other count gives the four-word form.
    Bytes beginWords(std::uint32_t size, std::uint32_t blocks, std::uint32_t blockSize, std::uint32_t offset,
                     std::size_t count) {
        Bytes p = words({size, blocks, blockSize, offset});
        if (count == 5) p = words({size, blocks, blockSize, offset, 0});
        return p;
    }

    // Leaves the ROM loader and enters the stub. The three replies still have the ROM's trailer
    // length, and the greeting follows the MEM_END reply as a frame of its own, so it is read with
    // readFrame. The uploaded bytes are mere filler, and the entry point lies 4 bytes into them.
    void uploadStub() {
        const Bytes code(64, 0x11);
        expectOk(port.command(MEM_BEGIN, words({64, 1, 6144, f().codeAddress})), f().trailer, "MEM_BEGIN");
        expectOk(port.command(MEM_DATA, dataBlock(0, code), checksum(code)), f().trailer, "MEM_DATA");
        expectOk(port.command(MEM_END, words({0, f().codeAddress + 4})), f().trailer, "MEM_END");
        const auto hello = port.readFrame();
        ASSERT_TRUE(hello);
        EXPECT_EQ(*hello, (Bytes{'O', 'H', 'A', 'I'}));
    }

    // sim has to be declared before port: members are built in this order and port needs
    // sim.device(). They are destroyed in reverse, so the port closes before the simulator goes.
    SimProcess sim{{"--chip", GetParam().chip}};
    Port port{sim.device()};
};

// The order of requests is part of the test. Several checks expect an opcode, value or error byte
// left over from the request before, so a request added in between can change what later ones must
// see.
TEST_P(Family, RomLoaderAnswersEveryRequest) {
    const std::size_t t = f().trailer;
    const auto first = sync();
    expectOk(first, t, "SYNC");
    EXPECT_EQ(first->value, RomSyncValue);
    EXPECT_EQ(first->payload.size(), t);
    if (t == 4) {
        EXPECT_TRUE(first->payload[2] != 0 && first->payload[3] != 0) << "junk, not zeros";
    }
    // Starts at 1 for the reply that sync() already took; the loop has to find seven identical
    // ones to reach 8. Reading until the line is quiet also clears it for the next request.
    int copies = 1;
    while (auto more = port.readReply(QuietMs)) copies += more->opcode == SYNC && more->payload == first->payload;
    EXPECT_EQ(copies, 8);

    auto r = port.command(READ_REG, words({0x40001000}));
    expectOk(r, t, "READ_REG");
    EXPECT_EQ(r->value, f().magic);
    EXPECT_EQ(r->payload.size(), t);

    expectOk(port.command(WRITE_REG, words({f().ramAddress, 0xA5A55A5A, 0xFFFFFFFF, 0})), t, "WRITE_REG");
    // The third word is a mask, so just the low byte changes: 0xA5A55A5A becomes 0xA5A55AFF.
    expectOk(port.command(WRITE_REG, words({f().ramAddress, 0x0000FFFF, 0x000000FF, 0})), t, "WRITE_REG mask");
    r = port.command(READ_REG, words({f().ramAddress}));
    expectOk(r, t, "READ_REG RAM");
    EXPECT_EQ(r->value, 0xA5A55AFFu);

    const Bytes ram{1, 2, 3, 4, 5, 6, 7, 8};
    expectOk(port.command(MEM_BEGIN, words({8, 1, 6144, f().ramAddress + 0x100})), t, "MEM_BEGIN");
    expectOk(port.command(MEM_DATA, dataBlock(0, ram), checksum(ram)), t, "MEM_DATA");
    // With a first word of 1 and no entry point the loader stays in charge, which the requests
    // below depend on.
    r = port.command(MEM_END, words({1, 0}));
    expectOk(r, t, "MEM_END without entry");
    EXPECT_EQ(r->value, 1u) << "stale value: the request's first word";
    r = port.command(READ_REG, words({f().ramAddress + 0x104}));
    // Bytes 5 to 8 of the upload sit at offset 4 and are read as a little-endian word.
    EXPECT_EQ(r->value, 0x08070605u);

    // The other word count is refused.
    r = port.command(FLASH_BEGIN, beginWords(1024, 1, 1024, 0x10000, f().beginWords == 4 ? 5 : 4));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(t), 1);
    EXPECT_EQ(r->error(t), 0x05);
    expectOk(port.command(FLASH_BEGIN, beginWords(1024, 1, 1024, 0x10000, f().beginWords)), t, "FLASH_BEGIN");
    Bytes data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
    r = port.command(FLASH_DATA, dataBlock(0, data), checksum(data));
    expectOk(r, t, "FLASH_DATA");
    EXPECT_EQ(r->error(t), 0x05) << "the error byte left over from the refused FLASH_BEGIN";

    // Sent and read in two steps, so that the reply's opcode can be checked for itself: a ROM that
    // does not know the request answers with the previous opcode.
    port.sendRequest(SPI_FLASH_MD5, words({0x10000, 1024, 0, 0}));
    r = port.readReply();
    ASSERT_TRUE(r);
    if (rom8266()) {
        EXPECT_EQ(r->opcode, FLASH_DATA) << "unknown: the previous opcode and 01 05";
        EXPECT_EQ(r->status(t), 1);
        EXPECT_EQ(r->error(t), 0x05);
    } else {
        EXPECT_EQ(r->opcode, SPI_FLASH_MD5);
        // The ROM gives the digest as hex text, while the stub gives the raw bytes, hence md5Hex
        // here and md5Raw in the stub test.
        const Bytes hex = r->data(t);
        EXPECT_EQ(std::string(hex.begin(), hex.end()), md5Hex(data));
    }

    port.sendRequest(GET_SECURITY_INFO, {});
    r = port.readReply();
    ASSERT_TRUE(r);
    if (f().securityLen == 0) {
        // The previous opcode is SPI_FLASH_MD5 even on the 8266, which did not know that request
        // either: an unknown opcode is remembered too. The 8266 goes on the same way, answering
        // CHANGE_BAUDRATE below with GET_SECURITY_INFO.
        EXPECT_EQ(r->opcode, SPI_FLASH_MD5);
        EXPECT_EQ(r->status(t), 1);
        EXPECT_EQ(r->error(t), 0x05);
    } else {
        EXPECT_EQ(r->opcode, GET_SECURITY_INFO);
        ASSERT_EQ(r->payload.size(), f().securityLen + t);
        EXPECT_EQ(r->status(t), 0);
        // The 12-byte form of the 32S2 ends before offset 12, where the chip id would start.
        if (f().securityLen == 20) {
            EXPECT_EQ(wordAt(r->payload, 12), f().chipId);
            EXPECT_EQ(wordAt(r->payload, 16), f().eco);
        }
    }

    if (rom8266()) {
        port.sendRequest(CHANGE_BAUDRATE, words({230400, 0}));
        r = port.readReply();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->opcode, GET_SECURITY_INFO);
        EXPECT_EQ(r->error(t), 0x05);
    } else {
        // The reply must be read before setBaud, since it still comes at the old rate.
        expectOk(port.command(CHANGE_BAUDRATE, words({230400, 0})), t, "CHANGE_BAUDRATE at the old rate");
        port.setBaud(230400);
        expectOk(port.command(SYNC, syncPayload()), t, "SYNC at the new rate");
        // Drops the further SYNC replies, so that FLASH_END is not answered behind them.
        port.readUntilQuiet();
    }

    // This has to come last, because nothing answers after it.
    expectOk(port.command(FLASH_END, words({1})), t, "FLASH_END");
    port.sendRequest(SYNC, syncPayload());
    EXPECT_FALSE(port.readReply(QuietMs)) << "the loader was left";
}

TEST_P(Family, StubAnswersEveryRequest) {
    ASSERT_TRUE(sync());
    port.readUntilQuiet();
    uploadStub();
    // A fatal assertion inside uploadStub returns from that helper but not from the test, so the
    // test has to stop here itself.
    if (HasFatalFailure()) return;
    constexpr std::size_t t = StubTrailer;

    auto r = port.command(SYNC, syncPayload());
    expectOk(r, t, "stub SYNC");
    EXPECT_EQ(r->value, 0u);
    EXPECT_EQ(r->payload, (Bytes{0, 0}));
    EXPECT_FALSE(port.readReply(QuietMs)) << "one reply only";

    r = port.command(READ_REG, words({0x40001000}));
    expectOk(r, t, "stub READ_REG");
    EXPECT_EQ(r->value, f().magic);

    Bytes image(3000);
    // 251 does not divide the packet size, so packets differ at the same position: byte 1024 is
    // 1024 - 4 * 251 = 20, where byte 0 is 0. Swapped or repeated packets would show.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i % 251);
    Bytes packed = zlibCompress(image);
    // Rounds up: 256 packed bytes need 511 / 256 = 1 block, and 257 need 512 / 256 = 2.
    const std::uint32_t blocks = std::uint32_t((packed.size() + 255) / 256);
    packed.resize(blocks * 256, 0xFF);  // every block goes out full
    // The first word is the unpacked size, while the block count and block size describe the
    // packed data.
    expectOk(port.command(FLASH_DEFL_BEGIN, words({3000, blocks, 256, 0x20000})), t, "FLASH_DEFL_BEGIN");
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        const Bytes block(packed.begin() + seq * 256, packed.begin() + (seq + 1) * 256);
        expectOk(port.command(FLASH_DEFL_DATA, dataBlock(seq, block), checksum(block)), t, "FLASH_DEFL_DATA");
    }
    expectOk(port.command(FLASH_DEFL_END, words({1})), t, "FLASH_DEFL_END");

    r = port.command(SPI_FLASH_MD5, words({0x20000, 3000, 0, 0}));
    expectOk(r, t, "stub SPI_FLASH_MD5");
    EXPECT_EQ(r->data(t), md5Raw(image));

    // 3000 bytes in packets of 1024 come as 1024, 1024 and 952, with at most two unacknowledged.
    expectOk(port.command(READ_FLASH, words({0x20000, 3000, 1024, 2})), t, "READ_FLASH");
    Bytes read;
    for (int i = 0; i < 2; ++i) {
        const auto packet = port.readFrame();
        ASSERT_TRUE(packet);
        read.insert(read.end(), packet->begin(), packet->end());
    }
    // Acknowledgements are running totals. The first, 1024, makes room for the third packet; 2048
    // brings nothing new, and 3000 completes the transfer, after which the digest arrives as a
    // bare frame.
    for (std::uint32_t ack : {1024u, 2048u, 3000u}) {
        port.writeFrame(words({ack}));
        if (ack == 1024) {
            const auto packet = port.readFrame();
            ASSERT_TRUE(packet);
            read.insert(read.end(), packet->begin(), packet->end());
        }
    }
    EXPECT_EQ(read, image);
    const auto digest = port.readFrame();
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, md5Raw(image));

    const Bytes plain(1024, 0x3C);
    expectOk(port.command(FLASH_BEGIN, words({1024, 1, 1024, 0x30000})), t, "stub FLASH_BEGIN");
    expectOk(port.command(FLASH_DATA, dataBlock(0, plain), checksum(plain)), t, "stub FLASH_DATA");
    expectOk(port.command(FLASH_END, words({1})), t, "stub FLASH_END");
    r = port.command(SPI_FLASH_MD5, words({0x30000, 1024, 0, 0}));
    EXPECT_EQ(r->data(t), md5Raw(plain));

    expectOk(port.command(ERASE_FLASH, {}), t, "ERASE_FLASH");
    r = port.command(SPI_FLASH_MD5, words({0x20000, 3000, 0, 0}));
    // Erased flash reads as 0xFF, so the image written at 0x20000 must be gone.
    EXPECT_EQ(r->data(t), md5Raw(Bytes(3000, 0xFF)));

    // The stub is given the current rate as the second word, where the ROM was given 0.
    expectOk(port.command(CHANGE_BAUDRATE, words({460800, 115200})), t, "stub CHANGE_BAUDRATE");
    port.setBaud(460800);
    r = port.command(SYNC, syncPayload());
    expectOk(r, t, "stub SYNC at the new rate");
    EXPECT_EQ(r->value, 0u);
}

INSTANTIATE_TEST_SUITE_P(AllChips, Family, ::testing::ValuesIn(Families),
                         [](const auto& info) { return std::string("Esp") + info.param.chip; });

}  // namespace
