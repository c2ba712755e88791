/*
 * Starts a fresh Transfer from a begin request and checks each data block against it, advancing
 * the expected sequence only when size and order fit.
 */
#include "transfer.h"

namespace tamblor::sim {

Transfer Transfer::begin(const Request& request) {
    Transfer t;
    t.active = true;
    t.size = request.word(0);
    t.blocks = request.word(1);
    t.blockSize = request.word(2);
    t.address = request.word(3);
    return t;
}

BlockCheck checkBlock(Transfer& transfer, const Request& request, DataBlock& block) {
    if (!transfer.active) return BlockCheck::NotBegun;
    // Must come before the subtraction below, which would wrap around for a payload shorter than
    // the header.
    if (request.payload.size() < BlockHeaderSize) return BlockCheck::Short;
    const std::uint32_t size = request.word(0);
    block.sequence = request.word(1);
    if (request.payload.size() - BlockHeaderSize != size) return BlockCheck::Short;
    if (size > transfer.blockSize) return BlockCheck::TooLarge;
    if (block.sequence != transfer.nextSequence) return BlockCheck::WrongSequence;
    // A view into the request's payload, so it must not outlive that.
    block.data = request.payload.subspan(BlockHeaderSize, size);
    ++transfer.nextSequence;
    if (request.value != dataChecksum(block.data)) return BlockCheck::BadChecksum;
    return BlockCheck::Ok;
}

}  // namespace tamblor::sim
