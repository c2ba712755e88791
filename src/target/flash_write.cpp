#include "target/flash_write.h"

#include <algorithm>
#include <cstdio>

#include "base/catalogue.h"
#include "base/console.h"
#include "base/progress.h"
#include "digest/deflate.h"
#include "image/firmware_image.h"
#include "image/gzip.h"
#include "link/command.h"
#include "link/retry.h"
#include "link/wire.h"
#include "platform/serial.h"
#include "target/chip_info.h"
#include "target/flash_digest.h"
#include "target/flash_read.h"
#include "target/ticking_port.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kNoRebootWord = 1;  // FLASH_END: stay in the loader (or stub)
constexpr std::uint32_t kRebootWord = 0;
constexpr std::uint32_t kNotEncryptedWord = 0;  // fifth begin word of the newer ROM loaders

// ESP8266 SPI registers: the command register, and the data register the
// identification lands in.
constexpr std::uint32_t kEsp8266SpiCommand = 0x60000200;
constexpr std::uint32_t kEsp8266SpiData = 0x60000240;
constexpr std::uint32_t kSpiReadIdCommand = 0x10000000;
constexpr std::uint32_t kAllBits = 0xFFFFFFFF;

// Datasheet maxima: a chip erase takes up to 50 s on a 4 MB part and 200 s on a 16 MB one, a
// 4 KiB sector up to 400 ms.
constexpr unsigned kChipEraseMsPerMiB = 12500;
constexpr unsigned kSectorEraseMaxMs = 400;
constexpr std::uint32_t kMiB = 1u << 20;

std::uint8_t opcodeFor(std::uint8_t plain, FlashMode mode) { return static_cast<std::uint8_t>(plain + mode); }

bool isEsp8266(const TargetLink& link) { return link.chipMagic == kMagicEsp8266; }

// Only the mask ROMs of the ESP8266 and the ESP32 take the four-word begin.
bool romWantsFifthBeginWord(const TargetLink& link) {
    if (link.stubRunning || link.chip == nullptr) return false;
    return link.chip->imageChipId != kChipEsp8266 && link.chip->imageChipId != kChipEsp32;
}

std::uint32_t elapsedSince(std::uint64_t start) { return static_cast<std::uint32_t>(platform::tickMs() - start); }

// The bytes a segment goes to the chip as: compressed for a deflate transfer,
// inflated when a gzip file meets a plain one. Updates the segment's lengths
// and flags as they now stand; false (reported) when that cannot be done.
bool prepareData(FileArg& segment, FlashMode mode, std::vector<std::uint8_t>& converted,
                 std::span<const std::uint8_t>& sending) {
    sending = {segment.data, segment.length};
    bool compressed = (segment.flags & ArgZlib) != 0;
    if (mode == FlashDeflate && !compressed) {
        segment.rawLength = segment.length;
        converted = zlibCompress(sending);
        if (converted.empty()) return false;
    } else if (mode == FlashPlain && compressed) {
        GzipProblem problem = inflateConvertedGzip(sending, segment.gzipCrc, segment.rawLength, converted);
        if (problem != GzipProblem::None) {
            printLine("Bad gzip file %s: %s", segment.path != nullptr ? segment.path : "", gzipProblemText(problem).c_str());
            return false;
        }
        segment.flags &= static_cast<std::uint8_t>(~ArgZlib);
        segment.rawLength = static_cast<std::uint32_t>(converted.size());
    } else {
        return true;
    }
    sending = converted;
    segment.length = static_cast<std::uint32_t>(converted.size());
    return true;
}

// The data blocks of one segment, with the progress line; false when a block
// was not acknowledged (reported). Progress counts the segment's own bytes,
// so a compressed block stands for its share of them.
bool sendBlocks(TargetLink& link, const FileArg& segment, std::span<const std::uint8_t> sending,
                const BeginParams& params, FlashMode mode) {
    char label[48];
    std::snprintf(label, sizeof label, "Writing at 0x%x", static_cast<unsigned>(segment.address));
    ProgressLine progress = startProgress(label, segment.rawLength);
    BlockHeader header{params.blockSize, 0};
    for (std::uint64_t sent = 0; sent < sending.size(); sent += params.blockSize) {
        std::vector<std::uint8_t> block = flashBlockData(sending, header.sequence, params.blockSize);
        if (!flashBlock(link, header, block.data(), mode)) return false;
        ++header.sequence;
        showProgress(progress, (sent + params.blockSize) * segment.rawLength / segment.length);
    }
    endProgress(progress, ProgressEnd::Clear);
    return true;
}

