// Opcodes and helpers that several simulator tests share.
#pragma once

#include "sim_client.h"

#include <optional>
#include <string>

namespace simtest {

inline constexpr std::uint8_t FLASH_BEGIN = 0x02, FLASH_DATA = 0x03, FLASH_END = 0x04, MEM_BEGIN = 0x05, MEM_END = 0x06,
                              MEM_DATA = 0x07, SYNC = 0x08, WRITE_REG = 0x09, READ_REG = 0x0A, CHANGE_BAUDRATE = 0x0F,
                              FLASH_DEFL_BEGIN = 0x10, FLASH_DEFL_DATA = 0x11, FLASH_DEFL_END = 0x12,
                              SPI_FLASH_MD5 = 0x13, GET_SECURITY_INFO = 0x14, ERASE_FLASH = 0xD0, READ_FLASH = 0xD2;
inline constexpr std::uint32_t RomSyncValue = 0x20120707;
inline constexpr std::uint32_t DetectAddress = 0x40001000;

// SYNC until a reply comes (a ROM that booted at another rate measures the
// host's on the first one), then drops the further copies.
inline std::optional<Reply> syncUp(Port& port) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (auto r = port.command(SYNC, syncPayload(), 0, 500)) {
            port.readUntilQuiet();
            return r;
        }
    }
    return std::nullopt;
}

// Downloads a few bytes to `code` and starts them; true when the stub greets.
inline bool startStub(Port& port, std::uint32_t code) {
    const Bytes bytes(64, 0x11);
    if (!port.command(MEM_BEGIN, words({64, 1, 6144, code}))) return false;
    if (!port.command(MEM_DATA, dataBlock(0, bytes), checksum(bytes))) return false;
    if (!port.command(MEM_END, words({0, code + 4}))) return false;
    const auto hello = port.readFrame();
    return hello && *hello == Bytes{'O', 'H', 'A', 'I'};
}

inline constexpr std::uint32_t Esp32StubCode = 0x400BE000;

}  // namespace simtest
