// The operating system under the simulator: the pseudo-terminal whose other
// side the host opens, signals, the clock and the device link.
#pragma once

#include "bytes.h"
#include "host_line.h"

#include <cstdint>
#include <cstddef>
#include <string>

struct pollfd;

namespace tamblor::sim {

class Pty : public HostLine {
public:
    Pty() = default;
    ~Pty() override;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens the pair and sets the line to raw mode at `baud`, the rate a host
    // finds before it sets its own.
    [[nodiscard]] bool open(std::uint32_t baud, std::string& error);
    const std::string& device() const { return device_; }

    Ready wait(bool wantRead, bool wantWrite, std::uint64_t timeoutUs) override;
    std::size_t read(Bytes& out, std::size_t most) override;
    std::size_t write(ByteView data) override;
    std::uint32_t hostBaud() const override;
    void vanish() override;
    [[nodiscard]] bool reappear(std::string& where, std::string& error) override;

private:
    int countOpens();

    int fd_ = -1;
    int watch_ = -1;  // inotify: every open of the device, however short
    std::uint32_t baud_ = 0;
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
// ppoll with our signals let through (they are blocked elsewhere); the count of ready entries.
int pollWithSignals(::pollfd* entries, unsigned long count, std::uint64_t timeoutUs);

[[nodiscard]] bool makeLink(const std::string& link, const std::string& target, std::string& error);
void removeLink(const std::string& link);

std::uint64_t monotonicUs();

// Waits end as close to their time as the system allows.
void preciseWaits();

// The line speed of a terminal descriptor, also for rates that have no
// symbolic constant (74880 set as a custom rate).
std::uint32_t lineSpeed(int fd);

}  // namespace tamblor::sim
