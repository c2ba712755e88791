#include "app/actions.h"

#include "app/action_context.h"
#include "app/action_table.h"
#include "app/connection.h"
#include "base/console.h"
#include "base/messages.h"
#include "image/elf2image.h"
#include "image/image_actions.h"
#include "link/target_link.h"

namespace tamblor {

bool imageInfoAction(ActionContext& context) { return runImageInfo(context.options, context.args); }

bool makeImageAction(ActionContext& context) {
    if (context.options.outputPath == nullptr)
        fatal("No output filename given, write to stdout not supported (GetSaveFileName()?)");
    return runMakeImage(context.options, context.args);
}

bool elf2imageAction(ActionContext& context) { return runElf2Image(context.options); }

bool runAction(const CommandLine& line, CommandOptions& options, PortChoice& choice) {
    ActionContext context{options, choice, line.word, line.args};
    TargetLink link;
    const Action& action = kActions[line.action];
    if (action.checkArguments != nullptr && !line.args.empty() && !action.checkArguments(line.args)) return false;
    if (action.needsChip) connectTarget(context, link);
    if (line.args.empty() && action.missingArguments.id != kNoMessage.id) fatalMsg(action.missingArguments);
    if (action.handler == nullptr) fatalMsg(msg::NotImplemented, line.word);
    bool ok = action.handler(context);
    disconnectTarget(context);
    return ok;
}

}  // namespace tamblor
