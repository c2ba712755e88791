#include "chip/flash_digest.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "digest/hex.h"
#include "link/command.h"
#include "link/retry.h"
#include "link/wire.h"

namespace tamblor {

namespace {

constexpr unsigned kStubDigestBytesPerMs = 256;  // the stub hashes about this fast
constexpr unsigned kStubDigestBaseMs = 100;
constexpr std::size_t kRomDigestTextLength = 2 * kMd5Size;  // the ROM sends hexadecimal text

}  // namespace

unsigned flashDigestTimeoutMs(const TargetLink& link, std::uint32_t length) {
    return link.stubRunning ? length / kStubDigestBytesPerMs + kStubDigestBaseMs : kRomMd5TimeoutMs;
}

DigestAnswer requestFlashDigest(TargetLink& link, std::uint32_t address, std::uint32_t length) {
    std::uint8_t payload[16] = {};
    putU32(payload, address);
    putU32(payload + 4, length);
    const bool stub = link.stubRunning;
    Reply reply = commandRetried(link, SPI_FLASH_MD5, payload, 0, flashDigestTimeoutMs(link, length), true);
    DigestAnswer result;
    if (!reply) {
        result.error = reply.error;
        return result;
    }
    std::span<const std::uint8_t> answer = reply->payload();
    result.answerLength = answer.size();
    const std::size_t digestLength = stub ? kMd5Size : kRomDigestTextLength;
    if (answer.size() != digestLength + link.statusLength) {
        result.state = DigestState::WrongLength;
        result.error = ErrInvalidMessage;
        return result;
    }
    if (stub) {
        std::copy_n(answer.begin(), kMd5Size, result.digest.begin());
    } else {
        std::string_view text(reinterpret_cast<const char*>(answer.data()), kRomDigestTextLength);
        (void)md5FromHex(result.digest, text);  // anything but hexadecimal digits simply compares unequal
    }
    result.state = DigestState::Ok;
    return result;
}

Digest md5Of(std::span<const std::uint8_t> bytes) {
    Md5 md5;
    md5.init();
    md5.update(bytes.data(), bytes.size());
    Digest digest{};
    md5.digest(digest);
    return digest;
}

}  // namespace tamblor
