#include "platform/linux/port_holder.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tamblor::platform::posix {

namespace {

constexpr const char* kLockFolders[] = {"/var/lock", "/run/lock"};

std::string processName(unsigned pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool alive(unsigned pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// LCK..ttyUSB0 holds the owner's pid as text (or, from old programs, as a
// binary int); a lock whose owner has gone is stale.
unsigned lockFileOwner(const std::string& path) {
    std::string base = path.substr(path.find_last_of('/') + 1);
    for (const char* folder : kLockFolders) {
        std::ifstream in(std::string(folder) + "/LCK.." + base, std::ios::binary);
        if (!in) continue;
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unsigned pid = static_cast<unsigned>(std::strtoul(content.c_str(), nullptr, 10));
        if (pid == 0 && content.size() == sizeof(int)) {
            int binary = 0;
            std::memcpy(&binary, content.data(), sizeof binary);
            pid = binary > 0 ? static_cast<unsigned>(binary) : 0;
        }
        if (pid != 0 && alive(pid)) return pid;
    }
    return 0;
}

bool holdsDevice(const std::string& fdFolder, dev_t device) {
    DIR* fds = ::opendir(fdFolder.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(fds)) {
        struct stat target {};
        if (entry->d_name[0] == '.' || ::stat((fdFolder + "/" + entry->d_name).c_str(), &target) != 0) continue;
        if (S_ISCHR(target.st_mode) && target.st_rdev == device) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

unsigned openFileOwner(dev_t device) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    unsigned self = static_cast<unsigned>(::getpid()), owner = 0;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (*end != '\0' || pid == 0 || pid == self) continue;
        if (holdsDevice(std::string("/proc/") + entry->d_name + "/fd", device)) {
            owner = static_cast<unsigned>(pid);
            break;
        }
    }
    ::closedir(proc);
    return owner;
}

}  // namespace

PortHolder findPortHolder(const std::string& path) {
    PortHolder holder;
    holder.pid = lockFileOwner(path);
    struct stat device {};
    if (holder.pid == 0 && ::stat(path.c_str(), &device) == 0 && S_ISCHR(device.st_mode))
        holder.pid = openFileOwner(device.st_rdev);
    if (holder.pid != 0) holder.name = processName(holder.pid);
    return holder;
}

}  // namespace tamblor::platform::posix
