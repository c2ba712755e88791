// The RTC watchdog as the ROM loader leaves it running in download mode: it resets the chip
// unless fed in time. The loader feeds it while it runs; once downloaded code runs, that code
// must switch it off or feed it. Its registers are the chip's, reached the same way by the
// ROM loader, the stub's core and the emulated stub images.
#pragma once

#include "chip_family.h"

#include <cstdint>
#include <optional>

namespace tamblor::sim {

struct WatchdogRegisters {
    std::uint32_t config0;  // enable bit, stage actions
    std::uint32_t config1;  // stage 0 hold time
    std::uint32_t feed;
    std::uint32_t wprotect;    // 0: no write key
    std::uint32_t enable;      // bit in config0
    std::uint32_t feedValue;   // bits whose writing feeds (the ESP8266 wants this exact value)
    std::uint32_t romConfig0;  // what the ROM leaves in config0
};

inline constexpr std::uint32_t WatchdogKey = 0x50D83AA1;

// The RTC (LP) watchdog of a family, or the ESP8266's watchdog.
std::optional<WatchdogRegisters> rtcWatchdog(Family family);

// Time since the last feed, counted while downloaded code runs (works or waits for the host).
struct WatchdogState {
    std::uint64_t sinceFeedUs = 0;
    bool fired = false;
};

}  // namespace tamblor::sim
