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
    Needs needs;                              // what is done before anything else
    ArgumentLimit takes = kNone;              // the words behind the action word
    Message<> missingArguments = kNoMessage;  // ends a call without arguments; kNoMessage when none are needed
    ArgumentCheck checkArguments = nullptr;   // nullptr: none before connecting
    ActionHandler handler;                    // nullptr: not implemented
    Message<> help;                           // its line in --help
};

constexpr Needs kNoChip = Needs::Nothing, kPort = Needs::Port, kChip = Needs::Chip;

inline constexpr Action kActions[] = {
    {.index = ActVersion, .name = "version", .needs = kNoChip, .handler = versionAction, .help = msg::HelpVersion},
    {.index = ActImageInfo,
     .name = "image_info",
     .needs = kNoChip,
     .takes = kList,
     .missingArguments = msg::MissingImgFile,
     .handler = imageInfoAction,
     .help = msg::HelpImageInfo},
    {.index = ActMakeImage,
     .name = "make_image",
     .needs = kNoChip,
     .takes = kList,
     .missingArguments = msg::MissingFileList,
     .handler = makeImageAction,
     .help = msg::HelpMakeImage},
    {.index = ActElf2Image,
     .name = "elf2image",
     .needs = kNoChip,
     .handler = elf2imageAction,
     .help = msg::HelpElf2Image},
    {.index = ActMergeBin,
     .name = "merge_bin",
     .needs = kNoChip,
     .takes = kList,
     .missingArguments = msg::MissingFileList,
     .handler = mergeBinAction,
     .help = msg::HelpMergeBin},
    {.index = ActLoadRam,
     .name = "load_ram",
     .needs = kChip,
     .takes = kList,
     .missingArguments = msg::MissingImgFile,
     .handler = onTarget<runLoadRam>,
     .help = msg::HelpLoadRam},
    {.index = ActReadMem,
     .name = "read_mem",
     .needs = kChip,
     .takes = kList,
     .missingArguments = msg::MissingAddresses,
     .checkArguments = checkReadMemArgs,
     .handler = onTarget<runReadMem>,
     .help = msg::HelpReadMem},
    {.index = ActWriteMem,
     .name = "write_mem",
     .needs = kChip,
     .takes = kList,
     .missingArguments = msg::MissingAddrValues,
     .checkArguments = checkWriteMemArgs,
     .handler = onTarget<runWriteMem>,
     .help = msg::HelpWriteMem},
    {.index = ActDumpMem,
     .name = "dump_mem",
     .needs = kChip,
     .takes = kList,
     .missingArguments = msg::MissingRangeList,
     .handler = onTarget<runDumpMem>,
     .help = msg::HelpDumpMem},
    {.index = ActEraseRegion,
     .name = "erase_region",
     .needs = kChip,
     .takes = kRegion,
     .missingArguments = msg::MissingRegion,
     .checkArguments = checkEraseRegionArgs,
     .handler = onTarget<runEraseRegion>,
     .help = msg::HelpEraseRegion},
    {.index = ActEraseFlash,
     .name = "erase_flash",
     .needs = kChip,
     .handler = onTarget<runEraseFlash>,
     .help = msg::HelpEraseFlash},
    {.index = ActWriteFlash,
     .name = "write_flash",
     .needs = kChip,
     .takes = kList,
     .missingArguments = msg::MissingFileList,
     .handler = onTarget<runWriteFlash>,
     .help = msg::HelpWriteFlash},
    {.index = ActReadFlash,
     .name = "read_flash",
     .needs = kChip,
     .takes = kList,
     .missingArguments = msg::MissingRangeList,
     .handler = onTarget<runReadFlash>,
     .help = msg::HelpReadFlash},
    {.index = ActVerifyFlash,
     .name = "verify_flash",
     .needs = kChip,
     .takes = kList,
     .missingArguments = msg::MissingFileList,
     .handler = onTarget<runVerifyFlash>,
     .help = msg::HelpVerifyFlash},
    {.index = ActReadFlashStatus,
     .name = "read_flash_status",
     .needs = kChip,
     .takes = kStatusBytes,
     .handler = onTarget<runReadFlashStatus>,
     .help = msg::HelpReadFlashStatus},
    {.index = ActWriteFlashStatus,
     .name = "write_flash_status",
     .needs = kChip,
     .takes = kStatusValue,
     .missingArguments = msg::MissingStatusValue,
     .handler = onTarget<runWriteFlashStatus>,
     .help = msg::HelpWriteFlashStatus},
    {.index = ActRun, .name = "run", .needs = kChip, .handler = onTarget<runStartApplication>, .help = msg::HelpRun},
    {.index = ActReadMac,
     .name = "read_mac",
     .needs = kChip,
     .handler = onTarget<runReadMac>,
     .help = msg::HelpReadMac},
    {.index = ActFlashId,
     .name = "flash_id",
     .needs = kChip,
     .handler = onTarget<runFlashId>,
     .help = msg::HelpFlashId},
    {.index = ActChipId, .name = "chip_id", .needs = kChip, .handler = onTarget<runChipId>, .help = msg::HelpChipId},
    {.index = ActGetSecurityInfo,
     .name = "get_security_info",
     .needs = kChip,
     .handler = onTarget<runGetSecurityInfo>,
     .help = msg::HelpGetSecurityInfo},
    {.index = ActTest, .name = "test", .needs = kChip, .handler = onTarget<runTest>, .help = msg::HelpTest},
    {.index = ActMonitor, .name = "monitor", .needs = kPort, .handler = monitorAction, .help = msg::HelpMonitor},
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
