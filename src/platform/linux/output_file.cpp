// Output files on Linux: an O_TMPFILE file in the target's folder, linked
// to a temporary name and renamed over the target only when complete. Where
// the file system has no O_TMPFILE, a named temporary file, which a
// SIGINT/SIGTERM handler removes before the signal ends the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace tamblor::platform {

namespace {

constexpr int kTemporaryNameTries = 100;
constexpr const char* kNamedTemporaryVariable = "TAMBLOR_NAMED_TEMPORARY";
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Names of temporary files that exist now. The signal handler may read
// them at any moment, so each slot is published with an atomic flag after
// its text is complete, and the handler only calls unlink.
constexpr std::size_t kPendingSlots = 16;
constexpr std::size_t kPendingPathSize = 4096;
struct PendingSlot {
    std::atomic<bool> claimed{false};  // taken by a writer (several boards write at once)
    std::atomic<bool> used{false};
    char path[kPendingPathSize] = {};
};
std::array<PendingSlot, kPendingSlots> g_pending;  // process-wide: signals reach the process, not an object

void removePendingFiles() {
    for (PendingSlot& slot : g_pending)
        if (slot.used.load()) ::unlink(slot.path);
}

extern "C" void onStopSignal(int sig) {
    removePendingFiles();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // ends the program as the signal would have
}

void installHandlersOnce() {
    static const bool installed = [] {
        for (int sig : kStopSignals) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            if (old.sa_handler == SIG_IGN) continue;  // started with the signal ignored (nohup): keep that
            struct sigaction action {};
            action.sa_handler = onStopSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, nullptr);
        }
        std::atexit(removePendingFiles);  // an exit() on a fatal error skips the destructors
        return true;
    }();
    (void)installed;
}

// The slot of a registered name; -1 when none is free or the name is too long.
int registerPending(const std::string& path) {
    installHandlersOnce();
    if (path.size() >= kPendingPathSize) return -1;
    for (std::size_t i = 0; i < g_pending.size(); ++i) {
        PendingSlot& slot = g_pending[i];
        bool free = false;
        if (!slot.claimed.compare_exchange_strong(free, true)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true);
        return static_cast<int>(i);
    }
    return -1;
}

void unregisterPending(int slot) {
    if (slot < 0) return;
    g_pending[static_cast<std::size_t>(slot)].used.store(false);
    g_pending[static_cast<std::size_t>(slot)].claimed.store(false);
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temporaryName(const std::string& target, int attempt) { return target + ".tmp" + std::to_string(attempt); }

// 0, or the errno of the failure.
int writeAllAt(int fd, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;  // nothing taken, and no reason given: the room ran out
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

}  // namespace

struct OutputFile {
    std::string target;
    int fd = -1;
    bool unnamed = false;
    bool failed = false;
    std::string temporary;  // its name while it has one
    int slot = -1;          // its registration with the signal handler
    std::string error;      // the system's words for the first failure

    // Records the failure of errno code `code`; false, for the caller to return.
    bool fail(int code) {
        failed = true;
        if (error.empty()) error = std::strerror(code);
        return false;
    }

    ~OutputFile() {
        if (fd >= 0) ::close(fd);
        if (!temporary.empty()) ::unlink(temporary.c_str());
        unregisterPending(slot);
    }
};

void OutputFileCloser::operator()(OutputFile* file) const noexcept { std::unique_ptr<OutputFile> owned(file); }

OutputHandle createOutput(const std::string& utf8Target, std::string* whyNot) {
    if (utf8Target.empty()) {
        if (whyNot != nullptr) *whyNot = std::strerror(ENOENT);
        return nullptr;
    }
    auto file = std::make_unique<OutputFile>();
    file->target = utf8Target;
    // Linking an unnamed file needs /proc (the descriptor's path).
    // TAMBLOR_NAMED_TEMPORARY asks for the named way, as on a file system
    // without O_TMPFILE (for tests, and for one that mishandles it).
    if (std::getenv(kNamedTemporaryVariable) == nullptr && ::access("/proc/self/fd", X_OK) == 0) {
        file->fd = ::open(folderOf(utf8Target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        file->unnamed = file->fd >= 0;
    }
    for (int attempt = 0; file->fd < 0 && attempt < kTemporaryNameTries; ++attempt) {
        std::string name = temporaryName(utf8Target, attempt);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // someone else's: never touched
            if (whyNot != nullptr) *whyNot = std::strerror(errno);
            return nullptr;
        }
        file->fd = fd;
        file->temporary = name;
        file->slot = registerPending(name);
    }
    if (file->fd < 0) {
        if (whyNot != nullptr) *whyNot = std::strerror(EEXIST);  // every temporary name was taken
        return nullptr;
    }
    return OutputHandle(file.release());
}

bool writeOutput(OutputFile& file, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    if (file.fd < 0 || file.failed) return false;
    if (int code = writeAllAt(file.fd, offset, bytes, length); code != 0) return file.fail(code);
    return true;
}

bool truncateOutput(OutputFile& file, std::uint64_t length) {
    if (file.fd < 0 || file.failed) return false;
    if (::ftruncate(file.fd, static_cast<off_t>(length)) != 0) return file.fail(errno);
    return true;
}

bool reserveOutput(OutputFile& file, std::uint64_t length) {
    if (file.fd < 0 || file.failed) return false;
    if (length == 0) return true;
    // fallocate, not posix_fallocate: where the file system cannot reserve,
    // the C library's stand-in would write the whole length byte by byte.
    if (::fallocate(file.fd, 0, 0, static_cast<off_t>(length)) == 0) return true;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
    return file.fail(errno);
}

bool commitOutput(OutputFile& file) {
    if (file.fd < 0) return false;
    bool ok = !file.failed && (::fsync(file.fd) == 0 || file.fail(errno));
    if (ok && file.unnamed) {
        // Linked under a temporary name first: linkat cannot replace the target.
        std::string descriptor = "/proc/self/fd/" + std::to_string(file.fd);
        ok = false;
        for (int attempt = 0; attempt < kTemporaryNameTries && !ok; ++attempt) {
            std::string name = temporaryName(file.target, attempt);
            if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                file.temporary = name;
                file.slot = registerPending(name);
                ok = true;
            } else if (errno != EEXIST) {
                file.fail(errno);
                break;
            }
        }
        if (!ok && file.error.empty()) file.fail(EEXIST);  // every temporary name was taken
    }
    // A file system that writes back late reports a full disk only here.
    if (::close(file.fd) != 0 && ok) ok = file.fail(errno);
    file.fd = -1;
    if (ok && ::rename(file.temporary.c_str(), file.target.c_str()) == 0) {
        file.temporary.clear();
        unregisterPending(file.slot);
        file.slot = -1;
    } else if (ok) {
        ok = file.fail(errno);
    }
    return ok;
}

bool outputIsUnnamed(const OutputFile& file) { return file.unnamed; }

std::string outputError(const OutputFile& file) { return file.error; }

}  // namespace tamblor::platform
