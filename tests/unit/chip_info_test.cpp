/*
 * Checks the chip report (model, features, crystal, MAC) and the eFuse CRC test against register
 * values written by hand, without a device. A ChipFixture answers register reads from a map, and
 * the table rows pair such words with the exact text or number they must decode to. The link's
 * chip is set directly, so detection plays no part. Where printed text matters the tests capture
 * standard output, and the fatal cases run in the child process of a death test.
 */
#include <gtest/gtest.h>

#include "base/chip_tables.h"
#include "scripted_loader.h"
#include "image_fixtures.h"
#include "chip/chip_info.h"
#include "chip/efuse_check.h"

namespace tamblor {
namespace {

using test::FakePort;
using test::ScriptedLoader;

// Wires three parts together: the port is attached to the link and the scripted loader to the
// port, so a register read through the link is answered from the map. A register left out of the
// map has to read as 0: rows below that list no MAC words expect 00:00:00:00:00:00.
struct ChipFixture {
    FakePort port;
    ScriptedLoader chip;
    TargetLink link;
    ChipFixture(std::uint32_t magic, std::uint8_t chipId, std::map<std::uint32_t, std::uint32_t> registers) {
        port.attachTo(link);
        chip.registers = std::move(registers);
        chip.attach(port);
        // The magic and the chip id come in separately, and nothing here checks that they belong
        // together.
        link.chipMagic = magic;
        link.chip = findChipById(chipId);
        link.stub = findStubEntry(chipId);
        link.statusLength = 4;
    }
};

struct DescribeCase {
    std::uint32_t word3, word5, revisionReg;
    const char* text;
};

TEST(DescribeChip, ModelSuffixAndRevision) {
    // The package is bits 9 to 11 of word3, with bit 2 adding 8: 0x8200 gives 1, a D0WD, and
    // 0x0A00 gives 5, a PICO-D4. Bit 0 stands for a single core. Bit 15 of word3, bit 20 of word5
    // and bit 31 of revisionReg add 1, 2 and 4 to r: r = 7 is major 3, r = 3 is major 2, and the
    // other values used here are major 0. Bit 24 of word5 makes the minor 1 in the first row.
    const DescribeCase cases[] = {
        {0x00008200, 0x01100000, 0x80000000, "ESP32-D0WD-V3 (revision v3.1)"},
        {0x00000200, 0x00100000, 0x00000000, "ESP32-D0WD (revision v0.0)"},  // r = 2
        {0x00008200, 0x00000000, 0x80000000, "ESP32-D0WD (revision v0.0)"},  // r = 5
        {0x00008001, 0x00100000, 0x80000000, "ESP32-S0WDQ6 (revision v3.0)"},
        {0x00008000, 0x00100000, 0x80000000, "ESP32-D0WDQ6-V3 (revision v3.0)"},
        {0x00000A00, 0x00000000, 0x00000000, "ESP32-PICO-D4 (revision v0.0)"},
        {0x00008A00, 0x00100000, 0x80000000, "ESP32-PICO-V3 (revision v3.0)"},
        {0x00008400, 0x00100000, 0x00000000, "ESP32-D2WD (revision v2.0)"},
        {0x00000800, 0x00000000, 0x00000000, "ESP32-U4WDH (revision v0.0)"},
        {0x00000E00, 0x00000000, 0x00000000, "ESP32-D0WDR2-V3 (revision v0.0)"},
        {0x00000600, 0x00000000, 0x00000000, "ESP32-?? (revision v0.0)"},
        {0x00000004, 0x00000000, 0x00000000, "ESP32-?? (revision v0.0)"},          // package 8
        {0x00008C00, 0x00100000, 0x80000000, "ESP32-PICO-V3-02 (revision v3.0)"},  // the longest ESP32 text
    };
    for (const DescribeCase& c : cases) {
        ChipFixture f(kMagicEsp32, kChipEsp32,
                      {{0x3FF5A00C, c.word3}, {0x3FF5A014, c.word5}, {0x3FF6607C, c.revisionReg}});
        char out[kDescriptionSize];
        EXPECT_STREQ(describeChip(f.link, out), c.text) << std::hex << c.word3;
    }
}

TEST(DescribeFeatures, ListsWhatTheEfuseWordsSay) {
    // In the first word, bit 0 leaves one core, bit 1 takes Bluetooth away, and bits 12 and 13
    // give the rating: both set mean 160 MHz, bit 13 alone 240 MHz. A value in bits 8 to 12 of the
    // second word reports the VRef calibration. The low two bits of the third are the coding
    // scheme, 0 to 3 in the order of the first four rows. In the last row the cut drops the coding
    // scheme, which comes last.
    const std::pair<std::array<std::uint32_t, 3>, const char*> cases[] = {
        {{0x00000000, 0, 0}, "WiFi, Bluetooth, Dual Core, Coding Scheme: None"},
        {{0x00003003, 0, 1}, "WiFi, Single Core, 160 MHz, Coding Scheme: 3/4"},
        {{0x00002000, 0, 2}, "WiFi, Bluetooth, Dual Core, 240 MHz, Coding Scheme: Repeat (UNSUPPORTED)"},
        {{0x00001000, 0, 3}, "WiFi, Bluetooth, Dual Core, Coding Scheme: Invalid"},  // bit 12 alone: no rating
        {{0x00000A04, 0, 0}, "WiFi, Bluetooth, Dual Core, Coding Scheme: None"},     // package 13
        {{0x00000800, 0x100, 0},
         "WiFi, Bluetooth, Dual Core, Embedded Flash, VRef calibration in efuse, "
         "Coding Scheme: None"},
        {{0x00007C03, 0x1F00, 3},  // package 6 with every feature bit: cut to 99 characters
         "WiFi, Single Core, 160 MHz, Embedded PSRAM, Embedded Flash, VRef calibration in efuse, BLK3 partial"},
    };
    for (const auto& [words, text] : cases) {
        ChipFixture f(kMagicEsp32, kChipEsp32,
                      {{0x3FF5A00C, words[0]}, {0x3FF5A010, words[1]}, {0x3FF5A018, words[2]}});
        char out[kFeaturesSize];
        EXPECT_STREQ(describeFeatures(f.link, out), text);
    }
}

TEST(Crystal, EstimatedFromTheUartDivider) {
    // The crystal is about the divider times the baud rate: at 115200, 347 gives 39,974,400 and
    // 226 gives 26,035,200. The ESP8266 rows have about twice the divider for the same crystal,
    // 694 * 115200 = 79,948,800, so that product has to be halved.
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, unsigned> cases[] = {
        {kMagicEsp8266, 0x60000014, 694, 40},
        {kMagicEsp8266, 0x60000014, 451, 26},
        {kMagicEsp8266, 0x60000014, 0xFFF00000 | 451, 26},  // only bits 0-19 count
        {kMagicEsp32, 0x3FF40014, 347, 40},
        {kMagicEsp32, 0x3FF40014, 226, 26},
    };
    for (auto [magic, reg, value, mhz] : cases) {
        ChipFixture f(magic, magic == kMagicEsp32 ? kChipEsp32 : kChipEsp8266, {{reg, value}});
        EXPECT_EQ(crystalMhz(f.link), mhz) << value;
    }
}

TEST(Mac, Esp8266PrefixesAndChipVersion) {
    // The last byte of the address is the top byte of word 0, 0xA1 in each row, and the two before
    // it are the low half of word1, B2:C3. Bits 16 to 23 of word1 pick the prefix, 0 for 18:FE:34
    // and 1 for AC:D0:74. The third row takes the low 24 bits of word3 instead and ignores the
    // 0xFF above them.
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, const char*> cases[] = {
        {0x0000B2C3, 0x0000A000, 0, "|18:FE:34:B2:C3:A1"},  // the model is the description's, not printed here
        {0x0001B2C3, 0x00008000, 0, "|AC:D0:74:B2:C3:A1"},
        {0x0005B2C3, 0x0000B000, 0xFF123456, "|12:34:56:B2:C3:A1"},  // prefix from word 3
    };
    for (auto [word1, word2, word3, expected] : cases) {
        ChipFixture f(kMagicEsp8266, kChipEsp8266,
                      {{0x3FF00050, 0xA1000000}, {0x3FF00054, word1}, {0x3FF00058, word2}, {0x3FF0005C, word3}});
        testing::internal::CaptureStdout();
        char out[kMacTextSize];
        std::string mac = formatMac(readMac(f.link), out);
        // The bar parts the printed output from the returned address, so an expected text that
        // starts with it also shows that readMac printed nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout() + "|" + mac, expected);
    }
}

TEST(MacDeathTest, Esp8266UnknownVersionOrManufacturerEnds) {
    // This style runs the test binary anew for the child instead of only forking, so other threads
    // of this process cannot upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](std::uint32_t word1, std::uint32_t word2) {
        ChipFixture f(kMagicEsp8266, kChipEsp8266, {{0x3FF00054, word1}, {0x3FF00058, word2}});
        (void)readMac(f.link);
    };
    // Chip version 6, from bits 12 to 15 of word2, is refused, and so is prefix number 2 when word
    // 3 offers no other. The empty pattern accepts any error output, so only exit code 2 is
    // checked.
    EXPECT_EXIT(test::endLikeMain([&] { run(0, 0x00006000); }), testing::ExitedWithCode(2), "");  // "OTHER CHIPS..."
    EXPECT_EXIT(test::endLikeMain([&] { run(0x00020000, 0x0000A000); }), testing::ExitedWithCode(2),
                "");  // "Unknown OUI"
}

// The families after the ESP32, decoded from their eFuse words: package,
// revision in two parts, embedded memories by capacity, crystal from the UART
// divider at the port's rate, the MAC from its two words.
struct LaterFamilyCase {
    std::uint8_t chipId;
    // Values by register address; a row leaves out registers that are to read as 0.
    std::map<std::uint32_t, std::uint32_t> words;
    const char* description;
    const char* features;
    unsigned crystal;
    const char* mac;
};

TEST(LaterFamilies, ReportFromTheirEfuseWords) {
    // The MAC's first two bytes are the low half of one word and the other four fill another:
    // 0x58CF and 0x12345678 give 58:CF:12:34:56:78. In the S2 row, bit 20 of one word adds 8 to
    // the 1 at bit 4 of the other, hence v0.9. The C2 divider is 225 + 14/16 = 225.875, and times
    // 115200 that is 26,020,800; for the H2, 277 gives 31,910,400, reported as 32. Two rows list
    // no divider and still expect 40 MHz.
    const LaterFamilyCase cases[] = {
        // C3: package 1, minor 3 + 8 (high bit), major 1, 4 MB flash in the package; 40 MHz at 115200 = 347.
        {5,
         {{0x60008850, 1u << 21 | 3u << 18 | 1u << 27},
          {0x60008858, 1u << 24 | 1u << 23},
          {0x60000014, 347},
          {0x60008844, 0x12345678},
          {0x60008848, 0xFFFF58CF}},
         "ESP8685 (QFN28) (revision v1.11)",
         "WiFi, BLE, Single Core, Embedded Flash 4MB",
         40,
         "58:CF:12:34:56:78"},
        // S3 PICO with 8 MB flash and 2 MB PSRAM (the PSRAM capacity's third bit in another word).
        {9,
         {{0x60007050, 1u << 21 | 1u << 27}, {0x60007054, 2u << 3}, {0x60000014, 347}},
         "ESP32-S3-PICO (LGA56) (revision v0.0)",
         "WiFi, BLE, Dual Core, Embedded Flash 8MB, Embedded PSRAM 2MB",
         40,
         "00:00:00:00:00:00"},
        {9,
         {{0x60007050, 5u << 21}, {0x60007058, 1u << 19}},
         "ESP32-S3 (package 5) (revision v0.0)",
         "WiFi, BLE, Dual Core, Embedded PSRAM 4MB",
         40,
         "00:00:00:00:00:00"},
        // C2 on a 26 MHz crystal: divider 225 and 14/16 at 115200.
        {12,
         {{0x60008844, 1u << 20 | 2u << 16 | 0x083A}, {0x60008840, 0x8D123456}, {0x60000014, 14u << 20 | 225}},
         "ESP32-C2 (revision v1.2)",
         "WiFi, BLE, Single Core, Embedded Flash",
         26,
         "08:3A:8D:12:34:56"},
        // P4: major = high bit << 2 | low bits.
        {18,
         {{0x5012D04C, 1u << 23 | 1u << 4 | 2u | 1u << 13}, {0x500CA014, 347}},
         "ESP32-P4 (revision v5.2)",
         "Dual Core, Embedded PSRAM",
         40,
         "00:00:00:00:00:00"},
        {16,
         {{0x600B0850, 1u << 21 | 1u << 18}, {0x60000014, 277}},
         "ESP32-H2 (revision v1.1)",
         "BLE, 802.15.4, Single Core",
         32,
         "00:00:00:00:00:00"},
        {2,
         {{0x3F41A054, 2u | 1u << 4}, {0x3F41A050, 1u << 20}},
         "ESP32-S2FH32 (revision v0.9)",
         "WiFi, Single Core, Embedded Flash 4MB",
         40,
         "00:00:00:00:00:00"},
    };
    for (const LaterFamilyCase& c : cases) {
        // One magic serves all rows, so the family has to come from the chip id.
        ChipFixture f(0x12345678, c.chipId, c.words);
        // The dividers in the rows were worked out for this rate; another one would change the
        // crystal.
        f.port.rate = 115200;
        char description[kDescriptionSize], features[kFeaturesSize], mac[kMacTextSize];
        EXPECT_STREQ(describeChip(f.link, description), c.description);
        EXPECT_STREQ(describeFeatures(f.link, features), c.features) << c.description;
        EXPECT_EQ(crystalMhz(f.link), c.crystal) << c.description;
        EXPECT_STREQ(formatMac(readMac(f.link), mac), c.mac);
    }
}

// The ESP8266's model from its eFuse words: flash in the package (bit 4 of word 0), else the chip version.
TEST(DescribeChip, Esp8266ModelAndFeatures) {
    // Version 0xA in bits 12 to 15 of word2 makes an ESP8266EX, 8 a plain ESP8266. The third row
    // shows that the flash bit wins over version 0xA.
    const std::tuple<std::uint32_t, std::uint32_t, const char*, const char*> cases[] = {
        {0x00000000, 0x0000A000, "ESP8266EX", "WiFi"},
        {0x00000000, 0x00008000, "ESP8266", "WiFi"},
        {0x00000010, 0x0000A000, "ESP8285", "WiFi, Embedded Flash"},
    };
    for (auto [word0, word2, model, features] : cases) {
        ChipFixture f(kMagicEsp8266, kChipEsp8266, {{0x3FF00050, word0}, {0x3FF00058, word2}});
        char description[kDescriptionSize], list[kFeaturesSize];
        EXPECT_STREQ(describeChip(f.link, description), model);
        EXPECT_STREQ(describeFeatures(f.link, list), features);
    }
}

TEST(LaterFamilies, NoEfuseCheckExists) {
    ChipFixture f(0x1B31506F, 5, {});
    testing::internal::CaptureStdout();
    runEfuseTest(f.link);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No eFuse check exists for the ESP32C3e2\nres:0");
    // The loader must get no request: the check is refused before anything is asked of the chip.
    EXPECT_TRUE(f.chip.requests.empty());
}

TEST(Crc, CheckValues) {
    // The nine ASCII digits are the customary input for CRC check values: 0xA1 belongs to
    // CRC-8/MAXIM-DOW and 0x31C3 to CRC-16/XMODEM, so a changed polynomial, bit order or start
    // value shows here.
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc8(digits, sizeof digits), 0xA1);
    EXPECT_EQ(crc16(digits, sizeof digits), 0x31C3);
}

