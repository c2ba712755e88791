// Progress of a long transfer (flash write and read, memory dump, RAM load).
// On a terminal: one line redrawn in place, cleared to its end, with the
// percent, the bytes done of the total, the rate and the time left, drawn
// when the percent moves or 100 ms have passed. Anywhere else (a log, a
// pipe): a line of its own at each 10 %. Work that reports nothing until it
// ends (the whole-flash erase) shows the time so far, on a terminal only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamblor {

struct ProgressLine {
    std::string label;  // what is going on, e.g. "Writing at 0x10000"
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t startMs = 0;
    std::uint64_t drawnMs = 0;
    unsigned shownPercent = 0;    // terminal: the percent on screen; else the last 10 % step written
    std::size_t drawnLength = 0;  // what padding must cover where ESC [ K is not understood
    unsigned width = 0;           // the terminal's columns, 0 when unknown
    bool terminal = false;
    bool eraseToEnd = false;
    bool drawn = false;    // terminal: the line is on screen now
    bool waiting = false;  // no measure: only the time so far is shown
};

enum class ProgressEnd : std::uint8_t {
    Clear,  // a closing line of the caller takes the progress line's place
    Keep,   // the final state stays as the transfer's line
};

// Starts on a line of its own (ending whatever the current line holds).
ProgressLine startProgress(std::string label, std::uint64_t total);
// `done` bytes of the total are through.
void showProgress(ProgressLine& line, std::uint64_t done);
// Work without a measure; showWaiting redraws its time so far at most every 100 ms.
ProgressLine startWaiting(std::string label);
void showWaiting(ProgressLine& line);
// A line of its own in the middle of the transfer; the progress goes on below.
void noteProgress(ProgressLine& line, const std::string& text);
void endProgress(ProgressLine& line, ProgressEnd end);

// One progress line: "Writing at 0x10000: 45 % (29696 of 65536 bytes, 85
// kbit/s, 0:04 left)". Rate and time left need some bytes and time behind them.
std::string progressText(const std::string& label, std::uint64_t done, std::uint64_t total, std::uint64_t elapsedMs);
// "Flash erase: 3.2 s".
std::string waitingText(const std::string& label, std::uint64_t elapsedMs);

}  // namespace tamblor
