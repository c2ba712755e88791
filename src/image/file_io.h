// Whole-file reads and replacing writes for the file arguments and images.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tamblor {

struct FileRead {
    bool opened = false;  // the file exists and could be opened for reading
    bool failed = false;  // a read error, or fewer bytes than asked for
    std::uint64_t size = 0;  // the file's size
    std::vector<std::uint8_t> bytes;
};

// Reads the first `limit` bytes of the file, or all of it when it is shorter
// (failed stays false then: ask for exactly the size to detect short reads).
FileRead readFileStart(const char* path, std::uint64_t limit);

enum class WriteResult { Written, CannotCreate, WriteFailed };

// Writes the bytes to a fresh file beside `path`, then renames it over `path`,
// so a failed write never leaves a partial file under the final name.
[[nodiscard]] WriteResult replaceFile(const char* path, std::span<const std::uint8_t> bytes);

}  // namespace tamblor
