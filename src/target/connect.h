// Turning an open link into a working connection: reset into the loader,
// synchronise (trying several rates), identify the chip, move to the
// requested rate and report what was found.
#pragma once

#include <cstdint>

#include "link/target_link.h"

namespace tamblor {

constexpr unsigned kSyncTriesConnect = 8;       // per rate while connecting
constexpr unsigned kSyncTriesAfterChange = 20;  // after a requested rate change
constexpr std::uint32_t kFallbackBaud = 74800;  // tried after the remembered rate

// True when a SYNC got a valid reply; notes whether the stub answered.
[[nodiscard]] bool sync(TargetLink& link, unsigned tries);

// Sets the port to `baud` and synchronises there; remembers the rate on success.
[[nodiscard]] bool switchLocalBaud(TargetLink& link, std::uint32_t baud, unsigned tries);

// Moves chip and port to `baud` (the ESP8266 keeps its rate).
[[nodiscard]] bool changeBaud(TargetLink& link, std::uint32_t baud);

// The whole connection sequence with its console report.
[[nodiscard]] bool connect(TargetLink& link, std::uint32_t requestedBaud);

}  // namespace tamblor
