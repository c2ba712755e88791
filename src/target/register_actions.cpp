#include "base/console.h"
#include "base/numbers.h"
#include "target/efuse_check.h"
#include "target/registers.h"
#include "target/target_actions.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kFullMask = 0xFFFFFFFF;
constexpr int kAutomaticBase = 0;

}  // namespace

bool runReadMem(TargetLink& link, CommandOptions&, ActionArgs args) {
    for (const char* arg : args) {
        const char* end = nullptr;
        std::uint32_t address = parseUnsigned(arg, &end, kAutomaticBase);
        if (*end != '\0') continue;
        std::uint32_t value = readReg(link, address);
        printLine("%#x => %#x", static_cast<unsigned>(address), static_cast<unsigned>(value));
    }
    return true;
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
