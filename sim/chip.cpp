#include "chip.h"

#include "line.h"
#include "packet.h"
#include "protocol.h"
#include "usb_bulk.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <string>

namespace tamblor::sim {
namespace {

constexpr std::uint32_t StubDefaultBaud = 115200;
constexpr std::uint32_t MaxNoiseBytes = 16;
constexpr std::uint8_t WrongGreeting[4] = {'O', 'H', 'N', 'O'};
// What a chip booted from flash prints: the ROM's reset line, then an application of ours.
constexpr std::string_view ResetBanner = "rst:0x1 (POWERON),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";
constexpr std::string_view ApplicationLine = "simulated application: running\r\n";
constexpr std::uint32_t ApplicationConsoleBaud = 115200;  // the SDKs' console rate
// From the loader's last answer to the application's first line: the second-stage bootloader
// and the application's start-up, time enough for the host to move to the console's rate.
constexpr std::uint64_t ApplicationStartUs = 100000;

// The range excludes `to`, and an empty one returns before below() is asked for a number under 0.
// One bit changes: a bit draw of 3 gives the mask 0x08.
void flipBit(Bytes& bytes, std::size_t from, std::size_t to, Rng& rng) {
    if (to <= from) return;
    bytes[from + rng.below(std::uint32_t(to - from))] ^= std::uint8_t(1u << rng.below(8));
}

}  // namespace

Chip::Chip(const ChipOptions& options, Flash& flash, LogSink log)
    : state_(options.config, flash),
      emulateStub_(options.emulateStub),
      faults_(options.faults),
      faultRng_(options.seed),
      junkRng_(options.seed ^ 0x6A756E6Bu),
      log_(std::move(log)),
      appConsole_(options.appConsole) {
    state_.dividerWritesIgnored = faults_.ignoreDivider;
    if (emulateStub_) spare_ = spareEmulator(state_.info.family, true);
    if (options.stubRunning) {
        state_.mode = Mode::Stub;
        stub_ = makeCoreStub(state_, !faults_.noRxRing);
        state_.baudLocked = true;
        setBaud(options.startBaud ? options.startBaud : StubDefaultBaud);
    } else {
        setBaud(options.startBaud ? options.startBaud : bootBaud(state_.info, state_.config.crystalMhz));
    }
    if (options.bootApplication && !options.stubRunning) {
        state_.mode = Mode::Silent;
        application_ = true;
    }
}

void Chip::note(const std::string& text) {
    if (log_) log_("note " + text);
}

void Chip::setBaud(std::uint32_t baud) {
    state_.baud = baud;
    updateUartDivider(state_);
}

std::size_t Chip::trailerLength() const { return state_.mode == Mode::Rom ? state_.info.romTrailer : 2; }

std::vector<Emission> Chip::powerOn() {
    std::vector<Emission> out;
    if (state_.mode == Mode::Rom) emitRaw(out, Bytes(state_.info.banner.begin(), state_.info.banner.end()));
    if (application_) {
        emitRaw(out, Bytes(ResetBanner.begin(), ResetBanner.end()));
        startApplication(out);
    }
    return out;
}

// The application's own output, at its console's rate when it has a console file.
void Chip::startApplication(std::vector<Emission>& out, std::uint64_t startUs) {
    if (!appConsole_) {
        emitRaw(out, Bytes(ApplicationLine.begin(), ApplicationLine.end()));
        return;
    }
    setBaud(ApplicationConsoleBaud);
    note("the application prints its console file at " + std::to_string(state_.baud) + " baud");
    Bytes text;
    for (const std::string& line : *appConsole_) {
        text.insert(text.end(), line.begin(), line.end());
        text.push_back('\r');
        text.push_back('\n');
    }
    if (text.empty()) return;
    emitRaw(out, std::move(text));
    out.back().delayUs = startUs;
}

void Chip::holdInReset() {
    state_.mode = Mode::Silent;
    stub_.reset();
    decoder_.reset();
    application_ = false;
    note("EN low: the chip is held in reset");
}

std::vector<Emission> Chip::bootApplication() {
    reset();
    state_.mode = Mode::Silent;
    application_ = true;
    note("out of reset with IO0 high: the application in flash runs");
    return powerOn();
}

std::vector<Emission> Chip::reset() {
    ++resets_;
    state_.mode = Mode::Rom;
    state_.baudLocked = false;
    state_.rom = RomState{};
    state_.transfers = Transfers{};
    stub_.reset();
    state_.memory.clearRam();
    armWatchdog(state_);
    decoder_.reset();
    unanswered_.clear();
    replyOwed_ = false;
    left_ = false;
    application_ = false;
    setBaud(bootBaud(state_.info, state_.config.crystalMhz));
    note("reset: the ROM loader starts at " + std::to_string(state_.baud) + " baud");
    return powerOn();
}

std::vector<Emission> Chip::idle(std::uint64_t us) {
    chipWorks(state_, us);
    if (!state_.watchdog.fired) return {};
    note("the RTC watchdog was not fed in time: the chip resets");
    return reset();
}

std::uint64_t Chip::stubIdle(std::uint64_t budgetUs) {
    if (state_.mode != Mode::Stub || !stub_ || stub_->timed() || stub_->working() || state_.watchdog.fired) return 0;
    return stub_->idle(budgetUs);
}

std::vector<Emission> Chip::receive(ByteView bytes, std::uint32_t hostBaud, std::uint64_t atUs, std::uint64_t byteNs) {
    std::vector<Emission> out;
    if (!timedStub()) state_.clockNs = std::max(state_.clockNs, atUs * 1000);
    arrivalNs_ = atUs * 1000;
    byteNs_ = byteNs;
    if (state_.mode == Mode::Silent) {
        if (application_ && appConsole_ && ratesMatch(hostBaud, state_.baud))
            emitRaw(out, Bytes(bytes.begin(), bytes.end()));  // the application's echo
        return out;
    }
    if (!ratesMatch(hostBaud, state_.baud)) {
        // The chip hears noise; an unlocked ROM still measures the rate on
        // the 0x55 bytes of a SYNC and answers the next one.
        decoder_.reset();
        if (state_.mode == Mode::Rom && !state_.baudLocked && containsSyncRun(bytes)) {
            state_.baudLocked = true;
            setBaud(hostBaud);
            note("the ROM measured the host's rate: " + std::to_string(hostBaud) + " baud");
        } else {
            note(std::to_string(bytes.size()) + " bytes at " + std::to_string(hostBaud) +
                 " baud lost, the chip runs at " + std::to_string(state_.baud));
        }
        return out;
    }
    for (Bytes& frame : decoder_.feed(bytes)) {
        handleFrame(std::move(frame), hostBaud, out);
        if (state_.mode == Mode::Silent) break;
    }
    return out;
}

void Chip::handleFrame(Bytes frame, std::uint32_t hostBaud, std::vector<Emission>& out) {
    ++framesSeen_;
    const bool toStub = state_.mode == Mode::Stub;
    if (faults_.stallAfter != 0 && framesSeen_ > faults_.stallAfter) {
        note("fault: stalled, frame ignored");
        return;
    }
    if (faultRng_.chance(faults_.dropRate)) {
        note("fault: frame from the host lost");
        return;
    }
    if (faultRng_.chance(faults_.corruptRate)) {
        flipBit(frame, 0, frame.size(), faultRng_);
        note("fault: frame from the host corrupted");
    }
    watch_.hostFrame(frame);
    const std::optional<Request> request = parseRequest(frame);
    if (state_.mode == Mode::Stub) {
        if (log_) log_(request ? describeRequestFrame(frame) : describeBareFrame("host", frame));
        if (request) followRead(*request);
        stubFrame(frame, request.has_value(), out);
    } else {
        if (!request) {
            if (log_) log_(describeBareFrame("host", frame) + " (ignored)");
        } else {
            if (log_) log_(describeRequestFrame(frame));
            if (state_.mode == Mode::Rom && !state_.baudLocked && request->opcode == SYNC) {
                state_.baudLocked = true;
                setBaud(hostBaud);
            }
            answer(*request, out);
        }
    }
    const bool dataBlock = toStub && request && (request->opcode == FLASH_DATA || request->opcode == FLASH_DEFL_DATA);
    if (dataBlock) ++dataBlocksSeen_;
    const auto& blocks = faults_.resetAfterBlocks;
    if ((faults_.resetAfter != 0 && framesSeen_ == faults_.resetAfter) ||
        (dataBlock && std::find(blocks.begin(), blocks.end(), dataBlocksSeen_) != blocks.end())) {
        note("fault: the chip falls back into its ROM loader");
        for (Emission& e : reset()) out.push_back(std::move(e));
    }
}

void Chip::answer(const Request& request, std::vector<Emission>& out) {
    const std::uint32_t baud = state_.baud;
    const Answer a = handleRomRequest(state_, request);
    // Here the handler itself moved the rate, so the reply goes out at the new one, unlike a
    // change that apply() makes after the reply.
    if (state_.baud != baud) note("now at " + std::to_string(state_.baud) + " baud: the UART divider was written");
    if (a.reply) {
        const Bytes packet = romReplyPacket(state_, request, a, junkRng_);
        // The copies share one packet, and just the first carries the work time, or the host would
        // wait for it once per copy.
        for (unsigned i = 0; i < a.copies; ++i) emitFrame(out, packet, true, i == 0 ? a.busyUs : 0);
    }
    for (const Bytes& frame : a.frames) emitFrame(out, frame, false, 0);
    apply(a, out);
}

// The stub program sees every frame, requests and acknowledgements alike; the first frame it
// sends for a request is that request's reply.
// A stub on the chip's clock gets the frame as its bytes arrive, and answers when it runs.
void Chip::stubFrame(const Bytes& frame, bool isRequest, std::vector<Emission>& out) {
    // The time passed on is one byte before the piece's arrival: 5,000,000 ns at 86,805 ns per
    // byte gives 4,913,195. The comparison keeps the unsigned difference from wrapping near time
    // zero.
    if (stub_->timed()) {
        // The frame's closing END arrives last, when the piece that carries it has crossed.
        stub_->arrive(frame, arrivalNs_ > byteNs_ ? arrivalNs_ - byteNs_ : 0, byteNs_);
        if (isRequest) unanswered_.push_back(frame[1]);
        return;
    }
    // Outlives this call: if the stub sends no frame yet, the flag stays set and proceed() passes
    // it on, so a later frame still counts as the reply.
    replyOwed_ = isRequest;
    emitStub(stub_->frame(frame), isRequest, out);
}

std::vector<Emission> Chip::proceed() {
    std::vector<Emission> out;
    if (stubWorking()) emitStub(stub_->proceed(), replyOwed_, out);
    return out;
}

std::vector<Emission> Chip::advance(std::uint64_t nowUs) {
    std::vector<Emission> out;
    if (timedStub()) emitStub(stub_->runUntil(nowUs * 1000), false, out);
    return out;
}

std::optional<std::uint64_t> Chip::wakeUs() const {
    if (!timedStub()) return std::nullopt;
    const std::optional<std::uint64_t> ns = stub_->wakeNs();
    if (!ns) return std::nullopt;
    // Rounded up, as advance() takes whole microseconds: a wake at 1500 ns gives 2, and running to
    // 2000 ns reaches it, where 1 would stop short.
    return (*ns + 999) / 1000;
}

std::uint64_t Chip::takeRxLost() { return std::exchange(rxLost_, 0); }

// From a stub on the chip's clock, a reply is the frame that answers a request it was given; the
// requests before that one went unanswered.
bool Chip::answersRequest(ByteView frame) {
    if (frame.size() < HeaderSize || frame[0] != DirReply) return false;
    // The oldest match wins. With opcodes 08, 0A and 02 waiting, a reply to 0A removes 08 and 0A
    // and leaves 02.
    const auto it = std::find(unanswered_.begin(), unanswered_.end(), frame[1]);
    if (it == unanswered_.end()) return false;
    unanswered_.erase(unanswered_.begin(), it + 1);
    return true;
}

// The fault that makes a flash begin's answer offer the host more blocks ahead than the stub's
// code takes.
void Chip::announceWindow(Bytes& frame) const {
    constexpr std::size_t WindowAnswer = HeaderSize + 4 + 2;
    if (!faults_.announceWindow || frame.size() != WindowAnswer || frame[0] != DirReply) return;
    if (frame[1] != FLASH_BEGIN && frame[1] != FLASH_DEFL_BEGIN) return;
    for (int i = 0; i < 4; ++i) frame[HeaderSize + std::size_t(i)] = std::uint8_t(*faults_.announceWindow >> (8 * i));
}

// Every request ends a read stream; READ_FLASH starts one.
void Chip::followRead(const Request& request) {
    read_ = ReadStream{};
    if (request.opcode != READ_FLASH || request.payload.size() < 8) return;
    read_ = ReadStream{true, request.word(0), request.word(1)};
}

// The fault that damages one byte of a read stream's packet.
void Chip::damageRead(Bytes& frame) {
    if (!read_.active || read_.left == 0) return;
    const auto size = std::uint32_t(std::min<std::size_t>(frame.size(), read_.left));
    const std::uint32_t at = faults_.damageRead ? *faults_.damageRead - read_.next : 0;  // wraps when before
    if (faults_.damageRead && !readDamaged_ && at < size) {
        frame[at] ^= 0xFF;
        readDamaged_ = true;
        char text[64];
        std::snprintf(text, sizeof text, "fault: the read packet's byte at 0x%x damaged",
                      unsigned(*faults_.damageRead));
        note(text);
    }
    read_.next += size;
    read_.left -= size;
}

void Chip::emitStub(StubResult result, bool firstIsReply, std::vector<Emission>& out) {
    const bool timed = stub_ && stub_->timed();
    if (result.rxLostBytes != 0) {
        rxLost_ += result.rxLostBytes;
        note(std::to_string(result.rxLostBytes) + " bytes lost: the chip's receive FIFO was full");
    }
    if (result.crash) {
        if (!result.why.empty()) note("the stub crashed: " + result.why);
        Answer crash = silentCrash();
        apply(crash, out);
        return;
    }
    for (StubEmission& e : result.out) {
        if (e.frame) {
            const bool reply = timed ? answersRequest(e.bytes) : firstIsReply;
            if (reply) announceWindow(e.bytes);
            else damageRead(e.bytes);
            emitFrame(out, e.bytes, reply, e.delayUs);
            firstIsReply = false;
            replyOwed_ = false;
        } else {
            watch_.chipBusy(e.delayUs);
            out.push_back({std::move(e.bytes), state_.baud, e.delayUs});
        }
        if (timed) out.back().atUs = (e.atNs + 999) / 1000;
    }
    if (result.watchdogReset) {
        note("the RTC watchdog was not fed in time: the chip resets");
        for (Emission& e : reset()) out.push_back(std::move(e));
        return;
    }
    if (result.newBaud) {
        setBaud(*result.newBaud);
        note("now at " + std::to_string(*result.newBaud) + " baud");
    }
    if (result.reboot) {
        // The stub reboots through the ROM's software reset, a system reset: what it sent before
        // has left, and the chip's own USB device goes with the reset.
        ++resets_;
        if (!out.empty()) out.back().lastBeforeReset = true;
        Answer leave;
        leave.after = After::LeaveLoader;
        apply(leave, out);
    }
}

// The downloaded code runs: in the emulator when asked for (the code greets by itself; code that
// cannot start there crashes the chip, never falls back), else the stub's core (the chip greets
// for it).
void Chip::startStub(std::uint32_t entry, std::vector<Emission>& out) {
    state_.mode = Mode::Stub;
    stub_.reset();
    replyOwed_ = false;
    if (emulateStub_) {
        std::string why;
        stub_ = makeEmulatedStub(state_, entry, why, std::move(spare_));
        spare_ = spareEmulator(state_.info.family, false);  // for the next upload, after a reset
        state_.transfers = Transfers{};
        if (!stub_) {
            note("the downloaded code does not start in the emulator (" + why + ")");
            Answer crash = silentCrash();
            apply(crash, out);
            return;
        }
        note("the downloaded code runs in the emulator");
        emitStub(stub_->start(), false, out);
        return;
    }
    // The core stands in for the downloaded code, which the ROM's own use of its RAM corrupted:
    // it runs into garbage, as on silicon.
    for (const AddressRange& r : state_.transfers.uploads) {
        // The uploads must still be listed here, so this path clears them only after the loop. One
        // such range is enough to crash.
        if (!state_.memory.romUses(r)) continue;
        char at[16];
        std::snprintf(at, sizeof at, "0x%08X", unsigned(r.start));
        note(std::string("the download at ") + at + " lies in RAM the ROM uses: the code runs into garbage");
        Answer crash = silentCrash();
        apply(crash, out);
        return;
    }
    stub_ = makeCoreStub(state_, !faults_.noRxRing);
    state_.transfers = Transfers{};
    note("the downloaded code runs: stub");
    greet(out);
}

void Chip::apply(const Answer& a, std::vector<Emission>& out) {
    switch (a.after) {
    case After::Nothing: break;
    case After::ChangeBaud:
        setBaud(a.afterValue);
        note("now at " + std::to_string(a.afterValue) + " baud");
        break;
    case After::StartStub: startStub(a.afterValue, out); break;
    case After::LeaveLoader:
        state_.mode = Mode::Silent;
        left_ = true;
        application_ = true;
        note("the loader is left: the application in flash runs");
        if (appConsole_) startApplication(out, ApplicationStartUs);
        break;
    case After::Crash:
        state_.mode = Mode::Silent;
        left_ = true;
        note("the chip crashed and answers nothing more");
        break;
    }
}

void Chip::greet(std::vector<Emission>& out) {
    GreetingFault kind = faults_.greeting;
    // Random becomes one of the four broken kinds, never None, so the proper greeting below is
    // sent for None alone.
    if (kind == GreetingFault::Random) {
        constexpr GreetingFault Kinds[] = {GreetingFault::Silent, GreetingFault::Wrong, GreetingFault::Unterminated,
                                           GreetingFault::Unopened};
        kind = Kinds[faultRng_.below(4)];
    }
    const ByteView hello(StubGreeting);
    Bytes wire = slipEncode(hello);
    switch (kind) {
    case GreetingFault::None:
    // Through emitFrame() the general drop and corrupt faults can still strike; the two cut
    // greetings are queued directly and bypass them.
    case GreetingFault::Random: emitFrame(out, hello, false, 0); return;
    case GreetingFault::Silent: note("fault: the stub does not greet"); return;
    case GreetingFault::Wrong:
        note("fault: the stub greets wrongly");
        emitFrame(out, WrongGreeting, false, 0);
        return;
    case GreetingFault::Unterminated:
        note("fault: the greeting lacks its closing C0");
        wire.pop_back();
        break;
    case GreetingFault::Unopened:
        note("fault: the greeting lacks its opening C0");
        wire.erase(wire.begin());
        break;
    }
    out.push_back({std::move(wire), state_.baud, 0});
}

// On the chip's own USB-Serial-JTAG the line runs at the bus's pace, not the UART's rate.
std::uint32_t Chip::lineBaud() const { return state_.config.loaderPort != 0 ? UsbLineBaud : state_.baud; }

void Chip::emitFrame(std::vector<Emission>& out, ByteView frame, bool isReply, std::uint64_t delayUs) {
    if (log_) log_(isReply ? describeReplyFrame(frame, trailerLength()) : describeBareFrame("chip", frame));
    watch_.chipBusy(delayUs);
    watch_.chipFrame(frame, isReply, trailerLength(), lineBaud());
    if (faultRng_.chance(faults_.dropRate)) {
        note("fault: frame to the host lost");
        out.push_back({{}, state_.baud, delayUs});
        return;
    }
    Bytes wire = slipEncode(frame);
    if (faultRng_.chance(faults_.corruptRate)) {
        flipBit(wire, 1, wire.size() - 1, faultRng_);
        note("fault: frame to the host corrupted");
    }
    if (isReply && faults_.noiseBeforeReply) {
        Bytes noisy(1 + faultRng_.below(MaxNoiseBytes));
        for (std::uint8_t& b : noisy) {
            do b = faultRng_.byte();
            while (b == SlipEnd);
        }
        noisy.insert(noisy.end(), wire.begin(), wire.end());
        wire = std::move(noisy);
    }
    out.push_back({std::move(wire), state_.baud, delayUs});
}

// Plain bytes: no SLIP framing and none of the frame faults.
void Chip::emitRaw(std::vector<Emission>& out, Bytes bytes) {
    note("text of " + std::to_string(bytes.size()) + " bytes at " + std::to_string(state_.baud) + " baud");
    out.push_back({std::move(bytes), state_.baud, 0});
}

}  // namespace tamblor::sim
