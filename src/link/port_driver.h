// The operations a link needs from its serial port, as a table so that the
// system's ports and scripted test ports stand behind the same calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/serial.h"

namespace tamblor {

struct PortDriver {
    platform::IoResult (*read)(void* device, std::uint8_t* out, std::size_t capacity, std::size_t& got,
                               unsigned timeoutMs);
    platform::IoResult (*write)(void* device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                                unsigned pauseMs);
    bool (*setBaud)(void* device, std::uint32_t baud);
    std::uint32_t (*baud)(void* device);
    bool (*setLine)(void* device, platform::ModemLine line, bool on);  // false: the port has no such line
    void (*purge)(void* device);
    void (*drain)(void* device);                         // until the bytes written have gone to the line
    void (*sleep)(void* device, unsigned milliseconds);  // the waits of the reset and the rate changes
    // The far side's rate cannot be changed from here (a raw network stream): setBaud takes only
    // the rate it is at, and the connection stays there.
    bool fixedRate = false;
};

// The driver over platform::SerialDevice; its device pointer is a SerialDevice.
const PortDriver& systemPortDriver();

}  // namespace tamblor
