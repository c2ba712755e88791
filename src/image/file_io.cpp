/*
 * Reads the start of a regular file into memory and replaces whole files, both through the
 * platform layer. Reading records its outcome in the fields of FileRead and leaves the verdict to
 * the caller, while writing returns a WriteResult that replaceFileOrFail turns into a fatal
 * message. An output passes through create, write and commit in that order, and it counts as
 * written once the commit succeeds.
 */
#include "image/file_io.h"

#include <string>

#include "base/console.h"

namespace tamblor {

using platform::FileKind;

namespace {
constexpr std::size_t kReadChunk = 1u << 20;
}  // namespace

FileRead readFileStart(const char* path, std::uint64_t limit, std::uint64_t maxSize) {
    FileRead result;
    platform::OpenedInput input = platform::openInput(path);
    result.kind = input.kind;
    if (!input.file) return result;
    result.opened = true;
    result.size = input.size;
    if (result.size > maxSize) {
        result.tooLarge = true;
        return result;
    }
    // A limit of 100 on a 40-byte file asks for 40 bytes, so a file shorter than the limit is no
    // failure.
    std::uint64_t want = limit < result.size ? limit : result.size;
    result.bytes.resize(static_cast<std::size_t>(want));
    std::size_t have = 0;
    while (have < want) {
        std::size_t got = 0;
        std::size_t chunk = want - have < kReadChunk ? static_cast<std::size_t>(want - have) : kReadChunk;
        // Zero bytes read also ends the loop; otherwise a file that shrank after its size was
        // taken would keep it spinning.
        if (!platform::readInput(*input.file, result.bytes.data() + have, chunk, got) || got == 0) break;
        have += got;
    }
    if (have < want) {
        // Drops the zero fill left by the first resize, so bytes holds only what was read.
        result.bytes.resize(have);
        result.failed = true;
    }
    return result;
}

const char* fileKindText(FileKind kind) {
    switch (kind) {
        case FileKind::Directory: return "a folder";
        case FileKind::Fifo: return "a FIFO";
        case FileKind::Device: return "a device";
        case FileKind::Socket: return "a socket";
        case FileKind::Regular: return "a regular file";
        case FileKind::Missing: return "missing";
        case FileKind::Unreadable: return "not readable";
        case FileKind::Other: break;
    }
    return "not a regular file";
}

std::string specialFileLine(const char* path, FileKind kind) {
    return std::string(path) + " is " + fileKindText(kind) + ", not a regular file";
}

WriteResult replaceFile(const char* path, std::span<const std::uint8_t> bytes) {
    FileKind kind = platform::fileKind(path);
    if (isSpecialFile(kind)) return WriteResult::NotAFile;
    platform::OutputHandle out = platform::createOutput(path);
    if (!out) return WriteResult::CannotCreate;
    // A failed write skips the commit, which keeps incomplete output from replacing the file at
    // path.
    if (!platform::writeOutput(*out, 0, bytes.data(), bytes.size()) || !platform::commitOutput(*out))
        return WriteResult::WriteFailed;
    return WriteResult::Written;
}

void replaceFileOrFail(const char* path, std::span<const std::uint8_t> bytes) {
    switch (replaceFile(path, bytes)) {
        case WriteResult::Written: return;
        case WriteResult::NotAFile: fatal("%s", specialFileLine(path, platform::fileKind(path)).c_str());
        case WriteResult::CannotCreate: fatal("Cannot create file %s", path);
        case WriteResult::WriteFailed: fatal("Error writing file %s", path);
    }
}

}  // namespace tamblor
