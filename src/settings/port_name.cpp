/*
 * Sorts a port name by its form and turns the result into a port choice. readPortName changes no
 * choice, so a caller can look at the kind first and then pass the same result to choosePort.
 */
#include "settings/port_name.h"

#include <cctype>

#include "base/numbers.h"
#include "platform/serial.h"

namespace tamblor {

namespace {

constexpr std::string_view kComPrefix = "COM";

// A digit must follow the prefix: "com3" passes, while "COM" alone and "COMx" end up as device
// names.
bool startsWithCom(std::string_view name) {
    if (name.size() <= kComPrefix.size()) return false;
    for (std::size_t i = 0; i < kComPrefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != kComPrefix[i]) return false;
    return std::isdigit(static_cast<unsigned char>(name[kComPrefix.size()])) != 0;
}

}  // namespace

PortName readPortName(std::string_view name) {
    PortName port;
    if (name.empty()) return port;
    // The slash is looked for first, so "COM3/x" is a path and no COM number.
    if (name.find('/') != std::string_view::npos) {
        port.kind = PortNameKind::Path;
        port.path = name;
        return port;
    }
    if (startsWithCom(name)) {
        std::string digits(name.substr(kComPrefix.size()));
        NumberRead number = readNumber(digits.c_str(), 0);
        if (*number.end == '\0') {
            // The range is checked before the value is narrowed to eight bits, where a large
            // number would wrap into a valid index. "COM0" is refused here too.
            if (number.tooWide || number.value == 0 || number.value > kComPortCount) {
                port.kind = PortNameKind::ComOutOfRange;
                return port;
            }
            port.kind = PortNameKind::Com;
            port.portIndex = static_cast<std::uint8_t>(number.value - 1);
            return port;
        }
    }
    port.kind = PortNameKind::Device;
    port.path = platform::namedDevicePath(std::string(name));
    return port;
}

void choosePort(const PortName& port, PortChoice& choice) {
    switch (port.kind) {
    case PortNameKind::Com:
        choice.portIndex = port.portIndex;
        // A path left over would take precedence over the new index.
        choice.portPath.clear();
        return;
    case PortNameKind::Path:
    case PortNameKind::Device: choice.portPath = port.path; return;
    case PortNameKind::Empty:
    case PortNameKind::ComOutOfRange: return;
    }
}

}  // namespace tamblor
