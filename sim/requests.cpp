/*
 * Carries out the register, RAM download and flash data requests on a chip's state and returns
 * each outcome as an Answer. The error numbers come from the caller's ErrorCodes, so the logic
 * isn't tied to one loader's numbering. A RAM download runs memBegin, memData, memEnd, sharing
 * chip.transfers.mem and the list of uploaded ranges. Flash data needs a transfer that a begin
 * request has already opened.
 */
#include "requests.h"

#include "protocol.h"

extern "C" {
#include "md5.h"  // the stub core's: the peer shares no digest code with the host
}

#include <array>

namespace tamblor::sim {

// Ok maps to 0, so callers test for Ok before they build a failure. With RomCodes, every refusal
// but BadChecksum comes out as the same RomErrInvalid.
std::uint8_t blockError(BlockCheck check, const ErrorCodes& codes) {
    switch (check) {
    case BlockCheck::Ok: return 0;
    case BlockCheck::NotBegun: return codes.notBegun;
    case BlockCheck::Short: return codes.badLength;
    case BlockCheck::TooLarge: return codes.tooLarge;
    case BlockCheck::WrongSequence: return codes.badSequence;
    case BlockCheck::BadChecksum: return codes.badChecksum;
    }
    return codes.badLength;
}

Answer readRegister(ChipState& chip, const Request& request, const ErrorCodes& codes) {
    if (request.payload.size() != 4) return failure(codes.badLength);
    const std::uint32_t address = request.word(0);
    if (!chip.memory.readable(address)) return silentCrash();
    Answer a;
    a.value = chip.memory.read(address);
    return a;
}

Answer writeRegister(ChipState& chip, const Request& request, const ErrorCodes& codes) {
    constexpr std::size_t EntrySize = 16;  // address, value, mask, delay in microseconds
    if (request.payload.empty() || request.payload.size() % EntrySize != 0) return failure(codes.badLength);
    Answer a;
    // Entries take effect one by one: if the third address is unreadable, the first two writes
    // stay done. Their delays add up to one busy time for the whole request.
    for (std::size_t i = 0; i < request.words(); i += 4) {
        const std::uint32_t address = request.word(i);
        if (!chip.memory.readable(address)) return silentCrash();
        writeChipRegister(chip, address, request.word(i + 1), request.word(i + 2));
        a.busyUs += request.word(i + 3);
    }
    return a;
}

Answer memBegin(ChipState& chip, const Request& request, const ErrorCodes& codes) {
    if (request.payload.size() != BeginPayloadSize) return failure(codes.badLength);
    const Transfer t = Transfer::begin(request);
    // The announced blocks must be able to hold the size: for 10000 bytes, 2 blocks of 4096 (8192)
    // are refused and 3 pass. The product is taken in 64 bits so it cannot wrap.
    if (std::uint64_t(t.blocks) * t.blockSize < t.size) return failure(codes.badLength);
    if (!chip.memory.inRam(t.address, t.size)) return failure(codes.outOfRange);
    chip.transfers.mem = t;
    // Ranges accumulate over several downloads, because memEnd accepts an entry point in any of
    // them.
    if (t.size != 0) chip.transfers.uploads.push_back({t.address, t.address + t.size});
    return {};
}

Answer memData(ChipState& chip, const Request& request, const ErrorCodes& codes) {
    Transfer& mem = chip.transfers.mem;
    DataBlock block;
    const BlockCheck check = checkBlock(mem, request, block);
    // A block refused for its size still uses up its sequence number, as for its checksum: the
    // loader then expects the next one.
    const bool sizeRefused = check == BlockCheck::Short || check == BlockCheck::TooLarge;
    if (sizeRefused && request.payload.size() >= BlockHeaderSize && block.sequence == mem.nextSequence)
        ++mem.nextSequence;
    if (check != BlockCheck::Ok) return failure(blockError(check, codes));
    const std::uint64_t offset = std::uint64_t(block.sequence) * mem.blockSize;
    // The last block may be short but must not run past the size: at size 10000, block 2 of 4096
    // starts at 8192 and may carry 1808 bytes.
    if (offset + block.data.size() > mem.size) return failure(codes.badLength);
    chip.memory.writeRam(mem.address + std::uint32_t(offset), block.data);
    return {};
}

Answer memEnd(ChipState& chip, const Request& request, const ErrorCodes& codes) {
    if (request.payload.size() != 8) return failure(codes.badLength);
    chip.transfers.mem.active = false;
    Answer a;
    // A nonzero flag ends the download and stays in the loader.
    if (request.word(0) != 0) return a;
    const std::uint32_t entry = request.word(1);
    a.after = After::Crash;
    a.afterValue = entry;
    for (const AddressRange& r : chip.transfers.uploads)
        if (r.contains(entry)) a.after = After::StartStub;
    return a;
}

Answer flashData(ChipState& chip, const Request& request, bool deflate, const ErrorCodes& codes) {
    FlashWriter& w = chip.transfers.flash;
    // Plain data cannot continue a compressed write, nor the reverse.
    if (!chip.transfers.flashBegun || w.deflate != deflate) return failure(codes.notBegun);
    DataBlock block;
    const BlockCheck check = checkBlock(w.transfer, request, block);
    if (check != BlockCheck::Ok) return failure(blockError(check, codes));
    Answer a;
    switch (writeFlashBlock(w, chip.flash, block, a.busyUs)) {
    case WriteResult::Ok: return a;
    case WriteResult::InflateError: return failure(codes.inflate);
    case WriteResult::TooMuchData: return failure(codes.tooMuch);
    }
    return a;
}

Bytes flashMd5(const Flash& flash, std::uint32_t offset, std::uint32_t length) {
    const ByteView data = flash.read(offset, length);
    md5 h;
    md5_init(&h);
    md5_update(&h, data.data(), static_cast<std::uint32_t>(data.size()));
    std::array<std::uint8_t, Md5Size> digest{};
    md5_final(&h, digest.data());
    return Bytes(digest.begin(), digest.end());
}

}  // namespace tamblor::sim
