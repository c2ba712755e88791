// One action on a rack of boards: a worker per board, each with its own
// link and connection, all running the same action with the same arguments,
// and a coordinator that shows them and reports every board's result.
#pragma once

#include "app/action_table.h"
#include "app/command_line.h"

namespace tamblor {

// True only when every board succeeded. Nobody is asked anything and the
// settings are read once and written by nobody.
[[nodiscard]] bool runRack(const Action& action, const CommandLine& line, const CommandOptions& options,
                           const PortChoice& choice);

}  // namespace tamblor
