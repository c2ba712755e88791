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

// Sets data only after the move, because it must point into arg.storage as it now is; length
// becomes the full stored size.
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

void convertGzip(FileArg& arg, std::uint64_t maxSize) {
    GzipProblem problem = convertGzipToZlib(arg.storage, arg.gzipCrc, arg.rawLength, maxSize);
    if (problem != GzipProblem::None) {
        printLine("Bad gzip file %s: %s", arg.path, gzipProblemText(problem, maxSize).c_str());
        refuse(arg);
        return;
    }
    // The conversion changes storage, which may move its buffer, so data and length have to be
    // taken again.
    arg.data = arg.storage.data();
    arg.length = static_cast<std::uint32_t>(arg.storage.size());
    arg.flags |= ArgZlib;
}

void refuseTooLarge(FileArg& arg, std::uint64_t size, std::uint64_t maxSize) {
    printLine("File %s is too large: %llu bytes, at most %llu fit", arg.path, static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(maxSize));
    arg.flags |= ArgRefused;
}

// Reads the file named by arg.path; a file that cannot be read completely is
// dropped, so that no caller works on bytes the file did not give.
void loadFileBytes(FileArg& arg, const FileLoad& load) {
    // For an output file a given length is the range to work on, not a limit on how much of the
    // file is read.
    bool output = load.use != FileUse::Input;
    bool explicitLength = (arg.flags & ArgLengthExplicit) != 0 && !output;
    if (explicitLength && arg.length > load.maxSize) {
        refuseTooLarge(arg, arg.length, load.maxSize);
        return;
    }
    std::uint64_t limit = load.use == FileUse::NewFile ? 0 : explicitLength ? arg.length : kAnySize;
    FileRead file = readFileStart(arg.path, limit, load.use == FileUse::NewFile ? kAnySize : load.maxSize);
    if (isSpecialFile(file.kind)) {
        printLine("%s", specialFileLine(arg.path, file.kind).c_str());
        arg.flags |= ArgRefused;
        return;
    }
    // Nothing is printed or refused here; data stays null, and the caller decides what a file that
    // did not open means.
    if (!file.opened) return;
    if (load.use == FileUse::NewFile) {
        arg.flags |= ArgExists;
        return;
    }
    if ((arg.flags & ArgLengthExplicit) == 0) {
        arg.flags |= ArgLengthImplied;
        arg.length = static_cast<std::uint32_t>(file.size);
    }
    if (file.tooLarge) {
        refuseTooLarge(arg, file.size, load.maxSize);
        return;
    }
    // A given length must be met in full: 4096 asked of a file that yields 1000 bytes is refused.
    std::uint64_t wanted = explicitLength ? arg.length : file.size;
    if (file.failed || file.bytes.size() != wanted) {
        printMsgLine(msg::ErrorReadingFile, arg.path);
        arg.flags |= ArgRefused;
        return;
    }
    // Saved because ownBytes replaces arg.length with the stored size.
    std::uint32_t length = arg.length;
    ownBytes(arg, std::move(file.bytes));
    if (output) {
        arg.length = length;  // the range to read; storage holds the file as it is
        arg.rawLength = length;
    } else if (isGzip(arg.storage)) {
        convertGzip(arg, load.maxSize);
    } else {
        arg.rawLength = arg.length;
    }
}

}  // namespace

// False means only that a number is wider than 32 bits. Text that does not form a prefix is no
// error: the whole of it stays the path, and address and length are left alone. For
// "0x1000L0x200:fw.bin" the address is 4096, the length 512 and the path "fw.bin".
bool parseFileArgPrefix(FileArg& arg, const char* text) {
    arg.path = text;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text) return true;
    NumberRead address = readNumber(text, kAutomaticBase);
    const char* afterAddress = address.end;
    const char* end = afterAddress;
    NumberRead length;
    bool hasLength = *end == 'L' || *end == 'l';
    if (hasLength) {
        length = readNumber(afterAddress + 1, kAutomaticBase);
        end = length.end;
        // A missing or zero length makes the text a plain path; one that is too wide goes on to be
        // refused below.
        if (!length.digits || (length.value == 0 && !length.tooWide)) return true;
    }
    if (end != colon) return true;
    if (address.tooWide || length.tooWide) return false;
    if (hasLength) {
        arg.length = length.value;
        arg.flags |= ArgLengthExplicit;
    }
    if (address.digits) {
        arg.address = address.value;
        arg.flags |= ArgAddrExplicit;
    }
    arg.path = colon + 1;
    return true;
}

