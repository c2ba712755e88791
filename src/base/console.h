// Console output, the message catalogue and the fatal error. All text the
// program shows goes through here, as UTF-8, to standard output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tamblor {

using MsgId = std::uint16_t;

// A catalogue message whose texts take arguments of the types Args, in order.
// The ids are generated from the catalogue (base/messages.h, msg::<name>), so
// the compiler checks every call's arguments against the texts.
template <typename... Args>
struct Message {
    MsgId id;
};

// Console counters other code uses to lay out text by column; every write
// below keeps them (bytes since the last line start, "\r" included). Eight-bit
// arithmetic, as the layout rules assume. Each thread has its own: a worker's
// column is that of its own lines.
struct ConsoleState {
    std::uint8_t column = 0;
    std::uint8_t lines = 0;
    std::uint8_t width = 80;
    std::uint8_t height = 25;
};

extern thread_local ConsoleState g_console;

// Where a worker's output goes instead of standard output: its text as whole
// lines (without their newline), and the state of its transfer.
struct ConsoleSink {
    virtual ~ConsoleSink() = default;
    virtual void line(const std::string& text) = 0;
    virtual void progress(const std::string& label, std::uint64_t done, std::uint64_t total,
                          std::uint64_t elapsedMs) = 0;
};

// Routes this thread's output to `sink` (nullptr: standard output again); a
// line left open is delivered first. Output not routed is written whole under
// one lock, so threads never cut into each other's text.
void routeConsole(ConsoleSink* sink);
bool consoleRouted();
// Text straight to standard output, from any thread, routed or not (a
// coordinator showing its workers' lines); the column is not kept.
void writeUnrouted(const std::string& text);
// Tells this thread's sink, if any, how a transfer stands.
void reportTransfer(const std::string& label, std::uint64_t done, std::uint64_t total, std::uint64_t elapsedMs);

// Bounded text builder over an array the caller owns.
struct TextBuf {
    char* buffer;
    std::uint32_t capacity;  // terminator included
    std::uint32_t position;  // buffer[position] is always 0

    TextBuf(char* storage, std::uint32_t size) : buffer(storage), capacity(size), position(0) {
        if (size > 0) storage[0] = '\0';
    }
};

#if defined(__MINGW32__)  // mingw formats as C99 does (%zu, %lld), not as msvcrt
#define TAMBLOR_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TAMBLOR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

// Appends a formatted text, cut to what fits; returns the buffer's start.
char* appendFormat(TextBuf& text, const char* format, ...) TAMBLOR_PRINTF(2, 3);

void setupConsole();

// Catalogue text in the user's language, as UTF-8; empty when absent.
std::string loadMsg(MsgId id);

// The error that ends the run. fatal() throws it; runMain catches it, ends
// the open console line, prints the text and exits with code 2. Whatever is
// pending on the way (files half written) goes away in its destructor.
struct FatalError {
    std::string text;
};

[[noreturn]] void fatal(const char* format, ...) TAMBLOR_PRINTF(1, 2);
// The id is taken as unsigned: a u16 before "..." would be promoted.
[[noreturn]] void fatalMsg(unsigned id, ...);
// Prints a caught FatalError on a line of its own.
void reportFatal(const FatalError& error);
void printMsg(unsigned id, ...);
void printMsgLine(unsigned id, ...);
void printLine(const char* format, ...) TAMBLOR_PRINTF(1, 2);
void newLine();

// The typed calls of the generated ids.
template <typename... Args>
[[noreturn]] void fatalMsg(Message<Args...> message, std::type_identity_t<Args>... args) {
    fatalMsg(unsigned{message.id}, args...);
}
template <typename... Args>
void printMsg(Message<Args...> message, std::type_identity_t<Args>... args) {
    printMsg(unsigned{message.id}, args...);
}
template <typename... Args>
void printMsgLine(Message<Args...> message, std::type_identity_t<Args>... args) {
    printMsgLine(unsigned{message.id}, args...);
}

// Text as it is formatted (progress, reports); returns the bytes written.
std::size_t printText(const char* format, ...) TAMBLOR_PRINTF(1, 2);
std::size_t printTextV(const char* format, std::va_list args);
void printChar(char c);
// Bytes as they stand, e.g. a chip's console output.
void printBytes(std::string_view bytes);

// Serial I/O error prefix, the one text that goes to standard error.
void printError(const char* format, ...) TAMBLOR_PRINTF(1, 2);

}  // namespace tamblor
