// The identity of one simulated chip, as chosen on the command line.
#pragma once

#include "chip_family.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tamblor::sim {

struct FlashTiming {
    std::uint32_t sectorEraseUs = 0;   // per 4 KiB sector
    std::uint32_t pageProgramUs = 0;   // per 256-byte page
    std::uint32_t chipEraseUs = 0;     // whole chip
    std::uint32_t blockEraseUs = 0;    // per 64 KiB block
    std::uint32_t block32EraseUs = 0;  // per 32 KiB block
};

// Datasheet typical values of a 4 MB SPI NOR part.
inline constexpr FlashTiming DatasheetTiming{45000, 700, 10000000, 150000, 120000};

// How long the RTC watchdog that the ROM loader leaves running lets downloaded code go unfed.
inline constexpr std::uint32_t DefaultWatchdogMs = 1000;

struct ChipConfig {
    Family family = Family::Esp32;
    std::uint8_t eco = 0;
    std::uint32_t crystalMhz = 40;
    std::uint64_t mac = 0;  // six bytes, the first shown in bits 40-47
    std::uint32_t flashSize = 4u << 20;
    FlashTiming timing;
    std::uint32_t watchdogMs = DefaultWatchdogMs;                            // 0: the ROM leaves it switched off
    std::vector<std::pair<std::uint32_t, std::uint32_t>> registerOverrides;  // address, value
    // The ROM's record of the port its loader talks on (UartDevice.buff_uart_no, which
    // GetUartDevice() returns): its serial id, 0 for UART0. Downloaded code learns the port there.
    std::uint8_t loaderPort = 0;
};

// The defaults of a family: its usual crystal and ECO and a MAC of its maker.
ChipConfig defaultConfig(Family family);

}  // namespace tamblor::sim
