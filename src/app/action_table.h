// The action words: one table of what each needs before it runs, what runs
// it and its line in the help. The index of an action is its position; the
// usage output lists the words in this order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/action_context.h"
#include "base/console.h"
#include "base/messages.h"
#include "chip/memory_args.h"
#include "chip/chip_actions.h"

namespace tamblor {

enum ActionIndex : int {
    ActVersion,
    ActImageInfo,
    ActMakeImage,
    ActElf2Image,
    ActMergeBin,
    ActLoadRam,
    ActReadMem,
    ActWriteMem,
    ActDumpMem,
    ActEraseRegion,
    ActEraseFlash,
    ActWriteFlash,
    ActReadFlash,
    ActVerifyFlash,
    ActReadFlashStatus,
    ActWriteFlashStatus,
    ActRun,
    ActReadMac,
    ActFlashId,
    ActChipId,
    ActGetSecurityInfo,
    ActTest,
    ActMonitor,
    ActionCount
};

constexpr Message<> kNoMessage{0};  // no argument needed

// The handlers of the actions that need no chip (actions.cpp).
bool imageInfoAction(ActionContext& context);
bool makeImageAction(ActionContext& context);
bool elf2imageAction(ActionContext& context);
bool versionAction(ActionContext& context);
bool mergeBinAction(ActionContext& context);
// The monitor, on the open port without a connection to the loader.
bool monitorAction(ActionContext& context);

// An action of the target layer, run on the connected link.
template <bool (*Run)(TargetLink&, CommandOptions&, ActionArgs)>
bool onTarget(ActionContext& context) {
    return Run(*context.link, context.options, context.args);
}

// Checks an action's arguments before anything is sent; false when one is
// bad (reported).
using ArgumentCheck = bool (*)(ActionArgs);

// How many words an action takes behind its word. Words past the last are
// refused before anything is opened; `syntax` names the ones it takes.
struct ArgumentLimit {
    std::size_t most;
    const char* syntax;  // nullptr when it takes none
};

constexpr ArgumentLimit kList{SIZE_MAX, nullptr};  // a list of any length
constexpr ArgumentLimit kNone{0, nullptr};
constexpr ArgumentLimit kRegion{2, "ADDR LEN"};
constexpr ArgumentLimit kStatusBytes{1, "[BYTES]"};
constexpr ArgumentLimit kStatusValue{2, "VALUE [BYTES]"};

// What an action needs before it runs: nothing, the open port, or a connection to the loader.
enum class Needs : std::uint8_t { Nothing, Port, Chip };

struct Action {
    ActionIndex index;  // its own position, checked below
    const char* name;
    Needs needs;                   // what is done before anything else
    ArgumentLimit takes;           // the words behind the action word
    Message<> missingArguments;    // ends a call without arguments; kNoMessage when none are needed
    ArgumentCheck checkArguments;  // nullptr: none before connecting
    ActionHandler handler;         // nullptr: not implemented
    Message<> help;                // its line in --help
};

constexpr Needs kNoChip = Needs::Nothing, kPort = Needs::Port, kChip = Needs::Chip;

inline constexpr Action kActions[] = {
    {ActVersion, "version", kNoChip, kNone, kNoMessage, nullptr, versionAction, msg::HelpVersion},
    {ActImageInfo, "image_info", kNoChip, kList, msg::MissingImgFile, nullptr, imageInfoAction, msg::HelpImageInfo},
    {ActMakeImage, "make_image", kNoChip, kList, msg::MissingFileList, nullptr, makeImageAction, msg::HelpMakeImage},
    {ActElf2Image, "elf2image", kNoChip, kNone, kNoMessage, nullptr, elf2imageAction, msg::HelpElf2Image},
    {ActMergeBin, "merge_bin", kNoChip, kList, msg::MissingFileList, nullptr, mergeBinAction, msg::HelpMergeBin},
    {ActLoadRam, "load_ram", kChip, kList, msg::MissingImgFile, nullptr, onTarget<runLoadRam>, msg::HelpLoadRam},
    {ActReadMem, "read_mem", kChip, kList, msg::MissingAddresses, checkReadMemArgs, onTarget<runReadMem>,
     msg::HelpReadMem},
    {ActWriteMem, "write_mem", kChip, kList, msg::MissingAddrValues, checkWriteMemArgs, onTarget<runWriteMem>,
     msg::HelpWriteMem},
    {ActDumpMem, "dump_mem", kChip, kList, msg::MissingRangeList, nullptr, onTarget<runDumpMem>, msg::HelpDumpMem},
    {ActEraseRegion, "erase_region", kChip, kRegion, msg::MissingRegion, checkEraseRegionArgs, onTarget<runEraseRegion>,
     msg::HelpEraseRegion},
    {ActEraseFlash, "erase_flash", kChip, kNone, kNoMessage, nullptr, onTarget<runEraseFlash>, msg::HelpEraseFlash},
    {ActWriteFlash, "write_flash", kChip, kList, msg::MissingFileList, nullptr, onTarget<runWriteFlash>,
     msg::HelpWriteFlash},
    {ActReadFlash, "read_flash", kChip, kList, msg::MissingRangeList, nullptr, onTarget<runReadFlash>,
     msg::HelpReadFlash},
    {ActVerifyFlash, "verify_flash", kChip, kList, msg::MissingFileList, nullptr, onTarget<runVerifyFlash>,
     msg::HelpVerifyFlash},
    {ActReadFlashStatus, "read_flash_status", kChip, kStatusBytes, kNoMessage, nullptr, onTarget<runReadFlashStatus>,
     msg::HelpReadFlashStatus},
    {ActWriteFlashStatus, "write_flash_status", kChip, kStatusValue, msg::MissingStatusValue, nullptr,
     onTarget<runWriteFlashStatus>, msg::HelpWriteFlashStatus},
    {ActRun, "run", kChip, kNone, kNoMessage, nullptr, onTarget<runStartApplication>, msg::HelpRun},
    {ActReadMac, "read_mac", kChip, kNone, kNoMessage, nullptr, onTarget<runReadMac>, msg::HelpReadMac},
    {ActFlashId, "flash_id", kChip, kNone, kNoMessage, nullptr, onTarget<runFlashId>, msg::HelpFlashId},
    {ActChipId, "chip_id", kChip, kNone, kNoMessage, nullptr, onTarget<runChipId>, msg::HelpChipId},
    {ActGetSecurityInfo, "get_security_info", kChip, kNone, kNoMessage, nullptr, onTarget<runGetSecurityInfo>,
     msg::HelpGetSecurityInfo},
    {ActTest, "test", kChip, kNone, kNoMessage, nullptr, onTarget<runTest>, msg::HelpTest},
    {ActMonitor, "monitor", kPort, kNone, kNoMessage, nullptr, monitorAction, msg::HelpMonitor},
};

// Every action once, in the order of its index, with a name no other has; a
// limit short of a list says what it takes.
consteval bool actionTableIsWhole() {
    if (std::size(kActions) != ActionCount) return false;
    for (std::size_t i = 0; i < std::size(kActions); ++i) {
        const Action& action = kActions[i];
        if (action.index != static_cast<int>(i) || std::string_view(action.name).empty()) return false;
        if (action.takes.most != 0 && action.takes.most != kList.most && action.takes.syntax == nullptr) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (std::string_view(kActions[j].name) == action.name) return false;
    }
    return true;
}
static_assert(actionTableIsWhole(), "kActions: one entry per ActionIndex, in order, names unique, limits named");

// The index of the action named exactly `word`, or -1.
int findAction(const char* word);

// The first of `args` that `action` does not take, or nullptr.
const char* firstExtraWord(const Action& action, ActionArgs args);

// Index of the first entry of a null-terminated list equal to `text`, or -1.
int findInList(const char* text, const char* const* list);

}  // namespace tamblor
