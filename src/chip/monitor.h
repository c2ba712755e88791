// The serial monitor: the chip's console shown as it arrives, the keys typed
// sent to the chip, until Ctrl-] or a stop request.
#pragma once

#include <cstdint>

#include "base/options.h"
#include "link/target_link.h"

namespace tamblor {

struct AddressNotes;

constexpr std::uint8_t kMonitorExitKey = 0x1D;  // Ctrl-]

struct MonitorSettings {
    std::uint32_t baud = kDefaultMonitorBaud;
    bool reset = true;                    // reset the chip into its application first
    const AddressNotes* notes = nullptr;  // from the application's ELF, for naming panic addresses
};

// Runs on the open port; true when it ended as asked.
[[nodiscard]] bool runMonitor(TargetLink& link, const MonitorSettings& settings);

}  // namespace tamblor
