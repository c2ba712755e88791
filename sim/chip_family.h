// What distinguishes the simulated chip families: the facts of each ROM
// loader and the memory a host may touch, as constant data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tamblor::sim {

enum class Family { Esp8266, Esp32, Esp32S2, Esp32S3, Esp32C3, Esp32C6, Esp32H2, Esp32C2, Esp32P4 };

struct AddressRange {
    std::uint32_t start;
    std::uint32_t end;  // exclusive
    constexpr bool contains(std::uint32_t address) const { return address >= start && address < end; }
};

// What a ROM answers to GET_SECURITY_INFO.
enum class SecurityInfo {
    Unknown,  // the ROM does not know the opcode
    Short,    // flags, flash crypt count, key purposes (12 bytes)
    Full,     // and chip id and ECO version (20 bytes)
};

// Detection value at 0x40001000 from the given ECO (chip revision) on.
struct EcoMagic {
    std::uint8_t fromEco;
    std::uint32_t magic;
};

struct FamilyInfo {
    Family family;
    std::string_view optionName;   // as given to --chip
    std::string_view displayName;  // as printed
    std::uint8_t chipId;           // the id the ROM reports in its security info
    std::uint8_t romTrailer;       // status trailer length of the ROM loader: 2 or 4
    std::uint8_t flashBeginWords;  // words of FLASH_BEGIN that the ROM insists on: 4 or 5
    bool romChangeBaud;            // the ROM knows CHANGE_BAUDRATE
    bool romFlashMd5;              // the ROM knows SPI_FLASH_MD5
    bool romDeflate;               // the ROM knows FLASH_DEFL_BEGIN, _DATA and _END
    bool romDoubleErase;           // the ROM's FLASH_BEGIN erases more than asked (ESP8266)
    SecurityInfo securityInfo;
    std::uint8_t defaultEco;
    std::span<const EcoMagic> magics;
    std::uint8_t defaultCrystalMhz;
    std::uint8_t crystalMask;          // bit 0: 26 MHz allowed, bit 1: 40 MHz, bit 2: 32 MHz
    bool romAssumes40MHz;              // the ROM's boot text runs at 115200 only on a 40 MHz crystal
    std::uint8_t uartClockPerCrystal;  // UART clock = crystal x this, while the ROM runs
    std::uint32_t uartClkDiv;          // UART0 clock divider register
    std::uint32_t macLow;              // MAC words (not for the ESP8266, whose MAC is spread over four words)
    std::uint32_t macHigh;
    std::string_view banner;               // boot text, before the loader waits for SYNC
    std::span<const AddressRange> ram;     // writable memory: downloads land here
    std::span<const AddressRange> mapped;  // further readable addresses (ROM, peripherals)
    // RAM the ROM loader itself uses in download mode (its data, stack and buffers, on either
    // bus): what a host writes there is not kept.
    std::span<const AddressRange> romRam;
};

inline constexpr std::uint32_t DetectAddress = 0x40001000;
inline constexpr std::uint32_t CrystalMask26 = 1, CrystalMask40 = 2, CrystalMask32 = 4;

std::span<const FamilyInfo> families();
const FamilyInfo& familyInfo(Family family);
// Accepts "32C3", "esp32c3", "ESP32-C3" and the like.
std::optional<Family> familyByName(std::string_view name);
std::uint32_t detectMagic(const FamilyInfo& info, std::uint8_t eco);
// The id of the family's stub image (stub_<id>.bin).
std::uint8_t stubId(const FamilyInfo& info);

// The rate of the boot text: the ROM sets its divider for 115200 as if the
// crystal ran at 40 MHz.
std::uint32_t bootBaud(const FamilyInfo& info, std::uint32_t crystalMhz);

}  // namespace tamblor::sim
