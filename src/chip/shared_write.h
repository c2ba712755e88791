// write_flash for several boards at once: the files are read, checked and
// compressed once, before any board is connected, and every board's worker
// writes from the same bytes, which nobody changes after loading. An ELF file
// becomes the image of each board's own chip, so each board converts it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/options.h"
#include "image/file_arg.h"
#include "link/target_link.h"

namespace tamblor {

struct SharedSegment {
    FileArg file;                        // owns its bytes
    std::vector<std::uint8_t> deflated;  // the zlib stream our stub takes; empty when the file is one already
    const char* elfArgument = nullptr;   // an ELF file's argument, converted by each board instead
};

// Every segment of every file argument; false when one could not be used
// (reported).
[[nodiscard]] bool loadSharedSegments(ActionArgs args, std::vector<SharedSegment>& segments);

// Through the stub: the segments written as write_flash writes its files; a
// failed one does not stop the next.
[[nodiscard]] bool writeSharedSegments(TargetLink& link, const CommandOptions& options,
                                       const std::vector<SharedSegment>& segments);

}  // namespace tamblor
