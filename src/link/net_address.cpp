#include "link/net_address.h"

#include <algorithm>
#include <cctype>

namespace tamblor {

namespace {

constexpr std::string_view kRfc2217Scheme = "rfc2217://";
constexpr std::string_view kRawScheme = "socket://";
constexpr unsigned kLargestPort = 65535;

bool hostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > kLargestPort) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool isNetworkPortName(std::string_view name) {
    return name.starts_with(kRfc2217Scheme) || name.starts_with(kRawScheme);
}

std::optional<NetAddress> parseNetAddress(std::string_view name) {
    NetAddress address;
    std::string_view rest;
    if (name.starts_with(kRfc2217Scheme)) {
        address.kind = NetKind::Rfc2217;
        rest = name.substr(kRfc2217Scheme.size());
    } else if (name.starts_with(kRawScheme)) {
        address.kind = NetKind::Raw;
        rest = name.substr(kRawScheme.size());
    } else {
        return std::nullopt;
    }
    std::string_view host, port;
    if (rest.starts_with('[')) {  // [::1]:4000
        std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        bool v6 = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        });
        if (!v6) return std::nullopt;
    } else {
        std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), hostCharacter)) return std::nullopt;
    }
    std::optional<std::uint16_t> number = parsePort(port);
    if (!number) return std::nullopt;
    address.host = std::string(host);
    address.port = *number;
    return address;
}

}  // namespace tamblor
