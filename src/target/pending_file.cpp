/*
 * Collects output in a platform handle and remembers the furthest byte and any failure, so that
 * callers can write without checking and learn the result once, from commit.
 */
#include "target/pending_file.h"

#include <algorithm>

#include "image/file_io.h"

namespace tamblor {

bool PendingFile::open(const char* path) {
    discard();
    if (isSpecialFile(platform::fileKind(path))) return false;
    out_ = platform::createOutput(path);
    return out_ != nullptr;
}

void PendingFile::write(const std::uint8_t* bytes, std::size_t length) { writeAt(end_, bytes, length); }

void PendingFile::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    // A failure sticks: later writes that succeed do not clear it, and commit then refuses.
    if (!out_ || !platform::writeOutput(*out_, offset, bytes, length)) failed_ = true;
    // Rewriting earlier bytes leaves the append position alone.
    end_ = std::max(end_, offset + length);
}

void PendingFile::truncate(std::uint64_t length) {
    if (end_ <= length) return;
    if (!out_ || !platform::truncateOutput(*out_, length)) failed_ = true;
    end_ = length;
}

bool PendingFile::commit() {
    bool ok = out_ && !failed_ && platform::commitOutput(*out_);
    discard();
    return ok;
}

void PendingFile::discard() {
    out_.reset();
    end_ = 0;
    failed_ = false;
}

}  // namespace tamblor
