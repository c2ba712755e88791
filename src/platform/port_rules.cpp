/*
 * Converts port names and baud rates between text and numbers, builds item texts and finds places
 * in a sorted list. The functions share no state and can be called in any order. typedBaud reads
 * back what baudText writes.
 */
#include "platform/port_rules.h"

#include <algorithm>
#include <string>

#include "types/port_choice.h"

namespace tamblor {

namespace {

constexpr std::size_t kComPrefixLength = 3;  // "COM"
constexpr std::uint32_t kMillion = 1000000;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }

// Leading decimal digits, saturating at 0xFFFFFFFF; `at` moves past them.
std::uint32_t readDecimal(std::string_view text, std::size_t& at) {
    // 64 bits hold the largest intermediate value, 0xFFFFFFFF * 10 + 9, before it is capped.
    std::uint64_t value = 0;
    for (; at < text.size() && isDigit(static_cast<char16_t>(text[at])); ++at)
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(text[at] - '0'), UINT32_MAX);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint8_t> portIndexFromName(std::u16string_view portName) {
    if (portName.size() <= kComPrefixLength || portName[0] != u'C') return std::nullopt;
    std::uint32_t number = 0;
    std::size_t at = kComPrefixLength;
    // Stopping once the number passes the limit prevents overflow: "COM99999" ends at 999 and is
    // rejected. Text after the digits is ignored, so "COM7:" gives 6.
    for (; at < portName.size() && isDigit(portName[at]) && number <= kComPortCount; ++at)
        number = number * 10 + static_cast<std::uint32_t>(portName[at] - u'0');
    if (at == kComPrefixLength || number == 0 || number > kComPortCount) return std::nullopt;
    return static_cast<std::uint8_t>(number - 1);
}

std::u16string portItemText(std::u16string_view friendlyName, std::u16string_view portName, std::size_t limit) {
    std::u16string text;
    if (friendlyName.empty()) {
        text = portName;
    } else {
        text = friendlyName;
        if (friendlyName.find(portName) == std::u16string_view::npos) text += u" (" + std::u16string(portName) + u")";
    }
    if (text.size() > limit) {
        std::size_t cut = limit;
        // A high surrogate just before the cut would lose its partner: with limit 79 and one at
        // index 78, the text ends at 78 units.
        if (cut > 0 && isHighSurrogate(text[cut - 1])) --cut;
        text.resize(cut);
    }
    return text;
}

std::size_t findPortSlot(std::size_t count, const std::function<std::uintptr_t(std::size_t)>& dataAt,
                         std::uintptr_t portIndex) {
    // Entries before lo are smaller than portIndex, those from hi on larger. For data 0, 2, 6 and
    // portIndex 4, lo becomes 2, then hi becomes 2, and slot 2 is returned. The result does not
    // tell a match from a free slot; the caller must compare.
    std::size_t lo = 0, hi = count;
    while (lo != hi) {
        std::size_t mid = (lo + hi) / 2;
        std::uintptr_t data = dataAt(mid);
        if (data == portIndex) return mid;
        if (data < portIndex) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::uint32_t typedBaud(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty() || !isDigit(static_cast<char16_t>(text.front()))) return 0;  // no sign, no blank field
    std::size_t at = 0;
    std::uint32_t number = readDecimal(text, at);
    std::string_view rest = text.substr(at);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // The largest accepted count is 4294; "4295 M" would overflow 32 bits and gives 0.
    if (rest == "M") return number <= UINT32_MAX / kMillion ? number * kMillion : 0;
    return number;
}

std::string baudText(std::uint32_t rate) {
    // Zero is a multiple of a million too, and is excluded so that it reads "0" and not "0 M".
    if (rate % kMillion == 0 && rate != 0) return std::to_string(rate / kMillion) + " M";
    return std::to_string(rate);
}

}  // namespace tamblor
