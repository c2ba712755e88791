#pragma once

#include "app/command_line.h"

namespace tamblor {

// Connects when the action needs a chip, checks its arguments and runs it.
// Returns false when the action reported a failure.
[[nodiscard]] bool runAction(const CommandLine& line, CommandOptions& options, PortChoice& choice);

}  // namespace tamblor
