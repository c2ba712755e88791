#include "chip/ram_download.h"

#include <algorithm>
#include <cstdio>

#include "base/console.h"
#include "base/progress.h"
#include "chip/registers.h"

namespace tamblor {

namespace {

enum class Progress { Compact, LoadRam };

constexpr unsigned kSegmentTries = 3;  // a download that broke off is begun again

enum class Step { Done, BeginFailed, BlockFailed };
struct Outcome {
    Step step = Step::Done;
    ErrorCode error = ErrNone;  // why the step failed
};

Outcome sendSegment(TargetLink& link, const FileArg& segment, Progress progress, ProgressLine& line) {
    std::uint32_t length = segment.length, address = segment.address;
    BeginParams params{length, ceilDiv(length, RAM_BLOCK_SIZE), RAM_BLOCK_SIZE, address};
    if (Reply reply = tryMemBegin(link, params); !reply)
        return Outcome{.step = Step::BeginFailed, .error = reply.error};
    if (progress == Progress::Compact) printText(" @%X", static_cast<unsigned>(address));
    const std::uint8_t* position = segment.data;
    BlockHeader header;
    for (std::uint32_t remaining = length; remaining != 0; remaining -= header.size) {
        header.size = std::min(RAM_BLOCK_SIZE, remaining);
        if (Reply reply = tryMemBlock(link, header, position); !reply)
            return Outcome{.step = Step::BlockFailed, .error = reply.error};
        if (progress == Progress::Compact) printText("L%X", static_cast<unsigned>(header.size));
        else showProgress(line, length - remaining + header.size);
        ++header.sequence;
        position += header.size;
    }
    return Outcome{};
}

// The load_ram progress line is "Downloading N bytes at ADDR" with the
// transfer's state behind it; the stub upload keeps its compact one. A ROM
// loader may refuse a block repeated after its answer was lost (the sequence
// has moved on), so a broken download starts over with its begin.
bool download(TargetLink& link, const FileArg& segment, Progress progress) {
    std::uint32_t length = segment.length, address = segment.address;
    char label[64];
    std::snprintf(label, sizeof label, "Downloading %u bytes at %08x", static_cast<unsigned>(length),
                  static_cast<unsigned>(address));
    if (length == 0) {  // nothing to send, not even the begin
        if (progress == Progress::LoadRam) printText("%s", label);
        return true;
    }
    ProgressLine line;
    if (progress == Progress::LoadRam) line = startProgress(label, length);
    for (unsigned attempt = 1;; ++attempt) {
        Outcome outcome = sendSegment(link, segment, progress, line);
        if (outcome.step == Step::Done) break;
        if (attempt == kSegmentTries) {
            if (progress == Progress::LoadRam) endProgress(line, ProgressEnd::Clear);
            if (outcome.step == Step::BeginFailed) failMemBegin(link, outcome.error);
            failMemBlock(link, outcome.error);
        }
    }
    if (progress == Progress::LoadRam) {
        endProgress(line, ProgressEnd::Keep);
        printLine("done!");
    }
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
