// Serial ports on Linux: the ttyS, ttyUSB and ttyACM devices that exist (a
// ttyS only when a UART stands behind it), named from sysfs, with the
// /dev/serial/by-id link that points at them.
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
    std::string type = firstLine("/sys/class/tty/" + name + "/type");
    return !type.empty() && type != "0";
}

// Maker and product of the USB device (or whatever parent knows them).
std::string friendlyName(const std::string& name) {
    std::string device = realPath("/sys/class/tty/" + name + "/device");
    for (int level = 0; level < 4 && device.size() > 1; ++level) {
        std::string product = firstLine(device + "/product");
        if (!product.empty()) {
            std::string maker = firstLine(device + "/manufacturer");
            return maker.empty() ? product : maker + " " + product;
        }
        device.resize(device.find_last_of('/'));
    }
    return {};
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
    DIR* folder = ::opendir(kByIdFolder);
    if (folder == nullptr) return links;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') links.push_back(std::string(kByIdFolder) + "/" + entry->d_name);
    }
    ::closedir(folder);
    return links;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    DIR* dev = ::opendir("/dev");
    if (dev == nullptr) return ports;
    while (dirent* entry = ::readdir(dev)) {
        if (!isSerialName(entry->d_name) || !hasHardware(entry->d_name)) continue;
        ports.push_back({std::string("/dev/") + entry->d_name, friendlyName(entry->d_name), {}, comIndexOf(entry->d_name)});
    }
    ::closedir(dev);
    for (const std::string& link : byIdLinks()) {
        std::string target = realPath(link);
        for (SerialPortInfo& port : ports) {
            if (port.path == target) port.stableName = link;
        }
    }
    return ports;
}

}  // namespace tamblor::platform
