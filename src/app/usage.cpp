#include "app/usage.h"

#include <cstring>

#include "app/action_table.h"
#include "base/console.h"

namespace tamblor {

namespace {
constexpr MsgId MsgUsage = 279;
constexpr MsgId MsgActions = 280;
}  // namespace

void printUsage() {
    printMsgLine(MsgUsage);
    printMsg(MsgActions);
    printChar('{');
    for (const Action& action : kActions) {
        auto length = static_cast<std::uint8_t>(std::strlen(action.name));
        // Counter arithmetic is 8-bit; the comparison is made on the wrapped values.
        if (static_cast<std::uint8_t>(g_console.column + length + 2) >= static_cast<std::uint8_t>(g_console.width - 1)) newLine();
        bool last = &action == std::end(kActions) - 1;
        printText("%s%c", action.name, last ? '}' : ',');
    }
    newLine();
}

}  // namespace tamblor
