#include "app/connection.h"

#include "base/console.h"
#include "base/messages.h"
#include "link/port.h"
#include "settings/port_dialog.h"
#include "settings/settings.h"
#include "target/connect.h"

namespace tamblor {

void connectTarget(ActionContext& context, TargetLink& link) {
    PortChoice& choice = context.choice;
    for (;;) {
        openLink(link, choice.portIndex, choice.portPath);
        readLastBaud(link.rememberedBaud);
        if (portOpen(link) && connect(link, choice.baud)) {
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

void disconnectTarget(ActionContext& context) {
    if (context.link != nullptr) closeLink(*context.link);
    context.link = nullptr;
}

}  // namespace tamblor
