#include "app/console.h"
#include "app/numbers.h"
#include "target/efuse_check.h"
#include "target/registers.h"
#include "target/target_actions.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kFullMask = 0xFFFFFFFF;
constexpr int kAutomaticBase = 0;

}  // namespace

bool runReadMem(TargetLink& link, CommandOptions&, ActionArgs args) {
    bool ok = true;
    for (const char* arg : args) {
        const char* end = nullptr;
        std::uint32_t address = parseUnsigned(arg, &end, kAutomaticBase);
        if (*end != '\0') continue;
        std::uint32_t value = 0;
        WordRead read = readRegChecked(link, address, value);
        if (read == WordRead::Failed) failRegisterRead(link);
        if (read != WordRead::Ok) {
            printLine("%#x => read differently every time", static_cast<unsigned>(address));
            ok = false;
            continue;
        }
        printLine("%#x => %#x", static_cast<unsigned>(address), static_cast<unsigned>(value));
    }
    return ok;
}

bool runWriteMem(TargetLink& link, CommandOptions&, ActionArgs args) {
    for (const char* arg : args) {
        const char* end = nullptr;
        std::uint32_t address = parseUnsigned(arg, &end, kAutomaticBase);
        if (*end != ':') continue;
        std::uint32_t value = parseUnsigned(end + 1, &end, kAutomaticBase);
        std::uint32_t mask = kFullMask;
        if (*end == ':') mask = parseUnsigned(end + 1, &end, kAutomaticBase);
        if (*end != '\0') continue;
        writeReg(link, address, value, mask, 0);
        printLine("%#x <= %#x, mask %#x", static_cast<unsigned>(address), static_cast<unsigned>(value),
                  static_cast<unsigned>(mask));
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
