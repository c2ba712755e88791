// What a running stub sends, as the chip's line model needs it: decoded frames and stray bytes
// (the stub's keep-alive bytes while it erases), each with the time the chip worked before it.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamblor::sim {

struct StubEmission {
    Bytes bytes;
    bool frame = false;         // a frame (decoded), else bytes outside any frame
    std::uint64_t delayUs = 0;  // work done since the previous emission
    std::uint64_t atNs = 0;     // on the chip's clock, when the wire stamps it: when the last byte went
};

// The outcome of one frame from the host.
struct StubResult {
    std::vector<StubEmission> out;
    std::optional<std::uint32_t> newBaud;  // the rate the UART runs at after the reply
    bool reboot = false;                   // the stub restarted the chip into its application
    bool crash = false;                    // it touched an address that does not exist
    std::string why;                       // what the emulator saw when it crashed
    bool watchdogReset = false;            // it let the watchdog run out: the chip resets
    std::uint64_t rxLostBytes = 0;         // arrived while its UART's receive FIFO was full
};

// Splits the stub's UART output into emissions as it happens.
class StubWire {
public:
    void busy(std::uint64_t us) { busyUs_ += us; }
    // Each emission then carries the clock's time when it was sent.
    void stampWith(const std::uint64_t& clockNs) { clockNs_ = &clockNs; }
    void transmit(std::uint8_t byte);
    // What went out since the last call; a frame still open stays for the next.
    std::vector<StubEmission> take();

private:
    std::uint64_t now() const { return clockNs_ ? *clockNs_ : 0; }

    std::vector<StubEmission> out_;
    Bytes frame_;
    bool inFrame_ = false;
    bool escape_ = false;
    std::uint64_t busyUs_ = 0;
    const std::uint64_t* clockNs_ = nullptr;
};

}  // namespace tamblor::sim
