// The ports of a rack of boards: those named and, with -p all, every free
// USB serial port; and the port's name in the files a board reads into.
#pragma once

#include <string>
#include <vector>

#include "base/options.h"
#include "settings/port_dialog.h"

namespace tamblor {

// The named ports, then the present ones -p all takes (free, behind USB),
// each once in the order first met.
std::vector<std::string> rackPorts(const std::vector<std::string>& named, bool all,
                                   const std::vector<PortEntry>& present);

// What stands for each port in a file name: the last part of its name, or
// the whole name when two ports share that; never a path separator or a
// leading dot, so that a port's name cannot point a file elsewhere.
std::vector<std::string> portFileTags(const std::vector<std::string>& ports);

constexpr const char* kPortPattern = "%p";

// The first argument naming a file (any but a plain number) without the port
// pattern, or nullptr.
const char* argumentWithoutPattern(ActionArgs args);

// The argument with every port pattern replaced by `tag`.
std::string withPortTag(const char* arg, const std::string& tag);

}  // namespace tamblor
