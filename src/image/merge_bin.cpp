#include "image/merge_bin.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "digest/sha256.h"
#include "base/chip_tables.h"
#include "image/elf2image.h"
#include "image/file_arg.h"
#include "image/file_io.h"
#include "image/firmware_image.h"
#include "image/gzip.h"
#include "image/segments.h"

namespace tamblor {

namespace {

// Erased flash reads as 0xFF, so gaps between pieces look like flash that was never written.
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint32_t kBootloaderAtSecondSector = 0x1000;  // the ESP32 and ESP32-S2

struct Piece {
    std::string name;
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
    // The first address behind the piece, in 64 bits: 0xFFFFF000 plus 0x2000 bytes is 0x100001000
    // and would wrap to 0x1000 in 32.
    std::uint64_t end() const { return std::uint64_t{address} + bytes.size(); }
};

// What collect works on. argument has to be set before each forEachSegment call, because the
// callback is not told which argument a segment came from.
struct Collector {
    const char* argument = nullptr;
    std::vector<Piece> pieces;
};

bool collect(void* user, FileArg& segment) {
    Collector& c = *static_cast<Collector*>(user);
    if ((segment.flags & ArgAddrKnown) == 0) {
        printLine("Address necessary");
        return false;
    }
    Piece piece{c.argument, segment.address, {}};
    if (segment.flags & ArgZlib) {
        GzipProblem problem = inflateConvertedGzip({segment.data, segment.length}, segment.gzipCrc, segment.rawLength,
                                                   piece.bytes);
        if (problem != GzipProblem::None) {
            printLine("Bad gzip file %s: %s", c.argument, gzipProblemText(problem).c_str());
            return false;
        }
    } else {
        piece.bytes.assign(segment.data, segment.data + segment.length);
    }
    c.pieces.push_back(std::move(piece));
    return true;
}

// The address where setFlashParameters expects the bootloader. A given chip decides alone; the
// pieces are looked at just without one.
std::uint32_t bootloaderAddress(const CommandOptions& options, const std::vector<Piece>& pieces) {
    std::uint8_t chip = aliasChipId(options.chipImageId);
    if (chip == kChipEsp32 || chip == 2) return kBootloaderAtSecondSector;
    if (chip != kChipNone) return 0;
    // No chip given: the classic layout when something starts at 0x1000.
    for (const Piece& p : pieces)
        if (p.address == kBootloaderAtSecondSector) return kBootloaderAtSecondSector;
    return 0;
}

// Flash mode, size and frequency as given, into the bootloader image's header;
// its appended SHA-256 computed anew. False when there is no image there.
bool setFlashParameters(const CommandOptions& options, std::vector<Piece>& pieces) {
    if (!options.flashModeGiven && !options.flashSizeGiven && !options.flashFrequencyGiven) return true;
    std::uint32_t at = bootloaderAddress(options, pieces);
    auto it = std::find_if(pieces.begin(), pieces.end(), [at](const Piece& p) { return p.address == at; });
    if (it == pieces.end() || !isImageHeader(it->bytes.data(), static_cast<std::uint32_t>(it->bytes.size()))) {
        printMsgLine(msg::MergeNoBootloader, static_cast<unsigned>(at));
        return false;
    }
    std::vector<std::uint8_t>& image = it->bytes;
    std::uint8_t chip = options.chipImageId != kChipNone ? options.chipImageId : kChipEsp32;
    if (options.flashModeGiven) image[kHeaderFlashMode] = options.flashMode;
    std::uint8_t byte = image[kHeaderFlashSizeFrequency];
    if (options.flashSizeGiven)
        byte = static_cast<std::uint8_t>((flashSizeFrequencyByte(options.flashSize, 0, chip) & 0xF0) | (byte & 0x0F));
    if (options.flashFrequencyGiven)
        byte = static_cast<std::uint8_t>((byte & 0xF0) |
                                         (flashSizeFrequencyByte(std::nullopt, options.flashFrequency, chip) & 0x0F));
    image[kHeaderFlashSizeFrequency] = byte;
    // The length counts the digest when the extended header says one follows.
    std::uint32_t length = expectedImageLength(image.data(), static_cast<std::uint32_t>(image.size()));
    bool digest = image.size() >= kExtendedHeaderSize && image[kHeaderExtendedMark] == kExtendedHeaderMark &&
                  image[kHeaderHasDigest] == 1;
    if (digest && length > kImageDigestSize && length <= image.size()) {
        std::array<std::uint8_t, kSha256Size> sum{};
        sha256Of({image.data(), length - kImageDigestSize}, sum);
        std::copy(sum.begin(), sum.end(), image.begin() + (length - kImageDigestSize));
    }
    return true;
}

}  // namespace

bool runMergeBin(const CommandOptions& options, ActionArgs args) {
    if (options.outputPath == nullptr) {
        printMsgLine(msg::MergeNoOutput);
        return false;
    }
    Collector collector;
    for (const char* arg : args) {
        collector.argument = arg;
        if (!forEachSegment(arg, collect, &collector, nullptr)) return false;
    }
    std::vector<Piece>& pieces = collector.pieces;
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.address < b.address; });
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const Piece& a = pieces[i - 1];
        const Piece& b = pieces[i];
        if (b.address < a.end() && !b.bytes.empty() && !a.bytes.empty()) {
            printMsgLine(msg::MergeOverlap, a.name.c_str(), static_cast<unsigned>(a.address),
                         static_cast<unsigned>(a.end() - 1), b.name.c_str(), static_cast<unsigned>(b.address),
                         static_cast<unsigned>(b.end() - 1));
            return false;
        }
    }
    if (!setFlashParameters(options, pieces)) return false;
    std::uint64_t size = 0;
    for (const Piece& p : pieces) size = std::max(size, p.end());
    std::vector<std::uint8_t> merged(static_cast<std::size_t>(size), kErased);
    for (const Piece& p : pieces) std::copy(p.bytes.begin(), p.bytes.end(), merged.begin() + p.address);
    if (replaceFile(options.outputPath, merged) != WriteResult::Written) {
        printMsgLine(msg::MergeNotWritten, options.outputPath);
        return false;
    }
    printMsgLine(msg::MergeWrote, static_cast<unsigned>(merged.size()), options.outputPath);
    return true;
}

}  // namespace tamblor
