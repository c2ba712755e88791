// Reading the command line: options, the action word and its arguments.
#pragma once

#include <string>
#include <vector>

#include "base/options.h"
#include "types/port_choice.h"

namespace tamblor {

constexpr int kNoAction = -1;

struct CommandLine {
    int action = kNoAction;          // index into the action table
    const char* word = nullptr;      // the action word as typed
    ActionArgs args;                 // the action's arguments, in order
    std::vector<std::string> ports;  // every -p name, in order (several: a rack of boards)
    bool allPorts = false;           // -p all: every free USB serial port
};

// Several boards at once: more than one port named, or all of them.
inline bool isRack(const CommandLine& line) { return line.allPorts || line.ports.size() > 1; }

// Reads the words behind the program name (argv[0]) up to the terminating
// null. Options change `options` and `choice`; errors end the program.
CommandLine readCommandLine(char* const* argv, CommandOptions& options, PortChoice& choice);

// The value of an option: the text behind its letters (one "=" skipped), else
// the next word, which the cursor then points at. No next word is fatal.
const char* fetchOptionValue(const char* rest, char* const*& cursor);

}  // namespace tamblor