std::string efuseTest(ChipFixture& f) {
    testing::internal::CaptureStdout();
    runEfuseTest(f.link);
    return testing::internal::GetCapturedStdout();
}

TEST(EfuseTest, Esp8266) {
    const std::uint8_t high[] = {0x11, 0x22, 0x33};
    // The CRC of the three high bytes sits in the top byte of word2, while the bytes themselves
    // are in 0x3FF0005C, lowest first: 0x00332211 holds 11, 22, 33.
    std::uint32_t word2 = static_cast<std::uint32_t>(crc8(high, 3)) << 24;
    auto fixture = [&](std::uint32_t word0, std::uint32_t word1, std::uint32_t w2) {
        // Returned as a temporary, the fixture is built directly in the caller's variable, so what
        // its constructor wired together is not copied or moved.
        return ChipFixture(kMagicEsp8266, kChipEsp8266,
                           {{0x3FF00050, word0}, {0x3FF00054, word1}, {0x3FF00058, w2}, {0x3FF0005C, 0x00332211}});
    };
    ChipFixture pass = fixture(0, 0x01000000, word2);
    EXPECT_EQ(efuseTest(pass), "crc_low_version: 0x1res:1");
    // One flipped bit in the stored CRC fails the high part; the output has no crc_low_version, so
    // the low part is not reached.
    ChipFixture badHigh = fixture(0, 0, word2 ^ 0x01000000);
    EXPECT_EQ(efuseTest(badHigh), "CRC8_H ERROR...res:0");
    // Bit 24 of word1 is clear here, which selects low version 0, and the bit set in word 0 makes
    // that check fail.
    ChipFixture badLow = fixture(0x00010000, 0, word2);
    EXPECT_EQ(efuseTest(badLow), "crc_low_version: 0x0CRC8_L V0 ERROR...res:0");
}

