#include "app/connection.h"

#include "app/console.h"
#include "link/connect.h"
#include "link/port.h"
#include "settings/port_dialog.h"

namespace tamblor {

namespace {
constexpr MsgId MsgAbortByUser = 256;
}  // namespace

void connectTarget(ActionContext& context, TargetLink& link) {
    PortChoice& choice = context.choice;
    for (;;) {
        openLink(link, choice.portIndex, choice.portPath);
        if (portOpen(link) && connect(link, choice.baud)) {
            context.link = &link;
            return;
        }
        closeLink(link);
        if (!showPortDialog(choice)) fatalMsg(MsgAbortByUser);
    }
}

void disconnectTarget(ActionContext& context) {
    if (context.link != nullptr) closeLink(*context.link);
    context.link = nullptr;
}

}  // namespace tamblor
