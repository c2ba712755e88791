#include "chip/pending_file.h"

#include <algorithm>

#include "image/file_io.h"

namespace tamblor {

bool PendingFile::open(const char* path) {
    discard();
    error_.clear();
    if (platform::FileKind kind = platform::fileKind(path); isSpecialFile(kind)) {
        error_ = std::string("it is ") + fileKindText(kind) + ", not a regular file";
        return false;
    }
    out_ = platform::createOutput(path, &error_);
    return out_ != nullptr;
}

bool PendingFile::reserve(std::uint64_t length) {
    if (!out_ || failed_) return false;
    return platform::reserveOutput(*out_, length) || fail();
}

void PendingFile::write(const std::uint8_t* bytes, std::size_t length) { writeAt(end_, bytes, length); }

void PendingFile::writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    if (!out_ || !platform::writeOutput(*out_, offset, bytes, length)) fail();
    end_ = std::max(end_, offset + length);
}

void PendingFile::truncate(std::uint64_t length) {
    if (end_ <= length) return;
    if (!out_ || !platform::truncateOutput(*out_, length)) fail();
    end_ = length;
}

bool PendingFile::commit() {
    bool ok = out_ && !failed_ && (platform::commitOutput(*out_) || fail());
    discard();
    return ok;
}

void PendingFile::discard() {
    out_.reset();
    end_ = 0;
    failed_ = false;
}

bool PendingFile::fail() {
    failed_ = true;
    if (error_.empty() && out_) error_ = platform::outputError(*out_);
    return false;
}

}  // namespace tamblor
