// Serial devices on Linux. termios2 with BOTHER sets any rate the driver takes
// (74880, 1152000, ...), which the classic speed constants cannot express.
#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/linux/poll_wait.h"
#include "platform/linux/port_holder.h"
#include "platform/serial.h"
#include "platform/write_pace.h"

namespace tamblor::platform {

using posix::remainingMs;
using posix::waitFor;

struct SerialDevice {
    explicit SerialDevice(int descriptor) : fd(descriptor) {}
    ~SerialDevice() { ::close(fd); }  // also releases the advisory lock
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;
    int fd;
    LineQueue queue;  // what the line has yet to carry of the bytes written
};

void SerialDeviceCloser::operator()(SerialDevice* device) const noexcept {
    std::unique_ptr<SerialDevice> owned(device);
}

namespace {

constexpr const char* kUsualSerialGroup = "dialout";  // Debian's and most others'

// A character device the kernel files under another class than tty (memory,
// disks, ...): its group is no group a user of serial ports should join.
bool otherThanTerminal(const struct stat& device) {
    if (!S_ISCHR(device.st_mode)) return false;
    std::string entry = "/sys/dev/char/" + std::to_string(major(device.st_rdev)) + ":" +
                        std::to_string(minor(device.st_rdev)) + "/subsystem";
    char target[PATH_MAX];
    ssize_t length = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;  // not known there: no reason to doubt it
    std::string_view subsystem(target, static_cast<std::size_t>(length));
    return !subsystem.ends_with("/tty");
}

// The group to join for a device the user may not open; empty when joining
// one would not be the way.
std::string deviceGroup(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0) return kUsualSerialGroup;
    if (otherThanTerminal(device)) return "";
    const group* entry = ::getgrgid(device.st_gid);
    return entry != nullptr && device.st_gid != 0 ? entry->gr_name : kUsualSerialGroup;
}

void describeFailure(const std::string& path, int error, OpenFailure* failure) {
    if (failure == nullptr) return;
    *failure = OpenFailure{};
    failure->reason = std::strerror(error);
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: failure->problem = OpenProblem::Missing; break;
    case EACCES:
    case EPERM:
        failure->problem = OpenProblem::Denied;
        failure->group = deviceGroup(path);
        break;
    case EBUSY: {
        failure->problem = OpenProblem::Busy;
        posix::PortHolder holder = posix::findPortHolder(path);
        failure->holderPid = holder.pid;
        failure->holderName = holder.name;
        break;
    }
    default: failure->problem = OpenProblem::Other;
    }
}

}  // namespace

std::string comPortPath(unsigned index) { return "/dev/ttyS" + std::to_string(index); }

std::string namedDevicePath(const std::string& name) { return "/dev/" + name; }

SerialHandle openSerial(const std::string& path, OpenFailure* failure) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        describeFailure(path, errno, failure);
        return nullptr;
    }
    // TIOCEXCL keeps other openers out (except privileged ones); the lock
    // makes a second tamblor, privileged or not, see the port as busy.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno == EWOULDBLOCK ? EBUSY : errno;  // held by another program's lock
        ::close(fd);
        describeFailure(path, error, failure);
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);
    return SerialHandle(std::make_unique<SerialDevice>(fd).release());
}

bool setSerialBaud(SerialDevice& device, std::uint32_t baud) {
    termios2 settings{};
    if (::ioctl(device.fd, TCGETS2, &settings) != 0) return false;
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                               IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL | CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::ioctl(device.fd, TCSETS2, &settings) != 0) return false;
    queueTaken(device.queue, 0, tickMs());
    device.queue.baud = baud;
    // Opening raised DTR and RTS; the driver is not to drive them. Both drop
    // in one call, so that no reset pulse reaches the chip.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(device.fd, TIOCMBIC, &lines);
    return true;
}

std::uint32_t serialBaud(SerialDevice& device) {
    termios2 settings{};
    if (::ioctl(device.fd, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}

IoResult readSerial(SerialDevice& device, std::uint8_t* out, std::size_t capacity, std::size_t& got,
                    unsigned timeoutMs) {
    got = 0;
    int ready = waitFor(device.fd, POLLIN, timeoutMs);
    if (ready == 0) return IoResult::TimedOut;
    if (ready < 0) return IoResult::Failed;
    for (;;) {
        ssize_t n = ::read(device.fd, out, capacity);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoResult::Done;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IoResult::TimedOut;
        return IoResult::Failed;  // end of file: the device went away
    }
}

IoResult writeSerial(SerialDevice& device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                     unsigned pauseMs) {
    written = 0;
    std::uint64_t deadline = writeDeadlineMs(device.queue, tickMs(), pauseMs);
    while (written < length) {
        ssize_t n = ::write(device.fd, data + written, length - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            std::uint64_t now = tickMs();
            queueTaken(device.queue, static_cast<std::size_t>(n), now);
            deadline = writeDeadlineMs(device.queue, now, pauseMs);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::Failed;
        // The buffer is full: bytes move as long as the port takes one before the deadline.
        int ready = waitFor(device.fd, POLLOUT, static_cast<unsigned>(remainingMs(deadline)));
        if (ready == 0) return IoResult::TimedOut;
        if (ready < 0) return IoResult::Failed;
    }
    return IoResult::Done;
}

bool setModemLine(SerialDevice& device, ModemLine line, bool on) {
    int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    // A pseudo-terminal answers ENOTTY or EINVAL; it has no lines to drive.
    return ::ioctl(device.fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

void purgeInput(SerialDevice& device) { ::ioctl(device.fd, TCFLSH, TCIFLUSH); }

void drainOutput(SerialDevice& device) {
    // TCSBRK with a non-zero argument sends no break: it is tcdrain().
    while (::ioctl(device.fd, TCSBRK, 1) != 0 && errno == EINTR) {}
}

std::uint64_t tickMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void sleepMs(unsigned milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000u), static_cast<long>(milliseconds % 1000u) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

}  // namespace tamblor::platform
