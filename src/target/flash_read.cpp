#include "target/flash_read.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/catalogue.h"
#include "base/console.h"
#include "base/progress.h"
#include "digest/hex.h"
#include "digest/md5.h"
#include "image/file_arg.h"
#include "image/firmware_image.h"
#include "link/command.h"
#include "platform/question.h"
#include "target/flash_digest.h"
#include "target/flash_stream.h"
#include "target/flash_write.h"
#include "target/pending_file.h"

namespace tamblor {

namespace {

// The question is German in every language setting.
constexpr const char* kOverwriteQuestion = "\xC3\x9C" "berschreiben mit Flash-Daten?";

constexpr std::uint32_t kImageNotDetected = 0, kImageNeedsMore = 1;  // expectedImageLength's answers
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
// Image detection keeps the bytes it has seen; past this it gives up.
constexpr std::size_t kDetectionLimit = 16u << 20;
// Flash sizes the stub is asked about: kSmallestFlash up to the largest a chip can have.

struct DefaultLength {
    std::uint32_t address, length;
};
// Bootloader, partition table, application.
constexpr std::array<DefaultLength, 3> kDefaultLengths{{{0x1000, 0x7000}, {0x8000, 0xC00}, {0x10000, 0x400000}}};
constexpr std::uint32_t kDefaultLengthElsewhere = 0x100000;

constexpr std::uint64_t kNoDifference = std::numeric_limits<std::uint64_t>::max();

// The bytes of one read as they are confirmed: into the temporary file,
// into the digest of the whole, and compared with the existing file.
struct Sink {
    PendingFile out;
    Md5 md5;
    const std::vector<std::uint8_t>* existing = nullptr;
    std::uint64_t firstDifference = kNoDifference;

