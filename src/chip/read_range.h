// A flash range read into a file: streamed whole while the line holds, each
// stream trusted once its digest matches; after a break, the chip's digests
// of the pieces that came find where to take it up again.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "base/progress.h"
#include "digest/md5.h"
#include "link/target_link.h"
#include "chip/flash_digest.h"
#include "chip/pending_file.h"

namespace tamblor {

constexpr std::uint64_t kNoDifference = std::numeric_limits<std::uint64_t>::max();

struct RangeRead {
    std::uint32_t address = 0;
    std::uint32_t length = 0;  // shortened to a firmware image found at the start
    PendingFile* out = nullptr;
    const std::vector<std::uint8_t>* existing = nullptr;  // compared with, when the file was there
    // Once read: the first offset where the existing file differs (within the
    // length read), the digest of the bytes saved, and whether one digest of
    // the chip for the whole range (the stream's) already matched it.
    std::uint64_t firstDifference = kNoDifference;
    Digest digest{};
    bool wholeConfirmed = false;
};

enum class RangeResult { Ok, Refused, Failed };

// Reads the range into out (bytes at their offsets), reporting on `progress`.
// Ok: every byte written is confirmed by a digest of the chip. Refused: the
// stub declined (reported); Failed: the tries ran out (reported).
RangeResult readRange(TargetLink& link, RangeRead& read, ProgressLine& progress);

}  // namespace tamblor
