// The system's own port selection window, where there is one (Windows). Where
// there is none, the port chooser asks in the terminal instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "types/port_choice.h"

namespace tamblor::platform {

// Runs the window modally, offering `rates` in its baud list; it updates the
// port, the rate and its own placement in `choice` as the user picks. True for OK, false for Cancel,
// nothing when this system has no such window. Saving is the caller's.
std::optional<bool> showPortWindow(PortChoice& choice, std::span<const std::uint32_t> rates);

}  // namespace tamblor::platform
