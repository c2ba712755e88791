#include "app/help.h"

#include <cstring>
#include <string>

#include "app/action_table.h"
#include "app/console.h"

namespace tamblor {

namespace {

constexpr MsgId MsgUsage = 279;
constexpr MsgId MsgActions = 280;
constexpr MsgId MsgOptions = 600;
// An action's description is MsgActionBase + its index.
constexpr MsgId MsgActionBase = 620;

struct OptionHelp {
    const char* synopsis;
    MsgId description;
};

constexpr OptionHelp kOptions[] = {
    {"-h, --help", 601}, {"-p PORT", 602}, {"-b BAUD", 603}, {"-c CHIP", 604}, {"-fm MODE", 605},
    {"-fs SIZE", 606},   {"-ff FREQ", 607}, {"-i FILE", 608}, {"-o FILE", 609}, {"-r", 610},
};

constexpr int kNameColumn = 20;  // the descriptions start in one column

std::string withoutTrailingSpace(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void printEntry(const char* name, const std::string& description) {
    printLine("  %-*s%s", kNameColumn, name, description.c_str());
}

}  // namespace

void printHelp() {
    printMsgLine(MsgUsage);
    printLine("%s", loadMsg(MsgOptions).c_str());
    for (const OptionHelp& option : kOptions) printEntry(option.synopsis, loadMsg(option.description));
    printLine("%s", withoutTrailingSpace(loadMsg(MsgActions)).c_str());
    unsigned index = 0;
    for (const char* name = kActionNames; *name != '\0'; name += std::strlen(name) + 1, ++index) {
        printEntry(name, loadMsg(static_cast<MsgId>(MsgActionBase + index)));
    }
}

}  // namespace tamblor