// The bytes the segment stands for in flash, for the check after writing.
bool rawBytes(const FileArg& segment, std::span<const std::uint8_t> original, std::span<const std::uint8_t> sending,
              FlashMode mode, std::vector<std::uint8_t>& inflated, std::span<const std::uint8_t>& raw) {
    if (mode == FlashPlain) {
        raw = sending;
        return true;
    }
    if ((segment.flags & ArgZlib) == 0 || original.data() != sending.data()) {
        raw = original.first(segment.rawLength);
        return true;
    }
    std::uint32_t rawLength = segment.rawLength;
    if (inflateConvertedGzip(sending, segment.gzipCrc, rawLength, inflated) != GzipProblem::None) return false;
    raw = inflated;
    return true;
}

// A begin whose address was damaged on the way in would place good data
// elsewhere: the chip's digest of the range must match what was meant. The
// comparison is shown as verify_flash shows it.
bool checkWritten(TargetLink& link, const FileArg& segment, std::span<const std::uint8_t> raw) {
    Digest chip{};
    std::size_t answerLength = 0;
    link.lastError = ErrNone;
    DigestAnswer answer = requestFlashDigest(link, segment.address, segment.rawLength, chip, answerLength);
    if (answer == DigestAnswer::Ok && reportFlashDigest(chip, md5Of(raw), segment.address, segment.rawLength))
        return true;
    const char* reason = answer == DigestAnswer::Ok ? "the flash differs from the data" : "no digest";
    if (g_console.column != 0) newLine();
    printLine("Check after writing at %#x failed: %s", static_cast<unsigned>(segment.address), reason);
    return false;
}

}  // namespace

FileLoad flashFileLoad(const TargetLink& link) {
    FileLoad load;
    load.maxSize = link.chip != nullptr ? largestFlash(link.chip->imageChipId) : kLargestFlash;
    return load;
}

unsigned chipEraseWaitMs(std::uint32_t flashBytes) {
    return std::max(kEraseFlashTimeoutMs, ceilDiv(flashBytes, kMiB) * kChipEraseMsPerMiB);
}

unsigned beginEraseWaitMs(std::uint32_t eraseBytes) {
    return kCommandTimeoutMs + ceilDiv(eraseBytes, kFlashSectorSize) * kSectorEraseMaxMs;
}

std::uint32_t esp8266EraseSize(std::uint32_t size, std::uint32_t address) {
    std::uint32_t sectors = ceilDiv(size, kFlashSectorSize);
    std::uint32_t head = kSectorsPerFlashBlock - (address / kFlashSectorSize) % kSectorsPerFlashBlock;
    head = std::min(head, sectors);
    if (sectors < 2 * head) return (sectors + 1) / 2 * kFlashSectorSize;
    return (sectors - head) * kFlashSectorSize;
}

std::vector<std::uint8_t> encodeFlashBegin(const TargetLink& link, const BeginParams& params) {
    std::array<std::uint8_t, kBeginParamsSize> words = encodeBeginParams(params);
    std::vector<std::uint8_t> payload(words.begin(), words.end());
    if (romWantsFifthBeginWord(link)) appendU32(payload, kNotEncryptedWord);
    return payload;
}

std::vector<std::uint8_t> flashBlockData(std::span<const std::uint8_t> data, std::uint32_t index,
                                         std::uint32_t blockSize) {
    std::vector<std::uint8_t> block(blockSize, kFlashPadByte);
    std::uint64_t start = std::uint64_t{index} * blockSize;
    if (start < data.size()) {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, data.size() - start));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(start), count, block.begin());
    }
    return block;
}

bool flashBegin(TargetLink& link, BeginParams& params, FlashMode mode) {
    if (!link.stubRunning && isEsp8266(link)) params.size = esp8266EraseSize(params.size, params.address);
    std::uint64_t start = platform::tickMs();
    link.lastError = ErrNone;  // the failure line names this request's error
    // A ROM loader erases the whole range before it answers; the stub erases as the data comes.
    unsigned wait = link.stubRunning ? kCommandTimeoutMs : beginEraseWaitMs(params.size);
    if (!commandEchoed(link, opcodeFor(FLASH_BEGIN, mode), encodeFlashBegin(link, params), wait)) {
        printLine("Failed to enter Flash download mode: %s", errorText(link.lastError).c_str());
        return false;
    }
    printText("Took %u ms to erase flash block", static_cast<unsigned>(elapsedSince(start)));
    return true;
}

