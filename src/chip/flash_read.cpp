#include "chip/flash_read.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/progress.h"
#include "digest/hex.h"
#include "image/file_arg.h"
#include "link/command.h"
#include "platform/question.h"
#include "chip/flash_digest.h"
#include "chip/flash_range.h"
#include "chip/flash_write.h"
#include "chip/pending_file.h"
#include "chip/read_range.h"

namespace tamblor {

namespace {

// The question is German in every language setting.
constexpr const char* kOverwriteQuestion =
    "\xC3\x9C"
    "berschreiben mit Flash-Daten?";

struct DefaultLength {
    std::uint32_t address, length;
};
// Bootloader, partition table, application.
constexpr std::array<DefaultLength, 3> kDefaultLengths{{{0x1000, 0x7000}, {0x8000, 0xC00}, {0x10000, 0x400000}}};
constexpr std::uint32_t kDefaultLengthElsewhere = 0x100000;

// Reads the range into the file; false when it could not be read (reported).
bool readRangeShown(TargetLink& link, RangeRead& read) {
    char label[48];
    std::snprintf(label, sizeof label, "Reading at 0x%x", static_cast<unsigned>(read.address));
    ProgressLine progress = startProgress(label, read.length);
    RangeResult result = readRange(link, read, progress);
    endProgress(progress, ProgressEnd::Clear);
    return result == RangeResult::Ok;
}

// The digest line. After a read taken up again in parts, the chip's digest of
// the whole range is asked for and must match; a differing answer is asked
// for once more (the request names the range and carries no checksum).
bool wholeDigestMatches(TargetLink& link, const RangeRead& read) {
    constexpr unsigned kAsks = 2;
    Digest chip = read.digest;
    for (unsigned ask = 1; ask <= kAsks && !read.wholeConfirmed; ++ask) {
        const DigestAnswer answer = requestFlashDigest(link, read.address, read.length);
        if (!answer.ok()) {
            printLine("Error (%02X) getting MD5 hash: %s", static_cast<unsigned>(answer.error),
                      reasonText(answer.error).c_str());
            return false;
        }
        chip = answer.digest;
        if (chip == read.digest) break;
    }
    char text[kMd5HexSize];
    printLine("MD5 hash from ESP%s = %s", link.chip->name, md5Hex(chip, text));
    if (chip == read.digest) return true;
    printLine("The data received has MD5 %s: not saved", md5Hex(read.digest, text));
    return false;
}

// The range to read, checked against the flash; false (reported) when
// nothing can be read. A default length stops at the end of the flash.
bool rangeToRead(TargetLink& link, FileArg& file, bool lengthGiven) {
    std::uint32_t size = askFlashSize(link);
    if (!lengthGiven && file.address < size && std::uint64_t{file.address} + file.length > size)
        file.length = size - file.address;
    return flashRangeFits(link, file.address, file.length);
}

// True when the existing file already holds these bytes, or the user lets
// them replace it; `save` says whether to. A file of another size differs
// where the shorter one ends.
bool compareOrAsk(const TargetLink& link, const RangeRead& read, bool& save) {
    printText("Verify: ");
    std::uint64_t differs = read.firstDifference;
    if (differs == kNoDifference && read.existing->size() != read.length)
        differs = std::min<std::uint64_t>(read.existing->size(), read.length);
    if (differs == kNoDifference) {
        printLine("okay.");
        save = false;
        return true;
    }
    printLine("failed at offset %u!", static_cast<unsigned>(differs));
    save = !link.oneOfARack && platform::askYesNo(kOverwriteQuestion);  // the boards of a rack ask nobody
    return save;
}

bool commit(PendingFile& out, std::uint32_t length) {
    printText("Save: ");
    out.truncate(length);  // bytes of a longer range read before an image's end was known
    if (!out.commit()) {
        printText("Could not write all bytes, disk full?");
        return false;
    }
    printText("okay.");
    return true;
}

}  // namespace

std::uint32_t defaultReadLength(std::uint32_t address) {
    for (const DefaultLength& entry : kDefaultLengths)
        if (entry.address == address) return entry.length;
    return kDefaultLengthElsewhere;
}

bool readFlashArg(TargetLink& link, const char* text) {
    FileArg file;
    FileLoad load = flashFileLoad(link);
    load.use = FileUse::Output;
    loadFileArg(file, text, load);
    if ((file.flags & ArgRefused) != 0) return false;  // reported
    if ((file.flags & ArgAddrKnown) == 0) {
        if (std::string problem = lengthPrefixProblem(text); !problem.empty())
            printMsgLine(msg::BadLength, text, problem.c_str());
        else printText("Address and (possibly) length must be given!\n");
        return false;
    }
    bool lengthGiven = (file.flags & ArgLengthKnown) != 0;
    if (lengthGiven) {
        if (file.length == 0) {
            printText("Zero-length file %s!\n", file.path);
            return false;
        }
    } else {
        file.length = defaultReadLength(file.address);
    }
    if (!rangeToRead(link, file, lengthGiven)) return false;
    PendingFile out;
    if (!out.open(file.path)) {
        printLine("Could not create file %s!", file.path);
        return false;
    }
    RangeRead read{.address = file.address, .length = file.length, .out = &out};
    if (file.data != nullptr) read.existing = &file.storage;
    printLine("Reading %u (0x%X) bytes", static_cast<unsigned>(read.length), static_cast<unsigned>(read.length));
    if (!readRangeShown(link, read) || !wholeDigestMatches(link, read)) return false;
    bool result = true, wanted = true;
    if (file.data != nullptr) result = compareOrAsk(link, read, wanted);
    if (wanted) result = commit(out, read.length);
    printChar('\n');
    return result;
}

}  // namespace tamblor
