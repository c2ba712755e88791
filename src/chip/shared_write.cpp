#include "chip/shared_write.h"

#include "digest/deflate.h"
#include "image/segments.h"
#include "chip/flash_write.h"
#include "chip/stub_upload.h"

namespace tamblor {

namespace {

// A segment may borrow from its file's storage, which goes with the walk: it is copied.
bool keepSegment(void* user, FileArg& segment) {
    auto& segments = *static_cast<std::vector<SharedSegment>*>(user);
    SharedSegment& shared = segments.emplace_back();
    FileArg& file = shared.file;
    file.storage.assign(segment.data, segment.data + segment.length);
    file.path = segment.path;
    file.data = file.storage.data();
    file.address = segment.address;
    file.length = segment.length;
    file.gzipCrc = segment.gzipCrc;
    file.rawLength = segment.rawLength;
    file.flags = static_cast<std::uint8_t>(segment.flags | ArgOwnsData);
    if ((file.flags & ArgZlib) == 0 && file.length > 0) {
        shared.deflated = zlibCompress({file.data, file.length});
        if (shared.deflated.empty()) return false;
    }
    return true;
}

}  // namespace

bool loadSharedSegments(ActionArgs args, std::vector<SharedSegment>& segments) {
    bool ok = true;
    for (const char* arg : args) {
        FileArg file;
        loadFileArg(file, arg);
        if (file.data != nullptr && isElfFile(file.data, file.length)) {
            releaseFileArg(file);
            segments.emplace_back().elfArgument = arg;
        } else if (!dispatchSegments(file, arg, keepSegment, &segments, nullptr)) {
            ok = false;
        }
    }
    return ok;
}

bool writeSharedSegments(TargetLink& link, const CommandOptions& options, const std::vector<SharedSegment>& segments) {
    if (!uploadStub(link)) return false;
    link.writeEverySector = options.writeEverySector;
    bool ok = true;
    for (const SharedSegment& shared : segments) {
        if (shared.elfArgument != nullptr) {
            if (!writeFlashArg(link, options, shared.elfArgument)) ok = false;
            continue;
        }
        // The writer updates its record's lengths as it converts: each board has a record of its own.
        FileArg segment;
        fileArgOverMemory(segment, shared.file.data, shared.file.length, shared.file.address);
        segment.path = shared.file.path;
        segment.gzipCrc = shared.file.gzipCrc;
        segment.rawLength = shared.file.rawLength;
        segment.flags = static_cast<std::uint8_t>(shared.file.flags & ~ArgOwnsData);
        if (!writeFlashSegment(link, segment, shared.deflated)) ok = false;
    }
    return ok;
}

}  // namespace tamblor
