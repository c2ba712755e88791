#include "chip/spi_flash.h"

#include "base/chip_tables.h"
#include "link/command.h"
#include "chip/chip_info.h"
#include "chip/registers.h"

namespace tamblor {

namespace {

struct SpiRegisters {
    std::uint32_t cmd, user, user2, mosiLength, misoLength, w0;
    std::uint32_t user1 = 0;  // the ESP8266: its bit lengths live here, it has no length registers
};

struct SpiController {
    std::uint8_t chipId;  // image chip id after folding
    std::uint32_t base;
};

constexpr std::uint32_t kEsp32Spi1 = 0x3FF42000;
// The ESP8266's flash controller is its SPI0.
constexpr SpiRegisters kEsp8266Spi0 = {0x60000200, 0x6000021C, 0x60000224, 0, 0, 0x60000240, 0x60000220};
// Its USER1: data bit lengths less one, out in [25:17], in [16:8].
constexpr unsigned kUser1MosiShift = 17, kUser1MisoShift = 8;
constexpr std::uint32_t kUser1LengthMask = 0x1FF;
// The controllers after the ESP32 share one layout at their own base.
constexpr SpiController kLaterControllers[] = {
    {2, 0x3F402000},  {9, 0x60002000},  {5, 0x60002000},  {12, 0x60002000},
    {13, 0x60003000}, {16, 0x60003000}, {18, 0x5008D000},
};

constexpr std::uint32_t kCmdUser = 1u << 18;
constexpr std::uint32_t kUserCommand = 1u << 31, kUserMiso = 1u << 28, kUserMosi = 1u << 27;
constexpr std::uint32_t kCommandBits8 = 7u << 28;  // USER2: an 8-bit command
constexpr std::uint32_t kAllBits = 0xFFFFFFFF;
constexpr unsigned kPollReads = 10;  // a status command takes microseconds

constexpr std::uint8_t kWriteEnable = 0x06, kReadId = 0x9F;
constexpr std::uint8_t kReadStatus[3] = {0x05, 0x35, 0x15};
constexpr std::uint8_t kWriteStatus[3] = {0x01, 0x31, 0x11};

std::optional<SpiRegisters> controllerOf(const TargetLink& link) {
    if (link.chip == nullptr) return std::nullopt;
    if (link.chipMagic == kMagicEsp8266) return kEsp8266Spi0;
    if (link.chipMagic == kMagicEsp32) {
        std::uint32_t b = kEsp32Spi1;
        return SpiRegisters{b, b + 0x1C, b + 0x24, b + 0x28, b + 0x2C, b + 0x80};
    }
    std::uint8_t id = aliasChipId(link.chip->imageChipId);
    for (const SpiController& c : kLaterControllers)
        if (c.chipId == id) {
            std::uint32_t b = c.base;
            return SpiRegisters{b, b + 0x18, b + 0x20, b + 0x24, b + 0x28, b + 0x58};
        }
    return std::nullopt;
}

std::optional<std::uint32_t> runUserCommand(TargetLink& link, const SpiRegisters& r, std::uint8_t opcode,
                                            std::uint32_t mosi, unsigned mosiBits, unsigned misoBits) {
    std::uint32_t user = kUserCommand | (mosiBits != 0 ? kUserMosi : 0) | (misoBits != 0 ? kUserMiso : 0);
    writeReg(link, r.user, user, kAllBits, 0);
    writeReg(link, r.user2, kCommandBits8 | opcode, kAllBits, 0);
    if (r.user1 != 0) {
        std::uint32_t lengths = (mosiBits != 0 ? (mosiBits - 1) << kUser1MosiShift : 0) |
                                (misoBits != 0 ? (misoBits - 1) << kUser1MisoShift : 0);
        writeReg(link, r.user1, lengths, kUser1LengthMask << kUser1MosiShift | kUser1LengthMask << kUser1MisoShift, 0);
    } else {
        if (mosiBits != 0) writeReg(link, r.mosiLength, mosiBits - 1, kAllBits, 0);
        if (misoBits != 0) writeReg(link, r.misoLength, misoBits - 1, kAllBits, 0);
    }
    writeReg(link, r.w0, mosi, kAllBits, 0);
    writeReg(link, r.cmd, kCmdUser, kAllBits, 0);
    for (unsigned i = 0; i < kPollReads; ++i)
        if ((readReg(link, r.cmd) & kCmdUser) == 0) return readReg(link, r.w0);
    return std::nullopt;
}

// The ROM loaders leave the flash unattached until a flash request; the stub attaches it at start.
void attachFlash(TargetLink& link) {
    if (link.stubRunning) return;
    std::uint8_t none[8] = {};
    (void)command(link, SPI_ATTACH, none, 0, kCommandTimeoutMs, true);
}

// One flash command of 8 bits with `mosiBits` of data out and `misoBits` back.
// The controller's user set-up is put back afterwards: the ROM's and the
// stub's own flash routines may rely on it.
std::optional<std::uint32_t> spiCommand(TargetLink& link, const SpiRegisters& r, std::uint8_t opcode,
                                        std::uint32_t mosi, unsigned mosiBits, unsigned misoBits) {
    std::uint32_t savedUser = readReg(link, r.user), savedUser2 = readReg(link, r.user2);
    std::uint32_t savedUser1 = r.user1 != 0 ? readReg(link, r.user1) : 0;
    std::optional<std::uint32_t> answer = runUserCommand(link, r, opcode, mosi, mosiBits, misoBits);
    writeReg(link, r.user, savedUser, kAllBits, 0);
    writeReg(link, r.user2, savedUser2, kAllBits, 0);
    if (r.user1 != 0) writeReg(link, r.user1, savedUser1, kAllBits, 0);
    return answer;
}

}  // namespace

std::optional<std::uint32_t> readJedecId(TargetLink& link) {
    std::optional<SpiRegisters> r = controllerOf(link);
    if (!r) return std::nullopt;
    attachFlash(link);
    constexpr unsigned kIdBits = 24;
    std::optional<std::uint32_t> id = spiCommand(link, *r, kReadId, 0, 0, kIdBits);
    if (id) *id &= 0xFFFFFF;
    return id;
}

std::optional<std::uint32_t> flashPartBytes(std::uint32_t jedecId) {
    unsigned capacity = (jedecId >> 16) & 0xFF;
    constexpr unsigned kBitsOfLargest = 27;  // 128 MiB
    static_assert(kLargestFlash == 1u << kBitsOfLargest);
    if (capacity > kBitsOfLargest || (1u << capacity) < kSmallestFlash) return std::nullopt;
    return 1u << capacity;
}

std::optional<std::uint32_t> readFlashStatus(TargetLink& link, unsigned bytes) {
    std::optional<SpiRegisters> r = controllerOf(link);
    if (!r || bytes < 1 || bytes > 3) return std::nullopt;
    attachFlash(link);
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        std::optional<std::uint32_t> byte = spiCommand(link, *r, kReadStatus[i], 0, 0, 8);
        if (!byte) return std::nullopt;
        value |= (*byte & 0xFF) << (8 * i);
    }
    return value;
}

bool writeFlashStatus(TargetLink& link, std::uint32_t value, unsigned bytes) {
    std::optional<SpiRegisters> r = controllerOf(link);
    if (!r || bytes < 1 || bytes > 3) return false;
    attachFlash(link);
    if (bytes == 2) {
        return spiCommand(link, *r, kWriteEnable, 0, 0, 0) &&
               spiCommand(link, *r, kWriteStatus[0], value & 0xFFFF, 16, 0);
    }
    for (unsigned i = 0; i < bytes; ++i) {
        if (!spiCommand(link, *r, kWriteEnable, 0, 0, 0)) return false;
        if (!spiCommand(link, *r, kWriteStatus[i], (value >> (8 * i)) & 0xFF, 8, 0)) return false;
    }
    return true;
}

}  // namespace tamblor
