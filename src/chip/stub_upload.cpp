#include "chip/stub_upload.h"

#include <algorithm>
#include <vector>

#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "image/file_arg.h"
#include "image/firmware_image.h"
#include "image/segments.h"
#include "image/stub_resource.h"
#include "link/command.h"
#include "link/retry.h"
#include "link/slip.h"
#include "chip/connect.h"
#include "chip/ram_download.h"
#include "chip/registers.h"

namespace tamblor {

namespace {

// The greeting is read under the time-out MEM_END left set.
bool readGreeting(TargetLink& link) {
    std::uint8_t greeting[kStubGreeting.size()] = {};
    SlipFlags flags = SlipExpectStart | SlipExpectEnd;
    std::size_t count = slipRead(link, greeting, sizeof greeting, flags);
    return count == sizeof greeting && flags == SlipComplete &&
           std::equal(greeting, greeting + sizeof greeting, kStubGreeting.begin());
}

constexpr unsigned kStartTries = 3;

// Starts the downloaded stub. A lost answer or greeting is no failure when a
// SYNC then finds the stub answering; when the ROM loader still answers, the
// MEM_END never arrived and is sent again. Never answered at all: fatal.
bool startStub(TargetLink& link, std::uint32_t entry) {
    bool everAnswered = false;
    ErrorCode reason = ErrNone;
    for (unsigned attempt = 0; attempt < kStartTries; ++attempt) {
        Reply reply = tryStartCode(link, entry);
        const bool answered = static_cast<bool>(reply);
        everAnswered = everAnswered || answered;
        if (answered && readGreeting(link)) return true;
        if (!answered) reason = reply.error;
        bool someone = resyncLink(link);
        if (someone && link.stubRunning) return true;
        if (!someone && answered) return false;  // it answered, then fell silent
    }
    if (!everAnswered) failMemEnd(link, reason);
    return false;
}

}  // namespace

bool isUsableStubImage(std::span<const std::uint8_t> image) {
    if (image.size() > UINT32_MAX || !isImageHeader(image.data(), static_cast<std::uint32_t>(image.size())))
        return false;
    FileArg file;
    fileArgOverMemory(file, image.data(), static_cast<std::uint32_t>(image.size()), 0);
    unsigned segment = 0;
    return imageLayoutProblem(file, segment) == nullptr;
}

bool uploadStub(TargetLink& link) {
    if (link.stubRunning) {
        printMsgLine(msg::StubRunning);
        return true;
    }
    printMsg(msg::LoadStub);
    if (link.stub == nullptr) return false;
    std::vector<std::uint8_t> image = loadStubImage(link.stub->stubId);
    if (!isUsableStubImage(image)) return false;
    FileArg file;
    fileArgOverMemory(file, image.data(), static_cast<std::uint32_t>(image.size()), 0);
    std::uint32_t entry = 0;
    if (!walkImageSegments(file, downloadSegment, &link, &entry)) return false;
    printMsg(msg::StubLoaded, static_cast<unsigned>(entry));
    bool running = startStub(link, entry);
    if (running) {
        printMsg(msg::StubStarted);
        link.stubRunning = true;
        link.statusLength = kShortStatusLength;
    }
    newLine();
    // A loader that kept the rate of the connection (the ESP8266's, when its divider did not take):
    // the stub takes the one asked for. On failure it says so and keeps the old rate.
    if (running && link.chip != nullptr && link.requestedBaud != 0 && link.requestedBaud != link.currentBaud)
        (void)moveToRequestedBaud(link);
    return running;
}

}  // namespace tamblor
