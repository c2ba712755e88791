// The remembered port choice: port, baud rate and the chooser's position.
#pragma once

#include <cstdint>
#include <string>

namespace tamblor {

constexpr std::uint8_t kDefaultPortIndex = 2;  // COM3
constexpr unsigned kComPortCount = 256;        // portIndex holds COM1 to COM256
constexpr std::uint32_t kDefaultBaud = 115200;
// The rates a serial line to these chips can run at: the slowest classic
// rate up to the UARTs' fastest.
constexpr std::uint32_t kMinBaud = 300;
constexpr std::uint32_t kMaxBaud = 5000000;

constexpr bool plausibleBaud(std::uint32_t baud) { return baud >= kMinBaud && baud <= kMaxBaud; }

struct PortChoice {
    std::int16_t left = 0;  // chooser's restored position (screen coordinates)
    std::int16_t top = 0;
    std::uint8_t showCmd = 0;                    // 0: no position stored
    std::uint8_t portIndex = kDefaultPortIndex;  // 0 = COM1
    std::uint32_t baud = kDefaultBaud;
    // A device path named instead of a COM number (e.g. /dev/ttyUSB0); empty
    // means the port is portIndex. Stored beside the 10-byte record.
    std::string portPath;
};

}  // namespace tamblor
