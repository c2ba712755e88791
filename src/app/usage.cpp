#include "app/usage.h"

#include <cstring>

#include "app/action_table.h"
#include "base/console.h"
#include "base/messages.h"

namespace tamblor {

void printUsage() {
    printMsgLine(msg::Usage);
    printMsg(msg::Actions);
    printChar('{');
    for (const Action& action : kActions) {
        auto length = static_cast<std::uint8_t>(std::strlen(action.name));
        // Counter arithmetic is 8-bit; the comparison is made on the wrapped values.
        if (static_cast<std::uint8_t>(g_console.column + length + 2) >= static_cast<std::uint8_t>(g_console.width - 1))
            newLine();
        bool last = &action == std::end(kActions) - 1;
        printText("%s%c", action.name, last ? '}' : ',');
    }
    newLine();
}

}  // namespace tamblor