bool flashBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data, FlashMode mode) {
    std::array<std::uint8_t, kBlockHeaderSize> head = encodeBlockHeader(header);
    std::vector<std::uint8_t> payload(head.begin(), head.end());
    payload.insert(payload.end(), data, data + header.size);
    std::uint32_t checksum = imageChecksum(data, header.size, kChecksumSeed);
    link.lastError = ErrNone;
    if (commandRetried(link, opcodeFor(FLASH_DATA, mode), payload, checksum, kFlashDataTimeoutMs, true)) return true;
    if (g_console.column != 0) newLine();
    printLine("Failed to write to target Flash after seq %u: %s", static_cast<unsigned>(header.sequence),
              errorText(link.lastError).c_str());
    return false;
}

bool flashFinish(TargetLink& link, bool reboot, FlashMode mode) {
    std::uint8_t payload[4];
    putU32(payload, reboot ? kRebootWord : kNoRebootWord);
    link.lastError = ErrNone;
    if (commandRetried(link, opcodeFor(FLASH_END, mode), payload, 0, kCommandTimeoutMs, true)) return true;
    if (g_console.column != 0) newLine();
    printLine("Failed to run/reboot after flash write: %s", errorText(link.lastError).c_str());
    return false;
}

bool writeFlashFile(void* user, FileArg& segment) {
    TargetLink& link = *static_cast<TargetLink*>(user);
    if ((segment.flags & ArgAddrKnown) == 0) {  // a gzip file without any address
        printLine("Address necessary");
        return false;
    }
    FlashMode mode = link.stubRunning && !isEsp8266(link) ? FlashDeflate : FlashPlain;
    std::vector<std::uint8_t> converted;
    std::span<const std::uint8_t> sending;
    std::span<const std::uint8_t> original{segment.data, segment.length};
    if (!prepareData(segment, mode, converted, sending)) return false;
    if (segment.length == 0) return true;
    std::uint32_t blockSize = mode == FlashDeflate ? DEFLATE_WRITE_BLOCK : FLASH_WRITE_BLOCK;
    BeginParams params{segment.rawLength, ceilDiv(segment.length, blockSize), blockSize, segment.address};
    printText("Erasing flash...");
    std::uint64_t start = platform::tickMs();
    if (!flashBegin(link, params, mode)) return false;
    if (!sendBlocks(link, segment, sending, params, mode)) return false;
    std::uint32_t elapsed = std::max<std::uint32_t>(elapsedSince(start), 1);
    printLine("Wrote %u bytes at %#x in %u ms (%u kbit/s)", static_cast<unsigned>(segment.rawLength),
              static_cast<unsigned>(segment.address), static_cast<unsigned>(elapsed),
              static_cast<unsigned>(std::uint64_t{segment.rawLength} * 8 / elapsed));
    std::vector<std::uint8_t> inflated;
    std::span<const std::uint8_t> raw;
    if (link.stubRunning && rawBytes(segment, original, sending, mode, inflated, raw) &&
        !checkWritten(link, segment, raw))
        return false;
    return true;
}

// The chip says nothing until the whole flash is erased: a terminal shows the
// time so far meanwhile.
bool eraseFlash(TargetLink& link) {
    constexpr unsigned kTickMs = 100;
    ProgressLine waiting = startWaiting("Flash erase");
    std::uint64_t start = platform::tickMs();
    link.lastError = ErrNone;
    bool erased = withTicks(link, kTickMs, [&waiting] { showWaiting(waiting); }, [&link] {
        return commandRetried(link, ERASE_FLASH, {}, 0, chipEraseWaitMs(kLargestFlashBytes), true).has_value();
    });
    endProgress(waiting, ProgressEnd::Clear);
    if (erased) {
        printText("Flash erased, %u ms\n", static_cast<unsigned>(elapsedSince(start)));
        return true;
    }
    printText("Flash erase failed (%u)!\n", static_cast<unsigned>(link.lastError));
    return false;
}

std::uint32_t readFlashId(TargetLink& link, bool* ok) {
    if (!isEsp8266(link)) return 0;
    BeginParams none;
    bool begun = flashBegin(link, none, FlashPlain);
    writeReg(link, kEsp8266SpiData, 0, kAllBits, 0);
    writeReg(link, kEsp8266SpiCommand, kSpiReadIdCommand, kAllBits, 0);
    std::uint32_t value = readReg(link, kEsp8266SpiData);
    bool finished = flashFinish(link, false, FlashPlain);
    if (ok != nullptr) *ok = begun && finished;
    return value;
}

}  // namespace tamblor
