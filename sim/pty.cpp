#include "pty.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tamblor::sim {
namespace {

constexpr int HostAbsentPollMs = 10;

volatile std::sig_atomic_t terminateRequested = 0;
volatile std::sig_atomic_t saveRequested = 0;
sigset_t waitMask;  // the mask while waiting: our signals unblocked

void onSignal(int sig) {
    if (sig == SIGUSR1) {
        saveRequested = 1;
    } else {
        terminateRequested = 1;
    }
}

speed_t speedConstant(std::uint32_t baud) {
    switch (baud) {
    case 9600: return B9600;
    case 57600: return B57600;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B115200;
    }
}

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Pty::~Pty() { vanish(); }

// Closing our side hangs up the host's; its device node goes with it.
void Pty::vanish() {
    if (watch_ >= 0) ::close(watch_);
    if (fd_ >= 0) ::close(fd_);
    watch_ = fd_ = -1;
}

bool Pty::reappear(std::string& where, std::string& error) {
    vanish();
    if (!open(baud_, error)) return false;
    where = device_;
    return true;
}

bool Pty::open(std::uint32_t baud, std::string& error) {
    baud_ = baud;
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        error = systemError("posix_openpt");
        return false;
    }
    char name[128];
    if (::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0 || ::ptsname_r(fd_, name, sizeof name) != 0) {
        error = systemError("pseudo-terminal set-up");
        return false;
    }
    device_ = name;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        error = systemError("tcgetattr");
        return false;
    }
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, speedConstant(baud));
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        error = systemError("tcsetattr");
        return false;
    }
    // Opened and closed once, the device reports a hang-up until the host
    // opens it, which tells "no host" apart from "host, but silent".
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave >= 0) ::close(slave);
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || ::inotify_add_watch(watch_, name, IN_OPEN) < 0) {
        error = systemError("inotify on the device");
        return false;
    }
    return true;
}

int Pty::countOpens() {
    int opens = 0;
    alignas(inotify_event) char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(watch_, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->mask & IN_OPEN) ++opens;
            p += sizeof(inotify_event) + e->len;
        }
    }
    return opens;
}

// The line's times are kept to the microsecond; the kernel's default slack
// of 50 us per wait would add up over thousands of round trips.
void preciseWaits() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

Pty::Ready Pty::wait(bool wantRead, bool wantWrite, std::uint64_t timeoutUs) {
    pollfd p[2] = {{fd_, short((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0}, {watch_, POLLIN, 0}};
    timespec zero{0, 0};
    if (::ppoll(p, 1, &zero, &waitMask) > 0 && (p[0].revents & POLLHUP)) {
        // A hang-up is reported at once and for as long as it lasts, so only
        // an open of the device (or the time) ends this wait.
        const std::uint64_t us = std::min<std::uint64_t>(timeoutUs, HostAbsentPollMs * 1000);
        timespec nap{time_t(us / 1000000), long(us % 1000000) * 1000};
        ::ppoll(&p[1], 1, &nap, &waitMask);
        p[0].revents = 0;
        ::ppoll(p, 1, &zero, &waitMask);
    } else {
        timespec limit{time_t(timeoutUs / 1000000), long(timeoutUs % 1000000) * 1000};
        p[0].revents = 0;
        ::ppoll(p, 2, &limit, &waitMask);
    }
    Ready r;
    r.hostAbsent = p[0].revents & POLLHUP;
    r.readable = p[0].revents & POLLIN;
    r.writable = p[0].revents & POLLOUT;
    r.opens = countOpens();
    return r;
}

std::size_t Pty::read(Bytes& out, std::size_t most) {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, most));
    if (n <= 0) return 0;  // EAGAIN, or EIO while no host has the device open
    out.insert(out.end(), buf, buf + n);
    return std::size_t(n);
}

std::size_t Pty::write(ByteView data) {
    if (data.empty()) return 0;
    const ssize_t n = ::write(fd_, data.data(), data.size());
    return n > 0 ? std::size_t(n) : 0;
}

std::uint32_t Pty::hostBaud() const { return lineSpeed(fd_); }

void installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigset_t ours;
    sigemptyset(&ours);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) {
        ::sigaction(sig, &sa, nullptr);
        sigaddset(&ours, sig);
    }
    // A reader of our standard output that went away must not end the run
    // before the flash file is written.
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked except inside ppoll, so none slips in between a check and a wait.
    ::sigprocmask(SIG_BLOCK, &ours, &waitMask);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigdelset(&waitMask, sig);
}

int pollWithSignals(pollfd* entries, unsigned long count, std::uint64_t timeoutUs) {
    timespec limit{time_t(timeoutUs / 1000000), long(timeoutUs % 1000000) * 1000};
    return ::ppoll(entries, count, &limit, &waitMask);
}

Signals takeSignals() {
    Signals s;
    s.terminate = terminateRequested != 0;
    s.saveFlash = saveRequested != 0;
    saveRequested = 0;
    return s;
}

bool makeLink(const std::string& link, const std::string& target, std::string& error) {
    // A link left by an earlier run that was killed is replaced; anything else stays.
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = link + " exists and is not a symlink";
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        error = systemError(("symlink " + link).c_str());
        return false;
    }
    return true;
}

void removeLink(const std::string& link) { ::unlink(link.c_str()); }

std::uint64_t monotonicUs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * 1000000 + std::uint64_t(t.tv_nsec) / 1000;
}

}  // namespace tamblor::sim
