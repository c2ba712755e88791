/*
 * Acts out a write to the flash controller's command register against the simulated flash part.
 * runSpiCommand takes its operands from the controller's registers through AddressSpace, runs the
 * command bits it knows and then clears the register. User-defined commands go through userCommand
 * to flashCommand, which works on the status alone, while erases and page programs change the
 * Flash. FlashStatus carries write enable and the busy deadline from one call to the next, so a
 * write enable must come before each erase, program or status write.
 */
#include "spi_controller.h"

#include "protocol.h"

#include <algorithm>

namespace tamblor::sim {
namespace {

// Neither bit is kept in FlashStatus::value: the first is worked out from the clock, the second
// from writeEnabled, and both are merged in when the status is read.
constexpr std::uint32_t WriteInProgress = 1u << 0, WriteEnableLatch = 1u << 1;
constexpr std::uint32_t ReadOnlyBits = WriteInProgress | WriteEnableLatch;

// Command register bits.
constexpr std::uint32_t CmdWriteEnable = 1u << 30, CmdReadStatus = 1u << 27, CmdPageProgram = 1u << 25;
constexpr std::uint32_t CmdSectorErase = 1u << 24, CmdBlockErase = 1u << 23;
constexpr std::uint32_t CmdReadId = 1u << 28, CmdUser = 1u << 18;
constexpr std::uint32_t UserMosi = 1u << 27;
constexpr std::uint32_t CommandValueMask = 0xFF;
constexpr std::uint32_t AddressMask = 0xFFFFFF;
constexpr unsigned ProgramLengthShift = 24;

// Writes `bits` of the status from byte `first` on, when write enable is set; every write command clears it.
void writeStatus(FlashStatus& status, unsigned first, std::uint32_t value, std::uint32_t bits) {
    if (!status.writeEnabled) return;
    status.writeEnabled = false;
    const std::uint32_t shift = 8 * first;
    // The mask confines a write to its own bytes of the 24-bit status. From byte 0 with 16 bits it
    // is 0xFFFC, so writing 0x0203 stores 0x0200; from byte 1 with 8 bits it is 0xFF00.
    const std::uint32_t mask = (bits >= 32 ? ~0u : (1u << bits) - 1u) << shift & 0xFFFFFF & ~ReadOnlyBits;
    status.value = (status.value & ~mask) | (value << shift & mask);
}

// The flash contents have already changed when this runs; only the busy time is still to pass.
// Write enable drops here, so the next erase or program needs a new one.
void startWork(FlashStatus& status, std::uint64_t nowNs, std::uint64_t us) {
    status.writeEnabled = false;
    status.busyUntilNs = nowNs + us * 1000;
}

// A part with fewer address bits than 24 ignores the high ones.
std::uint32_t flashAddress(const Flash& flash, std::uint32_t addr) { return (addr & AddressMask) & (flash.size() - 1); }

// PP: the bytes of the data registers from the address on, wrapping inside its 256-byte page.
std::uint64_t pageProgram(AddressSpace& memory, const SpiRegisters& spi, Flash& flash, std::uint32_t addrReg) {
    // The count comes from the register's top byte and can exceed what the data registers hold, so
    // it is capped before they are read.
    const std::uint32_t count = std::min(addrReg >> ProgramLengthShift, SpiDataRegisterBytes);
    const std::uint32_t at = flashAddress(flash, addrReg);
    Bytes data(count);
    // Each register holds four bytes, lowest first: byte 5 is bits 8 to 15 of the word at w0 + 4.
    for (std::uint32_t i = 0; i < count; ++i) data[i] = std::uint8_t(memory.read(spi.w0 + (i & ~3u)) >> 8 * (i & 3));
    const std::uint32_t page = at & ~(FlashPageSize - 1);
    // With 32 bytes at 0x10F0 the page starts at 0x1000 and 16 bytes fit before its end; the other
    // 16 go to 0x1000, not to 0x1100.
    const std::uint32_t first = std::min(count, page + FlashPageSize - at);
    std::uint64_t us = flash.program(at, ByteView(data).first(first));
    if (first < count) us += flash.program(page, ByteView(data).subspan(first));
    return us;
}

void userCommand(AddressSpace& memory, const SpiRegisters& spi, Flash& flash, FlashStatus& status) {
    const std::uint8_t command = std::uint8_t(memory.read(spi.user2) & CommandValueMask);
    std::uint32_t mosiBits = 0;
    if (memory.read(spi.user) & UserMosi) {
        // Both layouts hold the bit length less one, so a field of 15 means 16 bits. A nonzero
        // user1 address selects the layout that has no separate length register.
        mosiBits = spi.user1 != 0 ? (memory.read(spi.user1) >> SpiUser1MosiShift & SpiUser1LengthMask) + 1
                                  : memory.read(spi.mosiLength) + 1;
    }
    // The data registers serve both ways: w0 is read as the outgoing data before the answer
    // replaces it, and a command with no answer leaves 0 there.
    memory.write(spi.w0, flashCommand(status, flash.jedecId(), command, memory.read(spi.w0), mosiBits), ~0u);
}

}  // namespace

std::optional<SpiRegisters> spiRegisters(Family family) {
    // The controllers after the ESP32 share one layout at their own base.
    auto later = [](std::uint32_t base) {
        // user1 stays 0 in this layout, which makes userCommand take the length from mosiLength.
        SpiRegisters r{base, base + 0x18, base + 0x20, base + 0x24, base + 0x28, base + 0x58};
        r.addr = base + 0x04;
        r.rdStatus = base + 0x2C;
        return r;
    };
    auto older = [](SpiRegisters r, std::uint32_t base) {
        r.addr = base + 0x04;
        r.rdStatus = base + 0x10;
        r.programLengthInAddr = true;
        return r;
    };
    constexpr std::uint32_t Esp32Spi1 = 0x3FF42000, Esp8266Spi0 = 0x60000200;
    switch (family) {
    case Family::Esp8266:
        return older(SpiRegisters{Esp8266Spi0, Esp8266Spi0 + 0x1C, Esp8266Spi0 + 0x24, 0, 0, Esp8266Spi0 + 0x40,
                                  Esp8266Spi0 + 0x20},
                     Esp8266Spi0);
    case Family::Esp32:
        return older(SpiRegisters{Esp32Spi1, Esp32Spi1 + 0x1C, Esp32Spi1 + 0x24, Esp32Spi1 + 0x28, Esp32Spi1 + 0x2C,
                                  Esp32Spi1 + 0x80},
                     Esp32Spi1);
    case Family::Esp32S2: return later(0x3F402000);
    case Family::Esp32S3:
    case Family::Esp32C3:
    case Family::Esp32C2: return later(0x60002000);
    case Family::Esp32C6:
    case Family::Esp32H2: return later(0x60003000);
    case Family::Esp32P4: return later(0x5008D000);
    }
    // Reached only by a value that no case names, so a family added without a case has no
    // controller.
    return std::nullopt;
}

std::uint32_t flashCommand(FlashStatus& status, std::uint32_t jedecId, std::uint8_t command, std::uint32_t mosi,
                           std::uint32_t mosiBits) {
    // Busy is not shown here because runSpiCommand calls this only while the part is idle and
    // answers a busy status read itself.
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

void runSpiCommand(AddressSpace& memory, const SpiRegisters& spi, Flash& flash, FlashStatus& status,
                   std::uint64_t nowNs) {
    const std::uint32_t cmd = memory.read(spi.cmd);
    // Sampled once, before any work starts, so a status read sharing the register write with an
    // erase shows the state before that erase.
    const bool busy = nowNs < status.busyUntilNs;
    if (cmd & CmdReadStatus) {
        const std::uint32_t shown = status.value | (status.writeEnabled ? WriteEnableLatch : 0);
        memory.write(spi.rdStatus, shown | (busy ? WriteInProgress : 0), ~0u);
    }
    // A busy part answers nothing but its status.
    if (busy && (cmd & CmdUser) && (memory.read(spi.user2) & CommandValueMask) == SpiReadStatus1) {
        const std::uint32_t shown = status.value | (status.writeEnabled ? WriteEnableLatch : 0);
        memory.write(spi.w0, (shown | WriteInProgress) & 0xFF, ~0u);
    }
    if (!busy) {
        const std::uint32_t addr = memory.read(spi.addr);
        if (cmd & CmdReadId) memory.write(spi.w0, flash.jedecId(), ~0u);
        if (cmd & CmdUser) userCommand(memory, spi, flash, status);
        // Handled before the erases and the program, so a register write with both bits set
        // enables and then starts the work.
        if (cmd & CmdWriteEnable) status.writeEnabled = true;
        // At most one of these starts, sector erase first, then block erase, then page program.
        // Without write enable they are dropped silently.
        if (status.writeEnabled && (cmd & CmdSectorErase))
            startWork(status, nowNs, flash.eraseSector(flashAddress(flash, addr) / FlashSectorSize));
        else if (status.writeEnabled && (cmd & CmdBlockErase))
            startWork(status, nowNs,
                      flash.eraseBlock(flashAddress(flash, addr) & ~(FlashBlockSize - 1), FlashBlockSize));
        else if (status.writeEnabled && (cmd & CmdPageProgram) && spi.programLengthInAddr)
            startWork(status, nowNs, pageProgram(memory, spi, flash, addr));
    }
    // Cleared even when a busy part ignored the command: the controller is done at once, and the
    // flash's remaining time shows only in the status.
    memory.write(spi.cmd, 0, ~0u);
}

}  // namespace tamblor::sim