// Gives the reason for a length that parseFileArgPrefix silently passes over: "0x1000L:fw.bin" has
// none behind the L, and "0x1000L0:fw.bin" has 0.
std::string lengthPrefixProblem(const char* text) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon == text) return {};
    const char* l = readNumber(text, kAutomaticBase).end;
    if (*l != 'L' && *l != 'l') return {};
    std::string field(l + 1, colon);
    if (field.empty()) return "no length behind the L";
    std::uint32_t length = 0;
    if (const char* problem = numberProblem(field.c_str(), length, kAutomaticBase))
        return std::string("the length ") + problem;
    if (length == 0) return "the length is 0";
    return {};
}

const char* prefixAddressProblem(const char* text, std::size_t& prefixLength) {
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) return nullptr;
    NumberRead address = readNumber(text, kAutomaticBase);
    // Without a leading number there is no address to fault, so 'L' stands in and the text passes.
    // "0x10zz:fw.bin" stops at 'z' and is reported, with prefixLength 6.
    const char next = address.digits ? *address.end : 'L';
    if (next == ':' || next == 'L' || next == 'l') return nullptr;
    prefixLength = static_cast<std::size_t>(colon - text);
    return "has characters behind the number";
}

bool parseNameAddress(FileArg& arg) {
    const char* base = arg.path;
    for (const char* p = arg.path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    const char* at = std::strrchr(base, '@');
    if (at == nullptr) return true;
    NumberRead address = readNumber(at + 1, kHexBase);
    if (!address.digits || (*address.end != '.' && *address.end != '\0')) return true;
    if (address.tooWide) return false;
    arg.address = address.value;
    arg.flags |= ArgAddrImplied;
    return true;
}

void loadFileArg(FileArg& arg, const char* text, const FileLoad& load) {
    arg = FileArg{};
    std::size_t prefixLength = 0;
    // Must come before parseFileArgPrefix, which would take a mistyped address as part of the file
    // name.
    if (const char* problem = prefixAddressProblem(text, prefixLength)) {
        printLine("Bad address %.*s: the address %s; %s", static_cast<int>(prefixLength), text, problem, kNumberForms);
        arg.flags |= ArgRefused;
        return;
    }
    if (!parseFileArgPrefix(arg, text) || ((arg.flags & ArgAddrExplicit) == 0 && !parseNameAddress(arg))) {
        printLine("Number wider than 32 bits in %s", text);
        arg.flags |= ArgRefused;
        return;
    }
    if (*arg.path == '\0') {
        printLine("No file name in %s", text);
        arg.flags |= ArgRefused;
        return;
    }
    loadFileBytes(arg, load);
}

void releaseFileArg(FileArg& arg) {
    if ((arg.flags & ArgOwnsData) == 0) return;
    // Swapping with an empty vector gives the memory back, which clear() need not do. The early
    // return leaves borrowed data alone and makes a second call harmless.
    std::vector<std::uint8_t>().swap(arg.storage);
    arg.data = nullptr;
    arg.flags &= static_cast<std::uint8_t>(~ArgOwnsData);
}

// The bytes are not copied, so they must outlive the argument's use of them.
void fileArgOverMemory(FileArg& arg, const std::uint8_t* bytes, std::uint32_t length, std::uint32_t address) {
    arg = FileArg{};
    arg.data = bytes;
    arg.length = length;
    arg.address = address;
    arg.rawLength = length;
    arg.flags = ArgSegmentFlags;
}

}  // namespace tamblor
