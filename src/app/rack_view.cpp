#include "app/rack_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/messages.h"
#include "base/progress.h"
#include "platform/progress_output.h"
#include "platform/serial.h"

namespace tamblor {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr const char* kEraseToEnd = "\x1b[K";
constexpr unsigned kFullPercent = 100;

// Characters on the screen: UTF-8 continuation bytes take no column (German texts).
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(const std::string& text, std::size_t width) {
    std::size_t used = columns(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

// "12.3 s"
std::string seconds(std::uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%llu s", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000 / 100));
    return text;
}

std::string resultText(const BoardState& board) {
    if (board.ok) return loadMsg(msg::RackOk.id);
    return board.reason.empty() ? loadMsg(msg::RackFailedNoReason.id) : board.reason;
}

// What the board does now: its transfer with percent and rate, else its last line.
std::string doing(const BoardState& board) {
    if (board.finished) return resultText(board);
    if (!board.transferring) return board.phase;
    unsigned percent = board.total == 0 ? kFullPercent : static_cast<unsigned>(board.done * kFullPercent / board.total);
    char text[64];
    std::snprintf(text, sizeof text, ": %u %%", percent);
    std::string line = board.phase + text;
    if (board.elapsedMs > 0) {
        std::snprintf(text, sizeof text, ", %llu kbit/s",
                      static_cast<unsigned long long>(board.done * 8 / board.elapsedMs));
        line += text;
    }
    return line;
}

std::string boardText(const RackView& view, const BoardState& board) {
    std::string text = padded(board.port, view.portWidth) + "  " + padded(board.chip, 10) + padded(board.mac, 19) +
                       doing(board);
    if (view.width > 1 && text.size() >= view.width) text.resize(view.width - 1u);
    return text;
}

// Every board's line, over the ones drawn before. Called with the lock held.
void redraw(RackView& view) {
    char up[32] = "";
    if (view.drawn) std::snprintf(up, sizeof up, "\x1b[%uA", static_cast<unsigned>(view.boards.size()));
    std::string out = up;
    for (const BoardState& board : view.boards) {
        out += '\r';
        out += boardText(view, board);
        out += kEraseToEnd;
        out += '\n';
    }
    writeUnrouted(out);
    view.drawn = true;
}

bool allFinished(const RackView& view) {
    return std::all_of(view.boards.begin(), view.boards.end(), [](const BoardState& b) { return b.finished; });
}

}  // namespace

void startRackView(RackView& view, const std::vector<std::string>& ports) {
    platform::ProgressOutput output = platform::progressOutput();
    view.inPlace = output.terminal && output.eraseToEnd;
    view.width = output.width;
    view.advice = loadMsg(msg::HoldBootAdvice.id);
    std::uint64_t now = platform::tickMs();
    for (const std::string& port : ports) {
        BoardState& board = view.boards.emplace_back();
        board.port = port;
        board.startMs = now;
        view.portWidth = std::max(view.portWidth, port.size());
    }
    // Lines that scrolled off the top cannot be drawn over: more boards than rows get whole lines.
    if (view.boards.size() >= g_console.height) view.inPlace = false;
}

void boardLine(RackView& view, std::size_t board, const std::string& text) {
    std::lock_guard<std::mutex> hold(view.lock);
    BoardState& state = view.boards[board];
    // The transfer's own step lines say what its state already shows.
    bool transferStep = state.transferring && text.starts_with(state.phase + ":");
    if (!text.empty() && !transferStep && text != view.advice) {
        state.phase = text;
        state.transferring = false;
    }
    if (!view.inPlace && !text.empty()) writeUnrouted(padded(state.port + ":", view.portWidth + 1) + " " + text + "\n");
}

void boardTransfer(RackView& view, std::size_t board, const std::string& label, std::uint64_t done, std::uint64_t total,
                   std::uint64_t elapsedMs) {
    std::lock_guard<std::mutex> hold(view.lock);
    BoardState& state = view.boards[board];
    state.phase = label;
    state.done = done;
    state.total = total;
    state.elapsedMs = elapsedMs;
    state.transferring = true;
}

void boardConnected(RackView& view, std::size_t board, const std::string& chip, const std::string& mac) {
    std::lock_guard<std::mutex> hold(view.lock);
    view.boards[board].chip = chip;
    view.boards[board].mac = mac;
}

void boardFinished(RackView& view, std::size_t board, bool ok, const std::string& failure) {
    {
        std::lock_guard<std::mutex> hold(view.lock);
        BoardState& state = view.boards[board];
        state.finished = true;
        state.ok = ok;
        state.endMs = platform::tickMs();
        if (!ok) state.reason = failure.empty() ? state.phase : failure;
    }
    view.changed.notify_all();
}

void watchRack(RackView& view) {
    std::unique_lock<std::mutex> hold(view.lock);
    for (;;) {
        if (view.inPlace) redraw(view);
        if (allFinished(view)) return;
        view.changed.wait_for(hold, kRedraw);
    }
}

bool reportRack(RackView& view) {
    std::lock_guard<std::mutex> hold(view.lock);
    std::vector<std::vector<std::string>> rows;
    rows.push_back({loadMsg(msg::RackColumnPort.id), loadMsg(msg::RackColumnChip.id), loadMsg(msg::RackColumnMac.id),
                    loadMsg(msg::RackColumnResult.id), loadMsg(msg::RackColumnTime.id)});
    std::string failed;
    unsigned failures = 0;
    for (const BoardState& board : view.boards) {
        rows.push_back({board.port, board.chip.empty() ? "-" : board.chip, board.mac.empty() ? "-" : board.mac,
                        resultText(board), seconds(board.endMs - board.startMs)});
        if (board.ok) continue;
        ++failures;
        failed += (failed.empty() ? "" : ", ") + board.port;
    }
    // Widths by column; the result, which may be long, is padded like the others so the time lines up.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], columns(row[column]));
    std::string out = "\n";
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column + 1 < row.size(); ++column)
            line += padded(row[column], widths[column]) + "  ";
        out += line + row.back() + "\n";
    }
    writeUnrouted(out);
    unsigned count = static_cast<unsigned>(view.boards.size());
    if (failures == 0) printMsgLine(msg::RackAllOk, count);
    else printMsgLine(msg::RackSomeFailed, failures, count, failed.c_str());
    return failures == 0;
}

}  // namespace tamblor
