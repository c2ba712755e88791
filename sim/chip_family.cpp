/*
 * Holds one constant row of facts per chip family and the small lookups over them. A name from the
 * user goes through normalise() and familyByName() to a Family, and familyInfo() turns that into
 * its row. The remaining functions take such a row and derive a value from it: the detection word
 * for a chip revision, the stub image id or the rate of the boot text. The rows hold only views of
 * the arrays and strings above them, so those need static storage. Nothing here changes at run
 * time, and calls may come in any order.
 */
#include "chip_family.h"

#include <array>
#include <cctype>
#include <string>

namespace tamblor::sim {
namespace {

// In each of these lists the first entry starts at ECO 0 and the others follow in rising order.
// detectMagic() relies on both: it starts from the first entry and lets later matches replace it.
constexpr EcoMagic Magic8266[] = {{0, 0xFFF0C101}};
constexpr EcoMagic Magic32[] = {{0, 0x00F01D83}};
constexpr EcoMagic MagicS2[] = {{0, 0x000007C6}};
constexpr EcoMagic MagicS3[] = {{0, 0x00000009}};
// An ECO between two entries keeps the value of the lower one: ECO 4 and 5 read 0x1B31506F like
// ECO 3, and 6 brings the next value.
constexpr EcoMagic MagicC3[] = {{0, 0x6921506F}, {3, 0x1B31506F}, {6, 0x4881606F}, {7, 0x4361606F}};
constexpr EcoMagic MagicC6[] = {{0, 0x2CE0806F}};
constexpr EcoMagic MagicH2[] = {{0, 0xD7B73E80}};
constexpr EcoMagic MagicC2[] = {{0, 0x6F51306F}, {1, 0x7C41A06F}};
constexpr EcoMagic MagicP4[] = {{0, 0x00000000}};

// Ranges are half-open, so a range may start at the address where another ends. Here RAM stops at
// 0x40000000, the first address of the ROM range below. No family's RAM list overlaps its mapped
// list; keep it so, since one stands for writable memory and the other for addresses that are only
// further readable.
constexpr AddressRange Ram8266[] = {{0x3FFE8000, 0x40000000}, {0x40100000, 0x40110000}};
constexpr AddressRange Map8266[] = {
    {0x3FF00000, 0x3FF01000},  // DPORT, eFuse words
    {0x40000000, 0x40010000},  // ROM
    {0x60000000, 0x60002000},  // UART0, SPI0, GPIO
};

// The addresses from 0x3FF82000 up to 0x3FF90000 are in neither this list nor the mapped one, so a
// gap between ranges is a valid state and means that nothing is there.
constexpr AddressRange Ram32[] = {{0x3FF80000, 0x3FF82000},
                                  {0x3FFAE000, 0x40000000},
                                  {0x40070000, 0x400C2000},
                                  {0x50000000, 0x50002000}};
constexpr AddressRange Map32[] = {
    {0x3FF00000, 0x3FF80000},  // peripherals: DPORT, UART0, eFuse, APB control
    {0x3FF90000, 0x3FFAE000},  // ROM data
    {0x40000000, 0x40070000},  // ROM
    {0x60000000, 0x60040000},  // the peripherals again, on the AHB
};

constexpr AddressRange RamS2[] = {{0x3FFB0000, 0x40000000}, {0x40020000, 0x40072000}, {0x50000000, 0x50002000}};
constexpr AddressRange MapS2[] = {{0x3F400000, 0x3F500000},
                                  {0x3FF9E000, 0x3FFB0000},
                                  {0x40000000, 0x40020000},
                                  {0x60000000, 0x60100000}};

// The last range lies among the 0x600xxxxx addresses but is RAM, so the mapped list has to end
// before it, at 0x600D1000.
constexpr AddressRange RamS3[] = {{0x3FC88000, 0x3FD00000},
                                  {0x40370000, 0x403E0000},
                                  {0x50000000, 0x50002000},
                                  {0x600FE000, 0x60100000}};
constexpr AddressRange MapS3[] = {{0x3FF00000, 0x3FF20000}, {0x40000000, 0x40060000}, {0x60000000, 0x600D1000}};

constexpr AddressRange RamC3[] = {{0x3FC80000, 0x3FCE0000}, {0x4037C000, 0x403E0000}, {0x50000000, 0x50002000}};
constexpr AddressRange MapC3[] = {{0x3FF00000, 0x3FF20000}, {0x40000000, 0x40060000}, {0x60000000, 0x600D1000}};

constexpr AddressRange RamC2[] = {{0x3FCA0000, 0x3FCE0000}, {0x4037C000, 0x403C0000}};
constexpr AddressRange MapC2[] = {{0x3FF00000, 0x3FF50000}, {0x40000000, 0x40090000}, {0x60000000, 0x600B0000}};

constexpr AddressRange RamC6[] = {{0x40800000, 0x40880000}, {0x50000000, 0x50004000}};
constexpr AddressRange MapC6[] = {{0x40000000, 0x40050000}, {0x60000000, 0x600D0000}};

constexpr AddressRange RamH2[] = {{0x40800000, 0x40850000}, {0x50000000, 0x50001000}};
constexpr AddressRange MapH2[] = {{0x40000000, 0x40050000}, {0x60000000, 0x600D0000}};

// The second range is cut out of the peripheral addresses: the mapped list stops at 0x50108000 and
// goes on at 0x50110000. Moving one edge means moving its neighbour too.
constexpr AddressRange RamP4[] = {{0x4FF00000, 0x4FFC0000}, {0x50108000, 0x50110000}};
constexpr AddressRange MapP4[] = {{0x4FC00000, 0x4FC20000}, {0x50000000, 0x50108000}, {0x50110000, 0x50200000}};

// The ROM loaders' own RAM: above the end of the RAM the vendor's second-stage loader may use
// (the ROM's stack and data; on the ESP32 its data below 0x3FFB0000), the ESP32's download
// buffer as seen on silicon, and the same bytes on the instruction bus where both buses reach
// one SRAM.
constexpr AddressRange RomRam8266[] = {{0x3FFFC000, 0x40000000}};
// Each of these ranges lies inside a range of the same family's RAM list. They mark parts of that
// RAM and add no memory, so a change to a RAM list must keep them covered.
constexpr AddressRange RomRam32[] = {{0x3FFAE000, 0x3FFB0000}, {0x3FFC0000, 0x3FFC2800}};
// The second range is the first one seen 0x70000 higher: 0x3FFEAB00 and 0x4005AB00 are the same
// byte, and both ranges are 0x15500 bytes long. Change them together, or a write over one bus
// would be treated differently from the same write over the other.
constexpr AddressRange RomRamS2[] = {{0x3FFEAB00, 0x40000000}, {0x4005AB00, 0x40070000}};
constexpr AddressRange RomRamS3[] = {{0x3FCE9700, 0x3FCF0000}, {0x403D9700, 0x403E0000}};
constexpr AddressRange RomRamC3[] = {{0x3FCDC710, 0x3FCE0000}, {0x403DC710, 0x403E0000}};
constexpr AddressRange RomRamC2[] = {{0x3FCDCB70, 0x3FCE0000}, {0x403BCB70, 0x403C0000}};
constexpr AddressRange RomRamC6[] = {{0x4087C610, 0x40880000}};
constexpr AddressRange RomRamH2[] = {{0x4084CFD0, 0x40850000}};
// The two ranges are not two views of one memory as on the S2; each is the loader's RAM on another
// revision, and both are reserved whichever revision is simulated.
constexpr AddressRange RomRamP4[] = {{0x4FF3ABD0, 0x4FF40000}, {0x4FFBCFC0, 0x4FFC0000}};  // both revisions

// Unlike the other families' texts, this one has no "waiting for download" line, so that line
// can't serve as a sign of the loader for every family.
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
// This text calls the chip esp8684 while the row's display name is ESP32-C2, so a search for the
// display name in it finds nothing.
constexpr std::string_view BannerC2 =
    "ESP-ROM:esp8684-api2-20220127\r\nBuild:Jan 27 2022\r\nrst:0x1 (POWERON),boot:0x4 (DOWNLOAD(UART0))\r\n"
    "waiting for download\r\n";
constexpr std::string_view BannerP4 =
    "ESP-ROM:esp32p4-eco2-20240710\r\nBuild:Jul 10 2024\r\nrst:0x1 (POWERON),boot:0x0 (DOWNLOAD(USB/UART0/SPI))\r\n"
    "waiting for download\r\n";

// Gives mask 3, bits 0 and 1. The three families that use it are also the ones with
// romAssumes40MHz set, as only their crystal can differ from the 40 MHz the ROM counts on.
constexpr std::uint8_t Xtal26or40 = CrystalMask26 | CrystalMask40;

// The ESP32 must stay second, because familyInfo() falls back to index 1. The count must equal the
// number of rows: a surplus element would have an empty option name, and familyByName() would then
// accept "" or "esp". Designated initialisers have to follow the order of the members in
// FamilyInfo.
constexpr std::array<FamilyInfo, 9> Families{{
    {.family = Family::Esp8266,
     .optionName = "8266",
     .displayName = "ESP8266",
     .chipId = 0,
     .romTrailer = 2,
     .flashBeginWords = 4,
     .romChangeBaud = false,
     .romFlashMd5 = false,
     .romDeflate = false,
     .romDoubleErase = true,
     .securityInfo = SecurityInfo::Unknown,
     .defaultEco = 0,
     .magics = Magic8266,
     .defaultCrystalMhz = 26,
     .crystalMask = Xtal26or40,
     .romAssumes40MHz = true,
     .uartClockPerCrystal = 2,
     .uartClkDiv = 0x60000014,
     .macLow = 0,
     .macHigh = 0,
     .banner = Banner8266,
     .ram = Ram8266,
     .mapped = Map8266,
     .romRam = RomRam8266},
    {.family = Family::Esp32,
     .optionName = "32",
     .displayName = "ESP32",
     .chipId = 0,
     .romTrailer = 4,
     .flashBeginWords = 4,
     .romChangeBaud = true,
     .romFlashMd5 = true,
     .romDeflate = true,
     .romDoubleErase = false,
     .securityInfo = SecurityInfo::Unknown,
     .defaultEco = 3,
     .magics = Magic32,
     .defaultCrystalMhz = 40,
     .crystalMask = Xtal26or40,
     .romAssumes40MHz = true,
     .uartClockPerCrystal = 1,
     .uartClkDiv = 0x3FF40014,
     .macLow = 0x3FF5A004,
     .macHigh = 0x3FF5A008,
     .banner = Banner32,
     .ram = Ram32,
     .mapped = Map32,
     .romRam = RomRam32},
    {.family = Family::Esp32S2,
     .optionName = "32S2",
     .displayName = "ESP32-S2",
     .chipId = 2,
     .romTrailer = 4,
     .flashBeginWords = 5,
     .romChangeBaud = true,
     .romFlashMd5 = true,
     .romDeflate = true,
     .romDoubleErase = false,
     .securityInfo = SecurityInfo::Short,
     .defaultEco = 0,
     .magics = MagicS2,
     .defaultCrystalMhz = 40,
     .crystalMask = CrystalMask40,
     .romAssumes40MHz = false,
     .uartClockPerCrystal = 1,
     .uartClkDiv = 0x3F400014,
     .macLow = 0x3F41A044,
     .macHigh = 0x3F41A048,
     .banner = BannerS2,
     .ram = RamS2,
     .mapped = MapS2,
     .romRam = RomRamS2},
    {.family = Family::Esp32S3,
     .optionName = "32S3",
     .displayName = "ESP32-S3",
     .chipId = 9,
     .romTrailer = 4,
     .flashBeginWords = 5,
     .romChangeBaud = true,
     .romFlashMd5 = true,
     .romDeflate = true,
     .romDoubleErase = false,
     .securityInfo = SecurityInfo::Full,
     .defaultEco = 0,
     .magics = MagicS3,
     .defaultCrystalMhz = 40,
     .crystalMask = CrystalMask40,
     .romAssumes40MHz = false,
     .uartClockPerCrystal = 1,
     .uartClkDiv = 0x60000014,
     .macLow = 0x60007044,
     .macHigh = 0x60007048,
     .banner = BannerS3,
     .ram = RamS3,
     .mapped = MapS3,
     .romRam = RomRamS3},
    {.family = Family::Esp32C3,
     .optionName = "32C3",
     .displayName = "ESP32-C3",
     .chipId = 5,
     .romTrailer = 4,
     .flashBeginWords = 5,
     .romChangeBaud = true,
     .romFlashMd5 = true,
     .romDeflate = true,
     .romDoubleErase = false,
     .securityInfo = SecurityInfo::Full,
     .defaultEco = 3,
     .magics = MagicC3,
     .defaultCrystalMhz = 40,
     .crystalMask = CrystalMask40,
     .romAssumes40MHz = false,
     .uartClockPerCrystal = 1,
     .uartClkDiv = 0x60000014,
     .macLow = 0x60008844,
     .macHigh = 0x60008848,
     .banner = BannerC3,
     .ram = RamC3,
     .mapped = MapC3,
     .romRam = RomRamC3},
    {.family = Family::Esp32C6,
     .optionName = "32C6",
     .displayName = "ESP32-C6",
     .chipId = 13,
     .romTrailer = 4,
     .flashBeginWords = 5,
     .romChangeBaud = true,
     .romFlashMd5 = true,
     .romDeflate = true,
     .romDoubleErase = false,
     .securityInfo = SecurityInfo::Full,
     .defaultEco = 0,
     .magics = MagicC6,
     .defaultCrystalMhz = 40,
     .crystalMask = CrystalMask40,
     .romAssumes40MHz = false,
     .uartClockPerCrystal = 1,
     .uartClkDiv = 0x60000014,
     .macLow = 0x600B0844,
     .macHigh = 0x600B0848,
     .banner = BannerC6,
     .ram = RamC6,
     .mapped = MapC6,
     .romRam = RomRamC6},
    {.family = Family::Esp32H2,
     .optionName = "32H2",
     .displayName = "ESP32-H2",
     .chipId = 16,
     .romTrailer = 4,
     .flashBeginWords = 5,
     .romChangeBaud = true,
     .romFlashMd5 = true,
     .romDeflate = true,
     .romDoubleErase = false,
     .securityInfo = SecurityInfo::Full,
     .defaultEco = 0,
     .magics = MagicH2,
     .defaultCrystalMhz = 32,
     .crystalMask = CrystalMask32,
     .romAssumes40MHz = false,
     .uartClockPerCrystal = 1,
     .uartClkDiv = 0x60000014,
     .macLow = 0x600B0844,
     .macHigh = 0x600B0848,
     .banner = BannerH2,
     .ram = RamH2,
     .mapped = MapH2,
     .romRam = RomRamH2},
    {.family = Family::Esp32C2,
     .optionName = "32C2",
     .displayName = "ESP32-C2",
     .chipId = 12,
     .romTrailer = 4,
     .flashBeginWords = 5,
     .romChangeBaud = true,
     .romFlashMd5 = true,
     .romDeflate = true,
     .romDoubleErase = false,
     .securityInfo = SecurityInfo::Full,
     .defaultEco = 1,
     .magics = MagicC2,
     .defaultCrystalMhz = 40,
     .crystalMask = Xtal26or40,
     .romAssumes40MHz = true,
     .uartClockPerCrystal = 1,
     .uartClkDiv = 0x60000014,
     .macLow = 0x60008840,
     .macHigh = 0x60008844,
     .banner = BannerC2,
     .ram = RamC2,
     .mapped = MapC2,
     .romRam = RomRamC2},
    {.family = Family::Esp32P4,
     .optionName = "32P4",
     .displayName = "ESP32-P4",
     .chipId = 18,
     .romTrailer = 4,
     .flashBeginWords = 5,
     .romChangeBaud = true,
     .romFlashMd5 = true,
     .romDeflate = true,
     .romDoubleErase = false,
     .securityInfo = SecurityInfo::Full,
     .defaultEco = 1,
     .magics = MagicP4,
     .defaultCrystalMhz = 40,
     .crystalMask = CrystalMask40,
     .romAssumes40MHz = false,
     .uartClockPerCrystal = 1,
     .uartClkDiv = 0x500CA014,
     .macLow = 0x5012D044,
     .macHigh = 0x5012D048,
     .banner = BannerP4,
     .ram = RamP4,
     .mapped = MapP4,
     .romRam = RomRamP4},
}};

// Brings a name into the form of optionName: "esp32-c3" becomes "ESP32C3" and then "32C3", and
// "32c3" ends the same.
std::string normalise(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        // toupper() is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    // Done after the loop, when case and separators no longer matter. rfind() from position 0
    // tests the start only, and one prefix goes at most: "ESPESP32" leaves "ESP32", which matches
    // no row.
    if (out.rfind("ESP", 0) == 0) out.erase(0, 3);
    return out;
}

}  // namespace

// The view covers the static table in its written order and stays valid for the whole run.
std::span<const FamilyInfo> families() { return Families; }

const FamilyInfo& familyInfo(Family family) {
    for (const FamilyInfo& info : Families)
        if (info.family == family) return info;
    // Reached only for a Family value without a row, such as a newly added enumerator; the caller
    // then gets the ESP32's facts and no error.
    return Families[1];
}

std::optional<Family> familyByName(std::string_view name) {
    const std::string wanted = normalise(name);
    // The whole name must match, so "32" means the ESP32 alone and "32C" finds nothing. An option
    // name in the table has to be in normalised form already, or no input could ever reach it.
    for (const FamilyInfo& info : Families)
        if (wanted == info.optionName) return info.family;
    return std::nullopt;
}

std::uint32_t detectMagic(const FamilyInfo& info, std::uint8_t eco) {
    // front() needs a list that is not empty, so every row must have at least one entry.
    std::uint32_t magic = info.magics.front().magic;
    // There is no early exit: the last entry that applies wins. For a C3 of ECO 6 the entries from
    // 0, 3 and 6 all apply and 0x4881606F remains; the one from 7 does not.
    for (const EcoMagic& entry : info.magics)
        if (eco >= entry.fromEco) magic = entry.magic;
    return magic;
}

std::uint8_t stubId(const FamilyInfo& info) {
    // The two oldest ROMs report no chip id; their stubs have ids of their own.
    constexpr std::uint8_t Esp8266StubId = 66, Esp32StubId = 32;
    // Both special cases must come before the general return: the rows of these two families hold
    // chip id 0, so they would otherwise share one stub id.
    if (info.family == Family::Esp8266) return Esp8266StubId;
    if (info.family == Family::Esp32) return Esp32StubId;
    return info.chipId;
}

std::uint32_t bootBaud(const FamilyInfo& info, std::uint32_t crystalMhz) {
    constexpr std::uint32_t RomBaud = 115200;
    // The crystal plays no part here: an ESP32-H2 on 32 MHz still prints at 115200.
    if (!info.romAssumes40MHz) return RomBaud;
    // Multiplying first keeps the fraction: 115200 x 26 / 40 is 74880, whereas 26 / 40 alone would
    // be 0 in integers. A 40 MHz crystal gives 115200 again.
    return RomBaud * crystalMhz / 40;
}

}  // namespace tamblor::sim
