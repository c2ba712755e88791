// The rules of the port selection dialog that need no window: which ports
// the list takes, what each item says, where it goes, and how a typed rate
// is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamblor {

// Longest item text, in UTF-16 code units (the text buffer holds 80 with its
// terminator).
inline constexpr std::size_t kPortItemTextLimit = 79;

// Zero-based index of a port named like "COM7" (the decimal number behind
// the first three characters, minus one). Nothing when the name does not
// begin with "C" or has no number from 1 to 256 there.
std::optional<std::uint8_t> portIndexFromName(std::u16string_view portName);

// The item text: the friendly name, with " (COM7)" appended unless it names
// the port already (case-sensitive); the port name alone when there is no
// friendly name. Cut to `limit` code units, never inside a surrogate pair.
std::u16string portItemText(std::u16string_view friendlyName, std::u16string_view portName,
                            std::size_t limit = kPortItemTextLimit);

// Binary search over the item data of a list sorted by it: the position of
// `portIndex`, or the slot where it keeps the list sorted.
std::size_t findPortSlot(std::size_t count, const std::function<std::uintptr_t(std::size_t)>& dataAt,
                         std::uintptr_t portIndex);

// A rate typed into the baud box: a decimal number, or a number of millions
// written as the list writes them ("2 M"). 0 when the text is no number.
std::uint32_t typedBaud(std::string_view text);

// "1 M" for a whole number of millions, else the number.
std::string baudText(std::uint32_t rate);

}  // namespace tamblor
