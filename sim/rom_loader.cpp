// The ROM serial loader: what the mask ROMs answer, quirks included.
#include "chip_state.h"
#include "protocol.h"
#include "requests.h"

#include <algorithm>

namespace tamblor::sim {
namespace {

constexpr unsigned SyncReplies = 8;
constexpr std::uint32_t MinBaud = 300;
constexpr std::uint32_t MaxBaud = 5000000;
constexpr std::size_t ShortSecurityInfo = 12;  // flags, flash crypt count, seven key purposes
constexpr std::uint8_t LastKeyPurpose = 12;

// An opcode the ROM does not know: the reply carries the previous request's
// opcode and 01 05.
Answer unknownRequest(const ChipState& chip) {
    Answer a = failure(RomErrInvalid);
    a.opcode = chip.rom.lastOpcode;
    return a;
}

bool isSyncPayload(ByteView payload) {
    if (payload.size() != SyncPayloadSize || le32(payload, 0) != SyncWord) return false;
    return std::all_of(payload.begin() + 4, payload.end(), [](std::uint8_t b) { return b == SyncFill; });
}

Answer sync(const Request& r) {
    if (!isSyncPayload(r.payload)) return failure(RomErrInvalid);
    Answer a;
    a.copies = SyncReplies;
    return a;
}

Answer flashBegin(ChipState& chip, const Request& r, bool deflate) {
    const std::size_t words = chip.info.flashBeginWords;
    if (r.payload.size() != words * 4) return failure(RomErrInvalid);
    // The fifth word asks for encrypted writing, which is not modelled.
    if (words == 5 && r.word(4) != 0) return failure(RomErrFailed);
    const Transfer t = Transfer::begin(r);
    if (!chip.flash.inRange(t.address, t.size)) return failure(RomErrFailed);
    Answer a;
    a.busyUs = beginFlashWrite(chip.transfers.flash, chip.flash, t, deflate, chip.info.romDoubleErase && !deflate);
    chip.transfers.flashBegun = true;
    return a;
}

// Both ways out leave the loader: 0 reboots into the application, 1 jumps
// into it directly.
Answer flashEnd(ChipState& chip, const Request& r) {
    if (r.payload.size() != 4) return failure(RomErrInvalid);
    Answer a = chip.transfers.flashBegun ? Answer{} : failure(RomErrFailed);
    a.after = After::LeaveLoader;
    return a;
}

Answer changeBaud(const Request& r) {
    if (r.payload.size() != 8) return failure(RomErrInvalid);
    const std::uint32_t baud = r.word(0);
    if (baud < MinBaud || baud > MaxBaud) return failure(RomErrFailed);
    Answer a;
    a.after = After::ChangeBaud;
    a.afterValue = baud;
    return a;
}

Answer flashMd5Hex(const ChipState& chip, const Request& r) {
    if (r.payload.size() != 16) return failure(RomErrInvalid);
    const std::uint32_t offset = r.word(0), length = r.word(1);
    if (!chip.flash.inRange(offset, length)) return failure(RomErrFlashRead);
    static constexpr char Hex[] = "0123456789abcdef";
    Answer a;
    for (std::uint8_t b : flashMd5(chip.flash, offset, length)) {
        a.data.push_back(std::uint8_t(Hex[b >> 4]));
        a.data.push_back(std::uint8_t(Hex[b & 15]));
    }
    return a;
}

Answer securityInfo(const ChipState& chip, const Request& r) {
    if (chip.info.securityInfo == SecurityInfo::Unknown) return unknownRequest(chip);
    if (!r.payload.empty()) return failure(RomErrInvalid);
    Answer a;
    // As a genuine ESP32-C3 answers: no secure boot, no encryption, the last key purpose 12.
    a.data.assign(ShortSecurityInfo, 0);
    a.data[ShortSecurityInfo - 1] = LastKeyPurpose;
    if (chip.info.securityInfo == SecurityInfo::Full) {
        putLe32(a.data, chip.info.chipId);
        putLe32(a.data, chip.config.eco);
    }
    return a;
}

Answer dispatch(ChipState& chip, const Request& r) {
    // A READ_REG whose payload is not one word makes the ROM read past its
    // buffer and crash.
    if (r.opcode == READ_REG && r.payload.size() != 4) return silentCrash();
    if (!r.lengthMatches()) return failure(RomErrInvalid);
    const bool deflate = chip.info.romDeflate;
    switch (r.opcode) {
    case SYNC: return sync(r);
    case READ_REG: return readRegister(chip, r, RomCodes);
    case WRITE_REG: return writeRegister(chip, r, RomCodes);
    case MEM_BEGIN: return memBegin(chip, r, RomCodes);
    case MEM_DATA: return memData(chip, r, RomCodes);
    case MEM_END: return memEnd(chip, r, RomCodes);
    case FLASH_BEGIN: return flashBegin(chip, r, false);
    case FLASH_DATA: return flashData(chip, r, false, RomCodes);
    case FLASH_END: return flashEnd(chip, r);
    case FLASH_DEFL_BEGIN: return deflate ? flashBegin(chip, r, true) : unknownRequest(chip);
    case FLASH_DEFL_DATA: return deflate ? flashData(chip, r, true, RomCodes) : unknownRequest(chip);
    case FLASH_DEFL_END: return deflate ? flashEnd(chip, r) : unknownRequest(chip);
    // Connects the flash to its controller; the simulated one is always connected.
    case SPI_ATTACH:
        return chip.info.family == Family::Esp8266 ? unknownRequest(chip)
                                                   : (r.payload.size() == 8 ? Answer{} : failure(RomErrInvalid));
    case CHANGE_BAUDRATE: return chip.info.romChangeBaud ? changeBaud(r) : unknownRequest(chip);
    case SPI_FLASH_MD5: return chip.info.romFlashMd5 ? flashMd5Hex(chip, r) : unknownRequest(chip);
    case GET_SECURITY_INFO: return securityInfo(chip, r);
    default: return unknownRequest(chip);
    }
}

}  // namespace

Answer handleRomRequest(ChipState& chip, const Request& r) {
    Answer a = dispatch(chip, r);
    // The value field is whatever the ROM's result word holds: the register
    // just read, else the first word of the request (a SYNC's 0x20120707), else
    // what it held before.
    if (r.opcode == READ_REG && a.value) {
        chip.rom.value = *a.value;
    } else if (const auto first = r.firstWord()) {
        chip.rom.value = *first;
    }
    a.value = chip.rom.value;
    chip.rom.lastOpcode = r.opcode;
    return a;
}

Bytes romReplyPacket(ChipState& chip, const Request& r, const Answer& a, Rng& junk) {
    if (a.status != StatusOk) chip.rom.lastError = a.error;
    Bytes trailer{a.status, a.status != StatusOk ? a.error : chip.rom.lastError};
    // The ESP32 family sends two more bytes of whatever its buffer held.
    while (trailer.size() < chip.info.romTrailer) trailer.push_back(std::uint8_t(1 + junk.below(255)));
    return buildReply(a.opcode.value_or(r.opcode), a.value.value_or(0), a.data, trailer);
}

}  // namespace tamblor::sim
