// The operating system under the simulator: the pseudo-terminal whose other
// side the host opens, signals, the clock and the device link.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <cstddef>
#include <string>

namespace tamblor::sim {

class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens the pair and sets the line to raw mode at `baud`, the rate a host
    // finds before it sets its own.
    [[nodiscard]] bool open(std::uint32_t baud, std::string& error);
    const std::string& device() const { return device_; }

    struct Ready {
        bool readable = false;
        bool writable = false;
        bool hostAbsent = false;  // no one has the device open
        int opens = 0;            // times the device was opened since the last wait
    };
    // Waits up to timeoutUs, or until a signal arrives. Without `wantRead` what the host sends
    // stays in the device's buffer and ends no wait.
    Ready wait(bool wantRead, bool wantWrite, std::uint64_t timeoutUs);
    // Appends what the host has sent, at most `most` bytes; 0 when nothing is there.
    std::size_t read(Bytes& out, std::size_t most = SIZE_MAX);
    // Bytes accepted; 0 when the line's buffer is full.
    std::size_t write(ByteView data);
    // The rate the host has set on its side.
    std::uint32_t hostBaud() const;

private:
    int countOpens();

    int fd_ = -1;
    int watch_ = -1;  // inotify: every open of the device, however short
    std::string device_;
};

// SIGINT/SIGTERM ask to end, SIGUSR1 to write the flash file; they are only
// taken while waiting in Pty::wait.
void installSignalHandlers();
struct Signals {
    bool terminate = false;
    bool saveFlash = false;
};
Signals takeSignals();

[[nodiscard]] bool makeLink(const std::string& link, const std::string& target, std::string& error);
void removeLink(const std::string& link);

std::uint64_t monotonicUs();

// Waits end as close to their time as the system allows.
void preciseWaits();

// The line speed of a terminal descriptor, also for rates that have no
// symbolic constant (74880 set as a custom rate).
std::uint32_t lineSpeed(int fd);

}  // namespace tamblor::sim
