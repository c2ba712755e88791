// The terminal the program was started from, for the interactive port
// chooser and the questions an action asks.
#pragma once

#include <string>

namespace tamblor::platform {

// Standard input and standard output are both terminals.
bool interactiveTerminal();

// One line from standard input, without its line end; false at end of input.
bool readInputLine(std::string& line);

// Asks the user a yes/no question (UTF-8 text); true only for an explicit
// yes. Without anyone to ask (standard input is not a terminal) the answer is no.
bool askYesNo(const std::string& utf8Question);

}  // namespace tamblor::platform
