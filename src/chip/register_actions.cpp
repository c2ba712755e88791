#include "base/console.h"
#include "base/numbers.h"
#include "chip/efuse_check.h"
#include "chip/memory_args.h"
#include "chip/registers.h"
#include "chip/chip_actions.h"

namespace tamblor {

// The arguments were checked before connecting (checkReadMemArgs,
// checkWriteMemArgs); a bad one here is still never sent.
bool runReadMem(TargetLink& link, CommandOptions&, ActionArgs args) {
    if (!checkReadMemArgs(args)) return false;
    bool ok = true;
    for (const char* arg : args) {
        std::uint32_t address = 0;
        (void)readMemArgProblem(arg, address);
        const WordRead read = readRegChecked(link, address);
        if (read.state == WordState::Failed) failRegisterRead(link, read.error);
        if (read.state != WordState::Ok) {
            printLine("%#x => read differently every time", static_cast<unsigned>(address));
            ok = false;
            continue;
        }
        printLine("%#x => %#x", static_cast<unsigned>(address), static_cast<unsigned>(read.value));
    }
    return ok;
}

bool runWriteMem(TargetLink& link, CommandOptions&, ActionArgs args) {
    if (!checkWriteMemArgs(args)) return false;
    for (const char* arg : args) {
        RegisterWrite write;
        (void)writeMemArgProblem(arg, write);
        writeReg(link, write.address, write.value, write.mask, 0);
        printLine("%#x <= %#x, mask %#x", static_cast<unsigned>(write.address), static_cast<unsigned>(write.value),
                  static_cast<unsigned>(write.mask));
    }
    return true;
}

bool runReadMac(TargetLink&, CommandOptions&, ActionArgs) { return true; }

// A failed check is the action's answer, not a failure of the run.
bool runTest(TargetLink& link, CommandOptions&, ActionArgs) {
    runEfuseTest(link);
    return true;
}

}  // namespace tamblor
