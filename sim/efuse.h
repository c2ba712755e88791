// eFuse and identification words of a chip, made from its MAC, crystal and
// revision, so that a host decoding them reports what was chosen.
#pragma once

#include "bytes.h"
#include "chip_config.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tamblor::sim {

using RegisterValues = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Fixed words (detection value, eFuse words, MAC words) of the chip.
RegisterValues identityRegisters(const ChipConfig& config);

// CRC-8/MAXIM and CRC-16/XMODEM, as the eFuse check bytes use them.
std::uint8_t crc8Maxim(ByteView data);
std::uint16_t crc16Xmodem(ByteView data);

// ESP32 eFuse words, block 0, and registers used by its report.
inline constexpr std::uint32_t Esp32Efuse = 0x3FF5A000;
inline constexpr std::uint32_t Esp32EfuseAlias = 0x6001A000;  // the same block on the AHB
inline constexpr std::uint32_t Esp32EfuseSize = 0x100;
inline constexpr std::uint32_t Esp32ApbDate = 0x3FF6607C;
// ESP8266 eFuse words 0 to 3.
inline constexpr std::uint32_t Esp8266Efuse = 0x3FF00050;

}  // namespace tamblor::sim
