// Digests as lowercase hexadecimal text, and the MD5 text the ROM loader sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "digest/md5.h"
#include "digest/sha256.h"

namespace tamblor {

inline constexpr std::size_t kMd5HexSize = 2 * kMd5Size + 1;        // terminator included
inline constexpr std::size_t kSha256HexSize = 2 * kSha256Size + 1;  // terminator included

// 32 lowercase hexadecimal characters and a terminating zero; returns text.
char* md5Hex(std::span<const std::uint8_t, kMd5Size> digest, std::span<char, kMd5HexSize> text);

// 64 lowercase hexadecimal characters and a terminating zero; returns text.
char* sha256Hex(std::span<const std::uint8_t, kSha256Size> digest, std::span<char, kSha256HexSize> text);

// Parses the first 32 characters of `text` (either case) into 16 bytes.
// False at the first pair that is not two hexadecimal digits, or when the text
// ends first; the pairs before it have been written, nothing after. Characters
// past the 32nd are not looked at.
[[nodiscard]] bool md5FromHex(std::span<std::uint8_t, kMd5Size> out, std::string_view text);

}  // namespace tamblor
