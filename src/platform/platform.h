// The seam between the portable program and the operating system. Everything
// that calls the OS lives behind these functions, one implementation per OS
// under posix/ and win32/; the build picks the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamblor::platform {

struct ConsoleInfo {
    bool utf8 = false;  // the console now takes UTF-8 output
    int width = 80;     // window size in character cells; 80 x 25 when unknown
    int height = 25;
};

// Prepares the console for UTF-8 output and measures its window.
ConsoleInfo setupConsole();

// Unbuffered writes of bytes (UTF-8 text) to standard output and error.
void writeOut(const char* bytes, std::size_t length);
void writeErr(const char* bytes, std::size_t length);

// String-table block `number` in the user's language: 16 entries, each a u16
// count and that many UTF-16 code units. Empty when the block does not exist.
std::span<const std::uint16_t> stringBlock(unsigned number);

// A raw-data resource of the program by numeric id; empty when absent.
std::span<const std::uint8_t> rawResource(unsigned id);

}  // namespace tamblor::platform
