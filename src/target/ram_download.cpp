#include "target/ram_download.h"

#include <algorithm>

#include "app/console.h"
#include "target/registers.h"

namespace tamblor {

namespace {

enum class Progress { Compact, LoadRam };

constexpr unsigned kSegmentTries = 3;  // a download that broke off is begun again

enum class Outcome { Done, BeginFailed, BlockFailed };

Outcome sendSegment(TargetLink& link, const FileArg& segment, Progress progress) {
    std::uint32_t length = segment.length, address = segment.address;
    BeginParams params{length, ceilDiv(length, RAM_BLOCK_SIZE), RAM_BLOCK_SIZE, address};
    if (!tryMemBegin(link, params)) return Outcome::BeginFailed;
    if (progress == Progress::Compact) printText(" @%X", static_cast<unsigned>(address));
    const std::uint8_t* position = segment.data;
    BlockHeader header;
    for (std::uint32_t remaining = length; remaining != 0; remaining -= header.size) {
        header.size = std::min(RAM_BLOCK_SIZE, remaining);
        if (!tryMemBlock(link, header, position)) return Outcome::BlockFailed;
        if (progress == Progress::Compact)
            printText("L%X", static_cast<unsigned>(header.size));
        else
            printChar('.');
        ++header.sequence;
        position += header.size;
    }
    return Outcome::Done;
}

// A ROM loader may refuse a block repeated after its answer was lost (the
// sequence has moved on), so a broken download starts over with its begin.
bool download(TargetLink& link, const FileArg& segment, Progress progress) {
    if (progress == Progress::LoadRam)
        printText("Downloading %u bytes at %08x", static_cast<unsigned>(segment.length),
                  static_cast<unsigned>(segment.address));
    if (segment.length == 0) return true;  // nothing to send, not even the begin
    for (unsigned attempt = 1;; ++attempt) {
        Outcome outcome = sendSegment(link, segment, progress);
        if (outcome == Outcome::Done) break;
        if (attempt == kSegmentTries) {
            if (outcome == Outcome::BeginFailed) failMemBegin(link);
            failMemBlock(link);
        }
    }
    if (progress == Progress::LoadRam) printLine("done!");
    return true;
}

}  // namespace

bool downloadSegment(void* link, FileArg& segment) {
    return download(*static_cast<TargetLink*>(link), segment, Progress::Compact);
}

bool loadRamSegment(void* link, FileArg& segment) {
    return download(*static_cast<TargetLink*>(link), segment, Progress::LoadRam);
}

}  // namespace tamblor
