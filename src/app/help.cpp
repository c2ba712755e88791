#include "app/help.h"

#include <string>

#include "app/action_table.h"
#include "app/option_table.h"
#include "base/console.h"
#include "base/messages.h"

namespace tamblor {

namespace {

// Must exceed the longest name to keep a gap: "write_flash_status" has 18 characters, which leaves
// two spaces.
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
    printMsgLine(msg::Usage);
    // Loaded text goes through "%s", so a percent sign in it is not taken as a format.
    printLine("%s", loadMsg(msg::Options.id).c_str());
    for (const OptionHelp& option : kOptions) printEntry(option.synopsis, loadMsg(option.description.id));
    printLine("%s", withoutTrailingSpace(loadMsg(msg::Actions.id)).c_str());
    for (const Action& action : kActions) printEntry(action.name, loadMsg(action.help.id));
}

}  // namespace tamblor
