#include "base/progress.h"

#include <algorithm>
#include <cstdio>

#include "base/console.h"
#include "platform/progress_output.h"
#include "platform/serial.h"

namespace tamblor {

namespace {

constexpr unsigned kFullPercent = 100;
constexpr unsigned kLogStepPercent = 10;
constexpr std::uint64_t kRedrawMs = 100;
constexpr const char* kEraseToEnd = "\x1b[K";
constexpr std::uint64_t kSecondsPerMinute = 60, kSecondsPerHour = 3600;

unsigned percentOf(std::uint64_t done, std::uint64_t total) {
    // An empty transfer counts as complete, which also avoids dividing by zero. Below the total
    // the result is rounded down, so 999 of 1000 bytes show 99 and 100 appears only at the end.
    if (total == 0 || done >= total) return kFullPercent;
    return static_cast<unsigned>(done * kFullPercent / total);
}

std::string duration(std::uint64_t seconds) {
    char text[32];
    if (seconds >= kSecondsPerHour)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / kSecondsPerHour),
                      static_cast<unsigned long long>(seconds % kSecondsPerHour / kSecondsPerMinute),
                      static_cast<unsigned long long>(seconds % kSecondsPerMinute));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / kSecondsPerMinute),
                      static_cast<unsigned long long>(seconds % kSecondsPerMinute));
    return text;
}

// "\r", the text, and whatever clears the rest of the line. The text is cut
// to the window: a line that wrapped could not be redrawn in place.
void draw(ProgressLine& line, std::uint64_t now) {
    std::string text = line.waiting ? waitingText(line.label, now - line.startMs)
                                    : progressText(line.label, line.done, line.total, now - line.startMs);
    if (line.width > 1 && text.size() >= line.width) text.resize(line.width - 1u);
    std::string out = "\r" + text;
    if (line.eraseToEnd) out += kEraseToEnd;
    else if (line.drawnLength > text.size()) out.append(line.drawnLength - text.size(), ' ');
    printText("%s", out.c_str());
    line.drawnLength = text.size();
    line.drawnMs = now;
    line.shownPercent = percentOf(line.done, line.total);
    line.drawn = true;
}

void erase(ProgressLine& line) {
    if (!line.drawn) return;
    if (line.eraseToEnd) printText("\r%s", kEraseToEnd);
    else printText("\r%*s\r", static_cast<int>(line.drawnLength), "");
    line.drawn = false;
    line.drawnLength = 0;
}

// A line of its own, drawn at once on a terminal.
ProgressLine begin(std::string label, std::uint64_t total, bool waiting) {
    if (g_console.column != 0) newLine();
    platform::ProgressOutput output = platform::progressOutput();
    ProgressLine line;
    line.label = std::move(label);
    line.total = total;
    line.waiting = waiting;
    line.terminal = output.terminal && !consoleRouted();  // a worker's board line is drawn by its coordinator
    line.eraseToEnd = output.eraseToEnd;
    line.width = output.width;
    line.startMs = platform::tickMs();
    if (line.terminal) draw(line, line.startMs);
    return line;
}

}  // namespace

std::string progressText(const std::string& label, std::uint64_t done, std::uint64_t total, std::uint64_t elapsedMs) {
    unsigned percent = percentOf(done, total);
    char text[160];
    int n = std::snprintf(text, sizeof text, "%s: %u %% (%llu of %llu bytes", label.c_str(), percent,
                          static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    std::string result(text, static_cast<std::size_t>(std::max(n, 0)));
    // Both values are divisors below, so rate and time left wait until neither is zero.
    if (done > 0 && elapsedMs > 0) {
        // Bits per millisecond equal kbit/s: 65536 bytes in 4096 ms give 128.
        std::snprintf(text, sizeof text, ", %llu kbit/s", static_cast<unsigned long long>(done * 8 / elapsedMs));
        result += text;
        if (done < total) {
            // Assumes the average rate so far holds: 25000 of 100000 bytes in 2000 ms leave 6000
            // ms. The seconds are then rounded up, so 6001 ms show as 0:07.
            std::uint64_t leftMs = (total - done) * elapsedMs / done;
            result += ", " + duration((leftMs + 999) / 1000) + " left";
        }
    }
    return result + ")";
}

std::string waitingText(const std::string& label, std::uint64_t elapsedMs) {
    char text[32];
    // Tenths are cut, not rounded: 3290 ms show as 3.2 s.
    std::snprintf(text, sizeof text, ": %llu.%llu s", static_cast<unsigned long long>(elapsedMs / 1000),
                  static_cast<unsigned long long>(elapsedMs % 1000 / 100));
    return label + text;
}

ProgressLine startWaiting(std::string label) { return begin(std::move(label), 0, true); }

void showWaiting(ProgressLine& line) {
    std::uint64_t now = platform::tickMs();
    if (line.terminal && now - line.drawnMs >= kRedrawMs) draw(line, now);
}

ProgressLine startProgress(std::string label, std::uint64_t total) { return begin(std::move(label), total, false); }

void showProgress(ProgressLine& line, std::uint64_t done) {
    line.done = std::min(done, line.total);
    unsigned percent = percentOf(line.done, line.total);
    std::uint64_t now = platform::tickMs();
    reportTransfer(line.label, line.done, line.total, now - line.startMs);
    if (line.terminal) {
        if (!line.drawn || percent != line.shownPercent || now - line.drawnMs >= kRedrawMs) draw(line, now);
        return;
    }
    unsigned step = percent / kLogStepPercent * kLogStepPercent;
    if (step <= line.shownPercent) return;
    line.shownPercent = step;
    printLine("%s", progressText(line.label, line.done, line.total, now - line.startMs).c_str());
}

void noteProgress(ProgressLine& line, const std::string& text) {
    // Saved first because erase resets the flag.
    bool onScreen = line.drawn;
    erase(line);
    printLine("%s", text.c_str());
    if (onScreen) draw(line, platform::tickMs());
}

void endProgress(ProgressLine& line, ProgressEnd end) {
    // Elsewhere the lines written are already complete, so there is nothing to erase or end.
    if (!line.terminal) return;
    if (end == ProgressEnd::Clear) {
        erase(line);
        return;
    }
    // Drawn regardless of the 100 ms limit, so the line that stays shows the last state.
    draw(line, platform::tickMs());
    newLine();
    line.drawn = false;
}

}  // namespace tamblor
