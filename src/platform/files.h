// Files named by the user: read without ever blocking on something that is
// no regular file, and written so that the final name only ever holds a
// complete file and nothing is left behind when the program is stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tamblor::platform {

enum class FileKind : std::uint8_t { Regular, Missing, Directory, Fifo, Device, Socket, Other, Unreadable };

// What the path names now (symbolic links followed), without opening it.
FileKind fileKind(const std::string& utf8Path);

struct InputFile;
struct InputFileCloser {
    void operator()(InputFile* file) const noexcept;
};
using InputHandle = std::unique_ptr<InputFile, InputFileCloser>;

struct OpenedInput {
    FileKind kind = FileKind::Missing;  // the file is open only when Regular
    InputHandle file;
    std::uint64_t size = 0;
};

// Opens a regular file for reading. Anything else (a FIFO, a device, a
// folder) is reported by its kind and never opened in a way that can wait.
OpenedInput openInput(const std::string& utf8Path);

// Reads up to `capacity` bytes at the current position; `got` 0 at the end.
// False on a read error.
[[nodiscard]] bool readInput(InputFile& file, std::uint8_t* out, std::size_t capacity, std::size_t& got);

// A file being written for `target`: where the system allows it an unnamed
// file that gets a name only when committed (so even a killed program leaves
// nothing, but for the moment of the rename), else a temporary name beside the
// target that is removed when the handle goes, and by SIGINT/SIGTERM (or
// Ctrl-C) while it exists; SIGKILL leaves that one behind.
struct OutputFile;
struct OutputFileCloser {
    void operator()(OutputFile* file) const noexcept;  // discards an uncommitted file
};
using OutputHandle = std::unique_ptr<OutputFile, OutputFileCloser>;

// Null when nothing can be created beside the target; `whyNot`, when given,
// then receives the system's words for it ("Permission denied").
OutputHandle createOutput(const std::string& utf8Target, std::string* whyNot = nullptr);

// False when the bytes could not all be written.
[[nodiscard]] bool writeOutput(OutputFile& file, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);

// Cuts the file to `length` bytes. False when that failed.
[[nodiscard]] bool truncateOutput(OutputFile& file, std::uint64_t length);

// Makes the file `length` bytes long (zeros until written) and takes their
// room on the disk now, so that a full disk shows before the bytes are
// fetched. False when that failed; where the file system cannot take room
// ahead, true with the file as it was.
[[nodiscard]] bool reserveOutput(OutputFile& file, std::uint64_t length);

// Flushes the file and puts it under the target's name, replacing what was
// there. False when that failed; the file is discarded either way.
[[nodiscard]] bool commitOutput(OutputFile& file);

// True when the file has no name until it is committed (tests and reports).
bool outputIsUnnamed(const OutputFile& file);

// The system's words for the first failure of a write, reservation or
// commit ("No space left on device"); empty while none failed.
std::string outputError(const OutputFile& file);

}  // namespace tamblor::platform
