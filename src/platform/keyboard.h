// The keys a user types while the program shows a chip's console: standard
// input taken byte by byte as it comes (a terminal in raw mode), and the
// requests to stop (SIGINT, SIGTERM, the console's close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tamblor::platform {

struct KeyboardState;
struct KeyboardCloser {
    void operator()(KeyboardState* state) const noexcept;  // the terminal's modes and the handlers as they were
};
using Keyboard = std::unique_ptr<KeyboardState, KeyboardCloser>;

// Takes over standard input (raw, no echo, when it is a terminal) and the
// stop requests until the handle is closed.
Keyboard openKeyboard();

// What has been typed since the last call, without waiting; 0 when nothing
// (or the input has ended).
std::size_t readKeys(KeyboardState& keyboard, std::uint8_t* out, std::size_t capacity);

// A signal or the console asked the program to end.
bool stopRequested(const KeyboardState& keyboard);

}  // namespace tamblor::platform
