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
    for (const char* name = kActionNames; *name != '\0';) {
        auto length = static_cast<std::uint8_t>(std::strlen(name));
        // Counter arithmetic is 8-bit; the comparison is made on the wrapped values.
        if (static_cast<std::uint8_t>(g_console.column + length + 2) >= static_cast<std::uint8_t>(g_console.width - 1)) newLine();
        const char* next = name + length + 1;
        printText("%s%c", name, *next != '\0' ? ',' : '}');
        name = next;
    }
    newLine();
}

}  // namespace tamblor
