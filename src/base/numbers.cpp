#include "base/numbers.h"

namespace tamblor {

namespace {
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Not below any base up to 36, so other characters and the terminator end the digit loop.
    return 99;
}

// The digits at `p` in the base the prefix selects (base 0: automatic).
NumberRead readDigits(const char* p, int base) {
    NumberRead result;
    result.end = p;
    // The prefix needs a hex digit behind it: "0xg" reads as the number 0 and ends at the x.
    bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16;
    if ((base == 0 || base == 16) && hexPrefix) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    std::uint64_t value = 0;
    const char* digits = p;
    for (; digitValue(*p) < base; ++p) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(*p));
        // Clamping each time keeps the 64-bit product from overflowing, while the loop still runs
        // to the last digit so that `end` lies behind the whole number.
        if (value > kMax32) {
            result.tooWide = true;
            value = kMax32;
        }
    }
    if (p == digits) return NumberRead{.end = result.end};
    result.value = static_cast<std::uint32_t>(value);
    result.end = p;
    result.digits = true;
    return result;
}
}  // namespace

std::uint32_t parseUnsigned(const char* text, const char** end, int base) {
    const char* p = text;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    NumberRead read = readDigits(p, base);
    if (end != nullptr) *end = read.digits ? read.end : text;
    if (!read.digits) return 0;
    if (read.tooWide) return static_cast<std::uint32_t>(kMax32);
    // "-1" gives 0xFFFFFFFF; a number too wide has already returned the same value, whatever its
    // sign.
    return negative ? 0u - read.value : read.value;
}

NumberRead readNumber(const char* text, int base) { return readDigits(text, base); }

const char* numberProblem(const char* text, std::uint32_t& value, int base) {
    NumberRead read = readNumber(text, base);
    // Set even when a problem is returned: "12k" leaves 12 here.
    value = read.value;
    if (!read.digits) return "is not a number";
    if (*read.end != '\0') return "has characters behind the number";
    if (read.tooWide) return "is wider than 32 bits";
    return nullptr;
}

std::optional<std::uint32_t> parseWholeUnsigned(const char* text) {
    std::uint32_t value = 0;
    if (numberProblem(text, value) != nullptr) return std::nullopt;
    return value;
}

std::string groupDigits(std::uint64_t value, const std::string& separator) {
    const std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += separator;
        text += digits[i];
    }
    return text;
}

}  // namespace tamblor
