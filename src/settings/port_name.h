// What a port named by the user is: on the command line (-p) or typed into
// the chooser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "types/port_choice.h"

namespace tamblor {

enum class PortNameKind : std::uint8_t {
    Com,            // "COM" (any case) and a number from 1 to kComPortCount
    Path,           // a device path: the name has a slash
    Device,         // any other name, looked up as the system names devices
    Empty,          // no name at all
    ComOutOfRange,  // "COM" and a number no port has
};

struct PortName {
    PortNameKind kind = PortNameKind::Empty;
    std::uint8_t portIndex = 0;  // Com: zero-based (COM1 is 0)
    std::string path;            // Path, Device: what is opened
};

// A COM number reads with automatic base ("COM0x10" is COM16), as every number
// on the command line; "COM5a" is no COM number but a device name.
PortName readPortName(std::string_view name);

// A Com, Path or Device name becomes the choice; other kinds change nothing.
void choosePort(const PortName& port, PortChoice& choice);

}  // namespace tamblor
