#include "scripted_loader.h"

#include <zlib.h>

#include "digest/md5.h"
#include "link/command.h"
#include "link/retry.h"
#include "link/wire.h"

namespace tamblor::test {

namespace {

Bytes statusOk(std::uint8_t trailer) { return Bytes(trailer, 0); }

Bytes statusFailed(std::uint8_t trailer, std::uint8_t code) {
    Bytes bytes(trailer, 0);
    bytes[0] = kStatusFailure;
    bytes[1] = code;
    return bytes;
}

Bytes writtenFlash(const ScriptedLoader& chip) {
    Bytes data = chip.flashData;
    if (chip.flashDeflate) {
        data.assign(chip.flashSize, 0);
        uLongf length = chip.flashSize;
        if (uncompress(data.data(), &length, chip.flashData.data(), static_cast<uLong>(chip.flashData.size())) !=
                Z_OK &&
            length != chip.flashSize)
            data.clear();
    }
    data.resize(chip.flashSize);
    if (chip.flashDamaged && !data.empty()) data[0] ^= 1;
    return data;
}

Bytes flashDigest(const ScriptedLoader& chip, std::uint32_t address, std::uint32_t length) {
    Bytes data = writtenFlash(chip);
    if (address != chip.flashAddress || length != data.size()) data.assign(length, 0xFF);
    Md5 md5;
    md5.init();
    md5.update(data.data(), data.size());
    Bytes digest(kMd5Size);
    md5.digest(std::span<std::uint8_t, kMd5Size>(digest.data(), kMd5Size));
    return digest;
}

void answer(ScriptedLoader& chip, FakePort& port, const Bytes& request) {
    chip.requests.push_back(request);
    bool rateMatches = chip.followsHostRate || port.rate == chip.rate;
    if (!rateMatches || request.size() < kPacketHeaderSize) return;
    std::uint8_t opcode = request[1];
    const std::uint8_t* payload = request.data() + kPacketHeaderSize;
    auto reply = [&](std::uint32_t value, Bytes body) { port.queue(slipFrame(replyPacket(opcode, value, body))); };
    switch (opcode) {
    case SYNC:
        for (unsigned i = 0; i <= chip.extraSyncReplies; ++i) reply(chip.stub ? 0 : 0x20120707, statusOk(chip.trailer));
        break;
    case GET_SECURITY_INFO: {
        if (!chip.securityChipId) {
            reply(0, statusFailed(chip.trailer, 5));
            break;
        }
        Bytes body(chip.securityInfoLength, 0);
        if (body.size() >= 16) putU32(body.data() + 12, *chip.securityChipId);
        Bytes ok = statusOk(chip.trailer);
        body.insert(body.end(), ok.begin(), ok.end());
        reply(0, body);
        break;
    }
    case READ_REG: {
        auto it = chip.registers.find(getU32(payload));
        reply(it == chip.registers.end() ? 0 : it->second, statusOk(chip.trailer));
        break;
    }
    case WRITE_REG: {
        std::uint32_t address = getU32(payload), value = getU32(payload + 4), mask = getU32(payload + 8);
        std::uint32_t& reg = chip.registers[address];
        reg = (reg & ~mask) | (value & mask);
        constexpr std::uint32_t kEsp8266UartDivider = 0x60000014;
        if (address == kEsp8266UartDivider && chip.dividerWrite != ScriptedLoader::DividerWrite::Followed) {
            chip.followsHostRate = false;
            chip.rate = chip.dividerWrite == ScriptedLoader::DividerWrite::Ignored ? port.rate : 1;
        }
        reply(value ^ address ^ mask ^ getU32(payload + 12), statusOk(chip.trailer));  // the stub's echo
        break;
    }
    case CHANGE_BAUDRATE:
        if (!chip.answerChangeBaud) break;
        reply(0, statusOk(chip.trailer));
        chip.rate = chip.syncAfterChange ? getU32(payload) : 1;
        break;
    case FLASH_BEGIN:
    case FLASH_DEFL_BEGIN:
        chip.flashSize = getU32(payload);
        chip.flashAddress = getU32(payload + 12);
        chip.flashDeflate = opcode == FLASH_DEFL_BEGIN;
        chip.flashData.clear();
        reply(payloadEcho({payload, request.size() - kPacketHeaderSize}) ^ (chip.badBeginEchoes != 0 ? 1u : 0u),
              statusOk(chip.trailer));
        if (chip.badBeginEchoes != 0) --chip.badBeginEchoes;
        break;
    case FLASH_DATA:
    case FLASH_DEFL_DATA:
        chip.flashData.insert(chip.flashData.end(), payload + 16, request.data() + request.size());
        reply(0, statusOk(chip.trailer));
        break;
    case SPI_FLASH_MD5: {
        Bytes body = flashDigest(chip, getU32(payload), getU32(payload + 4));
        Bytes ok = statusOk(chip.trailer);
        body.insert(body.end(), ok.begin(), ok.end());
        reply(0, body);
        break;
    }
    case SECTOR_DIGESTS:  // a stub that compares nothing: every sector is written
        reply(0, statusFailed(chip.trailer, 0xFF));
        break;
    default: reply(0, statusOk(chip.trailer)); break;
    }
}

}  // namespace

void ScriptedLoader::attach(FakePort& port) {
    port.responder = [this](FakePort& p, const Bytes& frame) { answer(*this, p, frame); };
}

ScriptedLoader ScriptedLoader::esp32() {
    ScriptedLoader chip;
    chip.registers = {
        {0x40001000, 0x00F01D83},  // detection value
        {0x3FF5A00C, 0x00008200},  // package 1 (D0WD), revision bit 0
        {0x3FF5A014, 0x00100000},  // revision bit 1
        {0x3FF6607C, 0x80000000},  // revision bit 2: v3
        {0x3FF40014, 347},         // UART divider at 115200 from 40 MHz
        {0x3FF5A004, 0xC4123456},  // MAC low word
        {0x3FF5A008, 0x0000240A},  // MAC high bytes
    };
    return chip;
}

ScriptedLoader ScriptedLoader::esp8266() {
    ScriptedLoader chip;
    chip.trailer = 2;
    chip.followsHostRate = true;
    chip.registers = {
        {0x40001000, 0xFFF0C101}, {0x3FF00050, 0xA1000000},  // word 0: MAC byte 0 in bits 24-31
        {0x3FF00054, 0x0000B2C3},                            // word 1: MAC bytes 2,1; OUI index 0
        {0x3FF00058, 0x0000A000},                            // word 2: chip version 5
        {0x3FF0005C, 0x00000000}, {0x60000014, 694},         // 57600 x 694 -> 40 MHz
    };
    return chip;
}

}  // namespace tamblor::test
