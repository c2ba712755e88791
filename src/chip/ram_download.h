// Downloading a segment into the chip's RAM in blocks of RAM_BLOCK_SIZE, with
// the progress of the stub upload or of load_ram. Both are SegmentCallbacks
// whose user object is the TargetLink.
#pragma once

#include "image/file_arg.h"

namespace tamblor {

// Compact progress: " @addr" after the begin, "Lsize" per block.
bool downloadSegment(void* link, FileArg& segment);

// load_ram's progress: "Downloading n bytes at addr", a dot per block, "done!".
bool loadRamSegment(void* link, FileArg& segment);

}  // namespace tamblor
