#pragma once

namespace tamblor {

// The main routine: start-up, command line, connection, one action.
// Returns the exit code (0, or 2 when an action reported a failure).
int runMain(char** argv);

}  // namespace tamblor
