#include "chip/flash_write.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/numbers.h"
#include "base/progress.h"
#include "digest/deflate.h"
#include "image/firmware_image.h"
#include "image/gzip.h"
#include "link/command.h"
#include "link/request_window.h"
#include "link/retry.h"
#include "link/slip.h"
#include "link/wire.h"
#include "platform/serial.h"
#include "chip/chip_info.h"
#include "link/chip_reset.h"
#include "chip/flash_digest.h"
#include "chip/flash_range.h"
#include "chip/flash_read.h"
#include "chip/sector_compare.h"
#include "chip/spi_flash.h"
#include "chip/stub_upload.h"
#include "chip/ticking_port.h"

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
// And a 64 KiB block up to 2 s. Our stub signs life after each erase and programs at most a
// block's data between two, so while it writes the line may stay quiet that much longer than
// for a ROM loader, whose erases are all done at the begin.
constexpr unsigned kBlockEraseMaxMs = 2000;

unsigned dataAnswerWaitMs(const TargetLink& link) {
    return link.stubRunning ? kFlashDataTimeoutMs + kBlockEraseMaxMs : kFlashDataTimeoutMs;
}

std::uint8_t opcodeFor(std::uint8_t plain, FlashMode mode) { return static_cast<std::uint8_t>(plain + mode); }

bool isEsp8266(const TargetLink& link) { return link.chipMagic == kMagicEsp8266; }

// Only the mask ROMs of the ESP8266 and the ESP32 take the four-word begin.
bool romWantsFifthBeginWord(const TargetLink& link) {
    if (link.stubRunning || link.chip == nullptr) return false;
    return link.chip->imageChipId != kChipEsp8266 && link.chip->imageChipId != kChipEsp32;
}

std::uint32_t elapsedSince(std::uint64_t start) { return static_cast<std::uint32_t>(platform::tickMs() - start); }

