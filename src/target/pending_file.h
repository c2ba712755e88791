// A file written under a temporary name beside its final one and renamed
// when complete, so that a failed or cut-off write never leaves a partial
// file under the final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace tamblor {

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file for `path` (UTF-8); false when it cannot.
    [[nodiscard]] bool open(const char* path);
    void write(const std::uint8_t* bytes, std::size_t length);
    // Closes the file and gives it its final name; false when any write failed.
    [[nodiscard]] bool commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::ofstream out_;
};

}  // namespace tamblor
