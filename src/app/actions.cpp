#include "app/actions.h"

#include "app/action_context.h"
#include "app/action_table.h"
#include "app/connection.h"
#include "app/console.h"
#include "app/version_action.h"
#include "image/elf2image.h"
#include "image/image_actions.h"
#include "image/merge_bin.h"
#include "link/target_link.h"
#include "target/memory_args.h"
#include "target/target_actions.h"

namespace tamblor {

namespace {

constexpr MsgId MsgNotImplemented = 257;

bool imageInfo(ActionContext& context) { return runImageInfo(context.options, context.args); }

bool makeImage(ActionContext& context) {
    if (context.options.outputPath == nullptr)
        fatal("No output filename given, write to stdout not supported (GetSaveFileName()?)");
    return runMakeImage(context.options, context.args);
}

bool elf2image(ActionContext& context) { return runElf2Image(context.options); }

bool version(ActionContext&) { return printVersion(); }

bool mergeBin(ActionContext& context) { return runMergeBin(context.options, context.args); }

// An action of the target layer, run on the connected link.
template <bool (*Run)(TargetLink&, CommandOptions&, ActionArgs)>
bool onTarget(ActionContext& context) {
    return Run(*context.link, context.options, context.args);
}

// Arguments an action can check before anything is sent; nullptr: none.
using ArgumentCheck = bool (*)(ActionArgs);
constexpr ArgumentCheck argumentCheck(int action) {
    switch (action) {
        case ActReadMem: return checkReadMemArgs;
        case ActWriteMem: return checkWriteMemArgs;
        default: return nullptr;
    }
}

// nullptr: the action is not implemented.
constexpr ActionHandler kHandlers[ActionCount] = {
    version,                   // version
    imageInfo,                 // image_info
    makeImage,                 // make_image
    elf2image,                 // elf2image
    mergeBin,                  // merge_bin
    onTarget<runLoadRam>,      // load_ram
    onTarget<runReadMem>,      // read_mem
    onTarget<runWriteMem>,     // write_mem
    onTarget<runDumpMem>,      // dump_mem
    onTarget<runEraseRegion>,  // erase_region
    onTarget<runEraseFlash>,   // erase_flash
    onTarget<runWriteFlash>,   // write_flash
    onTarget<runReadFlash>,    // read_flash
    onTarget<runVerifyFlash>,  // verify_flash
    onTarget<runReadFlashStatus>,   // read_flash_status
    onTarget<runWriteFlashStatus>,  // write_flash_status
    onTarget<runRun>,          // run
    onTarget<runReadMac>,      // read_mac
    onTarget<runFlashId>,      // flash_id
    onTarget<runChipId>,          // chip_id
    onTarget<runGetSecurityInfo>, // get_security_info
    onTarget<runTest>,         // test
};

}  // namespace

bool runAction(const CommandLine& line, CommandOptions& options, PortChoice& choice) {
    ActionContext context{options, choice, line.word, line.args};
    TargetLink link;
    if (ArgumentCheck check = argumentCheck(line.action); check != nullptr && !line.args.empty() && !check(line.args))
        return false;
    if (line.action >= kFirstTargetAction) connectTarget(context, link);
    if (line.args.empty() && kMissingArgsMessage[line.action] != kNoMessage)
        fatalMsg(kMissingArgsMessage[line.action]);
    ActionHandler handler = kHandlers[line.action];
    if (handler == nullptr) fatalMsg(MsgNotImplemented, line.word);
    bool ok = handler(context);
    if (options.startApp && context.link != nullptr && line.action != ActRun) {
        if (g_console.column != 0) newLine();
        ok = startApplication(*context.link) && ok;
        newLine();
    }
    disconnectTarget(context);
    return ok;
}

}  // namespace tamblor
