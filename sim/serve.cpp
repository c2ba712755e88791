#include "serve.h"

#include "board.h"
#include "line.h"
#include "protocol.h"
#include "pty.h"
#include "rng.h"
#include "usb_bulk.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

namespace tamblor::sim {
namespace {

constexpr std::uint64_t MaxWaitUs = 500000;
constexpr std::uint64_t PacingStepUs = 1000;
// A stub on the chip's clock runs in steps at least this far apart: it catches up on what arrived
// meanwhile by its own clock, so only its answers wait this much longer.
constexpr std::uint64_t ClockStepUs = 250;
constexpr std::uint64_t FinishUs = 100000;
// A paced line keeps this much ahead of the chip beyond its latency, and never less than these bytes.
constexpr std::uint64_t PacedLeadUs = 3000;
constexpr std::size_t PacedLeastLeadBytes = 256;
// After the chip has left its loader, the last reply still needs the host to
// read it before the device goes away.
constexpr std::uint64_t LeaveLingerUs = 2000000;
// A USB-Serial-JTAG that went away with the chip's reset is enumerated anew about this much later.
constexpr std::uint64_t UsbReappearUs = 1000000;

// Bytes of one write of the host. Byte i reaches the chip when the line has carried it.
struct Incoming {
    std::uint64_t start;   // when the first byte began to cross (latency included)
    std::uint64_t index0;  // bytes[0] is this byte of the write (after bytes lost before it)
    Bytes bytes;
    std::uint32_t hostBaud;
    std::uint64_t handedOver;  // when the host wrote them
    std::size_t offset = 0;    // bytes before it are with the chip
};

struct Outgoing {
    std::uint64_t due;
    Bytes bytes;
    std::uint32_t baud;
    bool started = false;
    std::uint64_t start = 0;
    std::size_t written = 0;
    bool endsTransferStep = false;  // the last bytes of an answer within a flash transfer
    bool lastBeforeReset = false;   // the chip resets itself once they have gone
};

class Loop {
public:
    Loop(const SimOptions& options, HostLine& pty, Chip& chip, const LogSink& log, LineStats& line)
        : options_(options),
          pty_(pty),
          chip_(chip),
          log_(log),
          line_(line),
          lineRng_(options.chip.seed ^ 0x6C696E65u),
          board_(options.board) {}

    void run(const SaveFlash& save);

private:
    std::uint64_t latencyUs() const { return std::uint64_t(options_.latencyMs) * 1000; }
    bool usb() const { return options_.usbSerialJtag; }
    bool paced() const { return options_.wire || usb(); }
    // When `count` bytes that began crossing at `start` have crossed.
    std::uint64_t crossedUs(std::uint64_t start, std::uint64_t count, std::uint32_t baud) const {
        if (usb()) return count == 0 ? start : usbCrossedUs(start, count - 1);
        return start + wireTimeUs(count, baud);
    }
    // On the USB-Serial-JTAG the host's rate means nothing: the chip hears it at its own.
    std::uint32_t heardBaud(std::uint32_t hostBaud) const { return usb() ? chip_.baud() : hostBaud; }
    void note(const std::string& text) {
        if (log_) log_("note " + text);
    }
    void queue(std::vector<Emission> emissions, std::uint64_t now, bool transferStep = false);
    void feedChip(std::uint64_t now);
    std::uint64_t arrival(const Incoming& in, std::size_t i) const;
    std::uint64_t startNs(const Incoming& in, std::size_t i) const;
    void runClockedStub(std::uint64_t now);
    void proceedStub();
    std::size_t pieceEnd(const Incoming& in) const;
    void loseOverflow(std::uint64_t until);
    void holdBack(std::deque<Incoming>::iterator it, std::size_t from, std::uint64_t until);
    std::size_t bytesInFlight(std::uint64_t now) const;
    std::size_t readBudget(std::uint64_t now) const;
    void passIdleTime(std::uint64_t now);
    bool writeDue(std::uint64_t now);  // false when the line's buffer is full
    void readHost(std::uint64_t now);
    std::uint64_t nextEvent(std::uint64_t now) const;
    void followHostLines(std::uint64_t now);
    void bootWhenDue(std::uint64_t now);
    void vanish(std::uint64_t now);
    void ownReset(std::uint64_t now);
    void reappearWhenDue(std::uint64_t now);

