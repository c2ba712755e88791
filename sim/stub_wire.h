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
};

// The outcome of one frame from the host.
struct StubResult {
    std::vector<StubEmission> out;
    std::optional<std::uint32_t> newBaud;  // the rate the UART runs at after the reply
    bool reboot = false;                   // the stub restarted the chip into its application
    bool crash = false;                    // it touched an address that does not exist
    std::string why;                       // what the emulator saw when it crashed
    bool watchdogReset = false;            // it let the watchdog run out: the chip resets
};

// Splits the stub's UART output into emissions as it happens.
class StubWire {
public:
    void busy(std::uint64_t us) { busyUs_ += us; }
    void transmit(std::uint8_t byte);
    // What went out since the last call; a frame still open stays for the next.
    std::vector<StubEmission> take();

private:
    std::vector<StubEmission> out_;
    Bytes frame_;
    bool inFrame_ = false;
    bool escape_ = false;
    std::uint64_t busyUs_ = 0;
};

}  // namespace tamblor::sim
