// A made-up /dev and /sys under a test folder (TAMBLOR_DEVICE_ROOT), for the port list and for
// what tamblor learns of a port from the system.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "sim_peer.h"

namespace tamblor::e2e {

// A USB device in the made-up sysfs, its facts (idVendor, product, ...) as files, with the tty
// below its interface.
void usbDevice(const TempDir& root, const std::string& tty, const std::string& bus,
               const std::vector<std::pair<std::string, std::string>>& facts);

// A made-up device tree whose ttyACM0 is the simulator's port, listed as a chip's own USB device.
struct UsbTree {
    TempDir root;
    explicit UsbTree(const Simulator& sim);
    std::string port() const { return root.file("dev/ttyACM0"); }
    std::string env() const { return "TAMBLOR_DEVICE_ROOT=" + root.path(); }
};

}  // namespace tamblor::e2e
