#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "base/utf.h"
#include "platform/platform.h"

namespace tamblor {

thread_local ConsoleState g_console;

namespace {

std::mutex g_outputLock;  // whole writes from several threads
thread_local ConsoleSink* t_sink = nullptr;
thread_local std::string t_openLine;  // routed text behind the last newline

// Routed text: each newline hands the line over; a "\r" starts it again, as
// it would on the screen.
void writeRouted(const std::string& text) {
    for (char c : text) {
        if (c == '\n') {
            std::string line = std::move(t_openLine);
            t_openLine.clear();
            t_sink->line(line);
        } else if (c == '\r') {
            t_openLine.clear();
        } else {
            t_openLine += c;
        }
    }
}

// The first pass measures the text and, up to 255 bytes, also delivers it; 256 bytes or more take
// a second pass into a string of the right size. A failed conversion gives an empty text.
std::string formatV(const char* format, std::va_list args) {
    char small[256];
    std::va_list copy;
    // vsnprintf uses up the list it is given, so the first pass works on a copy and args stays
    // fresh for the second.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

constexpr char kEscape = '\x1b';

// A control sequence (ESC [ parameters, then a final byte from @ to ~) takes
// no room on the line; `at` points at its ESC and moves to its last byte.
bool skipControlSequence(const std::string& text, std::size_t& at) {
    if (text[at] != kEscape || at + 1 >= text.size() || text[at + 1] != '[') return false;
    std::size_t end = at + 2;
    while (end < text.size() && (text[end] < '@' || text[end] > '~')) ++end;
    // An unfinished sequence leaves `at` at text.size(), which ends the caller's loop.
    at = end;
    return true;
}

// Every write passes here, so the column follows what stands on the line.
void writeOut(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (skipControlSequence(text, at)) continue;
        if (c == '\n') ++g_console.lines;
        g_console.column = c == '\n' || c == '\r' ? 0 : static_cast<std::uint8_t>(g_console.column + 1);
    }
    if (t_sink != nullptr) {
        writeRouted(text);
        return;
    }
    std::lock_guard<std::mutex> hold(g_outputLock);
    platform::writeOut(text.data(), text.size());
}

}  // namespace

char* appendFormat(TextBuf& text, const char* format, ...) {
    if (text.capacity == 0) return text.buffer;
    std::uint32_t room = text.capacity - text.position;  // bytes left, terminator included
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text.buffer + text.position, room, format, args);
    va_end(args);
    if (n > 0) {
        text.position = static_cast<std::uint32_t>(n) < room ? text.position + static_cast<std::uint32_t>(n)
                                                             : text.capacity - 1;
    }
    text.buffer[text.position] = '\0';
    return text.buffer;
}

void routeConsole(ConsoleSink* sink) {
    if (t_sink != nullptr && !t_openLine.empty()) writeRouted("\n");
    t_sink = sink;
    t_openLine.clear();
    g_console.column = 0;
}

bool consoleRouted() { return t_sink != nullptr; }

void writeUnrouted(const std::string& text) {
    std::lock_guard<std::mutex> hold(g_outputLock);
    platform::writeOut(text.data(), text.size());
}

void reportTransfer(const std::string& label, std::uint64_t done, std::uint64_t total, std::uint64_t elapsedMs) {
    if (t_sink != nullptr) t_sink->progress(label, done, total, elapsedMs);
}

void setupConsole() {
    platform::ConsoleInfo info = platform::setupConsole();
    g_console.width = static_cast<std::uint8_t>(info.width);
    g_console.height = static_cast<std::uint8_t>(info.height);
}

std::string loadMsg(MsgId id) {
    // Sixteen messages share a block and blocks count from 1: id 0x25 is entry 5 of block 3.
    std::span<const std::uint16_t> block = platform::stringBlock((id >> 4) + 1u);
    std::size_t at = 0;
    for (unsigned entry = 0; entry < (id & 15u); ++entry) {
        if (at >= block.size()) return {};
        // An entry is its length followed by that many UTF-16 units, so an empty one still takes
        // one unit.
        at += 1 + block[at];
    }
    if (at >= block.size()) return {};
    std::size_t count = block[at];
    if (at + 1 + count > block.size()) return {};  // a damaged block yields nothing, not a read past it
    return utf16ToUtf8(block.subspan(at + 1, count));
}

std::size_t printTextV(const char* format, std::va_list args) {
    std::string text = formatV(format, args);
    writeOut(text);
    return text.size();
}

std::size_t printText(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::size_t n = printTextV(format, args);
    va_end(args);
    return n;
}

void printChar(char c) { writeOut(std::string(1, c)); }

void printBytes(std::string_view bytes) { writeOut(std::string(bytes)); }

void printError(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(g_outputLock);
    platform::writeErr(text.data(), text.size());
}

void newLine() { printChar('\n'); }

void reportFatal(const FatalError& error) {
    if (g_console.column != 0) newLine();
    // Goes out as it stands: the text is already formatted, and a % in it must not be read as a
    // conversion again.
    writeOut(error.text + '\n');
}

void fatal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    throw FatalError{std::move(text)};
}

void fatalMsg(unsigned id, ...) {
    std::string format = loadMsg(static_cast<MsgId>(id));
    std::va_list args;
    va_start(args, id);
    std::string text = formatV(format.c_str(), args);
    va_end(args);
    throw FatalError{std::move(text)};
}

namespace {
// An absent message is an empty format and prints nothing; printMsgLine still ends the line.
void printMsgV(unsigned id, std::va_list args) {
    std::string format = loadMsg(static_cast<MsgId>(id));
    printTextV(format.c_str(), args);
}
}  // namespace

void printMsg(unsigned id, ...) {
    std::va_list args;
    va_start(args, id);
    printMsgV(id, args);
    va_end(args);
}

void printMsgLine(unsigned id, ...) {
    std::va_list args;
    va_start(args, id);
    printMsgV(id, args);
    va_end(args);
    newLine();
}

void printLine(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    printTextV(format, args);
    va_end(args);
    newLine();
}

}  // namespace tamblor
