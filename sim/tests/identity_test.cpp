// The identity words decode, by the rules a host reports them with, to the
// chip that was chosen: model, revision, features, MAC, crystal and the
// eFuse check bytes.
#include "chip_state.h"
#include "efuse.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace tamblor::sim;

namespace {

// The identity registers as a lookup table. If an address is listed twice, the later entry wins;
// an address that is not listed reads as 0.
struct Words {
    std::map<std::uint32_t, std::uint32_t> w;
    explicit Words(const ChipConfig& c) {
        for (const auto& [a, v] : identityRegisters(c)) w[a] = v;
    }
    std::uint32_t operator()(std::uint32_t a) const {
        const auto it = w.find(a);
        return it == w.end() ? 0 : it->second;
    }
};

std::string macText(std::uint64_t mac) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(mac >> 40 & 255),
                  unsigned(mac >> 32 & 255), unsigned(mac >> 24 & 255), unsigned(mac >> 16 & 255),
                  unsigned(mac >> 8 & 255), unsigned(mac & 255));
    return buf;
}

// ESP32 model line.
std::string esp32Model(const Words& r) {
    const std::uint32_t w3 = r(0x3FF5A00C), w5 = r(0x3FF5A014), apb = r(0x3FF6607C);
    // The package number is split: bits 9 to 11 give the low three bits, and bit 2 adds 8.
    const unsigned package = (w3 >> 9 & 7) + (w3 & 4 ? 8 : 0);
    // The revision is spread over three registers, one bit from each, and the bits fill up from
    // the lowest: 0, 1, 3 and 7 stand for major 0 to 3. For eco 2 the bits are 0, 1, 1, which
    // makes 3 and so v2. Any other pattern reads as 0.
    const unsigned rev = (apb >> 31) * 4 + (w5 >> 20 & 1) * 2 + (w3 >> 15 & 1);
    const unsigned major = rev == 1 ? 1 : rev == 3 ? 2 : rev == 7 ? 3 : 0;
    const bool single = w3 & 1;
    std::string model = package == 1 ? (single ? "S0WD" : "D0WD") : "??";
    if (!single && package <= 1 && major == 3) model += "-V3";
    return "ESP32-" + model + " (revision v" + std::to_string(major) + "." + std::to_string(w5 >> 24 & 3) + ")";
}

std::string esp32Features(const Words& r) {
    const std::uint32_t w3 = r(0x3FF5A00C), w4 = r(0x3FF5A010), w6 = r(0x3FF5A018);
    std::string f = "WiFi";
    if (!(w3 & 2)) f += ", Bluetooth";
    f += w3 & 1 ? ", Single Core" : ", Dual Core";
    // A clock rate is named when bit 13 is set; bit 12 then picks 160 over 240 MHz.
    if (w3 & (1 << 13)) f += w3 & (1 << 12) ? ", 160 MHz" : ", 240 MHz";
    if (w4 & 0x1F00) f += ", VRef calibration in efuse";
    const char* schemes[] = {"None", "3/4", "Repeat (UNSUPPORTED)", "Invalid"};
    return f + ", Coding Scheme: " + schemes[w6 & 3];
}

// The cast comes before the shift because a 32-bit value cannot be shifted by 32. For
// 24:0A:C4:12:34:56 the upper word gives 0x240A and the lower 0xC4123456.
std::uint64_t esp32Mac(const Words& r) { return std::uint64_t(r(0x3FF5A008) & 0xFFFF) << 32 | r(0x3FF5A004); }

// Each MAC takes six bytes from two words, starting at the second byte of the first word. The
// lowest byte of that word holds the check value, which is the low half of the 16-bit CRC.
bool esp32CrcOk(const Words& r) {
    auto bytes = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t x = r(a), y = r(b);
        return std::array<std::uint8_t, 6>{std::uint8_t(x >> 8), std::uint8_t(x >> 16), std::uint8_t(x >> 24),
                                           std::uint8_t(y),      std::uint8_t(y >> 8),  std::uint8_t(y >> 16)};
    };
    return (crc16Xmodem(bytes(0x6001A040, 0x6001A044)) & 0xFF) == (r(0x6001A040) & 0xFF) &&
           (crc16Xmodem(bytes(0x6001A048, 0x6001A04C)) & 0xFF) == (r(0x6001A048) & 0xFF);
}

std::uint64_t esp8266Mac(const Words& r) {
    const std::uint32_t w0 = r(0x3FF00050), w1 = r(0x3FF00054), w2 = r(0x3FF00058), w3 = r(0x3FF0005C);
    // The last three MAC bytes straddle two words: for 12:34:56, w1 holds 0x1234 in its low half
    // and w0 holds 0x56 in its top byte.
    const std::uint64_t low = (w1 & 0xFFFF) << 8 | w0 >> 24;
    std::uint64_t oui = 0;
    // With bit 12 set, the maker prefix is stored in w3. Otherwise a byte of w1 picks one of two
    // fixed prefixes, and an unknown number gives 0, which fails the comparison.
    if (w2 & (1 << 12)) {
        oui = w3 & 0xFFFFFF;
    } else {
        oui = (w1 >> 16 & 0xFF) == 0 ? 0x18FE34 : (w1 >> 16 & 0xFF) == 1 ? 0xACD074 : 0;
    }
    return oui << 24 | low;
}

