// Finding the loader on the line and moving both ends to another rate.
#pragma once

#include <array>
#include <cstdint>

#include "link/target_link.h"

namespace tamblor {

constexpr unsigned kSyncTriesConnect = 8;       // per rate while connecting
constexpr unsigned kSyncTriesAfterChange = 20;  // after a requested rate change
constexpr std::uint32_t kFallbackBaud = 74800;  // tried after the remembered rate

// 07 07 12 20, then 32 bytes of 0x55 for the loader to measure the rate on.
inline constexpr std::array<std::uint8_t, 36> kSyncPayload = [] {
    constexpr std::uint8_t kSyncHead[] = {0x07, 0x07, 0x12, 0x20};
    constexpr std::uint8_t kRateMeasureByte = 0x55;
    std::array<std::uint8_t, 36> payload{};
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = i < 4 ? kSyncHead[i] : kRateMeasureByte;
    return payload;
}();

// True when a SYNC got a valid reply; notes whether the stub answered.
[[nodiscard]] bool sync(TargetLink& link, unsigned tries);

// Sets the port to `baud` and synchronises there; on success the link's
// rememberedBaud holds it (storing it is the caller's).
[[nodiscard]] bool switchLocalBaud(TargetLink& link, std::uint32_t baud, unsigned tries);

// Moves chip and port to `baud` with CHANGE_BAUDRATE: the stubs and every ROM loader but the
// ESP8266's, which is moved through its UART divider instead.
[[nodiscard]] bool changeBaud(TargetLink& link, std::uint32_t baud);

}  // namespace tamblor
