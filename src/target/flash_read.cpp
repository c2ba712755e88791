#include "target/flash_read.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "app/console.h"
#include "app/progress.h"
#include "digest/hex.h"
#include "image/file_arg.h"
#include "image/firmware_image.h"
#include "link/command.h"
#include "link/slip.h"
#include "link/wire.h"
#include "platform/question.h"
#include "target/flash_write.h"
#include "target/pending_file.h"

namespace tamblor {

namespace {

// The question is German in every language setting.
constexpr const char* kOverwriteQuestion = "\xC3\x9C" "berschreiben mit Flash-Daten?";

constexpr std::uint32_t kImageNotDetected = 0, kImageNeedsMore = 1;  // expectedImageLength's answers

struct DefaultLength {
    std::uint32_t address, length;
};
// Bootloader, partition table, application.
constexpr std::array<DefaultLength, 3> kDefaultLengths{{{0x1000, 0x7000}, {0x8000, 0xC00}, {0x10000, 0x400000}}};
constexpr std::uint32_t kDefaultLengthElsewhere = 0x100000;

// What came of one streaming read.
struct ReadOutcome {
    bool failed = false;        // the stream broke off: no digest follows
    bool ackFailed = false;     // an acknowledgement could not be sent
    std::uint32_t effective = 0;  // the length to verify or save
};

void sendReadRequest(TargetLink& link, std::uint32_t address, std::uint32_t length) {
    std::uint8_t payload[16];
    putU32(payload, address);
    putU32(payload + 4, length);
    putU32(payload + 8, kReadPacketSize);
    putU32(payload + 12, kReadPacketsInFlight);
    (void)command(link, READ_FLASH, payload, 0, kReadFlashTimeoutMs, true);  // the packets tell whether it worked
}

// Shortens the read to a firmware image found at its start; once decided,
// `detecting` turns false.
void detectImage(const std::vector<std::uint8_t>& buffer, std::uint32_t received, bool& detecting,
                 ReadOutcome& outcome, ProgressLine& progress) {
    std::uint32_t n = expectedImageLength(buffer.data(), received);
    if (n == kImageNeedsMore) return;
    detecting = false;
    if (n == kImageNotDetected) {
        noteProgress(progress, "Not a firmware image");
        return;
    }
    if (n >= buffer.size()) return;
    outcome.effective = n;
    char text[96];
    std::snprintf(text, sizeof text, "Detected firmware image has %u (%X) bytes, no idea how to stop reading",
                  static_cast<unsigned>(n), static_cast<unsigned>(n));
    noteProgress(progress, text);
}

// Receives the packets into `buffer` (its size is the requested length),
// acknowledging each one. Bytes that never come keep their value.
ReadOutcome receivePackets(TargetLink& link, std::vector<std::uint8_t>& buffer, std::uint32_t address) {
    auto requested = static_cast<std::uint32_t>(buffer.size());
    ReadOutcome outcome;
    outcome.effective = requested;
    bool detecting = true;
    char label[48];
    std::snprintf(label, sizeof label, "Reading at 0x%x", static_cast<unsigned>(address));
    ProgressLine progress = startProgress(label, requested);
    for (std::uint32_t received = 0; received < requested;) {
        std::uint32_t want = std::min(kReadPacketSize, requested - received);
        SlipFlags flags = SlipExpectStart | SlipExpectEnd;
        std::size_t got = slipRead(link, buffer.data() + received, want, flags);
        if (flags != SlipComplete) {
            if (g_console.column != 0) newLine();
            printLine("Read aborted at %u (%X) bytes with %u bytes: %s", static_cast<unsigned>(received),
                      static_cast<unsigned>(received), static_cast<unsigned>(got), errorText(link.lastError).c_str());
            outcome.failed = true;
            return outcome;
        }
        received += want;
        std::uint8_t ack[4];
        putU32(ack, received <= outcome.effective ? received : kAckPastImage);
        if (!slipWrite(link, ack)) {
            outcome.ackFailed = true;
            return outcome;
        }
        showProgress(progress, received);
        if (detecting) detectImage(buffer, received, detecting, outcome, progress);
    }
    endProgress(progress, ProgressEnd::Clear);
    return outcome;
}

void readClosingDigest(TargetLink& link) {
    std::array<std::uint8_t, kMd5Size> digest{};
    SlipFlags flags = SlipExpectStart | SlipExpectEnd;
    slipRead(link, digest.data(), digest.size(), flags);
    if (flags == SlipComplete) {
        char text[kMd5HexSize];
        printLine("MD5 hash from ESP%s = %s", link.chip->name, md5Hex(digest, text));
    } else {
        printLine("Error (%02X) getting MD5 hash: %s", static_cast<unsigned>(flags), errorText(link.lastError).c_str());
        link.lastError = ErrNone;
    }
}

// True when the file already holds these bytes, or the user lets them replace
// it. A file of another size differs where the shorter one ends.
bool compareOrAsk(const FileArg& file, const std::vector<std::uint8_t>& buffer, std::uint32_t length, bool& save) {
    printText("Verify: ");
    const std::vector<std::uint8_t>& existing = file.storage;
    std::size_t common = std::min<std::size_t>(existing.size(), length);
    auto [differs, _] = std::mismatch(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(common),
                                      existing.begin());
    auto offset = static_cast<std::size_t>(differs - buffer.begin());
    if (offset == common && existing.size() == length) {
        printLine("okay.");
        save = false;
        return true;
    }
    printLine("failed at offset %u!", static_cast<unsigned>(offset));
    save = platform::askYesNo(kOverwriteQuestion);
    return save;
}

bool save(const FileArg& file, const std::vector<std::uint8_t>& buffer, std::uint32_t length) {
    printText("Save: ");
    PendingFile out;
    if (!out.open(file.path)) {
        printText("Could not create file %s!", file.path);
        return false;
    }
    out.write(buffer.data(), length);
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
        printText("Address and (possibly) length must be given!\n");
        return false;
    }
    if ((file.flags & ArgLengthKnown) != 0) {
        if (file.length == 0) {
            printText("Zero-length file %s!\n", file.path);
            return false;
        }
    } else {
        file.length = defaultReadLength(file.address);
    }
    std::uint32_t requested = file.length;
    printLine("Reading %u (0x%X) bytes", static_cast<unsigned>(requested), static_cast<unsigned>(requested));
    std::vector<std::uint8_t> buffer(requested, kErasedByte);  // what an aborted read never got
    link.lastError = ErrNone;  // the abort line names this transfer's error
    sendReadRequest(link, file.address, requested);
    ReadOutcome outcome = receivePackets(link, buffer, file.address);
    if (outcome.ackFailed) return false;
    if (g_console.column != 0) newLine();
    if (!outcome.failed) readClosingDigest(link);
    bool result = true, wanted = true;
    if (file.data != nullptr) result = compareOrAsk(file, buffer, outcome.effective, wanted);
    if (wanted) result = save(file, buffer, outcome.effective);
    printChar('\n');
    return result;
}

}  // namespace tamblor