    void take(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        out.write(bytes.data(), bytes.size());
        md5.update(bytes.data(), bytes.size());
        if (existing == nullptr || firstDifference != kNoDifference) return;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            std::uint64_t at = offset + i;
            if (at >= existing->size() || (*existing)[at] != bytes[i]) {
                firstDifference = at;
                return;
            }
        }
    }
};

// Shortens the read to a firmware image found at its start; once decided,
// `detecting` turns false.
void detectImage(std::vector<std::uint8_t>& seen, std::span<const std::uint8_t> piece, bool& detecting,
                 std::uint32_t& effective, ProgressLine& progress) {
    seen.insert(seen.end(), piece.begin(), piece.end());
    std::uint32_t n = expectedImageLength(seen.data(), static_cast<std::uint32_t>(seen.size()));
    if (n == kImageNeedsMore && seen.size() < kDetectionLimit) return;
    detecting = false;
    seen = {};
    if (n == kImageNotDetected || n == kImageNeedsMore) {
        noteProgress(progress, "Not a firmware image");
        return;
    }
    if (n >= effective) return;
    effective = n;
    char text[96];
    std::snprintf(text, sizeof text, "Detected firmware image has %u (%X) bytes, no idea how to stop reading",
                  static_cast<unsigned>(n), static_cast<unsigned>(n));
    noteProgress(progress, text);
}

// Reads [address, address + effective) piece by piece into the sink; the
// effective length shrinks when an image is detected. False when a piece
// could not be read (reported).
bool readPieces(TargetLink& link, std::uint32_t address, std::uint32_t& effective, Sink& sink) {
    bool detecting = true;
    std::vector<std::uint8_t> seen, piece;
    char label[48];
    std::snprintf(label, sizeof label, "Reading at 0x%x", static_cast<unsigned>(address));
    ProgressLine progress = startProgress(label, effective);
    for (std::uint32_t offset = 0; offset < effective;) {
        piece.assign(std::min(kReadPieceSize, effective - offset), 0);
        std::string reason;
        PieceResult result = readPiece(link, address + offset, piece, progress, offset, reason);
        if (result != PieceResult::Ok) {
            if (result == PieceResult::Refused) {
                char note[160];
                std::snprintf(note, sizeof note, "The chip refused to read %u bytes at %#x: %s",
                              static_cast<unsigned>(piece.size()), static_cast<unsigned>(address + offset),
                              reason.c_str());
                noteProgress(progress, note);
            }
            endProgress(progress, ProgressEnd::Clear);
            return false;
        }
        if (detecting) detectImage(seen, piece, detecting, effective, progress);
        std::uint32_t keep = std::min<std::uint32_t>(static_cast<std::uint32_t>(piece.size()), effective - offset);
        sink.take(offset, std::span<const std::uint8_t>(piece).first(keep));
        offset += keep;
    }
    endProgress(progress, ProgressEnd::Clear);
    return true;
}

// The chip's digest of the whole range against the digest of what was kept.
// A differing answer is asked for once more: the request may have been
// damaged on its way (it names the range and carries no checksum).
bool wholeDigestMatches(TargetLink& link, std::uint32_t address, std::uint32_t length, Sink& sink) {
    constexpr unsigned kAsks = 2;
    Digest local{};
    sink.md5.digest(local);
    Digest chip{};
    for (unsigned ask = 1; ask <= kAsks; ++ask) {
        std::size_t answerLength = 0;
        link.lastError = ErrNone;
        if (requestFlashDigest(link, address, length, chip, answerLength) != DigestAnswer::Ok) {
            ErrorCode code = link.lastError != ErrNone ? link.lastError : ErrInvalidMessage;
            printLine("Error (%02X) getting MD5 hash: %s", static_cast<unsigned>(code), errorText(code).c_str());
            link.lastError = ErrNone;
            return false;
        }
        if (chip == local) break;
    }
    char text[kMd5HexSize];
    printLine("MD5 hash from ESP%s = %s", link.chip->name, md5Hex(chip, text));
    if (chip == local) return true;
    printLine("The data received has MD5 %s: not saved", md5Hex(local, text));
    return false;
}

// The range to read, checked against the address space and the flash; false
// (reported) when nothing can be read.
bool rangeToRead(TargetLink& link, FileArg& file, bool lengthGiven) {
    if (std::uint64_t{file.address} + file.length > kAddressSpace) {
        printLine("%u bytes at %#x pass the end of the 4 GiB address space", static_cast<unsigned>(file.length),
                  static_cast<unsigned>(file.address));
        return false;
    }
    std::uint32_t size = stubFlashSize(link);
    if (size == 0 || std::uint64_t{file.address} + file.length <= size) return true;
    if (lengthGiven || file.address >= size) {
        printLine("%u bytes at %#x pass the end of the flash (%u bytes)", static_cast<unsigned>(file.length),
                  static_cast<unsigned>(file.address), static_cast<unsigned>(size));
        return false;
    }
    file.length = size - file.address;  // the default length, up to the end of the flash
    return true;
}

// True when the existing file already holds these bytes, or the user lets
// them replace it; `save` says whether to. A file of another size differs
// where the shorter one ends.
bool compareOrAsk(const Sink& sink, std::uint32_t length, bool& save) {
    printText("Verify: ");
    std::uint64_t differs = sink.firstDifference;
    if (differs == kNoDifference && sink.existing->size() != length)
        differs = std::min<std::uint64_t>(sink.existing->size(), length);
    if (differs == kNoDifference) {
        printLine("okay.");
        save = false;
        return true;
    }
    printLine("failed at offset %u!", static_cast<unsigned>(differs));
    save = platform::askYesNo(kOverwriteQuestion);
    return save;
}

bool commit(Sink& sink) {
    printText("Save: ");
    if (!sink.out.commit()) {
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

std::uint32_t stubFlashSize(TargetLink& link) {
    if (!link.stubRunning) return 0;
    // A digest of no bytes is granted at the end of the flash and refused
    // behind it. The request names the address without a checksum, so an
    // answer counts once two in a row agree.
    constexpr unsigned kAsks = 5;
    auto granted = [&link](std::uint32_t address) {
        bool last = false;
        for (unsigned ask = 0; ask < kAsks; ++ask) {
            Digest ignored{};
            std::size_t answerLength = 0;
            bool now = requestFlashDigest(link, address, 0, ignored, answerLength) == DigestAnswer::Ok;
            if (ask > 0 && now == last) return now;
            last = now;
        }
        return last;
    };
    for (std::uint32_t size = kSmallestFlash; size < kLargestFlash; size *= 2) {
        if (!granted(2 * size)) {
            link.lastError = ErrNone;
            return size;
        }
    }
    return 0;
}

bool readFlashArg(TargetLink& link, const char* text) {
    FileArg file;
    FileLoad load = flashFileLoad(link);
    load.use = FileUse::Output;
    loadFileArg(file, text, load);
    if ((file.flags & ArgRefused) != 0) return false;  // reported
    if ((file.flags & ArgAddrKnown) == 0) {
        printText("Address and (possibly) length must be given!\n");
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
    Sink sink;
    if (file.data != nullptr) sink.existing = &file.storage;
    if (!sink.out.open(file.path)) {
        printLine("Could not create file %s!", file.path);
        return false;
    }
    sink.md5.init();
    std::uint32_t effective = file.length;
    printLine("Reading %u (0x%X) bytes", static_cast<unsigned>(effective), static_cast<unsigned>(effective));
    bool read = readPieces(link, file.address, effective, sink);
    if (!read || !wholeDigestMatches(link, file.address, effective, sink)) return false;
    bool result = true, wanted = true;
    if (file.data != nullptr) result = compareOrAsk(sink, effective, wanted);
    if (wanted) result = commit(sink);
    printChar('\n');
    return result;
}

}  // namespace tamblor
