// No window system is assumed: the terminal chooser asks.
#include "platform/port_window.h"

namespace tamblor::platform {

std::optional<bool> showPortWindow(PortChoice&, std::span<const std::uint32_t>) { return std::nullopt; }

}  // namespace tamblor::platform
