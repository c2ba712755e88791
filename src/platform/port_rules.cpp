#include "settings/port_rules.h"

#include <string>

#include "app/numbers.h"

namespace tamblor {

namespace {

constexpr std::size_t kComPrefixLength = 3;  // "COM"
constexpr std::uint32_t kHighestPort = 256;
constexpr std::uint32_t kMillion = 1000000;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }

}  // namespace

std::optional<std::uint8_t> portIndexFromName(std::u16string_view portName) {
    if (portName.size() <= kComPrefixLength || portName[0] != u'C') return std::nullopt;
    std::uint32_t number = 0;
    std::size_t at = kComPrefixLength;
    for (; at < portName.size() && isDigit(portName[at]) && number <= kHighestPort; ++at)
        number = number * 10 + static_cast<std::uint32_t>(portName[at] - u'0');
    if (at == kComPrefixLength || number == 0 || number > kHighestPort) return std::nullopt;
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
        if (cut > 0 && isHighSurrogate(text[cut - 1])) --cut;
        text.resize(cut);
    }
    return text;
}

std::size_t findPortSlot(std::size_t count, const std::function<std::uintptr_t(std::size_t)>& dataAt,
                         std::uintptr_t portIndex) {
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
    std::string copy(text);
    const char* end = nullptr;
    std::uint32_t number = parseUnsigned(copy.c_str(), &end, 10);
    if (end == copy.c_str()) return 0;
    std::string_view rest(end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest == "M") return number <= UINT32_MAX / kMillion ? number * kMillion : 0;
    return number;
}

}  // namespace tamblor
