#include "target/ram_download.h"

#include <algorithm>

#include "base/console.h"
#include "target/registers.h"

namespace tamblor {

namespace {

enum class Progress { Compact, LoadRam };

bool download(TargetLink& link, const FileArg& segment, Progress progress) {
    std::uint32_t length = segment.length, address = segment.address;
    if (progress == Progress::LoadRam)
        printText("Downloading %u bytes at %08x", static_cast<unsigned>(length), static_cast<unsigned>(address));
    if (length == 0) return true;  // nothing to send, not even the begin
    BeginParams params{length, ceilDiv(length, RAM_BLOCK_SIZE), RAM_BLOCK_SIZE, address};
    if (!memBegin(link, params)) return false;
    if (progress == Progress::Compact) printText(" @%X", static_cast<unsigned>(address));
    const std::uint8_t* position = segment.data;
    BlockHeader header;
    for (std::uint32_t remaining = length; remaining != 0; remaining -= header.size) {
        header.size = std::min(RAM_BLOCK_SIZE, remaining);
        if (!memBlock(link, header, position)) return false;
        if (progress == Progress::Compact)
            printText("L%X", static_cast<unsigned>(header.size));
        else
            printChar('.');
        ++header.sequence;
        position += header.size;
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
