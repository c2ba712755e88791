// The SPI flash controller that the ROM loader and the stub drive through
// registers (SPI1 of the ESP32 family, SPI0 of the ESP8266): a command bit
// starts one flash command, the data comes back in the first data word and
// the bit clears itself. The flash part behind it keeps a status register
// guarded by write enable, as SPI NOR parts do.
#pragma once

#include "chip_family.h"

#include <cstdint>
#include <optional>

namespace tamblor::sim {

struct SpiRegisters {
    std::uint32_t cmd, user, user2, mosiLength, misoLength, w0;
    std::uint32_t user1 = 0;  // the ESP8266: no length registers, its bit lengths are in USER1
};

// The ESP8266's USER1: data bit lengths less one, out in [25:17], in [16:8].
inline constexpr unsigned SpiUser1MosiShift = 17;
inline constexpr std::uint32_t SpiUser1LengthMask = 0x1FF;

// Where this family's flash controller sits.
std::optional<SpiRegisters> spiRegisters(Family family);

// The flash part's status register: three bytes, write enable in bit 1.
struct FlashStatus {
    std::uint32_t value = 0;
    bool writeEnabled = false;
};

// Flash command numbers.
inline constexpr std::uint8_t SpiWriteEnable = 0x06, SpiWriteDisable = 0x04, SpiReadId = 0x9F;
inline constexpr std::uint8_t SpiReadStatus1 = 0x05, SpiReadStatus2 = 0x35, SpiReadStatus3 = 0x15;
inline constexpr std::uint8_t SpiWriteStatus1 = 0x01, SpiWriteStatus2 = 0x31, SpiWriteStatus3 = 0x11;

// One command with up to 32 bits out; the bits that come back.
std::uint32_t flashCommand(FlashStatus& status, std::uint32_t jedecId, std::uint8_t command, std::uint32_t mosi,
                           std::uint32_t mosiBits);

}  // namespace tamblor::sim
