#include "app/actions.h"

#include "app/action_context.h"
#include "app/action_table.h"
#include "app/connection.h"
#include "app/console.h"
#include "image/elf2image.h"
#include "image/image_actions.h"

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

// nullptr: the action is not implemented.
constexpr ActionHandler kHandlers[ActionCount] = {
    nullptr,    // version
    imageInfo,  // image_info
    makeImage,  // make_image
    elf2image,  // elf2image
    nullptr,    // merge_bin
    nullptr,    // load_ram
    nullptr,    // read_mem
    nullptr,    // write_mem
    nullptr,    // dump_mem
    nullptr,    // erase_region
    nullptr,    // erase_flash
    nullptr,    // write_flash
    nullptr,    // read_flash
    nullptr,    // verify_flash
    nullptr,    // read_flash_status
    nullptr,    // write_flash_status
    nullptr,    // run
    nullptr,    // read_mac
    nullptr,    // flash_id
    nullptr,    // chip_id
    nullptr,    // get_security_info
    nullptr,    // test
};

}  // namespace

bool runAction(const CommandLine& line, CommandOptions& options, PortChoice& choice) {
    ActionContext context{options, choice, line.word, line.args};
    if (line.action >= kFirstTargetAction) connectTarget(context);
    if (line.args.empty() && kMissingArgsMessage[line.action] != kNoMessage)
        fatalMsg(kMissingArgsMessage[line.action]);
    ActionHandler handler = kHandlers[line.action];
    if (handler == nullptr) fatalMsg(MsgNotImplemented, line.word);
    bool ok = handler(context);
    disconnectTarget(context);
    return ok;
}

}  // namespace tamblor
