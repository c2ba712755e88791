// Before a write through our stub: which sectors of the flash already hold the data, so that only
// the others are sent (and erased, and programmed).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "link/target_link.h"
#include "chip/flash_digest.h"

namespace tamblor {

// A stretch of the data, from its start.
struct DataRun {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    bool operator==(const DataRun&) const = default;
};

// The digest of each piece of `data` (at `address` in flash) that one 4 KiB sector holds; the first
// and the last may be partial.
std::vector<Digest> sectorDigests(std::span<const std::uint8_t> data, std::uint32_t address);

// The stub's digests of the same pieces of the flash, as far as they came (none when it did not
// take the request: an older stub, or a line that lost it). `meanwhile` runs once the stub has taken
// the request, while it reads the flash; `firstFrame` once the first frame of digests has come,
// with them, while the stub reads on.
std::vector<Digest> chipSectorDigests(TargetLink& link, std::uint32_t address, std::uint32_t length,
                                      const std::function<void()>& meanwhile = {},
                                      const std::function<void(std::span<const Digest>)>& firstFrame = {});

// The runs of pieces whose digests differ, adjacent ones merged, and so are two that only pieces
// of 0xFF part: sending those costs a few compressed bytes and no flash work (the stub neither
// erases blank flash nor programs 0xFF), a run's end the flash work of its last block and two round
// trips. A piece the chip sent no digest for differs.
std::vector<DataRun> differingRuns(std::span<const std::uint8_t> data, std::uint32_t address,
                                   std::span<const Digest> chip);

// Whether the chip's first digests (`chip`, of the first pieces) match none of the data's (`mine`)
// but those of pieces all 0xFF, which cost nothing to send again: then the rest most likely differs
// too (a blank chip, another image).
bool noneInFlash(std::span<const std::uint8_t> data, std::uint32_t address, std::span<const Digest> mine,
                 std::span<const Digest> chip);

}  // namespace tamblor
