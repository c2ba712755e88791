/*
 * Turns digest bytes into lowercase hexadecimal text and 32-digit text back into MD5 bytes; both
 * writers share one formatter, and the parser works pair by pair with one digit lookup.
 */
#include "digest/hex.h"

#include "base/console.h"

namespace tamblor {

namespace {

char* hexInto(std::span<const std::uint8_t> digest, std::span<char> text) {
    TextBuf buf(text.data(), static_cast<std::uint32_t>(text.size()));
    // The fixed width keeps leading zeros, so 0x0a takes two characters like any other byte.
    for (std::uint8_t byte : digest) appendFormat(buf, "%02x", byte);
    return text.data();
}

// Value of one hexadecimal digit, or -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

char* md5Hex(std::span<const std::uint8_t, kMd5Size> digest, std::span<char, kMd5HexSize> text) {
    return hexInto(digest, text);
}

char* sha256Hex(std::span<const std::uint8_t, kSha256Size> digest, std::span<char, kSha256HexSize> text) {
    return hexInto(digest, text);
}

bool md5FromHex(std::span<std::uint8_t, kMd5Size> out, std::string_view text) {
    for (std::size_t i = 0; i < kMd5Size; ++i) {
        // Checked before either character is read: with 31 characters, i = 14 needs 30 and passes,
        // i = 15 needs 32 and fails.
        if (text.size() < 2 * i + 2) return false;
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace tamblor
