// A file written where no one sees it until it is complete and committed:
// a failed, cut-off or interrupted write never leaves a partial file under
// the final name, nor a temporary one beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace tamblor {

class PendingFile {
public:
    // Creates the file for `path` (UTF-8); false when it cannot.
    [[nodiscard]] bool open(const char* path);
    // Makes the file `length` bytes long and takes their room at once, so
    // that a full disk shows before anything is fetched; false when it is
    // not there. Writes still append behind the last byte written, so the
    // caller writes all `length` bytes.
    [[nodiscard]] bool reserve(std::uint64_t length);
    // Appends after the furthest byte written so far.
    void write(const std::uint8_t* bytes, std::size_t length);
    // Writes at an offset, for data that arrives out of order or again.
    void writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);
    // Cuts off what lies beyond `length` (bytes written once and taken back).
    void truncate(std::uint64_t length);
    // Gives the file its final name; false when any write failed or naming did.
    [[nodiscard]] bool commit();
    // Drops the file (also what happens when the object goes uncommitted).
    void discard();
    // The system's words for the first failure ("No space left on device"),
    // kept until the next open; "not a regular file" for a folder, FIFO or device.
    const std::string& error() const { return error_; }

private:
    // Keeps the first failure's words; false, for the caller to return.
    bool fail();

    platform::OutputHandle out_;
    std::uint64_t end_ = 0;
    bool failed_ = false;
    std::string error_;
};

}  // namespace tamblor
