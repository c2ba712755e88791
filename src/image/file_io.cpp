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

WriteResult replaceFiles(std::span<const OutputBytes> files, std::size_t& failed) {
    std::vector<platform::OutputHandle> outs;
    for (failed = 0; failed < files.size(); ++failed) {
        const OutputBytes& file = files[failed];
        if (isSpecialFile(platform::fileKind(file.path))) return WriteResult::NotAFile;
        platform::OutputHandle out = platform::createOutput(file.path);
        if (!out) return WriteResult::CannotCreate;
        if (!platform::writeOutput(*out, 0, file.bytes.data(), file.bytes.size())) return WriteResult::WriteFailed;
        outs.push_back(std::move(out));
    }
    // All complete: only now does any of them take its name.
    for (failed = 0; failed < files.size(); ++failed)
        if (!platform::commitOutput(*outs[failed])) return WriteResult::WriteFailed;
    return WriteResult::Written;
}

WriteResult replaceFile(const char* path, std::span<const std::uint8_t> bytes) {
    const OutputBytes file{path, bytes};
    std::size_t failed = 0;
    return replaceFiles({&file, 1}, failed);
}

void replaceFilesOrFail(std::span<const OutputBytes> files) {
    std::size_t failed = 0;
    WriteResult result = replaceFiles(files, failed);
    if (result == WriteResult::Written) return;
    const char* path = files[failed].path;
    switch (result) {
    case WriteResult::Written: return;
    case WriteResult::NotAFile: fatal("%s", specialFileLine(path, platform::fileKind(path)).c_str());
    case WriteResult::CannotCreate: fatal("Cannot create file %s", path);
    case WriteResult::WriteFailed: fatal("Error writing file %s", path);
    }
}

void replaceFileOrFail(const char* path, std::span<const std::uint8_t> bytes) {
    const OutputBytes file{path, bytes};
    replaceFilesOrFail({&file, 1});
}

}  // namespace tamblor
