/*
 * Pairs each flash transfer request with the reply that answers it, and counts the exchange only
 * if that reply reports success. hostFrame() parks the request in pending_, chipFrame() takes it
 * out again, and answered() counts it and sets up the write, read stream or digest frames that
 * follow. Later frames that are no replies are counted against that state. Frames have to come in
 * wire order, with chipBusy() called before the frame its work delays, because chipFrame() clears
 * busyUs_ every time.
 */
#include "transfer_watch.h"

#include "packet.h"
#include "protocol.h"
#include "slip.h"
#include "transfer.h"

#include <algorithm>
#include <utility>

namespace tamblor::sim {
namespace {

bool isTransferRequest(std::uint8_t opcode) {
    switch (opcode) {
    case FLASH_BEGIN:
    case FLASH_DATA:
    case FLASH_END:
    case FLASH_DEFL_BEGIN:
    case FLASH_DEFL_DATA:
    case FLASH_DEFL_END:
    case READ_FLASH:
    case SECTOR_DIGESTS:
    case SPI_FLASH_MD5: return true;
    default: return false;
    }
}

// The trailer is part of the announced length and its first byte is the status. An MD5 reply of 16
// data bytes and a 2-byte trailer announces 18, so the status is at 8 + 18 - 2 = 24.
bool succeeded(ByteView reply, std::size_t trailer) {
    if (reply.size() < HeaderSize || reply[0] != DirReply) return false;
    const std::size_t length = le16(reply, 2);
    if (length < trailer || reply.size() < HeaderSize + length) return false;
    return reply[HeaderSize + length - trailer] == StatusOk;
}

}  // namespace

void TransferWatch::hostFrame(ByteView frame) {
    const std::optional<Request> request = parseRequest(frame);
    if (!request) {
        // During a read stream four bytes that parse as no request are an acknowledgement. Its
        // bytes count now, but its wire time does not: only the last one is waited for, and
        // readFrame() adds that when the digest comes.
        if (read_.active && frame.size() == 4) {
            stats_.leastToChip += slipEncodedSize(frame);
            read_.lastAck.assign(frame.begin(), frame.end());
            ++stats_.events;
        }
        return;
    }
    read_.active = false;  // a request ends a read stream
    // Flash work after an early answer overlapped the wire; it is the chip's work all the same.
    if (write_.active) stats_.chipBusyUs += busyUs_;
    busyUs_ = 0;
    // A request still unanswered is dropped here, so a late reply cannot be matched with it.
    pending_.reset();
    if (!isTransferRequest(request->opcode)) return;
    pending_ = Pending{Bytes(frame.begin(), frame.begin() + HeaderSize),
                       Bytes(request->payload.begin(), request->payload.end())};
}

void TransferWatch::chipFrame(ByteView frame, bool reply, std::size_t trailer, std::uint32_t baud) {
    if (reply && pending_) {
        const Pending request = std::move(*pending_);
        pending_.reset();
        // A refused request leaves write_ alone, so a refused block neither reaches the inflater
        // nor uses up any of the announced size.
        if (succeeded(frame, trailer)) answered(request, frame, baud);
        busyUs_ = 0;
        return;
    }
    if (!reply && read_.active) readFrame(frame, baud);
    if (!reply && digestFramesDue_ > 0) {
        --digestFramesDue_;
        stats_.leastToHost += slipEncodedSize(frame);
        stats_.pathWireNs += wireNs(slipEncodedSize(frame), baud);
        // The full time is in pathWireNs already; this remembers the part to take back if a write
        // begins next. Of three frames, the second and third add up here.
        if (!firstDigestFrame_) digestOverlapNs_ += wireNs(slipEncodedSize(frame), baud);
        firstDigestFrame_ = false;
    }
    busyUs_ = 0;
}

namespace {

// The 4 KiB sectors [address, address + length) touches.
void addSectors(std::set<std::uint32_t>& sectors, std::uint32_t address, std::uint32_t length) {
    // Without this, address 0 with length 0 would wrap the end below to the largest 64-bit value.
    if (length == 0) return;
    // 64-bit sums keep a range ending near 4 GiB from wrapping. Address 0x1FFF with length 2
    // touches sectors 1 and 2.
    for (std::uint64_t s = address / FlashSectorSize; s <= (std::uint64_t(address) + length - 1) / FlashSectorSize; ++s)
        sectors.insert(std::uint32_t(s));
}

}  // namespace

// Returns how many bytes at the block's end the transfer did not need. It advances the inflater or
// the taken count, so it must run exactly once for each accepted block, in order.
std::size_t TransferWatch::padding(std::uint8_t opcode, ByteView payload) {
    if (payload.size() < BlockHeaderSize || !write_.active) return 0;
    const ByteView data = payload.subspan(BlockHeaderSize);
    if (opcode == FLASH_DEFL_DATA && write_.deflate) {
        Bytes inflated;
        (void)write_.inflater->feed(data, inflated);
        return write_.inflater->unusedOfLastPiece();
    }
    if (opcode == FLASH_DATA && !write_.deflate) {
        // With 1500 bytes announced in 1024-byte blocks, the second block finds 476 left and has
        // 548 bytes of padding. Once all is taken, left stays 0 instead of wrapping.
        const std::uint64_t left = write_.size > write_.taken ? write_.size - write_.taken : 0;
        const std::size_t used = std::size_t(std::min<std::uint64_t>(left, data.size()));
        write_.taken += used;
        return data.size() - used;
    }
    return 0;
}

void TransferWatch::answered(const Pending& request, ByteView reply, std::uint32_t baud) {
    const std::uint8_t opcode = request.header[1];
    const ByteView payload(request.payload);
    const bool dataBlock = opcode == FLASH_DATA || opcode == FLASH_DEFL_DATA;
    const std::size_t unused = dataBlock ? padding(opcode, payload) : 0;
    countExchange(stats_, request.header, payload, unused, slipEncodedSize(reply), baud, busyUs_, dataBlock);
    // Taken and cleared whatever the request is, so only a write begun directly after the digests
    // gets the overlap back.
    const std::uint64_t overlap = std::exchange(digestOverlapNs_, 0);
    const auto word = [&](std::size_t i) { return payload.size() >= 4 * i + 4 ? le32(payload, 4 * i) : 0; };
    switch (opcode) {
    case FLASH_BEGIN:
    case FLASH_DEFL_BEGIN:
        stats_.pathWireNs -= std::min(stats_.pathWireNs, overlap);
        write_ = Write{};
        write_.active = true;
        write_.deflate = opcode == FLASH_DEFL_BEGIN;
        write_.size = word(0);
        // Sectors are noted from the announced range at the begin, not from the blocks that
        // arrive.
        addSectors(stats_.writtenSectors, word(3), word(0));
        if (write_.deflate) write_.inflater = std::make_unique<Inflater>();
        break;
    case SECTOR_DIGESTS: {
        // A set of its own, since comparedSectors gathers over several requests and its size would
        // not tell how many frames this one brings.
        std::set<std::uint32_t> pieces;
        addSectors(pieces, word(0), word(1));
        stats_.comparedSectors.insert(pieces.begin(), pieces.end());
        constexpr std::size_t DigestsPerFrame = 16;
        // Rounded up: 48 sectors give 3 frames, 49 give 4.
        digestFramesDue_ = (pieces.size() + DigestsPerFrame - 1) / DigestsPerFrame;
        firstDigestFrame_ = true;
        break;
    }
    case FLASH_END:
    case FLASH_DEFL_END: write_ = Write{}; break;
    case READ_FLASH:
        read_ = Read{};
        read_.active = true;
        read_.length = word(1);
        countReadWindow(stats_, read_.length, word(2), word(3), baud);
        break;
    default: break;
    }
}

// A packet while data is due, then the digest, which waited for the last
// acknowledgement.
void TransferWatch::readFrame(ByteView frame, std::uint32_t baud) {
    // Told apart by the count, not the size, so a last data packet of 16 bytes is not mistaken for
    // the digest. A length of 2500 takes packets of 1024, 1024 and 452 first.
    if (read_.received < read_.length) {
        read_.received += std::uint32_t(frame.size());
        countReadFrames(stats_, {Bytes(frame.begin(), frame.end())}, false, baud);
        return;
    }
    if (frame.size() != Md5Size) return;
    countReadFrames(stats_, {Bytes(frame.begin(), frame.end())}, true, baud);
    if (!read_.lastAck.empty()) {
        // Counted among the bytes when it came; it is waited for.
        stats_.pathWireNs += wireNs(slipEncodedSize(read_.lastAck), baud);
        stats_.roundTrips += 1;
    }
    // Later four-byte host frames no longer count as acknowledgements.
    read_.active = false;
}

}  // namespace tamblor::sim