bool esp8266CrcOk(const Words& r) {
    const std::uint32_t w2 = r(0x3FF00058), w3 = r(0x3FF0005C), w0 = r(0x3FF00050), w1 = r(0x3FF00054);
    // The CRC runs over the stored prefix from its lowest byte up, and its result is in the top
    // byte of w2.
    const std::uint8_t b[3] = {std::uint8_t(w3), std::uint8_t(w3 >> 8), std::uint8_t(w3 >> 16)};
    if (crc8Maxim(b) != (w2 >> 24)) return false;
    return !((w1 >> 24 & 15) == 0 && (w0 >> 16 & 0xFF) != 0);
}

// A mac of 0 keeps the family's default address.
ChipConfig config(Family f, std::uint8_t eco, std::uint64_t mac = 0) {
    ChipConfig c = defaultConfig(f);
    c.eco = eco;
    if (mac) c.mac = mac;
    return c;
}

TEST(Identity, Esp32ModelAndRevisionFollowTheEco) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0, "ESP32-D0WD (revision v0.0)"},
        {1, "ESP32-D0WD (revision v1.0)"},
        {2, "ESP32-D0WD (revision v2.0)"},
        {3, "ESP32-D0WD-V3 (revision v3.0)"},
    };
    for (const auto& [eco, text] : cases) EXPECT_EQ(esp32Model(Words(config(Family::Esp32, eco))), text);
    EXPECT_EQ(defaultConfig(Family::Esp32).eco, 3);
}

TEST(Identity, Esp32FeaturesMacAndCheckBytes) {
    const Words r(defaultConfig(Family::Esp32));
    EXPECT_EQ(esp32Features(r), "WiFi, Bluetooth, Dual Core, 240 MHz, VRef calibration in efuse, Coding Scheme: None");
    EXPECT_EQ(macText(esp32Mac(r)), "24:0A:C4:12:34:56");
    EXPECT_TRUE(esp32CrcOk(r));
    // A second address shows that the check bytes follow the MAC and are not constants.
    const Words other(config(Family::Esp32, 3, 0xA4CF12ABCDEF));
    EXPECT_EQ(macText(esp32Mac(other)), "A4:CF:12:AB:CD:EF");
    EXPECT_TRUE(esp32CrcOk(other));
}

TEST(Identity, Esp8266MacWithEveryKindOfMakerPrefix) {
    // The first two prefixes are the ones chosen by number; the third has to be stored in full, so
    // both branches of esp8266Mac run.
    for (std::uint64_t mac : {0x18FE34123456ull, 0xACD074A1B2C3ull, 0x5CCF7F010203ull}) {
        const Words r(config(Family::Esp8266, 0, mac));
        EXPECT_EQ(esp8266Mac(r), mac) << macText(mac);
        EXPECT_EQ(r(0x3FF00058) >> 13 & 7, 5u) << "ESP8266EX";
        EXPECT_TRUE(esp8266CrcOk(r)) << macText(mac);
    }
}

TEST(Identity, DetectionValuesAndOverrides) {
    EXPECT_EQ(Words(defaultConfig(Family::Esp32C3))(0x40001000), 0x1B31506Fu);
    EXPECT_EQ(Words(config(Family::Esp32C3, 2))(0x40001000), 0x6921506Fu);
    EXPECT_EQ(Words(config(Family::Esp32C2, 0))(0x40001000), 0x6F51306Fu);
    ChipConfig c = defaultConfig(Family::Esp32);
    // The override must replace the word that would otherwise be computed from the eco and the
    // other settings.
    c.registerOverrides.push_back({0x3FF5A00C, 0x0C00});
    EXPECT_EQ(Words(c)(0x3FF5A00C), 0x0C00u);
}

// A host estimates the crystal as (rate / divisor) x divider and takes 40 MHz
// above 33 MHz.
TEST(Identity, UartDividerGivesTheCrystalAtAnyRate) {
    struct Case {
        Family family;
        std::uint32_t divisor, crystal;
    };
    for (const Case c : {Case{Family::Esp8266, 2, 26}, Case{Family::Esp8266, 2, 40}, Case{Family::Esp32, 1, 26},
                         Case{Family::Esp32, 1, 40}}) {
        for (std::uint32_t baud : {74880u, 115200u, 921600u}) {
            const std::uint32_t div = uartDivider(familyInfo(c.family), c.crystal, baud) & 0xFFFFF;
            // For the 8266 at 115200, 57600 * 451 is 25977600 and 57600 * 694 is 39974400, on
            // either side of the 33 MHz limit.
            const std::uint32_t estimate = baud / c.divisor * div;
            EXPECT_EQ(estimate > 33000000 ? 40u : 26u, c.crystal) << baud;
        }
    }
    // The 8266 UART clock is twice the crystal, and the quotient is rounded down: 52000000 /
    // 115200 is 451.4, and 80000000 / 115200 is 694.4.
    EXPECT_EQ(uartDivider(familyInfo(Family::Esp8266), 26, 115200), 451u);
    EXPECT_EQ(uartDivider(familyInfo(Family::Esp8266), 40, 115200), 694u);
}

}  // namespace
