#include "chip/security_info.h"

#include "link/command.h"
#include "link/wire.h"

namespace tamblor {

namespace {

constexpr std::size_t kShortLength = 12;   // flags, crypt count, key purposes
constexpr std::size_t kChipIdLength = 16;  // and the chip id
constexpr std::size_t kFullLength = 20;    // and the ECO
constexpr std::size_t kCryptCountOffset = 4;
constexpr std::size_t kKeyPurposesOffset = 5;
constexpr std::size_t kChipIdOffset = 12;
constexpr std::size_t kEcoOffset = 16;

}  // namespace

std::optional<SecurityInfo> parseSecurityInfo(std::span<const std::uint8_t> data) {
    if (data.size() < kShortLength) return std::nullopt;
    SecurityInfo info;
    info.flags = getU32(data.data());
    info.flashCryptCount = data[kCryptCountOffset];
    for (std::size_t i = 0; i < kKeyPurposeCount; ++i) info.keyPurposes[i] = data[kKeyPurposesOffset + i];
    if (data.size() >= kChipIdLength) {
        info.hasChipId = true;
        info.chipId = getU32(data.data() + kChipIdOffset);
    }
    if (data.size() >= kFullLength) info.eco = getU32(data.data() + kEcoOffset);
    return info;
}

SecurityAnswer querySecurityInfo(TargetLink& link) {
    Reply reply = command(link, GET_SECURITY_INFO, {}, 0, kCommandTimeoutMs, true);
    if (!reply) return SecurityAnswer{.info = std::nullopt, .error = reply.error};
    std::span<const std::uint8_t> payload = reply->payload();
    // Only the ROM loaders after the ESP8266's answer it, with their 4-byte trailer.
    std::size_t trailer = link.statusLength != 0 ? link.statusLength : kLongStatusLength;
    std::optional<SecurityInfo> info = payload.size() < trailer
                                           ? std::nullopt
                                           : parseSecurityInfo(payload.first(payload.size() - trailer));
    return SecurityAnswer{.info = info, .error = info ? ErrNone : ErrAnswerTooShort};
}

}  // namespace tamblor
