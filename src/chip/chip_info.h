// What the chip is: model and revision, features, crystal and MAC address,
// decoded from eFuse words and registers of every family (chip_families.h
// has the families after the ESP32); chips not known get neutral results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/target_link.h"

namespace tamblor {

constexpr std::uint32_t kEsp8266UartClockDiv = 0x60000014;  // UART0's clock divider
constexpr std::uint32_t kClockDividerMask = 0xFFFFF;        // its integer part, bits 0-19

constexpr std::size_t kDescriptionSize = 48;  // the longest package name and revision fit
constexpr std::size_t kFeaturesSize = 100;
constexpr std::size_t kMacTextSize = 18;

// "ESP32-D0WD-V3 (revision v3.0)", or "no description".
char* describeChip(TargetLink& link, char (&out)[kDescriptionSize]);
// "WiFi, Bluetooth, Dual Core, ...", empty for chips not known.
char* describeFeatures(TargetLink& link, char (&out)[kFeaturesSize]);
// The crystal in MHz, or 0 for chips not known.
unsigned crystalMhz(TargetLink& link);
// Bytes 5 (first shown) to 0 are the factory address; 0 for chips not known.
std::uint64_t readMac(TargetLink& link);
char* formatMac(std::uint64_t mac, char (&out)[kMacTextSize]);

}  // namespace tamblor
