// Moving a ROM loader that knows no CHANGE_BAUDRATE (the ESP8266's) to another rate through its
// UART's clock divider, which it lets the host write like any register.
#pragma once

#include <cstdint>
#include <optional>

#include "link/target_link.h"

namespace tamblor {

// The divider for `to` baud from the one that gives `from`: scaled, rounded to the nearest, so
// the UART's clock need not be known. Nothing when the result is 0 or does not fit the field.
std::optional<std::uint32_t> scaledDivider(std::uint32_t divider, std::uint32_t from, std::uint32_t to);

// Reads the divider, writes the scaled one (the loader's answer then leaves at the new rate and
// is not waited for), switches the port and synchronises there. True when both ends now run at
// `baud`. On false the port is back at the old rate; whether the chip still answers there is the
// caller's to find out.
[[nodiscard]] bool changeLoaderDivider(TargetLink& link, std::uint32_t baud);

}  // namespace tamblor
