// What an action works with: the run's options, the port choice, its
// arguments and, for actions that need a chip, the connected link.
#pragma once

#include "base/options.h"
#include "types/port_choice.h"

namespace tamblor {

struct TargetLink;
struct AddressNotes;

struct ActionContext {
    CommandOptions& options;
    PortChoice& choice;
    const char* word;  // the action word, for messages
    ActionArgs args;
    TargetLink* link = nullptr;           // set by connectTarget for target actions
    const AddressNotes* notes = nullptr;  // the monitor's names for panic addresses (-i), read before connecting
};

// Returns false when the action reported a failure (the run then ends with
// exit code 2); fatal errors end the program inside the action.
using ActionHandler = bool (*)(ActionContext&);

}  // namespace tamblor
