#include "app/connection.h"

#include "app/console.h"
#include "link/connect.h"
#include "link/port.h"
#include "settings/port_dialog.h"

namespace tamblor {

namespace {
constexpr MsgId MsgAbortByUser = 256;
constexpr MsgId MsgNobodyToAsk = 652;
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
        switch (showPortDialog(choice)) {
        case ChooserOutcome::Chosen: break;
        case ChooserOutcome::Cancelled: fatalMsg(MsgAbortByUser);
        case ChooserOutcome::NobodyToAsk: fatalMsg(MsgNobodyToAsk);
        }
    }
}

void disconnectTarget(ActionContext& context) {
    if (context.link != nullptr) closeLink(*context.link);
    context.link = nullptr;
}

}  // namespace tamblor