TEST(EfuseTest, Esp32) {
    const std::uint8_t wifi[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const std::uint8_t bt[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    // Each address fills two registers, lowest byte first: the low byte of its CRC, then the six
    // address bytes. For wifi that is 01 02 03 above the CRC byte in a, and 04 05 06 in b. The
    // upper half of the crc16 is not stored.
    std::uint32_t a = 0x03020100 | (crc16(wifi, 6) & 0xFF), b = 0x00060504;
    std::uint32_t c = 0x13121100 | (crc16(bt, 6) & 0xFF), d = 0x00161514;
    auto fixture = [&](std::uint32_t wa, std::uint32_t wc) {
        return ChipFixture(kMagicEsp32, kChipEsp32,
                           {{0x6001A040, wa}, {0x6001A044, b}, {0x6001A048, wc}, {0x6001A04C, d}});
    };
    ChipFixture pass = fixture(a, c);
    EXPECT_EQ(efuseTest(pass), "res:1");
    // The XOR with 1 changes the stored CRC byte and leaves the address as it was.
    ChipFixture badWifi = fixture(a ^ 1, c);
    EXPECT_EQ(efuseTest(badWifi), "WIFI CRC ERROR.res:0");
    ChipFixture badBt = fixture(a, c ^ 1);
    EXPECT_EQ(efuseTest(badBt), "BT CRC ERRORres:0");
}

}  // namespace
}  // namespace tamblor
