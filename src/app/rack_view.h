// What the user sees of a rack of boards while their workers run. On a
// terminal that takes ESC sequences: one line per board, redrawn in place
// (port, chip and MAC once known, what it does, percent and rate). Anywhere
// else: every line a board prints, whole, behind its port's name. At the end
// a table of every board's result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/console.h"

namespace tamblor {

struct BoardState {
    std::string port;  // as named
    std::string chip;  // once connected
    std::string mac;
    std::string phase;                                 // the last line it printed, or its transfer's label
    std::uint64_t done = 0, total = 0, elapsedMs = 0;  // its transfer, while one runs
    bool transferring = false;
    bool finished = false;
    bool ok = false;
    std::string reason;  // why it failed: the last line it printed
    std::uint64_t startMs = 0, endMs = 0;
};

struct RackView {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<BoardState> boards;
    bool inPlace = false;       // one line per board redrawn on a terminal
    unsigned width = 0;         // the terminal's columns, 0 when unknown
    std::size_t portWidth = 0;  // the longest port name
    bool drawn = false;
    std::string advice;  // the hint after a failed connection: shown, but no board's phase or reason
};

// A view of boards on these ports, in place when standard output allows.
void startRackView(RackView& view, const std::vector<std::string>& ports);

// From a board's worker: a line it printed, the state of its transfer, what
// it found when it connected, and its end.
void boardLine(RackView& view, std::size_t board, const std::string& text);
void boardTransfer(RackView& view, std::size_t board, const std::string& label, std::uint64_t done, std::uint64_t total,
                   std::uint64_t elapsedMs);
void boardConnected(RackView& view, std::size_t board, const std::string& chip, const std::string& mac);
void boardFinished(RackView& view, std::size_t board, bool ok, const std::string& failure);

// The coordinator's loop: redraws the board lines until every board has
// finished (on a terminal; otherwise it only waits).
void watchRack(RackView& view);

// The table of results and, when some failed, the line naming them; true
// when every board succeeded.
bool reportRack(RackView& view);

// Forwards one worker's console to its board in the view.
struct BoardSink : ConsoleSink {
    RackView& view;
    std::size_t board;
    BoardSink(RackView& v, std::size_t b) : view(v), board(b) {}
    void line(const std::string& text) override { boardLine(view, board, text); }
    void progress(const std::string& label, std::uint64_t done, std::uint64_t total, std::uint64_t elapsedMs) override {
        boardTransfer(view, board, label, done, total, elapsedMs);
    }
};

}  // namespace tamblor
