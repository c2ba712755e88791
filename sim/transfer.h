// The begin/data bookkeeping shared by RAM downloads and flash writes: the
// announced size and blocks, and the checks every data block passes.
#pragma once

#include "packet.h"

#include <cstdint>

namespace tamblor::sim {

struct Transfer {
    bool active = false;
    std::uint32_t size = 0;
    std::uint32_t blocks = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t address = 0;
    std::uint32_t nextSequence = 0;

    // From a begin payload: size, block count, block size, address.
    static Transfer begin(const Request& request);
};

enum class BlockCheck { Ok, NotBegun, Short, TooLarge, WrongSequence, BadChecksum };

struct DataBlock {
    std::uint32_t sequence = 0;
    ByteView data;
};

// Checks a data block against the transfer. A block with a wrong checksum
// still uses up its sequence number, as the ROMs do.
BlockCheck checkBlock(Transfer& transfer, const Request& request, DataBlock& block);

inline constexpr std::size_t BlockHeaderSize = 16;
inline constexpr std::size_t BeginPayloadSize = 16;

}  // namespace tamblor::sim
