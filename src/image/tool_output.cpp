/*
 * Turns the text printed by binary tools into a symbol list and an entry address. Both parsers
 * share one line splitter that works on views into the caller's text, and copy what they keep.
 * Lines that do not fit the expected shape are passed over without an error.
 */
#include "image/tool_output.h"

#include "base/numbers.h"

namespace tamblor {

namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kEntryLabel = "Entry point address:";
constexpr std::string_view kUndefinedType = "U";

// Calls `use` for each line, without its line break (the tools on Windows
// end lines with CR LF).
template <typename Use>
void forEachLine(std::string_view text, Use use) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        use(line);
        // A last line without a line break has been handled by now. Going on would add 1 to npos,
        // which wraps to 0, and the same line would repeat forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        std::size_t start = line.find_first_not_of(kBlanks);
        if (start == std::string_view::npos) return out;
        line.remove_prefix(start);
        std::size_t end = line.find_first_of(kBlanks);
        out.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return out;
        line.remove_prefix(end);
    }
}

bool isHexNumber(std::string_view text) {
    // A 32-bit value has at most eight digits, so a line with a 16-digit address is skipped, not
    // cut down.
    if (text.empty() || text.size() > 8) return false;
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::uint32_t hexValue(std::string_view digits) {
    // The view may end in the middle of a line; the copy supplies the terminating null that
    // parseUnsigned gets no length for.
    std::string text(digits);
    return parseUnsigned(text.c_str(), nullptr, 16);
}

}  // namespace

SymbolListing parseSymbolListing(std::string_view text) {
    SymbolListing listing;
    forEachLine(text, [&](std::string_view line) {
        std::vector<std::string_view> parts = tokens(line);
        // "40080000 T main" has three parts and yields main with 0x40080000; "w name" has two but
        // no U, so it is dropped.
        if (parts.size() == 2 && parts[0] == kUndefinedType) {
            listing.undefined.emplace_back(parts[1]);
        } else if (parts.size() == 3 && isHexNumber(parts[0]) && parts[1].size() == 1) {
            listing.symbols.push_back({std::string(parts[2]), hexValue(parts[0])});
        }
    });
    return listing;
}

std::uint32_t parseEntryPoint(std::string_view text) {
    std::uint32_t entry = kNoAddress;
    bool found = false;
    forEachLine(text, [&](std::string_view line) {
        // The splitter cannot be stopped early, so lines after the first match are ignored here.
        if (found) return;
        std::size_t start = line.find_first_not_of(kBlanks);
        if (start == std::string_view::npos || line.substr(start, kEntryLabel.size()) != kEntryLabel) return;
        std::string value(line.substr(start + kEntryLabel.size()));
        const char* end = nullptr;
        std::uint32_t address = parseUnsigned(value.c_str(), &end, 16);
        if (end == value.c_str()) return;  // no digits: look on
        entry = address;
        found = true;
    });
    return entry;
}

}  // namespace tamblor
