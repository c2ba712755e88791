// A port on a serial server across the network, behind the link's PortDriver:
// RFC 2217 (telnet with the server's port settings) or a raw TCP stream.
#pragma once

#include <memory>
#include <string>

#include "link/port_driver.h"

namespace tamblor {

struct NetworkPort;
struct NetworkPortCloser {
    void operator()(NetworkPort* port) const noexcept;
};
using NetworkHandle = std::unique_ptr<NetworkPort, NetworkPortCloser>;

// Connects to the server `name` gives (see net_address.h) and, for RFC 2217,
// negotiates the options and sets 8N1 with both modem lines off. Null when it
// cannot; `reason` then says why.
NetworkHandle openNetworkPort(const std::string& name, std::string& reason);

// Whether the server closed the connection right after the lines moved (a chip's own USB port that
// went with its reset): reads and writes then fail, and a new connection may find it back.
bool networkPortGone(const NetworkPort& port);
// Says that the connection was lost and ends the program.
[[noreturn]] void networkPortLost(const NetworkPort& port);

// The driver for this port: one that moves the server's rate and lines when it
// takes port settings, else one whose rate stays where the server has it.
const PortDriver& networkPortDriver(const NetworkPort& port);

}  // namespace tamblor
