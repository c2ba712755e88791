#include "image/segments.h"

#include "base/console.h"
#include "image/bytes.h"
#include "image/elf_file.h"
#include "image/firmware_image.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kElfMinimumSize = 32;
constexpr std::uint32_t kElfEntry = 24;

const char* nameOf(const FileArg& file) { return file.path != nullptr ? file.path : "(in memory)"; }

// Wraps the bytes in a temporary FileArg that is released as soon as the callback returns. The
// callback's answer is passed on, false meaning stop.
bool callFor(SegmentCallback callback, void* user, const std::uint8_t* bytes, std::uint32_t length,
             std::uint32_t address) {
    FileArg segment;
    fileArgOverMemory(segment, bytes, length, address);
    bool goOn = callback(user, segment);
    releaseFileArg(segment);
    return goOn;
}

}  // namespace

// Looks at size and magic only. A file of 32 to 45 bytes can pass here and is then refused by
// elfLayoutProblem, so it is reported as a bad ELF file.
bool isElfFile(const std::uint8_t* bytes, std::uint32_t length) {
    return length >= kElfMinimumSize && bytes[0] == kElfMagic[0] && bytes[1] == kElfMagic[1] &&
           bytes[2] == kElfMagic[2] && bytes[3] == kElfMagic[3];
}

const char* elfLayoutProblem(const FileArg& file) {
    std::vector<ElfProgram> programs;
    return readElfPrograms({file.data, file.length}, programs);
}

// On a problem in a segment, segment holds its index. If the header itself is too short, it keeps
// the caller's value.
const char* imageLayoutProblem(const FileArg& file, unsigned& segment) {
    if (file.length <= kHeaderExtendedMark) return "its header is cut short";  // byte 8 picks the layout
    std::uint64_t offset = segmentAreaOffset(file.data);
    unsigned count = file.data[kHeaderSegmentCount];
    for (segment = 0; segment < count; ++segment) {
        if (offset + kSegmentRecordSize > file.length) return "a segment record lies past the end";
        std::uint32_t length = readLe32(file.data + offset + 4);
        offset += kSegmentRecordSize;
        // The data must be there but its padding need not be: a last segment of 5 bytes with 6
        // left is accepted. If another one is due, its record check fails instead.
        if (offset + length > file.length) return "a segment lies past the end";
        offset += roundUp4(std::uint64_t{length});
    }
    return nullptr;
}

bool walkElfSegments(const FileArg& file, SegmentCallback callback, void* user, std::uint32_t* entry) {
    std::vector<ElfProgram> programs;
    if (const char* problem = readElfPrograms({file.data, file.length}, programs)) {
        printLine("Bad ELF file %s: %s", nameOf(file), problem);
        return false;
    }
    if (entry != nullptr) *entry = readLe32(file.data + kElfEntry);
    for (const ElfProgram& program : programs) {
        if (!isLoadedProgram(program)) continue;  // .bss and the like have no bytes in the file
        if (!callFor(callback, user, file.data + program.offset, program.filesz, program.paddr)) return false;
    }
    return true;
}

// Works like walkElfSegments, with address and length taken from the record before each segment.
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
        // The length excludes the padding. Unlike in the ELF walk, empty segments are passed on.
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

// Lets forEachSegment fill an image; user must point to a FirmwareImage.
bool addImageSegment(void* user, FileArg& segment) { return addSegment(*static_cast<FirmwareImage*>(user), segment); }

}  // namespace tamblor
