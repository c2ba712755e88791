/*
 * Holds the facts about nine chip families in one read-only table and answers lookups in it. A
 * typed name is normalised and matched to a family, the family leads to its row, and
 * detectMagic(), stubId() and bootBaud() derive from that row what depends on the ECO, the crystal
 * or an exception. The magics, address ranges and banners stand above the table because its rows
 * refer to them. Nothing here changes at run time, so references to rows stay valid.
 */
#include "chip_family.h"

#include <array>
#include <cctype>
#include <string>

namespace tamblor::sim {
namespace {

// A list starts at ECO 0, rises and is never empty: detectMagic() begins with the first entry and
// lets each later match replace it.
constexpr EcoMagic Magic8266[] = {{0, 0xFFF0C101}};
constexpr EcoMagic Magic32[] = {{0, 0x00F01D83}};
constexpr EcoMagic MagicS2[] = {{0, 0x000007C6}};
constexpr EcoMagic MagicS3[] = {{0, 0x00000009}};
// The entries are steps, not single revisions: ECO 1 and 2 keep the value of 0, and 4 and 5 that
// of 3.
constexpr EcoMagic MagicC3[] = {{0, 0x6921506F}, {3, 0x1B31506F}, {6, 0x4881606F}, {7, 0x4361606F}};
constexpr EcoMagic MagicC6[] = {{0, 0x2CE0806F}};
constexpr EcoMagic MagicH2[] = {{0, 0xD7B73E80}};
constexpr EcoMagic MagicC2[] = {{0, 0x6F51306F}, {1, 0x7C41A06F}};
constexpr EcoMagic MagicP4[] = {{0, 0x00000000}};

// Ranges exclude their end: this RAM stops at 0x40000000, where the ROM in the map below begins.
// The first one spans 0x18000 bytes, 96 KiB.
constexpr AddressRange Ram8266[] = {{0x3FFE8000, 0x40000000}, {0x40100000, 0x40110000}};
constexpr AddressRange Map8266[] = {
    {0x3FF00000, 0x3FF01000},  // DPORT, eFuse words
    {0x40000000, 0x40010000},  // ROM
    {0x60000000, 0x60002000},  // UART0, SPI0, GPIO
};

constexpr AddressRange Ram32[] = {
    {0x3FF80000, 0x3FF82000}, {0x3FFAE000, 0x40000000}, {0x40070000, 0x400C2000}, {0x50000000, 0x50002000}};
// These stop where the RAM above starts, at 0x3FF80000, 0x3FFAE000 and 0x40070000, so no address
// is in both lists; moving a border means changing both.
constexpr AddressRange Map32[] = {
    {0x3FF00000, 0x3FF80000},  // peripherals: DPORT, UART0, eFuse, APB control
    {0x3FF90000, 0x3FFAE000},  // ROM data
    {0x40000000, 0x40070000},  // ROM
    {0x60000000, 0x60040000},  // the peripherals again, on the AHB
};

constexpr AddressRange RamS2[] = {{0x3FFB0000, 0x40000000}, {0x40020000, 0x40072000}, {0x50000000, 0x50002000}};
constexpr AddressRange MapS2[] = {
    {0x3F400000, 0x3F500000}, {0x3FF9E000, 0x3FFB0000}, {0x40000000, 0x40020000}, {0x60000000, 0x60100000}};

constexpr AddressRange RamS3[] = {
    {0x3FC88000, 0x3FD00000}, {0x40370000, 0x403E0000}, {0x50000000, 0x50002000}, {0x600FE000, 0x60100000}};
constexpr AddressRange MapS3[] = {{0x3FF00000, 0x3FF20000}, {0x40000000, 0x40060000}, {0x60000000, 0x600D1000}};

constexpr AddressRange RamC3[] = {{0x3FC80000, 0x3FCE0000}, {0x4037C000, 0x403E0000}, {0x50000000, 0x50002000}};
constexpr AddressRange MapC3[] = {{0x3FF00000, 0x3FF20000}, {0x40000000, 0x40060000}, {0x60000000, 0x600D1000}};

constexpr AddressRange RamC2[] = {{0x3FCA0000, 0x3FCE0000}, {0x4037C000, 0x403C0000}};
constexpr AddressRange MapC2[] = {{0x3FF00000, 0x3FF50000}, {0x40000000, 0x40090000}, {0x60000000, 0x600B0000}};

constexpr AddressRange RamC6[] = {{0x40800000, 0x40880000}, {0x50000000, 0x50004000}};
constexpr AddressRange MapC6[] = {{0x40000000, 0x40050000}, {0x60000000, 0x600D0000}};

constexpr AddressRange RamH2[] = {{0x40800000, 0x40850000}, {0x50000000, 0x50001000}};
constexpr AddressRange MapH2[] = {{0x40000000, 0x40050000}, {0x60000000, 0x600D0000}};

constexpr AddressRange RamP4[] = {{0x4FF00000, 0x4FFC0000}, {0x50108000, 0x50110000}};
// The space from 0x50000000 is cut in two around the 32 KiB of RAM at 0x50108000 that RamP4 lists.
constexpr AddressRange MapP4[] = {{0x4FC00000, 0x4FC20000}, {0x50000000, 0x50108000}, {0x50110000, 0x50200000}};

// The ROM loaders' own RAM: above the end of the RAM the vendor's second-stage loader may use
// (the ROM's stack and data; on the ESP32 its data below 0x3FFB0000), the ESP32's download
// buffer as seen on silicon, and the same bytes on the instruction bus where both buses reach
// one SRAM.
constexpr AddressRange RomRam8266[] = {{0x3FFFC000, 0x40000000}};
constexpr AddressRange RomRam32[] = {{0x3FFAE000, 0x3FFB0000}, {0x3FFC0000, 0x3FFC2800}};
constexpr AddressRange RomRamS2[] = {{0x3FFEAB00, 0x40000000}, {0x4005AB00, 0x40070000}};
// The second range is the first seen from the instruction bus, 0x6F0000 higher: 0x3FCE9700 becomes
// 0x403D9700. They change together, and the offset differs between families: it is 0x700000 for
// the C3.
constexpr AddressRange RomRamS3[] = {{0x3FCE9700, 0x3FCF0000}, {0x403D9700, 0x403E0000}};
constexpr AddressRange RomRamC3[] = {{0x3FCDC710, 0x3FCE0000}, {0x403DC710, 0x403E0000}};
constexpr AddressRange RomRamC2[] = {{0x3FCDCB70, 0x3FCE0000}, {0x403BCB70, 0x403C0000}};
// One range is enough, as RamC6 lists this SRAM at a single address; the same holds for the H2.
constexpr AddressRange RomRamC6[] = {{0x4087C610, 0x40880000}};
constexpr AddressRange RomRamH2[] = {{0x4084CFD0, 0x40850000}};
constexpr AddressRange RomRamP4[] = {{0x4FF3ABD0, 0x4FF40000}, {0x4FFBCFC0, 0x4FFC0000}};  // both revisions

// powerOn() sends the text as it stands, outside any SLIP frame, so the line breaks belong in the
// literal.
constexpr std::string_view Banner8266 = "\r\n ets Jan  8 2013,rst cause:1, boot mode:(1,7)\r\n\r\n";
constexpr std::string_view Banner32 =
    "ets Jul 29 2019 12:21:46\r\n\r\nrst:0x1 (POWERON_RESET),boot:0xf (UART_BOOT(UART0))\r\n"
    "waiting for download\r\n";
constexpr std::string_view BannerS2 =
    "ESP-ROM:esp32s2-rc4-20191025\r\nBuild:Oct 25 2019\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0/1))\r\n"
    "waiting for download\r\n";
constexpr std::string_view BannerS3 =
    "ESP-ROM:esp32s3-20210327\r\nBuild:Mar 27 2021\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0))\r\n"
    "waiting for download\r\n";
constexpr std::string_view BannerC3 =
    "ESP-ROM:esp32c3-api1-20210207\r\nBuild:Feb  7 2021\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0/1))\r\n"
    "waiting for download\r\n";
constexpr std::string_view BannerC6 =
    "ESP-ROM:esp32c6-20220919\r\nBuild:Sep 19 2022\r\nrst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0/SDIO_FEI_FEO))\r\n"
    "waiting for download\r\n";
constexpr std::string_view BannerH2 =
    "ESP-ROM:esp32h2-20221101\r\nBuild:Nov  1 2022\r\nrst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0))\r\n"
    "waiting for download\r\n";
constexpr std::string_view BannerC2 =
    "ESP-ROM:esp8684-api2-20220127\r\nBuild:Jan 27 2022\r\nrst:0x1 (POWERON),boot:0x4 (DOWNLOAD(UART0))\r\n"
    "waiting for download\r\n";
constexpr std::string_view BannerP4 =
    "ESP-ROM:esp32p4-eco2-20240710\r\nBuild:Jul 10 2024\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0/SPI))\r\n"
    "waiting for download\r\n";

// Three rows use this mask, the same three whose ROM assumes 40 MHz and whose boot rate therefore
// follows the crystal.
constexpr std::uint8_t Xtal26or40 = CrystalMask26 | CrystalMask40;

// clang-format off
constexpr std::array<FamilyInfo, 9> Families{{
    // family          option   display     id  trl words  baud   md5    defl   erase2 security            eco magics    xtal mask         rom40 clk  clkdiv      macLow      macHigh     banner      ram     mapped   romRam
    {Family::Esp8266, "8266", "ESP8266",   0,  2,  4,  false, false, false, true,  SecurityInfo::Unknown, 0, Magic8266, 26, Xtal26or40,     true,  2, 0x60000014, 0,          0,          Banner8266, Ram8266, Map8266, RomRam8266},
    {Family::Esp32,   "32",   "ESP32",     0,  4,  4,  true,  true,  true,  false, SecurityInfo::Unknown, 3, Magic32,   40, Xtal26or40,     true,  1, 0x3FF40014, 0x3FF5A004, 0x3FF5A008, Banner32,   Ram32,   Map32, RomRam32},
    {Family::Esp32S2, "32S2", "ESP32-S2",  2,  4,  5,  true,  true,  true,  false, SecurityInfo::Short,   0, MagicS2,   40, CrystalMask40,  false, 1, 0x3F400014, 0x3F41A044, 0x3F41A048, BannerS2,   RamS2,   MapS2, RomRamS2},
    {Family::Esp32S3, "32S3", "ESP32-S3",  9,  4,  5,  true,  true,  true,  false, SecurityInfo::Full,    0, MagicS3,   40, CrystalMask40,  false, 1, 0x60000014, 0x60007044, 0x60007048, BannerS3,   RamS3,   MapS3, RomRamS3},
    {Family::Esp32C3, "32C3", "ESP32-C3",  5,  4,  5,  true,  true,  true,  false, SecurityInfo::Full,    3, MagicC3,   40, CrystalMask40,  false, 1, 0x60000014, 0x60008844, 0x60008848, BannerC3,   RamC3,   MapC3, RomRamC3},
    {Family::Esp32C6, "32C6", "ESP32-C6",  13, 4,  5,  true,  true,  true,  false, SecurityInfo::Full,    0, MagicC6,   40, CrystalMask40,  false, 1, 0x60000014, 0x600B0844, 0x600B0848, BannerC6,   RamC6,   MapC6, RomRamC6},
    {Family::Esp32H2, "32H2", "ESP32-H2",  16, 4,  5,  true,  true,  true,  false, SecurityInfo::Full,    0, MagicH2,   32, CrystalMask32,  false, 1, 0x60000014, 0x600B0844, 0x600B0848, BannerH2,   RamH2,   MapH2, RomRamH2},
    {Family::Esp32C2, "32C2", "ESP32-C2",  12, 4,  5,  true,  true,  true,  false, SecurityInfo::Full,    1, MagicC2,   40, Xtal26or40,     true,  1, 0x60000014, 0x60008840, 0x60008844, BannerC2,   RamC2,   MapC2, RomRamC2},
    {Family::Esp32P4, "32P4", "ESP32-P4",  18, 4,  5,  true,  true,  true,  false, SecurityInfo::Full,    1, MagicP4,   40, CrystalMask40,  false, 1, 0x500CA014, 0x5012D044, 0x5012D048, BannerP4,   RamP4,   MapP4, RomRamP4},
}};
// clang-format on

std::string normalise(std::string_view name) {
    // Separators go first and the prefix last, so "esp32-s3", "ESP-32_S3" and "32s3" all become
    // 32S3, the spelling of optionName. A bare "esp" leaves an empty string, which matches no row.
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        // toupper() needs a value in the range of unsigned char; a negative char from non-ASCII
        // text would be undefined behaviour.
        out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    if (out.rfind("ESP", 0) == 0) out.erase(0, 3);
    return out;
}

}  // namespace

std::span<const FamilyInfo> families() { return Families; }

const FamilyInfo& familyInfo(Family family) {
    for (const FamilyInfo& info : Families)
        if (info.family == family) return info;
    // Index 1 is the ESP32 row, the answer for a value without a row of its own; reordering the
    // table would change it.
    return Families[1];
}

// Whole names are compared, so "esp32" finds the row 32 and not 32S2. An unknown name gives an
// empty optional.
std::optional<Family> familyByName(std::string_view name) {
    const std::string wanted = normalise(name);
    for (const FamilyInfo& info : Families)
        if (wanted == info.optionName) return info.family;
    return std::nullopt;
}

// For an ESP32-C3 of ECO 5 the entries from 0 and 3 match and the one from 6 does not, so
// 0x1B31506F stays. An ECO above the last step keeps the last value.
std::uint32_t detectMagic(const FamilyInfo& info, std::uint8_t eco) {
    std::uint32_t magic = info.magics.front().magic;
    for (const EcoMagic& entry : info.magics)
        if (eco >= entry.fromEco) magic = entry.magic;
    return magic;
}

std::uint8_t stubId(const FamilyInfo& info) {
    // The two oldest ROMs report no chip id; their stubs have ids of their own.
    constexpr std::uint8_t Esp8266StubId = 66, Esp32StubId = 32;
    // chipId is 0 in both of these rows, so without the exceptions the two stubs would share an
    // id; an ESP32-C3 simply gives its 5.
    if (info.family == Family::Esp8266) return Esp8266StubId;
    if (info.family == Family::Esp32) return Esp32StubId;
    return info.chipId;
}

// A ROM that assumes 40 MHz runs slower in proportion on a slower crystal: 26 MHz gives 115200 *
// 26 / 40 = 74880. Multiplying first matters, since 26 / 40 is 0 in integers. The ESP32-H2 keeps
// 115200 at its 32 MHz, as its row does not set romAssumes40MHz.
std::uint32_t bootBaud(const FamilyInfo& info, std::uint32_t crystalMhz) {
    constexpr std::uint32_t RomBaud = 115200;
    if (!info.romAssumes40MHz) return RomBaud;
    return RomBaud * crystalMhz / 40;
}

}  // namespace tamblor::sim
