#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamblor {

// Reads an unsigned 32-bit number as the C library's unsigned conversion does
// with a 32-bit unsigned long: leading blanks, an optional sign ("-" negates
// modulo 2^32), and with base 0 a "0x" prefix for hexadecimal, a leading "0"
// for octal, else decimal. Base 16 also takes an optional "0x". Overflow
// gives 0xFFFFFFFF. No other prefixes (no "0b"). `end`, when given, receives
// the position after the number, or `text` itself when no digit was read.
std::uint32_t parseUnsigned(const char* text, const char** end, int base);

// A number as the command line gives it: the same bases, but no blanks and
// no sign, and a number wider than 32 bits is reported, never clamped.
struct NumberRead {
    std::uint32_t value = 0;
    const char* end = nullptr;  // behind the digits; the text itself when none was read
    bool digits = false;        // at least one digit
    bool tooWide = false;       // more than 32 bits
};
NumberRead readNumber(const char* text, int base);

// Why `text` as a whole is not a 32-bit number ("is not a number", ...), or
// nullptr when it is one; the number goes to `value`.
const char* numberProblem(const char* text, std::uint32_t& value, int base = 0);

// What a line about a bad number tells the user to give.
inline constexpr const char* kNumberForms = "give 32-bit numbers: 0x... hexadecimal, 0... octal, else decimal";

// The whole word as a 32-bit number with automatic base (numberProblem finds
// nothing wrong), or nothing.
std::optional<std::uint32_t> parseWholeUnsigned(const char* text);

// The decimal digits of value in groups of three, e.g. 1,286,144 with "," as the separator.
std::string groupDigits(std::uint64_t value, const std::string& separator);

}  // namespace tamblor
