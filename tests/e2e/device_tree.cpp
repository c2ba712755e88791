/*
 * Lays out the folders, fact files and symlinks that a lookup by tty name follows: the device link
 * leads to the tty's own folder, two levels below the folder holding the facts.
 */
#include "device_tree.h"

#include <filesystem>

namespace tamblor::e2e {

namespace fs = std::filesystem;

void usbDevice(const TempDir& root, const std::string& tty, const std::string& bus,
               const std::vector<std::pair<std::string, std::string>>& facts) {
    fs::path device = fs::path(root.path()) / "sys/devices" / bus;
    fs::path below = device / (bus + ":1.0") / tty;
    fs::create_directories(below);
    for (const auto& [name, value] : facts) writeFile((device / name).string(), value + "\n");
    fs::create_directories(root.file("sys/class/tty/" + tty));
    fs::create_directory_symlink(below, root.file("sys/class/tty/" + tty + "/device"));
}

UsbTree::UsbTree(const Simulator& sim) {
    fs::create_directories(root.file("dev"));
    // The name opens the simulator's port, while its sysfs entry says USB device.
    fs::create_symlink(sim.port(), root.file("dev/ttyACM0"));
    usbDevice(root, "ttyACM0", "1-3",
              {{"idVendor", "303a"}, {"idProduct", "1001"}, {"product", "USB JTAG/serial debug unit"}});
}

}  // namespace tamblor::e2e
