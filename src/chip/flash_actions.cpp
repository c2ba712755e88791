// The flash actions of the command line. Writing, erasing and reading go
// through the stub; run and flash_id talk to whatever answers.
#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "link/port.h"
#include "image/elf2image.h"
#include "image/segments.h"
#include "chip/connect.h"
#include "chip/flash_read.h"
#include "chip/flash_write.h"
#include "chip/stub_upload.h"
#include "chip/chip_actions.h"

namespace tamblor {

bool runEraseFlash(TargetLink& link, CommandOptions&, ActionArgs) { return uploadStub(link) && eraseFlash(link); }

// An ELF file goes to flash as the image its chip boots, not as its program
// segments at their RAM addresses.
bool writeFlashArg(TargetLink& link, const CommandOptions& options, const char* arg) {
    FileArg file;
    loadFileArg(file, arg, flashFileLoad(link));
    if (file.data != nullptr && isElfFile(file.data, file.length) &&
        !convertElfArg(file, nativeImageSettings(options, linkChipId(link)))) {
        releaseFileArg(file);
        return false;
    }
    return dispatchSegments(file, arg, writeFlashFile, &link, nullptr);
}

bool runWriteFlash(TargetLink& link, CommandOptions& options, ActionArgs args) {
    if (!uploadStub(link)) return false;
    link.writeEverySector = options.writeEverySector;
    bool ok = true;
    for (const char* arg : args) {
        // A failed argument has been reported; the next one follows.
        if (!writeFlashArg(link, options, arg)) ok = false;
    }
    return ok;  // no end command: the stub keeps running
}

bool runReadFlash(TargetLink& link, CommandOptions&, ActionArgs args) {
    if (!uploadStub(link)) return false;
    for (const char* arg : args)
        if (!readFlashArg(link, arg)) return false;
    return true;
}

bool runVerifyFlash(TargetLink& link, CommandOptions& options, ActionArgs args) {
    (void)uploadStub(link);  // without the stub the ROM loader computes the digests
    bool allEqual = true;
    for (const char* arg : args) {
        bool equal = false;
        if (!verifyFlashArg(link, arg, options, equal)) return false;
        allEqual = allEqual && equal;
    }
    return allEqual;
}

// An empty write, ended so that the loader leaves: the ROM loaders jump into
// the application when told not to reboot; our stub reboots into the flash
// boot path when told to.
// When neither answers, a board with the usual auto-reset wiring (RTS to EN,
// DTR to IO0) still boots from flash after a reset with IO0 released.
bool startApplication(TargetLink& link) {
    BeginParams none;
    bool begun = flashBegin(link, none, FlashPlain);
    bool finished = begun && flashFinish(link, link.stubRunning, FlashPlain);
    if (finished) return true;
    resetIntoApplication(link);
    link.unanswered = false;  // reset: its silence before is no longer the news
    printMsgLine(msg::HardReset);
    return false;
}

bool runStartApplication(TargetLink& link, CommandOptions&, ActionArgs) { return startApplication(link); }

}  // namespace tamblor
