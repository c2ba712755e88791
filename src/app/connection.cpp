#include "app/connection.h"

#include "app/action_table.h"

#include "base/console.h"
#include "base/messages.h"
#include "link/command.h"
#include "link/port.h"
#include "settings/port_dialog.h"
#include "settings/settings.h"
#include "chip/connect.h"

namespace tamblor {

namespace {

// Opens the chosen port until `ready` accepts it, offering the port chooser after each failure.
template <typename Ready>
void openUntil(ActionContext& context, TargetLink& link, Ready ready) {
    PortChoice& choice = context.choice;
    for (;;) {
        openLink(link, choice.portIndex, choice.portPath);
        readLastBaud(link.rememberedBaud);
        if (portOpen(link) && ready()) {
            takeGivenFlashSize(link, context.options);
            context.link = &link;
            return;
        }
        closeLink(link);
        switch (showPortDialog(choice)) {
        case ChooserOutcome::Chosen: break;
        case ChooserOutcome::Cancelled: fatalMsg(msg::AbortByUser);
        case ChooserOutcome::NobodyToAsk: fatalMsg(msg::NobodyToAsk);
        }
    }
}

}  // namespace

void connectTarget(ActionContext& context, TargetLink& link) {
    openUntil(context, link, [&] { return connect(link, context.choice.baud); });
}

void openTargetPort(ActionContext& context, TargetLink& link) {
    openUntil(context, link, [] { return true; });
}

void takeGivenFlashSize(TargetLink& link, const CommandOptions& options) {
    if (options.flashSizeGiven && options.flashSize != kNotInList) link.flashSize = flashSizeBytes(options.flashSize);
}

bool finishAction(TargetLink* link, const CommandOptions& options, int action, bool ok) {
    // Whatever step a chip that went silent failed, the last line says so; the
    // reset of -r is still tried, as it may bring the chip back.
    const bool silent = !ok && link != nullptr && link->unanswered;
    if (options.startApp && link != nullptr && action != ActRun) {
        if (g_console.column != 0) newLine();
        ok = startApplication(*link) && ok;
        newLine();
    }
    if (silent) failSilent(*link);
    return ok;
}

void disconnectTarget(ActionContext& context) {
    if (context.link != nullptr) closeLink(*context.link);
    context.link = nullptr;
}

}  // namespace tamblor
