#include "app/actions.h"

#include <optional>

#include "app/action_context.h"
#include "app/action_table.h"
#include "app/connection.h"
#include "app/flash_values.h"
#include "app/rack.h"
#include "app/version_action.h"
#include "base/console.h"
#include "base/messages.h"
#include "image/address_notes.h"
#include "image/elf2image.h"
#include "image/image_actions.h"
#include "image/merge_bin.h"
#include "link/command.h"
#include "link/target_link.h"
#include "chip/monitor.h"

namespace tamblor {

bool imageInfoAction(ActionContext& context) { return runImageInfo(context.options, context.args); }

bool makeImageAction(ActionContext& context) {
    if (context.options.outputPath == nullptr)
        fatal("No output filename given, write to stdout not supported (GetSaveFileName()?)");
    return runMakeImage(context.options, context.args);
}

bool elf2imageAction(ActionContext& context) {
    refuseUnknownFlashValues(context.options);
    return runElf2Image(context.options);
}

bool versionAction(ActionContext&) { return printVersion(); }

bool mergeBinAction(ActionContext& context) {
    refuseUnknownFlashValues(context.options);
    return runMergeBin(context.options, context.args);
}

namespace {

// A word the action does not take may be a mistyped call (an erase_flash
// meant as a region): nothing is opened or sent.
void refuseExtraWords(const Action& action, ActionArgs args) {
    const char* extra = firstExtraWord(action, args);
    if (extra == nullptr) return;
    if (action.takes.syntax == nullptr) fatalMsg(msg::TakesNoArguments, extra, action.name);
    fatalMsg(msg::TakesOnly, extra, action.name, action.takes.syntax);
}

}  // namespace

namespace {

MonitorSettings monitorSettings(const ActionContext& context, bool reset) {
    return {.baud = context.options.monitorBaud, .reset = reset, .notes = context.notes};
}

}  // namespace

bool monitorAction(ActionContext& context) {
    return runMonitor(*context.link, monitorSettings(context, context.options.monitorReset));
}

bool runAction(const CommandLine& line, CommandOptions& options, PortChoice& choice) {
    ActionContext context{options, choice, line.word, line.args};
    TargetLink link;
    const Action& action = kActions[line.action];
    refuseExtraWords(action, line.args);
    if (action.checkArguments != nullptr && !line.args.empty() && !action.checkArguments(line.args)) return false;
    // An ELF file argument is converted with the flash values: a bad one is refused before connecting.
    if (line.action == ActWriteFlash || line.action == ActVerifyFlash) refuseUnknownFlashValues(options);
    if (action.needs == Needs::Chip) refuseUnknownFlashSize(options);
    if (action.needs == Needs::Chip && isRack(line)) {
        if (line.args.empty() && action.missingArguments.id != kNoMessage.id) fatalMsg(action.missingArguments);
        if (action.handler == nullptr) fatalMsg(msg::NotImplemented, line.word);
        return runRack(action, line, options, choice);
    }
    // A bad ELF file for the monitor is refused before the port is touched.
    std::optional<AddressNotes> notes;
    if ((line.action == ActMonitor || options.monitorAfter) && options.inputPath != nullptr) {
        notes = loadAddressNotes(options.inputPath);
        context.notes = &*notes;
    }
    if (action.needs == Needs::Chip) connectTarget(context, link);
    if (action.needs == Needs::Port) openTargetPort(context, link);
    if (line.args.empty() && action.missingArguments.id != kNoMessage.id) fatalMsg(action.missingArguments);
    if (action.handler == nullptr) fatalMsg(msg::NotImplemented, line.word);
    bool ok = finishAction(context.link, options, line.action, action.handler(context));
    // After -r the application runs already: its first lines are not lost to a second reset.
    if (options.monitorAfter && context.link != nullptr && line.action != ActMonitor)
        ok = runMonitor(*context.link, monitorSettings(context, options.monitorReset && !options.startApp)) && ok;
    disconnectTarget(context);
    return ok;
}

}  // namespace tamblor
