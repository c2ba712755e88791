#include "image/file_io.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tamblor {

namespace {

// Names on the command line are UTF-8; the wide-character platforms need to
// be told so.
std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

FileRead readFileStart(const char* path, std::uint64_t limit) {
    FileRead result;
    std::filesystem::path name = pathOf(path);
    std::error_code error;
    if (std::filesystem::is_directory(name, error)) return result;
    std::ifstream in(name, std::ios::binary);
    if (!in) return result;
    result.opened = true;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) {
        result.failed = true;
        return result;
    }
    result.size = static_cast<std::uint64_t>(size);
    std::uint64_t want = limit < result.size ? limit : result.size;
    result.bytes.resize(static_cast<std::size_t>(want));
    in.read(reinterpret_cast<char*>(result.bytes.data()), static_cast<std::streamsize>(want));
    std::uint64_t got = static_cast<std::uint64_t>(in.gcount());
    if (got < want) {
        result.bytes.resize(static_cast<std::size_t>(got));
        result.failed = true;
    }
    return result;
}

WriteResult replaceFile(const char* path, std::span<const std::uint8_t> bytes) {
    std::filesystem::path target = pathOf(path);
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) return WriteResult::CannotCreate;
    std::filesystem::path temporary;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = target;
        candidate += ".tmp" + std::to_string(attempt);
        if (!std::filesystem::exists(candidate, error)) {
            temporary = candidate;
            break;
        }
    }
    if (temporary.empty()) return WriteResult::CannotCreate;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return WriteResult::CannotCreate;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    bool written = !out.fail();
    if (written) {
        std::filesystem::rename(temporary, target, error);
        written = !error;
    }
    if (!written) {
        std::filesystem::remove(temporary, error);
        return WriteResult::WriteFailed;
    }
    return WriteResult::Written;
}

}  // namespace tamblor
