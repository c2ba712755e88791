// Whole-file reads and replacing writes for the file arguments and images.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tamblor {

struct FileRead {
    bool opened = false;  // a regular file that could be opened for reading
    platform::FileKind kind = platform::FileKind::Missing;
    bool failed = false;     // a read error, or fewer bytes than asked for
    bool tooLarge = false;   // larger than the caller takes: nothing was read
    std::uint64_t size = 0;  // the file's size
    std::vector<std::uint8_t> bytes;
};

constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max();

// Reads the first `limit` bytes of the file, or all of it when it is shorter
// (failed stays false then: ask for exactly the size to detect short reads).
// A file larger than `maxSize` is refused from its size, before any read.
// Anything but a regular file is never opened (kind tells what it is).
FileRead readFileStart(const char* path, std::uint64_t limit, std::uint64_t maxSize = kAnySize);

// Something is there, but no regular file: a folder, a FIFO, a device...
constexpr bool isSpecialFile(platform::FileKind kind) {
    return kind != platform::FileKind::Regular && kind != platform::FileKind::Missing &&
           kind != platform::FileKind::Unreadable;
}

// "a folder", "a FIFO", ... for a line that refuses the file.
const char* fileKindText(platform::FileKind kind);
// The line that refuses such a file: "x is a FIFO, not a regular file".
std::string specialFileLine(const char* path, platform::FileKind kind);

enum class WriteResult { Written, NotAFile, CannotCreate, WriteFailed };

// One file to write: its name and all its bytes.
struct OutputBytes {
    const char* path;
    std::span<const std::uint8_t> bytes;
};

// Writes each file to a fresh file beside its name and renames them over
// their names only once all are complete: a file that cannot be created or
// written leaves every name as it was, never a partial file. `failed` gets
// the index of the file that failed.
[[nodiscard]] WriteResult replaceFiles(std::span<const OutputBytes> files, std::size_t& failed);
[[nodiscard]] WriteResult replaceFile(const char* path, std::span<const std::uint8_t> bytes);

// replaceFiles, ending the program with a line that says why it failed.
void replaceFilesOrFail(std::span<const OutputBytes> files);
void replaceFileOrFail(const char* path, std::span<const std::uint8_t> bytes);

}  // namespace tamblor
