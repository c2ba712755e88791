#include "chip/monitor.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/console.h"
#include "base/messages.h"
#include "image/address_notes.h"
#include "link/port.h"
#include "platform/keyboard.h"
#include "chip/connect.h"
#include "chip/console_filter.h"

namespace tamblor {

namespace {

// How long a read waits for the chip before the keyboard is looked at again.
constexpr unsigned kInputPollMs = 20;
constexpr std::size_t kKeyChunk = 64;

void show(std::string_view text) {
    if (!text.empty()) printBytes(text);
}

// The keys up to Ctrl-] go to the chip; false once Ctrl-] was typed.
bool forwardKeys(TargetLink& link, platform::KeyboardState& keyboard) {
    std::array<std::uint8_t, kKeyChunk> keys{};
    const std::size_t n = platform::readKeys(keyboard, keys.data(), keys.size());
    const auto end = std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n), kMonitorExitKey);
    const std::size_t before = static_cast<std::size_t>(end - keys.begin());
    // Keys a chip held in reset cannot take are lost, as on a line without flow control; the
    // monitor goes on showing what comes.
    if (before > 0) (void)writeBytes(link, keys.data(), before);
    return before == n;
}

}  // namespace

bool runMonitor(TargetLink& link, const MonitorSettings& settings) {
    // A port already at the rate is left alone: setting it again may drop what has arrived (the
    // first lines of an application that -r has just started).
    if (link.port.driver->fixedRate) printMsgLine(msg::NetFixedRate, static_cast<unsigned>(portBaud(link)));
    else if (portBaud(link) != settings.baud && !setBaudRate(link, settings.baud)) return false;
    link.currentBaud = settings.baud;
    if (settings.reset) {
        purgeInput(link);
        resetIntoApplication(link);
    }
    if (g_console.column != 0) newLine();
    printMsgLine(msg::MonitorStart, static_cast<unsigned>(settings.baud));
    ConsoleFilter filter{.notes = settings.notes};
    setReadTimeout(link, kInputPollMs);
    platform::Keyboard keyboard = platform::openKeyboard();
    for (;;) {
        std::span<const std::uint8_t> received = takeInput(link);
        show(filterConsole(filter, received));
        if (platform::stopRequested(*keyboard) || !forwardKeys(link, *keyboard)) break;
    }
    keyboard.reset();
    show(flushConsole(filter));
    if (g_console.column != 0) newLine();
    printMsgLine(msg::MonitorEnd);
    return true;
}

}  // namespace tamblor
