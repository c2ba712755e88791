// GET_SECURITY_INFO, which the ROM loaders after the ESP32 answer: the
// security flags, the flash encryption count, the key purposes and, on the
// newer ones, the chip id and its revision (ECO).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "link/target_link.h"

namespace tamblor {

constexpr std::size_t kKeyPurposeCount = 7;

struct SecurityInfo {
    std::uint32_t flags = 0;
    std::uint8_t flashCryptCount = 0;
    std::array<std::uint8_t, kKeyPurposeCount> keyPurposes{};
    bool hasChipId = false;  // the longer answer: chip id and ECO follow
    std::uint32_t chipId = 0;
    std::uint32_t eco = 0;
};

// The answer's data (the status trailer left out); nothing when it is too short.
std::optional<SecurityInfo> parseSecurityInfo(std::span<const std::uint8_t> data);

// What asking for it came to: the info, or why there is none.
struct SecurityAnswer {
    std::optional<SecurityInfo> info;
    ErrorCode error = ErrNone;  // without info: the reason
};

// Asks whoever answers; no info when the request fails or is not known.
SecurityAnswer querySecurityInfo(TargetLink& link);

}  // namespace tamblor
