#include "target/stub_upload.h"

#include <algorithm>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "image/file_arg.h"
#include "image/firmware_image.h"
#include "image/segments.h"
#include "image/stub_resource.h"
#include "link/command.h"
#include "link/slip.h"
#include "target/ram_download.h"
#include "target/registers.h"

namespace tamblor {

namespace {

// The greeting is read under the time-out MEM_END left set.
bool readGreeting(TargetLink& link) {
    std::uint8_t greeting[sizeof kStubGreeting] = {};
    SlipFlags flags = SlipExpectStart | SlipExpectEnd;
    std::size_t count = slipRead(link, greeting, sizeof greeting, flags);
    return count == sizeof greeting && flags == SlipComplete &&
           std::equal(greeting, greeting + sizeof greeting, kStubGreeting);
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
    if (!memFinish(link, entry)) return false;
    bool running = readGreeting(link);
    if (running) {
        printMsg(msg::StubStarted);
        link.stubRunning = true;
        link.statusLength = kShortStatusLength;
    }
    printChar('\n');
    return running;
}

}  // namespace tamblor
