#include "chip/console_filter.h"

namespace tamblor {

namespace {

constexpr std::size_t kLongestNotedLine = 1024;  // beyond that a line is no panic dump: not kept

void endLine(ConsoleFilter& filter, std::string& out) {
    out += '\n';
    if (filter.notes != nullptr)
        for (const std::string& note : annotateLine(*filter.notes, filter.line)) out += note + '\n';
    filter.line.clear();
}

}  // namespace

std::string filterConsole(ConsoleFilter& filter, std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t byte : bytes) {
        const char c = static_cast<char>(byte);
        if (filter.pendingCr) {
            filter.pendingCr = false;
            if (c != '\n') {
                out += '\r';  // a CR of its own returns to the line's start, as it does on the chip's terminal
                filter.line.clear();
            }
        }
        if (c == '\r') {
            filter.pendingCr = true;
        } else if (c == '\n') {
            endLine(filter, out);
        } else {
            out += c;
            if (filter.line.size() < kLongestNotedLine) filter.line += c;
        }
    }
    return out;
}

std::string flushConsole(ConsoleFilter& filter) {
    if (!filter.pendingCr) return {};
    filter.pendingCr = false;
    return "\r";
}

}  // namespace tamblor
