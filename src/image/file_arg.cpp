#include "image/file_arg.h"

#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "base/numbers.h"
#include "image/file_io.h"
#include "image/gzip.h"

namespace tamblor {

namespace {

constexpr int kAutomaticBase = 0;
constexpr int kHexBase = 16;

// Gives data a valid address for an empty file, whose storage has none.
constexpr std::uint8_t kNoBytes[1] = {0};

void ownBytes(FileArg& arg, std::vector<std::uint8_t>&& bytes) {
    arg.storage = std::move(bytes);
    arg.data = arg.storage.empty() ? kNoBytes : arg.storage.data();
    arg.length = static_cast<std::uint32_t>(arg.storage.size());
    arg.flags |= ArgOwnsData;
}

void refuse(FileArg& arg) {
    releaseFileArg(arg);
    arg.flags |= ArgRefused;
}

void convertGzip(FileArg& arg) {
    GzipProblem problem = convertGzipToZlib(arg.storage, arg.gzipCrc, arg.rawLength);
    if (problem != GzipProblem::None) {
        printLine("Bad gzip file %s: %s", arg.path, gzipProblemText(problem));
        refuse(arg);
        return;
    }
    arg.data = arg.storage.data();
    arg.length = static_cast<std::uint32_t>(arg.storage.size());
    arg.flags |= ArgZlib;
}

// Reads the file named by arg.path; a file that cannot be read completely is
// dropped, so that no caller works on bytes the file did not give.
void loadFileBytes(FileArg& arg) {
    bool explicitLength = (arg.flags & ArgLengthExplicit) != 0;
    FileRead file = readFileStart(arg.path, explicitLength ? arg.length : UINT32_MAX + std::uint64_t{1});
    if (!file.opened) return;
    std::uint64_t wanted = explicitLength ? arg.length : file.size;
    if (!explicitLength) arg.flags |= ArgLengthImplied;
    if (file.failed || file.bytes.size() != wanted) {
        printMsgLine(msg::ErrorReadingFile, arg.path);
        arg.flags |= ArgRefused;
        return;
    }
    ownBytes(arg, std::move(file.bytes));
    if (isGzip(arg.storage)) {
        convertGzip(arg);
    } else {
        arg.rawLength = arg.length;
    }
}

}  // namespace

void parseFileArgPrefix(FileArg& arg, const char* text) {
    arg.path = text;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text) return;
    const char* end = nullptr;
    std::uint32_t address = parseUnsigned(text, &end, kAutomaticBase);
    const char* afterAddress = end;
    std::uint32_t length = 0;
    bool hasLength = *end == 'L' || *end == 'l';
    if (hasLength) {
        length = parseUnsigned(afterAddress + 1, &end, kAutomaticBase);
        if (end == afterAddress + 1 || length == 0) return;
    }
    if (end != colon) return;
    if (hasLength) {
        arg.length = length;
        arg.flags |= ArgLengthExplicit;
    }
    if (afterAddress != text) {
        arg.address = address;
        arg.flags |= ArgAddrExplicit;
    }
    arg.path = colon + 1;
}

void parseNameAddress(FileArg& arg) {
    const char* base = arg.path;
    for (const char* p = arg.path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    const char* at = std::strrchr(base, '@');
    if (at == nullptr) return;
    const char* end = nullptr;
    std::uint32_t address = parseUnsigned(at + 1, &end, kHexBase);
    if (end == at + 1 || (*end != '.' && *end != '\0')) return;
    arg.address = address;
    arg.flags |= ArgAddrImplied;
}

void loadFileArg(FileArg& arg, const char* text) {
    arg = FileArg{};
    parseFileArgPrefix(arg, text);
    loadFileBytes(arg);
    if ((arg.flags & ArgAddrExplicit) == 0) parseNameAddress(arg);
}

void releaseFileArg(FileArg& arg) {
    if ((arg.flags & ArgOwnsData) == 0) return;
    std::vector<std::uint8_t>().swap(arg.storage);
    arg.data = nullptr;
    arg.flags &= static_cast<std::uint8_t>(~ArgOwnsData);
}

void fileArgOverMemory(FileArg& arg, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address) {
    arg = FileArg{};
    arg.data = bytes;
    arg.length = length;
    arg.address = address;
    arg.rawLength = length;
    arg.flags = ArgSegmentFlags;
}

}  // namespace tamblor
