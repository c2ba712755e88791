// Serial ports on Linux: the ttyS, ttyUSB and ttyACM devices that exist (a
// ttyS only when a UART stands behind it), named from sysfs, with the
// /dev/serial/by-id link that points at them. TAMBLOR_DEVICE_ROOT names a
// folder that stands for / here (tests give it a made-up /dev and /sys).
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/port_list.h"

namespace tamblor::platform {

namespace {

constexpr const char* kDevicePrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
constexpr const char* kByIdFolder = "/dev/serial/by-id";

std::string deviceRoot() {
    const char* root = std::getenv("TAMBLOR_DEVICE_ROOT");
    return root != nullptr ? root : "";
}

bool isSerialName(const char* name) {
    for (const char* prefix : kDevicePrefixes) {
        std::size_t n = std::strlen(prefix);
        if (std::strncmp(name, prefix, n) == 0 && name[n] >= '0' && name[n] <= '9') return true;
    }
    return false;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// A legacy UART slot without hardware reports type 0.
bool hasHardware(const std::string& name) {
    if (std::strncmp(name.c_str(), "ttyS", 4) != 0) return true;
    std::string type = firstLine(deviceRoot() + "/sys/class/tty/" + name + "/type");
    return !type.empty() && type != "0";
}

// Maker, product, ids and serial number of the USB device (or whatever parent
// knows them), looked up from the tty's device upwards.
void describeDevice(const std::string& name, SerialPortInfo& port) {
    std::string device = realPath(deviceRoot() + "/sys/class/tty/" + name + "/device");
    for (int level = 0; level < 4 && device.size() > 1; ++level) {
        std::string product = firstLine(device + "/product");
        if (!product.empty()) {
            std::string maker = firstLine(device + "/manufacturer");
            port.product = product;
            port.friendlyName = maker.empty() ? product : maker + " " + product;
            std::string vendor = firstLine(device + "/idVendor"), model = firstLine(device + "/idProduct");
            if (!vendor.empty() && !model.empty()) port.usbId = vendor + ":" + model;
            port.serialNumber = firstLine(device + "/serial");
            return;
        }
        device.resize(device.find_last_of('/'));
    }
}

// ttyS<n> is COM<n+1>, the usual mapping on Unix-like systems.
int comIndexOf(const char* name) {
    if (std::strncmp(name, "ttyS", 4) != 0) return -1;
    char* end = nullptr;
    long index = std::strtol(name + 4, &end, 10);
    return *end == '\0' && index >= 0 && index <= 0xFF ? static_cast<int>(index) : -1;
}

std::vector<std::string> byIdLinks() {
    std::vector<std::string> links;
    std::string path = deviceRoot() + kByIdFolder;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return links;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') links.push_back(path + "/" + entry->d_name);
    }
    ::closedir(folder);
    return links;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    std::string devFolder = deviceRoot() + "/dev";
    DIR* dev = ::opendir(devFolder.c_str());
    if (dev == nullptr) return ports;
    while (dirent* entry = ::readdir(dev)) {
        if (!isSerialName(entry->d_name) || !hasHardware(entry->d_name)) continue;
        SerialPortInfo port;
        port.path = devFolder + "/" + entry->d_name;
        port.comIndex = comIndexOf(entry->d_name);
        describeDevice(entry->d_name, port);
        ports.push_back(std::move(port));
    }
    ::closedir(dev);
    for (const std::string& link : byIdLinks()) {
        std::string target = realPath(link);
        for (SerialPortInfo& port : ports) {
            if (!target.empty() && realPath(port.path) == target) port.stableName = link;
        }
    }
    return ports;
}

}  // namespace tamblor::platform
