// The CRC bytes stored in the eFuse words of the ESP8266 and the ESP32, and
// the `test` action that checks them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/target_link.h"

namespace tamblor {

// CRC-8/MAXIM: reflected polynomial 0x8C, initial 0, no final XOR.
std::uint8_t crc8(const std::uint8_t* data, std::size_t length);
// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

// True when the stored CRCs match; prints what failed. Other chips: false.
bool checkEfuseCrc(TargetLink& link);

// The `test` action: the check, then "res:1" or "res:0".
void runEfuseTest(TargetLink& link);

}  // namespace tamblor
