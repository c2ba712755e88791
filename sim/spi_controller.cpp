#include "spi_controller.h"

namespace tamblor::sim {
namespace {

constexpr std::uint32_t WriteInProgress = 1u << 0, WriteEnableLatch = 1u << 1;
constexpr std::uint32_t ReadOnlyBits = WriteInProgress | WriteEnableLatch;

// Writes `bits` of the status from byte `first` on, when write enable is set; every write command clears it.
void writeStatus(FlashStatus& status, unsigned first, std::uint32_t value, std::uint32_t bits) {
    if (!status.writeEnabled) return;
    status.writeEnabled = false;
    const std::uint32_t shift = 8 * first;
    const std::uint32_t mask = (bits >= 32 ? ~0u : (1u << bits) - 1u) << shift & 0xFFFFFF & ~ReadOnlyBits;
    status.value = (status.value & ~mask) | (value << shift & mask);
}

}  // namespace

std::optional<SpiRegisters> spiRegisters(Family family) {
    constexpr std::uint32_t Esp32Spi1 = 0x3FF42000;
    // The controllers after the ESP32 share one layout at their own base.
    auto later = [](std::uint32_t base) {
        return SpiRegisters{base, base + 0x18, base + 0x20, base + 0x24, base + 0x28, base + 0x58};
    };
    switch (family) {
    case Family::Esp8266: return SpiRegisters{0x60000200, 0x6000021C, 0x60000224, 0, 0, 0x60000240, 0x60000220};
    case Family::Esp32:
        return SpiRegisters{Esp32Spi1, Esp32Spi1 + 0x1C, Esp32Spi1 + 0x24, Esp32Spi1 + 0x28, Esp32Spi1 + 0x2C,
                            Esp32Spi1 + 0x80};
    case Family::Esp32S2: return later(0x3F402000);
    case Family::Esp32S3:
    case Family::Esp32C3:
    case Family::Esp32C2: return later(0x60002000);
    case Family::Esp32C6:
    case Family::Esp32H2: return later(0x60003000);
    case Family::Esp32P4: return later(0x5008D000);
    }
    return std::nullopt;
}

std::uint32_t flashCommand(FlashStatus& status, std::uint32_t jedecId, std::uint8_t command, std::uint32_t mosi,
                           std::uint32_t mosiBits) {
    const std::uint32_t shown = status.value | (status.writeEnabled ? WriteEnableLatch : 0);
    switch (command) {
    case SpiWriteEnable: status.writeEnabled = true; return 0;
    case SpiWriteDisable: status.writeEnabled = false; return 0;
    // The identification comes back manufacturer first.
    case SpiReadId: return jedecId;
    case SpiReadStatus1: return shown & 0xFF;
    case SpiReadStatus2: return shown >> 8 & 0xFF;
    case SpiReadStatus3: return shown >> 16 & 0xFF;
    // Two bytes after 01 write the second status byte as well.
    case SpiWriteStatus1: writeStatus(status, 0, mosi, mosiBits > 8 ? 16 : 8); return 0;
    case SpiWriteStatus2: writeStatus(status, 1, mosi, 8); return 0;
    case SpiWriteStatus3: writeStatus(status, 2, mosi, 8); return 0;
    default: return 0;
    }
}

}  // namespace tamblor::sim
