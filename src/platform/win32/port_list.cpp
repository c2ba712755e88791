// The present COM ports for the terminal chooser, from the same enumeration
// as the port dialog.
#include "platform/port_list.h"
#include "platform/win32/present_ports.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    win32::forEachPresentPort([&](const win32::PresentPort& port) {
        ports.push_back({"\\\\.\\" + win32::fromWide(port.portName), win32::fromWide(port.friendlyName), {}});
    });
    return ports;
}

}  // namespace tamblor::platform
