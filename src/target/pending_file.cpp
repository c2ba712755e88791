#include "target/pending_file.h"

#include <string>
#include <system_error>

namespace tamblor {

namespace {
constexpr int kTemporaryNameTries = 100;
}  // namespace

PendingFile::~PendingFile() {
    if (temporary_.empty()) return;
    out_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

bool PendingFile::open(const char* path) {
    std::string utf8(path);
    target_ = std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    std::error_code error;
    if (std::filesystem::is_directory(target_, error)) return false;
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::filesystem::path candidate = target_;
        candidate += ".tmp" + std::to_string(attempt);
        if (std::filesystem::exists(candidate, error)) continue;
        out_.open(candidate, std::ios::binary | std::ios::trunc);
        if (!out_) return false;
        temporary_ = candidate;
        return true;
    }
    return false;
}

void PendingFile::write(const std::uint8_t* bytes, std::size_t length) {
    out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

bool PendingFile::commit() {
    out_.close();
    if (out_.fail()) return false;
    std::error_code error;
    std::filesystem::rename(temporary_, target_, error);
    if (error) return false;
    temporary_.clear();
    return true;
}

}  // namespace tamblor
