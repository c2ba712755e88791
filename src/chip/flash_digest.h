// The chip's MD5 digest of a flash range, through the stub or the ROM loader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "digest/md5.h"
#include "link/target_link.h"
#include "protocol/loader_protocol.h"

namespace tamblor {

using Digest = std::array<std::uint8_t, kMd5Size>;
static_assert(kMd5Size == MD5_DIGEST_LEN, "the stub sends its digests as MD5's bytes");

enum class DigestState { Ok, NoReply, WrongLength };

// What asking the chip for a digest came to.
struct DigestAnswer {
    DigestState state = DigestState::NoReply;
    Digest digest{};
    std::size_t answerLength = 0;  // WrongLength: the payload's length
    ErrorCode error = ErrNone;     // not Ok: why (an answer of the wrong length is a damaged one)

    bool ok() const { return state == DigestState::Ok; }
};

// The time the answering side may take to hash `length` bytes.
unsigned flashDigestTimeoutMs(const TargetLink& link, std::uint32_t length);

// Sends SPI_FLASH_MD5 (asked again while the line loses it). The stub sends
// 16 raw bytes, a ROM loader 32 hexadecimal characters.
DigestAnswer requestFlashDigest(TargetLink& link, std::uint32_t address, std::uint32_t length);

// The digest of bytes held here.
Digest md5Of(std::span<const std::uint8_t> bytes);

}  // namespace tamblor
