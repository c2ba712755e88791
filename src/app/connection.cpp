#include "app/connection.h"

#include "base/console.h"
#include "base/messages.h"
#include "link/port.h"
#include "settings/port_dialog.h"
#include "settings/settings.h"
#include "target/connect.h"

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
            if (context.options.flashSizeGiven && context.options.flashSize != kNotInList)
                link.flashSize = flashSizeBytes(context.options.flashSize);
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

void disconnectTarget(ActionContext& context) {
    if (context.link != nullptr) closeLink(*context.link);
    context.link = nullptr;
}

}  // namespace tamblor
