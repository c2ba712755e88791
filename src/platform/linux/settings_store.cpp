// Settings as files: one folder per key under the user's configuration folder
// (TAMBLOR_CONFIG_DIR, else $XDG_CONFIG_HOME, else ~/.config), one file per
// value, named as the value ("@" for a key's default value, as .reg files
// write it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/settings_store.h"

namespace tamblor::platform {

namespace {

std::string configRoot() {
    if (const char* dir = std::getenv("TAMBLOR_CONFIG_DIR"); dir != nullptr && *dir != '\0') return dir;
    // A relative XDG_CONFIG_HOME is ignored, because it would make the folder depend on the
    // current directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home) + "/.config";
    return {};
}

// Slashes in the key become nested folders. An empty result means that no root is known; callers
// must check for it, or paths would start at "/".
std::string keyFolder(std::string_view key) {
    std::string root = configRoot();
    if (root.empty()) return {};
    return root + "/" + std::string(key);
}

std::string valueFile(const std::string& folder, std::string_view name) {
    return folder + "/" + (name.empty() ? std::string("@") : std::string(name));
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates missing parents first. With only "/a" present, "/a/b/c" recurses to "/a/b", finds "/a"
// there, then makes "/a/b" and "/a/b/c". The test `slash > 0` ends the recursion below the root.
bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    if (isFolder(path)) return true;
    std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) return false;
    // EEXIST can mean that another process made the folder since the check above; isFolder then
    // tells a folder from a file of that name.
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST ? isFolder(path) : false;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a rename in the folder last through a crash. Failure is not reported, as the new value is
// already in place by then.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Every type is kept as its bytes. A value that is no regular file (a FIFO,
// a folder) counts as missing: it is never opened, so it cannot block.
std::optional<std::vector<std::uint8_t>> readSetting(std::string_view key, std::string_view name, SettingType,
                                                     std::size_t limit) {
    std::string folder = keyFolder(key);
    if (folder.empty()) return std::nullopt;
    OpenedInput input = openInput(valueFile(folder, name));
    if (!input.file) return std::nullopt;
    // One byte more than the limit lets the caller notice a value that is too long: with limit 4,
    // a 4-byte file gives 4 bytes and a 10-byte file gives 5.
    std::vector<std::uint8_t> bytes(limit + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        std::size_t n = 0;
        if (!readInput(*input.file, bytes.data() + got, bytes.size() - got, n)) return std::nullopt;
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

bool createSettingsKey(std::string_view key) { return makeFolders(keyFolder(key)); }

bool writeSetting(std::string_view key, std::string_view name, SettingType, std::span<const std::uint8_t> bytes) {
    std::string folder = keyFolder(key);
    // The key's folder is not created here; createSettingsKey has to come first.
    if (folder.empty() || !isFolder(folder)) return false;
    std::string target = valueFile(folder, name);
    // The temporary file lies in the same folder because rename cannot cross file systems. mkstemp
    // replaces the six X's in place.
    std::string temp = folder + "/." + (name.empty() ? std::string("@") : std::string(name)) + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // The data must be on disk before the rename, so that a crash leaves either the old value or
    // the whole new one.
    bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close stands first in the condition so that it also runs after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

}  // namespace tamblor::platform
