// No window system is assumed: the terminal chooser asks.
#include "platform/port_window.h"

namespace tamblor::platform {

std::optional<bool> showPortWindow(PortChoice&) { return std::nullopt; }

}  // namespace tamblor::platform
