// The serial line between host and chip: whether two rates understand each
// other, and what bytes sent at the wrong rate turn into.
#pragma once

#include "bytes.h"
#include "rng.h"

#include <cstdint>

namespace tamblor::sim {

// UARTs sample in the middle of each bit, so rates a few per cent apart still
// understand each other (74800 and 74880 do).
bool ratesMatch(std::uint32_t a, std::uint32_t b);

// The run of 0x55 bytes of a SYNC request, on which a ROM measures the rate.
bool containsSyncRun(ByteView bytes);

// Replaces every byte by noise.
void garble(Bytes& bytes, Rng& rng);

// Time that bytes take on the wire at this rate (start, 8 data, stop bit).
std::uint64_t wireTimeUs(std::size_t bytes, std::uint32_t baud);

}  // namespace tamblor::sim