    const SimOptions& options_;
    HostLine& pty_;
    Chip& chip_;
    const LogSink& log_;
    LineStats& line_;
    Rng lineRng_;
    Board board_;
    std::deque<Incoming> inbox_;
    std::deque<Outgoing> outbox_;
    std::uint64_t chipFree_ = 0;    // the chip works until then
    std::uint64_t lineFree_ = 0;    // the line towards the host carries bytes until then
    std::uint64_t inLineFree_ = 0;  // and the line from the host
    std::uint64_t lastHostByte_ = 0;
    std::uint64_t idleCounted_ = 0;  // the chip's idle time is counted up to here
    bool blocked_ = false;
    bool readHeld_ = false;                    // paced: the line has no room for more of the host's bytes now
    std::optional<std::uint64_t> reappearAt_;  // the device is gone until then
};

std::uint64_t Loop::arrival(const Incoming& in, std::size_t i) const {
    return paced() ? crossedUs(in.start, in.index0 + i + 1, in.hostBaud) : in.start;
}

// When byte i begins to cross. Without --wire the bytes come at once, but a stub on the chip's
// clock still hears them at the line's rate (its UART takes them behind each other).
std::uint64_t Loop::startNs(const Incoming& in, std::size_t i) const {
    if (usb()) return crossedUs(in.start, in.index0 + i + 1, in.hostBaud) * 1000;
    return in.start * 1000 + (options_.wire ? wireNs(in.index0 + i, in.hostBaud) : 0);
}

// The chip works on what it has at each frame's end: the next piece runs up to and with it.
std::size_t Loop::pieceEnd(const Incoming& in) const {
    const auto end = std::find(in.bytes.begin() + std::ptrdiff_t(in.offset), in.bytes.end(), SlipEnd);
    return end == in.bytes.end() ? in.bytes.size() : std::size_t(end - in.bytes.begin()) + 1;
}

// While the chip's code was busy until `until`, what arrived queued in its UART; once that was
// full, the bytes that kept arriving were lost. A paced line loses none: the UART takes no more
// than it has room for, and the rest crosses once the code reads again.
void Loop::loseOverflow(std::uint64_t until) {
    if (usb()) return;  // the host's controller waits for room in the chip's FIFO
    std::size_t room = chip_.rxHoldBytes();
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
        Incoming& in = *it;
        std::size_t lo = in.offset, hi = in.bytes.size();
        while (lo < hi) {  // the first byte that arrives after `until`
            const std::size_t mid = (lo + hi) / 2;
            if (arrival(in, mid) <= until) lo = mid + 1;
            else hi = mid;
        }
        const std::size_t arrived = lo - in.offset;
        if (arrived <= room) {
            room -= arrived;
            if (lo < in.bytes.size()) return;
            continue;
        }
        const std::size_t from = in.offset + room;
        if (options_.paced) {
            holdBack(it, from, until);
            return;
        }
        line_.rxOverflowBytes += lo - from;
        note(std::to_string(lo - from) + " bytes lost: the chip's receive FIFO was full");
        Incoming rest{in.start, in.index0 + lo, Bytes(in.bytes.begin() + std::ptrdiff_t(lo), in.bytes.end()),
                      in.hostBaud, in.handedOver};
        in.bytes.resize(from);
        room = 0;
        if (!rest.bytes.empty()) {
            inbox_.insert(std::next(it), std::move(rest));
            return;
        }
    }
}

// The bytes of `*it` from `from` on, and all behind them, cross only from `until` on, one after
// the other at the line's rate.
void Loop::holdBack(std::deque<Incoming>::iterator it, std::size_t from, std::uint64_t until) {
    Incoming& in = *it;
    if (from < in.bytes.size()) {
        Incoming rest{until, 0, Bytes(in.bytes.begin() + std::ptrdiff_t(from), in.bytes.end()), in.hostBaud,
                      in.handedOver};
        in.bytes.resize(from);
        it = inbox_.insert(std::next(it), std::move(rest));
    } else {
        ++it;
    }
    std::uint64_t lineFree = until;
    for (; it != inbox_.end(); ++it) {
        if (it->start + wireTimeUs(it->index0, it->hostBaud) < lineFree) {
            it->start = lineFree;
            it->index0 = 0;
        }
        lineFree = it->start + wireTimeUs(it->index0 + it->bytes.size(), it->hostBaud);
    }
    inLineFree_ = std::max(inLineFree_, lineFree - std::min(lineFree, latencyUs()));
}

// Bytes read from the host that have not reached the chip yet.
std::size_t Loop::bytesInFlight(std::uint64_t now) const {
    std::size_t n = 0;
    for (const Incoming& in : inbox_) {
        std::size_t lo = in.offset, hi = in.bytes.size();
        while (lo < hi) {  // the first byte that arrives after `now`
            const std::size_t mid = (lo + hi) / 2;
            if (arrival(in, mid) <= now) lo = mid + 1;
            else hi = mid;
        }
        n += in.bytes.size() - lo;
    }
    return n;
}

// A paced line reads the host only while little is on its way to the chip: what the line carries
// through the latency and a few steps more, as an emulator's or a USB port's buffer holds. The
// rest waits in the device, and the host's writes wait for room there.
std::size_t Loop::readBudget(std::uint64_t now) const {
    if (!options_.paced) return SIZE_MAX;
    if (chip_.stalled()) {
        std::size_t unread = 0;
        for (const Incoming& in : inbox_) unread += in.bytes.size() - in.offset;
        return unread >= UartRxFifoBytes ? 0 : UartRxFifoBytes - unread;
    }
    const std::uint32_t baud = pty_.hostBaud();
    const std::size_t lead = std::max<std::size_t>(PacedLeastLeadBytes,
                                                   (latencyUs() + PacedLeadUs) * baud / 10 / 1000000);
    const std::size_t inFlight = bytesInFlight(now);
    return inFlight >= lead ? 0 : lead - inFlight;
}

void Loop::queue(std::vector<Emission> emissions, std::uint64_t now, bool transferStep) {
    std::uint64_t t = std::max(now, chipFree_);
    const std::size_t before = outbox_.size();
    for (Emission& e : emissions) {
        if (e.atUs != 0) {  // from the chip's clock: the chip is never busy for the loop
            if (!e.bytes.empty()) outbox_.push_back({e.atUs + latencyUs(), std::move(e.bytes), e.baud});
        } else {
            t += e.delayUs;
            if (!e.bytes.empty()) outbox_.push_back({t + latencyUs(), std::move(e.bytes), e.baud});
        }
        if (e.lastBeforeReset && !outbox_.empty()) outbox_.back().lastBeforeReset = true;
    }
    if (transferStep && outbox_.size() > before) outbox_.back().endsTransferStep = true;
    chipFree_ = t;
}

void Loop::feedChip(std::uint64_t now) {
    // A hung chip's FIFO fills; on a paced line nothing more crosses then.
    if (options_.paced && chip_.stalled()) return;
    while (!inbox_.empty()) {
        Incoming& in = inbox_.front();
        if (in.offset == in.bytes.size()) {
            inbox_.pop_front();
            continue;
        }
        const std::size_t end = pieceEnd(in);
        if (chip_.timedStub()) {
            // Its UART takes the bytes as they arrive, whatever its code does meanwhile. Up to
            // then it runs ahead (what arrives before is known): it hears them at the rate its
            // UART runs at by then.
            const ByteView piece = ByteView(in.bytes).subspan(in.offset, end - in.offset);
            const std::uint64_t first = startNs(in, in.offset);
            runClockedStub(std::max(now, first / 1000));
            if (!chip_.timedStub()) continue;
            const std::uint64_t byteNs = usb() ? UsbFrameUs * 1000 / UsbFrameBytes : wireNs(1, in.hostBaud);
            queue(chip_.receive(piece, heardBaud(in.hostBaud), first / 1000, byteNs), now);
            in.offset = end;
            continue;
        }
        if (chipFree_ > now || chip_.stubWorking()) return;
        const std::uint64_t due = arrival(in, end - 1);
        if (due > now) return;
        const std::uint64_t at = std::max(due, chipFree_);
        const ByteView piece = ByteView(in.bytes).subspan(in.offset, end - in.offset);
        const std::uint64_t counted = chip_.transferStats().events;
        std::vector<Emission> out = chip_.receive(piece, heardBaud(in.hostBaud), at);
        // An emulated stub may take longer here than the chip's own time for the work (its busy
        // times are in the emissions): that time is the host's, not the chip's idle time.
        idleCounted_ = std::max(idleCounted_, monotonicUs());
        in.offset = end;
        const bool transferStep = chip_.transferStats().events != counted;
        if (transferStep && !line_.transferSeen) {
            line_.transferSeen = true;
            line_.transferStartUs = in.handedOver;
        }
        queue(std::move(out), at, transferStep);
        if (options_.wire && chipFree_ > at) loseOverflow(chipFree_);
    }
}

// A stub that handed over what it sent so far runs on, one piece each turn of the loop, so that
// what it sent goes to the host meanwhile. Its work goes on where the last piece's ended, on the
// chip's time: the emulator's own slowness is neither the chip's work nor its idle time.
void Loop::proceedStub() {
    if (!chip_.stubWorking()) return;
    const std::uint64_t counted = chip_.transferStats().events;
    std::vector<Emission> out = chip_.proceed();
    idleCounted_ = std::max(idleCounted_, monotonicUs());
    const std::uint64_t at = chipFree_;
    queue(std::move(out), at, chip_.transferStats().events != counted);
    if (options_.wire && chipFree_ > at) loseOverflow(chipFree_);
}

// A stub on the chip's clock runs up to now; what it lost to its full FIFO is counted.
void Loop::runClockedStub(std::uint64_t now) {
    if (!chip_.timedStub()) return;
    const std::uint64_t counted = chip_.transferStats().events;
    std::vector<Emission> out = chip_.advance(now);
    const bool transferStep = chip_.transferStats().events != counted;
    if (transferStep && !line_.transferSeen) {
        line_.transferSeen = true;
        line_.transferStartUs = now;
    }
    queue(std::move(out), now, transferStep);
    line_.rxOverflowBytes += chip_.takeRxLost();
}

// Time the chip spends without work (after chipFree_) passes for its watchdog too; a stub on the
// chip's clock counts it by that clock.
void Loop::passIdleTime(std::uint64_t now) {
    if (chip_.timedStub() || chip_.stubWorking()) {
        idleCounted_ = now;
        return;
    }
    const std::uint64_t from = std::max(idleCounted_, chipFree_);
    idleCounted_ = std::max(idleCounted_, now);
    if (now <= from) return;
    // The stub works on its own while it waits: until the next frame has arrived whole, when its
    // loop turns to that.
    std::uint64_t until = now;
    if (!inbox_.empty() && inbox_.front().offset < inbox_.front().bytes.size())
        until = std::min(until, arrival(inbox_.front(), pieceEnd(inbox_.front()) - 1));
    const std::uint64_t worked = until > from ? chip_.stubIdle(until - from) : 0;
    if (worked != 0) {
        chipFree_ = std::max(chipFree_, from + worked);
        if (options_.wire && chipFree_ > now) loseOverflow(chipFree_);
    }
    if (from + worked < now) queue(chip_.idle(now - from - worked), now);
}

bool Loop::writeDue(std::uint64_t now) {
    while (!outbox_.empty() && outbox_.front().due <= now) {
        Outgoing& o = outbox_.front();
        if (!o.started) {
            o.started = true;
            o.start = paced() ? std::max(now, lineFree_) : now;
            const std::uint32_t host = pty_.hostBaud();
            if (!usb() && !ratesMatch(host, o.baud)) {
                garble(o.bytes, lineRng_);
                note(std::to_string(o.bytes.size()) + " bytes to the host garbled: host at " + std::to_string(host) +
                     " baud, chip at " + std::to_string(o.baud));
            }
        }
        std::size_t allowed = o.bytes.size();
        if (usb()) {
            allowed = usbCarried(o.start, now, o.bytes.size());
        } else if (options_.wire) {
            if (now < o.start) return true;
            const std::uint64_t wire = wireTimeUs(o.bytes.size(), o.baud);
            const std::uint64_t carried = (now - o.start) * o.baud / 10 / 1000000 + 1;
            allowed = std::size_t(std::min<std::uint64_t>(carried, o.bytes.size()));
            // A short frame is handed over whole once its last byte has crossed: a
            // host waits for the end anyway, and a wake-up less keeps the round trip true.
            if (wire < PacingStepUs) allowed = now >= o.start + wire ? o.bytes.size() : 0;
        }
        if (o.written < allowed) {
            const std::size_t n = pty_.write(ByteView(o.bytes).subspan(o.written, allowed - o.written));
            o.written += n;
            if (n == 0) return false;
        }
        if (o.written < o.bytes.size()) return true;
        if (paced()) lineFree_ = crossedUs(o.start, o.bytes.size(), o.baud);
        line_.toHost.add(o.bytes.size(), usb() ? UsbLineBaud : o.baud);
        if (o.endsTransferStep) line_.transferEndUs = now;
        const bool reset = o.lastBeforeReset;
        outbox_.pop_front();
        if (usb() && reset) {
            vanish(now);
            return true;
        }
    }
    return true;
}

void Loop::readHost(std::uint64_t now) {
    const std::size_t budget = readBudget(now);
    Bytes bytes;
    if (budget == 0 || pty_.read(bytes, budget) == 0) return;
    lastHostByte_ = now;
    const std::uint32_t baud = pty_.hostBaud();
    line_.toChip.add(bytes.size(), usb() ? UsbLineBaud : baud);
    std::uint64_t start = now;
    if (paced()) {
        start = std::max(now, inLineFree_);
        inLineFree_ = crossedUs(start, bytes.size(), baud);
    }
    inbox_.push_back({start + latencyUs(), 0, std::move(bytes), baud, now});
    // Bytes due while the chip still works go to its FIFO, as far as that holds them (a stub on
    // the chip's clock has its own).
    if (options_.wire && chipFree_ > start && !chip_.timedStub()) loseOverflow(chipFree_);
}

// DTR and RTS reach the chip through the board; a purge drops what the host has not got yet.
void Loop::followHostLines(std::uint64_t now) {
    ModemLines lines;
    while (pty_.takeLineChange(lines)) {
        if (!board_.setLines(lines.dtr, lines.rts, now)) continue;
        chip_.holdInReset();
        inbox_.clear();
        if (usb()) {
            vanish(now);
            return;
        }
    }
    if (pty_.takePurge()) {
        while (!outbox_.empty() && !outbox_.back().started) outbox_.pop_back();
    }
}

void Loop::bootWhenDue(std::uint64_t now) {
    const std::optional<BootMode> mode = board_.boot(now);
    if (!mode) return;
    chipFree_ = now;
    queue(*mode == BootMode::Loader ? chip_.reset() : chip_.bootApplication(), now);
}

// The chip's reset takes its USB device with it: the host's end hangs up, the link goes, and what
// was on its way either side is lost.
void Loop::vanish(std::uint64_t now) {
    pty_.vanish();
    // The host's lines go with it: the chip's reset pulse ends, and it boots as the lines chose.
    board_.setLines(false, false, now);
    if (!options_.linkPath.empty()) removeLink(options_.linkPath);
    inbox_.clear();
    outbox_.clear();
    reappearAt_ = now + UsbReappearUs;
    note("the USB device is gone with the chip's reset");
}

// A reset of the chip's own making (a watchdog, a fault) takes its USB device too. One it made
// into its application (the stub's reboot) came after its last answer: the device goes once that
// has reached the host.
void Loop::ownReset(std::uint64_t now) {
    if (chip_.leftLoader() && !outbox_.empty()) {
        if (std::none_of(outbox_.begin(), outbox_.end(), [](const Outgoing& o) { return o.lastBeforeReset; }))
            outbox_.back().lastBeforeReset = true;
        return;
    }
    vanish(now);
}

void Loop::reappearWhenDue(std::uint64_t now) {
    if (!reappearAt_ || now < *reappearAt_) return;
    reappearAt_.reset();
    std::string where, error;
    if (!pty_.reappear(where, error) || (!options_.linkPath.empty() && !makeLink(options_.linkPath, where, error))) {
        note("the USB device cannot come back: " + error);
        return;
    }
    lineFree_ = inLineFree_ = now;
    note("the USB device is back as " + where);
}

std::uint64_t Loop::nextEvent(std::uint64_t now) const {
    if (chip_.stubWorking()) return now;
    std::uint64_t next = now + MaxWaitUs;
    if (const std::optional<std::uint64_t> boot = board_.wakeUs()) next = std::min(next, std::max(*boot, now));
    if (reappearAt_) next = std::min(next, std::max(*reappearAt_, now));
    if (const std::optional<std::uint64_t> wake = chip_.wakeUs())
        next = std::min(next, std::max(*wake, now + ClockStepUs));
    if (!inbox_.empty() && !chip_.timedStub()) {
        const Incoming& in = inbox_.front();
        const std::uint64_t due = in.offset == in.bytes.size() ? now : arrival(in, pieceEnd(in) - 1);
        next = std::min(next, std::max(due, chipFree_));
    }
    if (!outbox_.empty() && !reappearAt_) {  // what the chip sends waits for its device to be back
        const Outgoing& o = outbox_.front();
        if (o.started) {
            next = std::min(next, now + PacingStepUs);
            // A frame's last bytes reach the host when the wire has carried them, not a step later.
            const std::uint64_t done = crossedUs(o.start, o.bytes.size(), o.baud);
            if (paced() && !blocked_ && done > now) next = std::min(next, done);
        } else {
            next = std::min(next, std::max(o.due, paced() ? lineFree_ : 0));
        }
    }
    // The host's bytes wait in the device until the line has room for them again (a hung chip
    // makes none).
    if (readHeld_ && !chip_.stalled()) next = std::min(next, now + PacingStepUs);
    if (options_.idleExitSeconds != 0)
        next = std::min(next, lastHostByte_ + std::uint64_t(options_.idleExitSeconds) * 1000000);
    return std::max(next, now);
}

void Loop::run(const SaveFlash& save) {
    const std::uint64_t start = monotonicUs();
    lastHostByte_ = start;
    idleCounted_ = start;
    // With a reset on every open, the first open brings the boot text.
    if (!options_.resetOnOpen) queue(chip_.powerOn(), start);
    bool hostAbsent = true;
    std::uint64_t leftAt = 0;
    for (;;) {
        const Signals signals = takeSignals();
        if (signals.terminate) {
            // A stub on the chip's clock finishes what it was at (the drain and reboot behind its
            // last answer) before the chip goes.
            runClockedStub(monotonicUs() + FinishUs);
            return;
        }
        if (signals.saveFlash && save) save();
        const std::uint64_t now = monotonicUs();
        reappearWhenDue(now);
        bootWhenDue(now);
        const std::uint32_t resets = chip_.resets();
        passIdleTime(now);
        proceedStub();
        feedChip(now);
        runClockedStub(now);
        if (usb() && chip_.resets() != resets && !reappearAt_) ownReset(now);
        blocked_ = !reappearAt_ && !writeDue(now);
        if (options_.exitOnLeave && chip_.leftLoader() && outbox_.empty()) {
            if (leftAt == 0) leftAt = now;
            if (hostAbsent || now - leftAt >= LeaveLingerUs) {
                note("the chip has left its loader: the simulator ends");
                return;
            }
        }
        if (options_.idleExitSeconds != 0 && now - lastHostByte_ >= std::uint64_t(options_.idleExitSeconds) * 1000000) {
            note("idle limit reached");
            return;
        }
        readHeld_ = readBudget(now) == 0;
        const HostLine::Ready ready = pty_.wait(!readHeld_, blocked_, nextEvent(now) - now);
        const std::uint64_t after = monotonicUs();
        for (int i = 0; i < ready.opens; ++i) {
            note("the host opened the device");
            if (options_.resetOnOpen) queue(chip_.reset(), after);
        }
        hostAbsent = ready.hostAbsent;
        if (ready.readable) readHost(after);
        followHostLines(after);
    }
}

}  // namespace

void serve(const SimOptions& options, HostLine& pty, Chip& chip, const LogSink& log, const SaveFlash& save,
           LineStats& line) {
    Loop(options, pty, chip, log, line).run(save);
}

}  // namespace tamblor::sim
