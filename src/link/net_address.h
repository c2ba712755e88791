// Network port names: rfc2217://HOST:PORT and socket://HOST:PORT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamblor {

enum class NetKind : std::uint8_t {
    Rfc2217,  // telnet with the server's port settings: rate, DTR, RTS, purge
    Raw,      // the bytes alone: the server's rate stays, no modem lines
};

struct NetAddress {
    NetKind kind = NetKind::Raw;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;
};

// True when the name starts with one of the network schemes; such a name is
// never a device path.
bool isNetworkPortName(std::string_view name);

// The address in the name, or nothing when it is not exactly SCHEME://HOST:PORT
// with a port from 1 to 65535 (no path, no options, no user part).
std::optional<NetAddress> parseNetAddress(std::string_view name);

}  // namespace tamblor
