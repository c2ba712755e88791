#pragma once

#include <cstdint>
#include <optional>

namespace tamblor {

// Reads an unsigned 32-bit number as the C library's unsigned conversion does
// with a 32-bit unsigned long: leading blanks, an optional sign ("-" negates
// modulo 2^32), and with base 0 a "0x" prefix for hexadecimal, a leading "0"
// for octal, else decimal. Base 16 also takes an optional "0x". Overflow
// gives 0xFFFFFFFF. No other prefixes (no "0b"). `end`, when given, receives
// the position after the number, or `text` itself when no digit was read.
std::uint32_t parseUnsigned(const char* text, const char** end, int base);

// The whole word as one number with automatic base, starting with a digit;
// nothing when it holds anything else (a sign, blanks, trailing text).
std::optional<std::uint32_t> parseWholeUnsigned(const char* text);

}  // namespace tamblor
