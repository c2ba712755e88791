// The flash actions of the command line. Writing, erasing and reading go
// through the stub; run and flash_id talk to whatever answers.
#include "base/catalogue.h"
#include "base/console.h"
#include "image/segments.h"
#include "target/flash_read.h"
#include "target/flash_write.h"
#include "target/stub_upload.h"
#include "target/target_actions.h"

namespace tamblor {

bool runEraseFlash(TargetLink& link, CommandOptions&, ActionArgs) { return uploadStub(link) && eraseFlash(link); }

bool runWriteFlash(TargetLink& link, CommandOptions&, ActionArgs args) {
    if (!uploadStub(link)) return false;
    bool ok = true;
    for (const char* arg : args) {
        // A failed argument has been reported; the next one follows.
        if (!forEachSegment(arg, writeFlashFile, &link, nullptr, flashFileLoad(link))) ok = false;
    }
    return ok;  // no end command: the stub keeps running
}

bool runReadFlash(TargetLink& link, CommandOptions&, ActionArgs args) {
    if (!uploadStub(link)) return false;
    for (const char* arg : args)
        if (!readFlashArg(link, arg)) return false;
    return true;
}

bool runVerifyFlash(TargetLink& link, CommandOptions&, ActionArgs args) {
    (void)uploadStub(link);  // without the stub the ROM loader computes the digests
    bool allEqual = true;
    for (const char* arg : args) {
        bool equal = false;
        if (!verifyFlashArg(link, arg, equal)) return false;
        allEqual = allEqual && equal;
    }
    return allEqual;
}

bool runRun(TargetLink& link, CommandOptions&, ActionArgs) {
    BeginParams none;
    bool begun = flashBegin(link, none, FlashPlain);
    bool finished = flashFinish(link, false, FlashPlain);
    return begun && finished;
}

bool runFlashId(TargetLink& link, CommandOptions&, ActionArgs) {
    switch (link.chip->imageChipId) {
    case kChipEsp32: printText("SUPPORT ESP32 LATER"); return true;
    case kChipEsp8266: {
        bool ok = true;
        std::uint32_t id = readFlashId(link, &ok);
        printText("Manufacturer: %02x", static_cast<unsigned>(id & 0xFF));
        printText("Device: %02x%02x", static_cast<unsigned>((id >> 8) & 0xFF), static_cast<unsigned>((id >> 16) & 0xFF));
        return ok;
    }
    default: return true;
    }
}

}  // namespace tamblor
