// Finding the loader on the line and moving both ends to another rate.
#pragma once

#include <cstdint>

#include "link/target_link.h"

namespace tamblor {

constexpr unsigned kSyncTriesConnect = 8;       // per rate while connecting
constexpr unsigned kSyncTriesAfterChange = 20;  // after a requested rate change
constexpr std::uint32_t kFallbackBaud = 74800;  // tried after the remembered rate

// True when a SYNC got a valid reply; notes whether the stub answered.
[[nodiscard]] bool sync(TargetLink& link, unsigned tries);

// Sets the port to `baud` and synchronises there; on success the link's
// rememberedBaud holds it (storing it is the caller's).
[[nodiscard]] bool switchLocalBaud(TargetLink& link, std::uint32_t baud, unsigned tries);

// Moves chip and port to `baud`. Only for loaders that take a rate change
// (not the ESP8266's, which follows the host's rate by itself).
[[nodiscard]] bool changeBaud(TargetLink& link, std::uint32_t baud);

}  // namespace tamblor
