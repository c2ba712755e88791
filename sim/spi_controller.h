// The SPI flash controller that the ROM loader and the stub drive through
// registers (SPI1 of the ESP32 family, SPI0 of the ESP8266): a command bit
// starts one flash command and clears itself when the controller is done.
// The flash part behind it keeps a status register guarded by write enable,
// and once an erase or a page program has started, reads as busy (WIP) for
// the part's time on the chip's clock and ignores every command but reading
// its status, as SPI NOR parts do.
#pragma once

#include "address_space.h"
#include "chip_family.h"
#include "flash.h"

#include <cstdint>
#include <optional>

namespace tamblor::sim {

struct SpiRegisters {
    std::uint32_t cmd, user, user2, mosiLength, misoLength, w0;
    std::uint32_t user1 = 0;  // the ESP8266: no length registers, its bit lengths are in USER1
    std::uint32_t addr = 0, rdStatus = 0;
    // The older controllers (ESP8266, ESP32) take a page program's byte count in ADDR's top byte.
    bool programLengthInAddr = false;
};

// The ESP8266's USER1: data bit lengths less one, out in [25:17], in [16:8].
inline constexpr unsigned SpiUser1MosiShift = 17;
inline constexpr std::uint32_t SpiUser1LengthMask = 0x1FF;

// Where this family's flash controller sits.
std::optional<SpiRegisters> spiRegisters(Family family);

// The flash part's status register: three bytes, write enable in bit 1; busy until a time of
// the chip's clock.
struct FlashStatus {
    std::uint32_t value = 0;
    bool writeEnabled = false;
    std::uint64_t busyUntilNs = 0;
};

// Flash command numbers.
inline constexpr std::uint8_t SpiWriteEnable = 0x06, SpiWriteDisable = 0x04, SpiReadId = 0x9F;
inline constexpr std::uint8_t SpiReadStatus1 = 0x05, SpiReadStatus2 = 0x35, SpiReadStatus3 = 0x15;
inline constexpr std::uint8_t SpiWriteStatus1 = 0x01, SpiWriteStatus2 = 0x31, SpiWriteStatus3 = 0x11;

// One command with up to 32 bits out; the bits that come back.
std::uint32_t flashCommand(FlashStatus& status, std::uint32_t jedecId, std::uint8_t command, std::uint32_t mosi,
                           std::uint32_t mosiBits);

// What the controller does once its command register was written at `nowNs`: every command bit
// set is carried out against the flash and cleared.
void runSpiCommand(AddressSpace& memory, const SpiRegisters& spi, Flash& flash, FlashStatus& status,
                   std::uint64_t nowNs);

}  // namespace tamblor::sim
