/*
 * Converts text to 32-bit numbers without depending on the platform's width of long. parseUnsigned
 * accepts a number at the start of a text and reports where it stopped; parseWholeUnsigned uses
 * that position to reject leftovers.
 */
#include "app/numbers.h"

namespace tamblor {

namespace {
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than any base in use, so the digit loop also stops at the terminator.
    return 99;
}
}  // namespace

std::uint32_t parseUnsigned(const char* text, const char** end, int base) {
    const char* p = text;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // "0x" counts as a prefix only before a hex digit: with base 0, "0xg" reads as octal 0 and
    // ends at the "x".
    bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16;
    if ((base == 0 || base == 16) && hexPrefix) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    const char* digits = p;
    for (; digitValue(*p) < base; ++p) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(*p));
        if (value > 0xFFFFFFFFu) {
            // The flag keeps "-4294967296" at 0xFFFFFFFF, while "-4294967295" still negates to 1.
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (p == digits) {
        if (end != nullptr) *end = text;
        return 0;
    }
    if (end != nullptr) *end = p;
    if (overflow) return 0xFFFFFFFFu;
    std::uint32_t result = static_cast<std::uint32_t>(value);
    return negative ? 0u - result : result;
}

std::optional<std::uint32_t> parseWholeUnsigned(const char* text) {
    if (*text < '0' || *text > '9') return std::nullopt;  // no blanks, no sign
    const char* end = nullptr;
    std::uint32_t value = parseUnsigned(text, &end, 0);
    // "08" fails here: the leading 0 selects octal, and reading stops at the 8.
    if (end == text || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace tamblor