// The bytes a segment goes to the chip as: compressed for a deflate transfer (a stream already in
// `converted` is taken as it is), inflated when a gzip file meets a plain one. Updates the segment's lengths
// and flags as they now stand; false (reported) when that cannot be done.
bool prepareData(FileArg& segment, FlashMode mode, std::vector<std::uint8_t>& converted,
                 std::span<const std::uint8_t>& sending, std::span<const std::uint8_t> deflated = {}) {
    sending = {segment.data, segment.length};
    bool compressed = (segment.flags & ArgZlib) != 0;
    if (mode == FlashDeflate && !compressed) {
        segment.rawLength = segment.length;
        if (!deflated.empty()) {  // compressed once for several boards
            sending = deflated;
            segment.length = static_cast<std::uint32_t>(deflated.size());
            return true;
        }
        if (converted.empty()) converted = zlibCompress(sending);
        if (converted.empty()) return false;
    } else if (mode == FlashPlain && compressed) {
        GzipProblem problem = inflateConvertedGzip(sending, segment.gzipCrc, segment.rawLength, converted);
        if (problem != GzipProblem::None) {
            printLine("Bad gzip file %s: %s", segment.path != nullptr ? segment.path : "",
                      gzipProblemText(problem).c_str());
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

// A data request's payload (block header, data) and its checksum value.
std::vector<std::uint8_t> blockPayload(const BlockHeader& header, const std::uint8_t* data, std::uint32_t& checksum) {
    std::array<std::uint8_t, kBlockHeaderSize> head = encodeBlockHeader(header);
    std::vector<std::uint8_t> payload(kBlockHeaderSize + header.size);
    std::copy(head.begin(), head.end(), payload.begin());
    std::copy_n(data, header.size, payload.begin() + kBlockHeaderSize);
    checksum = imageChecksum(data, header.size, CHECKSUM_SEED);
    return payload;
}

bool sendBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data, FlashMode mode,
               std::vector<std::uint8_t>& request) {
    std::uint32_t checksum = 0;
    std::vector<std::uint8_t> payload = blockPayload(header, data, checksum);
    return sendRequest(link, opcodeFor(FLASH_DATA, mode), payload, checksum, request);
}

// A chip that reset is rejoined by the caller, without this line.
bool blockFailed(TargetLink& link, std::uint32_t sequence, ErrorCode error) {
    if (loaderAnswersAgain(link)) return false;
    if (g_console.column != 0) newLine();
    printLine("Failed to write to target Flash after seq %u: %s", static_cast<unsigned>(sequence),
              reasonText(error).c_str());
    return false;
}

// How a segment is cut into blocks: a ROM loader gets full blocks, the last padded; our stub
// blocks as stubBlockEnds cuts them, unpadded.
struct BlockPlan {
    std::uint32_t blockSize = 0;
    std::vector<std::size_t> ends;
    bool padded = true;
};

BlockPlan planBlocks(const TargetLink& link, std::span<const std::uint8_t> sending, FlashMode mode) {
    BlockPlan plan;
    if (link.stubRunning) {
        plan.blockSize = isEsp8266(link) ? kStubWriteBlockEsp8266 : kStubWriteBlock;
        plan.ends = stubBlockEnds(sending, plan.blockSize);
        plan.padded = false;
        return plan;
    }
    plan.blockSize = mode == FlashDeflate ? DEFLATE_WRITE_BLOCK : FLASH_WRITE_BLOCK;
    for (std::size_t end = plan.blockSize; end - plan.blockSize < sending.size(); end += plan.blockSize)
        plan.ends.push_back(std::min(end, sending.size()));
    return plan;
}

// The data blocks of one segment, with the progress line; false when a block
// was not acknowledged (reported). Progress counts the segment's own bytes,
// so a compressed block stands for its share of them.
// Up to `inFlight` blocks go out ahead of their answers, so the line does not idle for a round
// trip; each answer is checked, in order, and a block lost on the way is sent again as the
// request window does it (the stub takes a block repeated within the window without writing it
// twice). A failure the chip reports (its flash work) ends the segment.
// `ahead`: the requests of the first blocks, on the line already.
bool sendBlocks(TargetLink& link, const FileArg& segment, std::span<const std::uint8_t> sending, const BlockPlan& plan,
                FlashMode mode, std::uint32_t inFlight, std::vector<std::vector<std::uint8_t>> ahead = {}) {
    char label[48];
    std::snprintf(label, sizeof label, "Writing at 0x%x", static_cast<unsigned>(segment.address));
    ProgressLine progress = startProgress(label, segment.rawLength);
    const unsigned resets = link.chipResets;
    RequestWindow window;
    // The oldest block in flight is answered; false when it failed for good (reported, unless the
    // chip reset: the caller rejoins it).
    const auto answered = [&] {
        Reply reply = answerOldest(link, window, dataAnswerWaitMs(link), [&](std::size_t sequence) {
            showProgress(progress, std::uint64_t{plan.ends[sequence]} * segment.rawLength / segment.length);
        });
        if (reply) return true;
        if (link.chipResets != resets) return false;
        return blockFailed(link, static_cast<std::uint32_t>(window.pending.front().tag), reply.error);
    };
    std::vector<std::uint8_t> padded;
    std::size_t from = 0;
    for (std::uint32_t sequence = 0; sequence < plan.ends.size(); ++sequence) {
        const std::size_t end = plan.ends[sequence];
        const BlockHeader header{plan.padded ? plan.blockSize : static_cast<std::uint32_t>(end - from), sequence};
        std::vector<std::uint8_t> request;
        if (sequence < ahead.size()) {
            request = std::move(ahead[sequence]);
        } else {
            if (plan.padded) padded = flashBlockData(sending, sequence, plan.blockSize);
            const std::uint8_t* data = plan.padded ? padded.data() : sending.data() + from;
            if (!sendBlock(link, header, data, mode, request)) return blockFailed(link, sequence, ErrWriteTimeout);
        }
        addPending(window, std::move(request), sequence);
        if (window.pending.size() >= inFlight && !answered()) return false;
        from = end;
    }
    while (!window.pending.empty())
        if (!answered()) return false;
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
// digest's reply carries no checksum, so one that differs is asked once more:
// a digest damaged on the line does not fail a good write. The comparison is
// shown as verify_flash shows it.
bool checkWritten(TargetLink& link, const FileArg& segment, std::span<const std::uint8_t> raw) {
    constexpr int kDigestTries = 2;
    const Digest expected = md5Of(raw);
    DigestAnswer answer;
    for (int i = 0; i < kDigestTries && !(answer.ok() && answer.digest == expected); ++i)
        answer = requestFlashDigest(link, segment.address, segment.rawLength);
    if (answer.ok() && reportFlashDigest(answer.digest, expected, segment.address, segment.rawLength)) return true;
    if (loaderAnswersAgain(link)) return false;
    const char* reason = answer.ok() ? "the flash differs from the data" : "no digest";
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

std::uint8_t linkChipId(const TargetLink& link) { return link.chip != nullptr ? link.chip->imageChipId : kChipNone; }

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

std::vector<std::size_t> stubBlockEnds(std::span<const std::uint8_t> data, std::uint32_t blockSize) {
    // The packet and block headers, every byte of them escaped at worst, and the two ENDs.
    constexpr std::size_t kFrameOverhead = 2 * (kPacketHeaderSize + kBlockHeaderSize) + 2;
    const std::size_t dataBudget = stubRingSlot(blockSize) - kFrameOverhead;
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < data.size();) {
        at += slipFitting(data.subspan(at, std::min<std::size_t>(blockSize, data.size() - at)), dataBudget);
        ends.push_back(at);
    }
    return ends;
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

namespace {

// Our stub's begin reply carries one word before its trailer: the blocks it takes ahead of their
// answers. It knows a block again when it is repeated within that many, no more.
std::uint32_t blocksAhead(const TargetLink& link, const Response& reply) {
    constexpr std::uint32_t kMostInFlight = 2;
    std::span<const std::uint8_t> data = reply.payload();
    std::uint32_t said = link.stubRunning && data.size() >= 4 + kShortStatusLength ? getU32(data.data()) : 0;
    return std::clamp<std::uint32_t>(said, 1, kMostInFlight);
}

}  // namespace

bool flashBegin(TargetLink& link, BeginParams& params, FlashMode mode, std::uint32_t* inFlight) {
    // A ROM loader erases the whole range before it answers (the ESP8266's the range asked for, with
    // the smaller size that makes it do so); the stub erases as the data comes.
    unsigned wait = link.stubRunning ? kCommandTimeoutMs : beginEraseWaitMs(params.size);
    const std::uint32_t size = params.size;
    if (!link.stubRunning && isEsp8266(link)) params.size = esp8266EraseSize(params.size, params.address);
    std::uint64_t start = platform::tickMs();
    Reply reply = commandEchoed(link, opcodeFor(FLASH_BEGIN, mode), encodeFlashBegin(link, params), wait);
    if (!reply) {
        if (loaderAnswersAgain(link)) return false;
        if (refusedPastEnd(link, params.address, size)) return false;
        if (g_console.column != 0) newLine();
        printLine("Failed to enter Flash download mode: %s", reasonText(reply.error).c_str());
        return false;
    }
    if (inFlight != nullptr) *inFlight = blocksAhead(link, *reply);
    // An empty begin (run, flash_id) erases nothing.
    if (size != 0) printText("Took %u ms to erase flash block", static_cast<unsigned>(elapsedSince(start)));
    return true;
}

bool flashFinish(TargetLink& link, bool reboot, FlashMode mode) {
    std::uint8_t payload[4];
    putU32(payload, reboot ? kRebootWord : kNoRebootWord);
    Reply reply = commandRetried(link, opcodeFor(FLASH_END, mode), payload, 0, kCommandTimeoutMs, true);
    if (reply) return true;
    if (g_console.column != 0) newLine();
    printLine("Failed to run/reboot after flash write: %s", reasonText(reply.error).c_str());
    return false;
}

namespace {

// The bytes the file stands for in flash, before any conversion for the wire; the segment's raw
// length becomes theirs.
bool fileBytes(FileArg& segment, std::vector<std::uint8_t>& inflated, std::span<const std::uint8_t>& raw) {
    std::span<const std::uint8_t> stored{segment.data, segment.length};
    if ((segment.flags & ArgZlib) == 0) {
        raw = stored;
    } else {
        std::uint32_t rawLength = segment.rawLength;
        if (inflateConvertedGzip(stored, segment.gzipCrc, rawLength, inflated) != GzipProblem::None) return false;
        raw = inflated;
    }
    segment.rawLength = static_cast<std::uint32_t>(raw.size());
    return true;
}

// A write of the whole segment begun while the stub still reads the flash for its digests: the begin
// and the first blocks wait in the stub's receive ring meanwhile (every stub's ring holds the two
// blocks its begin reply allows in flight, and the begin besides), so the line does not idle until
// the last digest. Begun once the first frame of digests shows none of the data in flash; should a
// later digest match after all, those blocks wrote only the file's own bytes, the sectors that differ
// are written after them as always, and the check after writing covers all.
struct HeadStart {
    BlockPlan plan;
    std::vector<std::uint8_t> beginPayload, begin;  // the begin's payload, and its request as sent
    std::vector<std::vector<std::uint8_t>> blocks;  // the first blocks' requests
    bool started() const { return !begin.empty(); }
};

void startHead(TargetLink& link, const FileArg& segment, std::span<const std::uint8_t> stream, HeadStart& head) {
    constexpr std::size_t kHeadBlocks = 2;
    head.plan = planBlocks(link, stream, FlashDeflate);
    BeginParams params{segment.rawLength, static_cast<std::uint32_t>(head.plan.ends.size()), head.plan.blockSize,
                       segment.address};
    head.beginPayload = encodeFlashBegin(link, params);
    if (!sendRequest(link, opcodeFor(FLASH_BEGIN, FlashDeflate), head.beginPayload, 0, head.begin)) {
        head.begin.clear();
        return;
    }
    std::size_t from = 0;
    for (std::size_t i = 0; i < kHeadBlocks && i + 1 < head.plan.ends.size(); ++i) {
        const std::size_t end = head.plan.ends[i];
        std::vector<std::uint8_t> request;
        const BlockHeader header{static_cast<std::uint32_t>(end - from), static_cast<std::uint32_t>(i)};
        if (!sendBlock(link, header, stream.data() + from, FlashDeflate, request)) break;
        head.blocks.push_back(std::move(request));
        from = end;
    }
}

// The answers to a head start that is not followed: taken off the line, whatever they say.
void dropHead(TargetLink& link, HeadStart& head) {
    if (!head.started()) return;
    bool settled = static_cast<bool>(awaitReply(link, head.begin, 0, kCommandTimeoutMs, false));
    for (const std::vector<std::uint8_t>& block : head.blocks)
        settled = settled && awaitReply(link, block, 0, dataAnswerWaitMs(link), false);
    if (!settled) drainInput(link, kQuietMs);
    head = HeadStart{};
}

// The begin of a head start answered as flashBegin's; false (nothing reported) when it was not: the
// line is then left quiet for a begin of its own.
bool headBegun(TargetLink& link, const HeadStart& head, std::uint32_t& inFlight) {
    Reply reply = awaitReply(link, head.begin, 0, kCommandTimeoutMs, true);
    if (reply && reply->value() == payloadEcho(head.beginPayload)) {
        inFlight = blocksAhead(link, *reply);
        return true;
    }
    drainInput(link, kQuietMs);
    return false;
}

// Begin, data blocks and the line saying so; false when the chip did not take them (reported).
// `head`: the begin and first blocks are on the line already.
bool sendSegment(TargetLink& link, FileArg& segment, std::span<const std::uint8_t> sending, FlashMode mode,
                 HeadStart* head = nullptr) {
    printText("Erasing flash...");
    std::uint64_t start = platform::tickMs();
    std::uint32_t inFlight = 1;
    if (head != nullptr && head->started() && headBegun(link, *head, inFlight)) {
        printText("Took %u ms to erase flash block", static_cast<unsigned>(elapsedSince(start)));
        if (!sendBlocks(link, segment, sending, head->plan, mode, inFlight, std::move(head->blocks))) return false;
    } else {
        BlockPlan plan = planBlocks(link, sending, mode);
        BeginParams params{segment.rawLength, static_cast<std::uint32_t>(plan.ends.size()), plan.blockSize,
                           segment.address};
        if (!flashBegin(link, params, mode, &inFlight)) return false;
        if (!sendBlocks(link, segment, sending, plan, mode, inFlight)) return false;
    }
    std::uint32_t elapsed = std::max<std::uint32_t>(elapsedSince(start), 1);
    printLine("Wrote %u bytes at %#x in %u ms (%u kbit/s)", static_cast<unsigned>(segment.rawLength),
              static_cast<unsigned>(segment.address), static_cast<unsigned>(elapsed),
              static_cast<unsigned>(std::uint64_t{segment.rawLength} * 8 / elapsed));
    return true;
}

// The sectors whose digest on the chip differs from the data's, each run written as a segment of
// its own; the check after writing covers the whole range. False when nothing was compared (the
// caller writes everything) or, with `failed` set, when a run was not written (reported).
// While the stub reads the flash, the whole file is compressed into `whole`, for the caller when
// every sector differs (a blank chip, another image): that costs the line no time.
// `deflated`: the stream compressed once for several boards, or empty; `head`: a head start, when
// one was made.
bool writeDiffering(TargetLink& link, const FileArg& segment, std::span<const std::uint8_t> raw, bool& failed,
                    std::vector<std::uint8_t>& whole, std::span<const std::uint8_t> deflated, HeadStart& head) {
    const bool compressed = (segment.flags & ArgZlib) != 0;
    std::vector<Digest> mine;
    const auto firstFrame = [&](std::span<const Digest> chip) {
        const std::span<const std::uint8_t> stream = deflated.empty() ? std::span<const std::uint8_t>(whole) : deflated;
        if (!compressed && !stream.empty() && chip.size() < mine.size() &&
            noneInFlash(raw, segment.address, mine, chip))
            startHead(link, segment, stream, head);
    };
    const std::vector<Digest> chip = chipSectorDigests(
        link, segment.address, segment.rawLength,
        [&] {
            if (!compressed && deflated.empty()) whole = zlibCompress(raw);
            mine = sectorDigests(raw, segment.address);
        },
        firstFrame);
    // Digests that did not all come leave the line drained: the head start's answers with them.
    if (chip.size() < mine.size()) head = HeadStart{};
    if (chip.empty()) return false;
    const std::vector<DataRun> runs = differingRuns(raw, segment.address, chip);
    std::uint64_t sent = 0;
    for (const DataRun& run : runs) sent += run.length;
    if (sent == raw.size()) return false;
    dropHead(link, head);
    const std::string separator = loadMsg(msg::DigitGroupSeparator.id);
    printMsgLine(msg::AlreadyInFlash, groupDigits(raw.size() - sent, separator).c_str(),
                 groupDigits(raw.size(), separator).c_str());
    for (const DataRun& run : runs) {
        FileArg part;
        fileArgOverMemory(part, raw.data() + run.offset, run.length, segment.address + run.offset);
        part.path = segment.path;
        std::vector<std::uint8_t> converted;
        std::span<const std::uint8_t> sending;
        failed = !prepareData(part, FlashDeflate, converted, sending) ||
                 !sendSegment(link, part, sending, FlashDeflate);
        if (failed) return false;
    }
    failed = !checkWritten(link, segment, raw);
    return true;
}

// One try at the segment: through the compare step unless `everySector`; `deflated` is the stream
// compressed once for several boards, or empty.
bool writeSegment(TargetLink& link, FileArg& segment, bool everySector, std::span<const std::uint8_t> deflated) {
    // Our stub inflates on every chip; the ESP8266's ROM loader takes plain data only.
    FlashMode mode = link.stubRunning ? FlashDeflate : FlashPlain;
    std::vector<std::uint8_t> converted;
    std::span<const std::uint8_t> sending;
    std::span<const std::uint8_t> original{segment.data, segment.length};
    std::vector<std::uint8_t> inflated;
    std::span<const std::uint8_t> raw;
    HeadStart head;
    if (link.stubRunning && !everySector && segment.length > 0 && fileBytes(segment, inflated, raw)) {
        bool failed = false;
        if (writeDiffering(link, segment, raw, failed, converted, deflated, head)) return !failed;
        if (failed) return false;
    }
    if (!prepareData(segment, mode, converted, sending, deflated)) return false;
    if (segment.length == 0) return true;
    if (!sendSegment(link, segment, sending, mode, &head)) return false;
    if (link.stubRunning && rawBytes(segment, original, sending, mode, inflated, raw) &&
        !checkWritten(link, segment, raw))
        return false;
    return true;
}

}  // namespace

bool writeFlashFile(void* user, FileArg& segment) {
    return writeFlashSegment(*static_cast<TargetLink*>(user), segment, {});
}

bool writeFlashSegment(TargetLink& link, FileArg& segment, std::span<const std::uint8_t> deflated) {
    if ((segment.flags & ArgAddrKnown) == 0) {  // a gzip file without any address
        printLine("Address necessary");
        return false;
    }
    if (segment.length > 0 && !flashRangeFits(link, segment.address, segment.rawLength)) return false;
    // A chip that reset mid-write gets the stub again once; the compare step then sends only what
    // is still missing (with -fa too), and the check after writing still covers the whole file.
    const std::uint32_t length = segment.length, rawLength = segment.rawLength;
    const std::uint8_t flags = segment.flags;
    for (bool everySector = link.writeEverySector;; everySector = false) {
        const unsigned resets = link.chipResets;
        if (writeSegment(link, segment, everySector, deflated)) return true;
        if (link.chipResets == resets && !loaderAnswersAgain(link)) return false;
        if (g_console.column != 0) newLine();
        if (link.chipResets > 1) fatalMsg(msg::ChipResetTwice);
        printMsgLine(msg::ChipResetMidWrite);
        if (!uploadStub(link)) return false;
        segment.length = length;  // as given, before any conversion for the wire
        segment.rawLength = rawLength;
        segment.flags = flags;
    }
}

// The chip says nothing until the whole flash is erased: a terminal shows the
// time so far meanwhile. That takes as long as the part is large: its size from its
// identification, else the largest that 24-bit addresses reach.
bool eraseFlash(TargetLink& link) {
    constexpr unsigned kTickMs = 100;
    std::optional<std::uint32_t> id = readJedecId(link);
    std::optional<std::uint32_t> partBytes = id ? flashPartBytes(*id) : std::nullopt;
    unsigned wait = chipEraseWaitMs(partBytes.value_or(kLargestFlashBytes));
    ProgressLine waiting = startWaiting("Flash erase");
    std::uint64_t start = platform::tickMs();
    Reply reply;
    bool erased = withTicks(
        link, kTickMs, [&waiting] { showWaiting(waiting); },
        [&] {
            reply = commandRetried(link, ERASE_FLASH, {}, 0, wait, true);
            return static_cast<bool>(reply);
        });
    endProgress(waiting, ProgressEnd::Clear);
    if (erased) {
        printText("Flash erased, %u ms\n", static_cast<unsigned>(elapsedSince(start)));
        return true;
    }
    printMsgLine(msg::EraseFailed, reasonText(reply.error).c_str(), static_cast<unsigned>(reply.error));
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
