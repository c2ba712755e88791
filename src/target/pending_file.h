// A file written where no one sees it until it is complete and committed:
// a failed, cut-off or interrupted write never leaves a partial file under
// the final name, nor a temporary one beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

namespace tamblor {

class PendingFile {
public:
    // Creates the file for `path` (UTF-8); false when it cannot.
    [[nodiscard]] bool open(const char* path);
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

private:
    platform::OutputHandle out_;
    std::uint64_t end_ = 0;
    bool failed_ = false;
};

}  // namespace tamblor
