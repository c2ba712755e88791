// The terminal the program was started from, for the interactive port chooser.
#pragma once

#include <string>

namespace tamblor::platform {

// Standard input and standard output are both terminals.
bool interactiveTerminal();

// One line from standard input, without its line end; false at end of input.
bool readInputLine(std::string& line);

}  // namespace tamblor::platform
