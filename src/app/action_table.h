// The action words: one table of what each needs before it runs and what runs
// it. The index of an action is its position; the usage output lists the
// words in this order.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/action_context.h"
#include "base/console.h"
#include "base/messages.h"
#include "base/messages.h"
#include "target/target_actions.h"

namespace tamblor {

enum ActionIndex : int {
    ActVersion, ActImageInfo, ActMakeImage, ActElf2Image, ActMergeBin, ActLoadRam, ActReadMem, ActWriteMem,
    ActDumpMem, ActEraseRegion, ActEraseFlash, ActWriteFlash, ActReadFlash, ActVerifyFlash, ActReadFlashStatus,
    ActWriteFlashStatus, ActRun, ActReadMac, ActFlashId, ActChipId, ActGetSecurityInfo, ActTest, ActionCount
};

constexpr Message<> kNoMessage{0};  // no argument needed

// The handlers of the actions that need no chip (actions.cpp).
bool imageInfoAction(ActionContext& context);
bool makeImageAction(ActionContext& context);
bool elf2imageAction(ActionContext& context);

// An action of the target layer, run on the connected link.
template <bool (*Run)(TargetLink&, CommandOptions&, ActionArgs)>
bool onTarget(ActionContext& context) {
    return Run(*context.link, context.options, context.args);
}

struct Action {
    ActionIndex index;         // its own position, checked below
    const char* name;
    bool needsChip;            // connect before anything else
    Message<> missingArguments;  // ends a call without arguments; kNoMessage when none are needed
    ActionHandler handler;     // nullptr: not implemented
};

constexpr bool kChip = true, kNoChip = false;

inline constexpr Action kActions[] = {
    {ActVersion, "version", kNoChip, kNoMessage, nullptr},
    {ActImageInfo, "image_info", kNoChip, msg::MissingImgFile, imageInfoAction},
    {ActMakeImage, "make_image", kNoChip, msg::MissingFileList, makeImageAction},
    {ActElf2Image, "elf2image", kNoChip, kNoMessage, elf2imageAction},
    {ActMergeBin, "merge_bin", kNoChip, kNoMessage, nullptr},
    {ActLoadRam, "load_ram", kChip, msg::MissingImgFile, onTarget<runLoadRam>},
    {ActReadMem, "read_mem", kChip, msg::MissingAddresses, onTarget<runReadMem>},
    {ActWriteMem, "write_mem", kChip, msg::MissingAddrValues, onTarget<runWriteMem>},
    {ActDumpMem, "dump_mem", kChip, msg::MissingRangeList, onTarget<runDumpMem>},
    {ActEraseRegion, "erase_region", kChip, kNoMessage, nullptr},
    {ActEraseFlash, "erase_flash", kChip, kNoMessage, onTarget<runEraseFlash>},
    {ActWriteFlash, "write_flash", kChip, msg::MissingFileList, onTarget<runWriteFlash>},
    {ActReadFlash, "read_flash", kChip, msg::MissingRangeList, onTarget<runReadFlash>},
    {ActVerifyFlash, "verify_flash", kChip, msg::MissingFileList, onTarget<runVerifyFlash>},
    {ActReadFlashStatus, "read_flash_status", kChip, kNoMessage, nullptr},
    {ActWriteFlashStatus, "write_flash_status", kChip, kNoMessage, nullptr},
    {ActRun, "run", kChip, kNoMessage, onTarget<runRun>},
    {ActReadMac, "read_mac", kChip, kNoMessage, onTarget<runReadMac>},
    {ActFlashId, "flash_id", kChip, kNoMessage, onTarget<runFlashId>},
    {ActChipId, "chip_id", kChip, kNoMessage, nullptr},
    {ActGetSecurityInfo, "get_security_info", kChip, kNoMessage, nullptr},
    {ActTest, "test", kChip, kNoMessage, onTarget<runTest>},
};

// Every action once, in the order of its index, with a name no other has.
consteval bool actionTableIsWhole() {
    if (std::size(kActions) != ActionCount) return false;
    for (std::size_t i = 0; i < std::size(kActions); ++i) {
        const Action& action = kActions[i];
        if (action.index != static_cast<int>(i) || std::string_view(action.name).empty()) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (std::string_view(kActions[j].name) == action.name) return false;
    }
    return true;
}
static_assert(actionTableIsWhole(), "kActions: one entry per ActionIndex, in order, names unique");

// The index of the action named exactly `word`, or -1.
int findAction(const char* word);

// Index of the first entry of a null-terminated list equal to `text`, or -1.
int findInList(const char* text, const char* const* list);

}  // namespace tamblor
