// The serial ports present on the machine, for the port chooser and the port list.
#pragma once

#include <string>
#include <vector>

namespace tamblor::platform {

struct SerialPortInfo {
    std::string path;          // the device, e.g. /dev/ttyUSB0
    std::string friendlyName;  // maker and product, when the system knows them
    std::string stableName;    // a name that survives re-plugging (a by-id link), when there is one
    int comIndex = -1;         // zero-based COM number when the device is COMn (0 is COM1)
    std::string usbId;         // USB vendor:product in hex ("10c4:ea60"), for a USB adapter
    std::string serialNumber;  // the adapter's serial number, when it has one
    std::string product;       // the product name the device reports
};

// Espressif's USB-Serial-JTAG, the chip's own port on the ESP32-C3, -S3, -C6, -H2 and -P4: it goes
// away and comes back with every reset of the chip.
inline bool isUsbSerialJtag(const SerialPortInfo& port) { return port.usbId == "303a:1001"; }

// Present serial devices, in no particular order.
std::vector<SerialPortInfo> listSerialPorts();

}  // namespace tamblor::platform
