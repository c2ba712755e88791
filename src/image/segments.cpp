#include "image/segments.h"

#include "base/console.h"
#include "image/bytes.h"
#include "image/firmware_image.h"

namespace tamblor {

namespace {

// ELF32 offsets: the file header, then each program header.
constexpr std::uint32_t kElfMinimumSize = 32;
constexpr std::uint32_t kElfEntry = 24;
constexpr std::uint32_t kElfPhoff = 28;
constexpr std::uint32_t kElfPhentsize = 42;
constexpr std::uint32_t kElfPhnum = 44;
constexpr std::uint32_t kElfHeaderFieldsEnd = 46;
constexpr std::uint32_t kPhType = 0;
constexpr std::uint32_t kPhOffset = 4;
constexpr std::uint32_t kPhPaddr = 12;
constexpr std::uint32_t kPhFilesz = 16;
constexpr std::uint32_t kPhFieldsEnd = 20;
constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

struct ProgramHeader {
    std::uint32_t type, offset, paddr, filesz;
};

std::uint64_t programHeaderAt(const FileArg& file, unsigned index) {
    return std::uint64_t{readLe32(file.data + kElfPhoff)} +
           std::uint64_t{index} * readLe16(file.data + kElfPhentsize);
}

ProgramHeader readProgramHeader(const FileArg& file, unsigned index) {
    const std::uint8_t* p = file.data + programHeaderAt(file, index);
    return {readLe32(p + kPhType), readLe32(p + kPhOffset), readLe32(p + kPhPaddr), readLe32(p + kPhFilesz)};
}

bool isLoadedSegment(const ProgramHeader& header) { return header.type == PT_LOAD && header.filesz != 0; }

const char* nameOf(const FileArg& file) { return file.path != nullptr ? file.path : "(in memory)"; }

bool callFor(SegmentCallback callback, void* user, const std::uint8_t* bytes, std::uint32_t length,
             std::uint32_t address) {
    FileArg segment;
    fileArgOverMemory(segment, bytes, length, address);
    bool goOn = callback(user, segment);
    releaseFileArg(segment);
    return goOn;
}

}  // namespace

bool isElfFile(const std::uint8_t* bytes, std::uint32_t length) {
    return length >= kElfMinimumSize && bytes[0] == kElfMagic[0] && bytes[1] == kElfMagic[1] &&
           bytes[2] == kElfMagic[2] && bytes[3] == kElfMagic[3];
}

const char* elfLayoutProblem(const FileArg& file) {
    if (file.length < kElfHeaderFieldsEnd) return "its header is cut short";
    unsigned count = readLe16(file.data + kElfPhnum);
    for (unsigned i = 0; i < count; ++i) {
        if (programHeaderAt(file, i) + kPhFieldsEnd > file.length) return "a program header lies past the end";
        ProgramHeader header = readProgramHeader(file, i);
        if (isLoadedSegment(header) && std::uint64_t{header.offset} + header.filesz > file.length)
            return "a segment lies past the end";
    }
    return nullptr;
}

const char* imageLayoutProblem(const FileArg& file, unsigned& segment) {
    if (file.length <= kHeaderExtendedMark) return "its header is cut short";  // byte 8 picks the layout
    std::uint64_t offset = segmentAreaOffset(file.data);
    unsigned count = file.data[kHeaderSegmentCount];
    for (segment = 0; segment < count; ++segment) {
        if (offset + kSegmentRecordSize > file.length) return "a segment record lies past the end";
        std::uint32_t length = readLe32(file.data + offset + 4);
        offset += kSegmentRecordSize;
        if (offset + length > file.length) return "a segment lies past the end";
        offset += roundUp4(std::uint64_t{length});
    }
    return nullptr;
}

bool walkElfSegments(const FileArg& file, SegmentCallback callback, void* user, std::uint32_t* entry) {
    if (const char* problem = elfLayoutProblem(file)) {
        printLine("Bad ELF file %s: %s", nameOf(file), problem);
        return false;
    }
    if (entry != nullptr) *entry = readLe32(file.data + kElfEntry);
    unsigned count = readLe16(file.data + kElfPhnum);
    for (unsigned i = 0; i < count; ++i) {
        ProgramHeader header = readProgramHeader(file, i);
        if (!isLoadedSegment(header)) continue;  // .bss and the like have no bytes in the file
        if (!callFor(callback, user, file.data + header.offset, header.filesz, header.paddr)) return false;
    }
    return true;
}

bool walkImageSegments(const FileArg& file, SegmentCallback callback, void* user, std::uint32_t* entry) {
    unsigned bad = 0;
    if (const char* problem = imageLayoutProblem(file, bad)) {
        printLine("Bad firmware image %s: %s (segment #%u)", nameOf(file), problem, bad);
        return false;
    }
    if (entry != nullptr) *entry = readLe32(file.data + kHeaderEntry);
    std::uint64_t offset = segmentAreaOffset(file.data);
    unsigned count = file.data[kHeaderSegmentCount];
    for (unsigned i = 0; i < count; ++i) {
        std::uint32_t address = readLe32(file.data + offset);
        std::uint32_t length = readLe32(file.data + offset + 4);
        offset += kSegmentRecordSize;
        if (!callFor(callback, user, file.data + offset, length, address)) return false;
        offset += roundUp4(std::uint64_t{length});
    }
    return true;
}

bool forEachSegment(const char* text, SegmentCallback callback, void* user, std::uint32_t* entry,
                    const FileLoad& load) {
    FileArg file;
    loadFileArg(file, text, load);
    return dispatchSegments(file, text, callback, user, entry);
}

bool dispatchSegments(FileArg& file, const char* text, SegmentCallback callback, void* user, std::uint32_t* entry) {
    bool result = false;
    if (file.data == nullptr) {
        if ((file.flags & ArgRefused) == 0) printLine("Could not open file %s!", text);
    } else if (file.flags & ArgLengthExplicit) {
        printLine("Length argument not allowed here");
    } else if (file.flags & ArgZlib) {
        result = callback(user, file);
    } else if (isElfFile(file.data, file.length)) {
        result = walkElfSegments(file, callback, user, entry);
    } else if (file.flags & ArgAddrKnown) {
        result = callback(user, file);
    } else if (isImageHeader(file.data, file.length)) {
        result = walkImageSegments(file, callback, user, entry);
    } else {
        printLine("Address necessary");
    }
    releaseFileArg(file);
    return result;
}

bool addImageSegment(void* user, FileArg& segment) { return addSegment(*static_cast<FirmwareImage*>(user), segment); }

}  // namespace tamblor
