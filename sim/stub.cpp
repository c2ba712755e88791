// The flasher stub: runs from RAM once a download has been started, answers
// with 2-byte trailers and knows the flash requests.
#include "chip_state.h"
#include "protocol.h"
#include "requests.h"

#include <algorithm>

namespace tamblor::sim {
namespace {

// All checks come before the first change, so a refused request leaves a write begun earlier as it
// was.
Answer flashBegin(ChipState& chip, const Request& r, bool deflate) {
    // Four words; a fifth (encrypted writing) is taken when it is 0.
    if (r.payload.size() != 16 && !(r.payload.size() == 20 && r.word(4) == 0)) return failure(StubErrBadDataLen);
    const Transfer t = Transfer::begin(r);
    if (t.blockSize == 0) return failure(StubErrBadBlocksize);
    if (!chip.flash.inRange(t.address, t.size)) return failure(StubErrBadDataLen);
    beginFlashWrite(chip.transfers.flash, chip.flash, t, deflate, EraseStyle::AsWritten, false);
    chip.transfers.flashBegun = true;
    return {};
}

// 0 reboots into the application; 1 keeps the stub running.
Answer flashEnd(ChipState& chip, const Request& r, bool deflate) {
    if (r.payload.size() != 4) return failure(StubErrBadDataLen);
    Transfers& t = chip.transfers;
    if (!t.flashBegun || t.flash.deflate != deflate) return failure(StubErrNotInFlashMode);
    // Cleared before the completeness check: an end request that comes too early still closes the
    // write, and a second one gets StubErrNotInFlashMode.
    t.flashBegun = false;
    if (!flashWriteComplete(t.flash)) return failure(StubErrNotEnoughData);
    Answer a;
    // Any value other than 0 keeps the stub running, not just 1.
    if (r.word(0) == 0) a.after = After::LeaveLoader;
    return a;
}

Answer eraseFlash(ChipState& chip, const Request& r) {
    if (!r.payload.empty()) return failure(StubErrBadDataLen);
    Answer a;
    a.busyUs = chip.flash.eraseChip();
    return a;
}

std::uint32_t packetsInFlight(const ReadStream& s) {
    // Rounded up, so a short last packet counts as a whole one: with 10000 bytes sent, 4096
    // acknowledged and packets of 4096, two are in flight. packetSize must not be 0, which
    // readFlash ensures.
    return (s.sent - s.acked + s.packetSize - 1) / s.packetSize;
}

// Sends packets while the host allows more in flight.
std::vector<Bytes> sendPackets(ChipState& chip) {
    ReadStream& s = chip.read;
    std::vector<Bytes> frames;
    // readFlash runs this loop for the first window; after that each good acknowledgement makes
    // room for more.
    while (s.sent < s.length && packetsInFlight(s) < s.maxInFlight) {
        const std::uint32_t n = std::min(s.packetSize, s.length - s.sent);
        const ByteView data = chip.flash.read(s.offset + s.sent, n);
        frames.emplace_back(data.begin(), data.end());
        s.sent += n;
    }
    // The digest waits until the last byte is acknowledged, not merely sent, and ends the stream.
    // It covers the whole range that was asked for.
    if (s.acked == s.length) {
        frames.push_back(flashMd5(chip.flash, s.offset, s.length));
        s.active = false;
    }
    return frames;
}

Answer readFlash(ChipState& chip, const Request& r) {
    if (r.payload.size() != 16) return failure(StubErrBadDataLen);
    ReadStream s;
    s.active = true;
    s.offset = r.word(0);
    s.length = r.word(1);
    s.packetSize = r.word(2);
    // A limit of 0 would never let a packet out, so it is raised to 1.
    s.maxInFlight = std::max<std::uint32_t>(r.word(3), 1);
    if (s.packetSize == 0) return failure(StubErrBadDataLen);
    if (!chip.flash.inRange(s.offset, s.length)) return failure(StubErrSpiFailed);
    // Stored only once the request has passed its checks, so a refused one does not disturb the
    // current stream, while an accepted one replaces it.
    chip.read = s;
    Answer a;
    a.frames = sendPackets(chip);
    return a;
}

Answer flashMd5Raw(const ChipState& chip, const Request& r) {
    if (r.payload.size() != 16) return failure(StubErrBadDataLen);
    const std::uint32_t offset = r.word(0), length = r.word(1);
    if (!chip.flash.inRange(offset, length)) return failure(StubErrSpiFailed);
    Answer a;
    a.data = flashMd5(chip.flash, offset, length);
    return a;
}

// The stub derives its UART clock from the old rate in the second word, so a
// wrong old rate gives a wrong new one.
Answer changeBaud(const ChipState& chip, const Request& r) {
    if (r.payload.size() != 8) return failure(StubErrBadDataLen);
    const std::uint32_t wanted = r.word(0), claimedOld = r.word(1);
    if (wanted == 0 || claimedOld == 0) return failure(StubErrBadDataLen);
    Answer a;
    a.after = After::ChangeBaud;
    // With the chip at 115200, a request for 921600 that claims 115200 gives 921600, but one that
    // claims 230400 gives 460800. The product needs 64 bits, as these rates already overflow 32.
    a.afterValue = std::uint32_t(std::uint64_t(wanted) * chip.baud / claimedOld);
    return a;
}

Answer dispatch(ChipState& chip, const Request& r) {
    // Comes before the opcode is looked at, so even an unknown request with a wrong length gets
    // StubErrBadDataLen.
    if (!r.lengthMatches()) return failure(StubErrBadDataLen);
    switch (r.opcode) {
    case SYNC: return {};
    case READ_REG: return readRegister(chip, r, StubCodes);
    case WRITE_REG: return writeRegister(chip, r, StubCodes);
    case MEM_BEGIN: return memBegin(chip, r, StubCodes);
    case MEM_DATA: return memData(chip, r, StubCodes);
    case MEM_END: return memEnd(chip, r, StubCodes);
    // Plain and deflated writes share their handlers; the flag is remembered with the write, and
    // flashEnd refuses an end request of the other kind.
    case FLASH_BEGIN: return flashBegin(chip, r, false);
    case FLASH_DATA: return flashData(chip, r, false, StubCodes);
    case FLASH_END: return flashEnd(chip, r, false);
    case FLASH_DEFL_BEGIN: return flashBegin(chip, r, true);
    case FLASH_DEFL_DATA: return flashData(chip, r, true, StubCodes);
    case FLASH_DEFL_END: return flashEnd(chip, r, true);
    case ERASE_FLASH: return eraseFlash(chip, r);
    case READ_FLASH: return readFlash(chip, r);
    case SPI_FLASH_MD5: return flashMd5Raw(chip, r);
    case CHANGE_BAUDRATE: return changeBaud(chip, r);
    // A request that is known but not offered gets its own error, apart from that for unknown
    // opcodes.
    case GET_SECURITY_INFO: return failure(StubErrNotImplemented);
    default: return failure(StubErrInvalidCommand);
    }
}

}  // namespace

Answer handleStubRequest(ChipState& chip, const Request& r) { return dispatch(chip, r); }

// Each acknowledgement is the total of bytes received so far and must name the end of the next
// unacknowledged packet. For 10000 bytes in packets of 4096 the host sends 4096, 8192 and 10000 in
// turn; it cannot skip one.
std::vector<Bytes> handleReadAck(ChipState& chip, ByteView frame) {
    ReadStream& s = chip.read;
    const std::uint32_t expected = s.acked + std::min(s.packetSize, s.length - s.acked);
    // The size test must come first, since le32 reads four bytes. Comparing acked with sent
    // refuses an acknowledgement for a packet that has not gone out.
    if (frame.size() != 4 || s.acked >= s.sent || le32(frame, 0) != expected) {
        s.active = false;  // a wrong acknowledgement ends the stream
        return {};
    }
    // Moving acked on frees a place in the window, or, after the last packet, lets sendPackets add
    // the digest.
    s.acked = expected;
    return sendPackets(chip);
}

Bytes stubReplyPacket(const Request& r, const Answer& a) {
    // Status goes before error in the two trailer bytes, and an answer without a value is sent
    // with 0 in its place.
    const std::uint8_t trailer[2] = {a.status, a.error};
    return buildReply(r.opcode, a.value.value_or(0), a.data, trailer);
}

}  // namespace tamblor::sim
