// One simulated chip as the line sees it: bytes from the host go in, bytes
// for the host come out, tagged with the rate the chip sends them at and the
// time it works before sending (or, from a stub on the chip's clock, the time
// they go). No OS here; the serving loop tells the time and does the waiting.
#pragma once

#include "chip_state.h"
#include "faults.h"
#include "frame_log.h"
#include "rng.h"
#include "slip.h"
#include "stub_program.h"
#include "transfer_watch.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace tamblor::sim {

struct Emission {
    Bytes bytes;                   // as they go on the wire
    std::uint32_t baud = 0;        // the chip's rate for them
    std::uint64_t delayUs = 0;     // the chip works this long before they go
    std::uint64_t atUs = 0;        // else when they go, when not 0
    bool lastBeforeReset = false;  // the chip resets itself once these have gone
};

inline constexpr std::size_t UartRxFifoBytes = 128;

struct ChipOptions {
    ChipConfig config;
    FaultConfig faults;
    std::uint64_t seed = 1;
    bool stubRunning = false;      // a stub from an earlier session still runs
    std::uint32_t startBaud = 0;   // 0: the ROM's boot rate, or 115200 for a running stub
    bool emulateStub = false;      // run the downloaded code in an emulator, not the stub's core
    bool bootApplication = false;  // it starts in the application in flash, not in its loader
    // What the application prints when it starts, line by line (CR LF); it then echoes what it
    // receives. Without it the application prints one line of its own and stays silent.
    std::optional<std::vector<std::string>> appConsole;
};

class Chip {
public:
    Chip(const ChipOptions& options, Flash& flash, LogSink log);
    Chip(const Chip&) = delete;  // the stub keeps a reference to the state
    Chip& operator=(const Chip&) = delete;

    // The boot text: of the ROM loader, or of the application when the chip boots from flash.
    std::vector<Emission> powerOn();
    // Bytes from the host, handled at `atUs` (the chip's clock goes on to then). For a stub on
    // the chip's clock the first of them starts to arrive then, one every `byteNs`.
    std::vector<Emission> receive(ByteView bytes, std::uint32_t hostBaud, std::uint64_t atUs = 0,
                                  std::uint64_t byteNs = 0);
    // A stub on the chip's clock (the emulated machine code) takes bytes as they arrive and runs
    // as time passes: advance() runs it up to `nowUs`, wakeUs() tells when it next wants to.
    bool timedStub() const { return state_.mode == Mode::Stub && stub_ && stub_->timed(); }
    std::vector<Emission> advance(std::uint64_t nowUs);
    // A stub run frame by frame that handed over what it sent and works on (StubProgram::working):
    // proceed() runs it further; it takes no bytes from the host until done.
    bool stubWorking() const { return state_.mode == Mode::Stub && stub_ && stub_->working(); }
    std::vector<Emission> proceed();
    std::optional<std::uint64_t> wakeUs() const;
    // Bytes a stub on the chip's clock lost to its full receive FIFO since the last call.
    std::uint64_t takeRxLost();
    // Back into the ROM loader, as after a reset: RAM and stub are gone and
    // the ROM measures the host's rate again.
    std::vector<Emission> reset();
    // EN held low: the chip does nothing until it is let go.
    void holdInReset();
    // Out of reset with IO0 high: the application in flash runs, prints its boot text and
    // answers no loader request.
    std::vector<Emission> bootApplication();
    bool runsApplication() const { return application_; }
    // The chip waited this long for the host with nothing to do: downloaded code that waits
    // unfed lets the watchdog run out as well.
    std::vector<Emission> idle(std::uint64_t us);
    // A stub run frame by frame works on its own while it waits for the host, up to `budgetUs`:
    // the time it took (a piece of work past the budget at most).
    std::uint64_t stubIdle(std::uint64_t budgetUs);

    Mode mode() const { return state_.mode; }
    // Bytes the chip holds, unread, while its code is busy: the UART's receive FIFO and what a
    // running program's interrupt keeps beyond it. Later bytes are lost.
    std::size_t rxHoldBytes() const { return UartRxFifoBytes + (stub_ ? stub_->rxBufferBytes() : 0); }
    std::uint32_t baud() const { return state_.baud; }
    // The loader was left (the application runs) or the chip crashed.
    bool leftLoader() const { return left_; }
    // The chip hangs (--stall-after): its code reads no more of what arrives.
    bool stalled() const { return faults_.stallAfter != 0 && framesSeen_ > faults_.stallAfter; }
    // Resets so far, whatever caused them (a watchdog, a fault, the host's lines, the stub's reboot
    // into the application).
    std::uint32_t resets() const { return resets_; }
    // What the flash transfers so far needed at the least.
    const TransferStats& transferStats() const { return watch_.stats(); }

private:
    void handleFrame(Bytes frame, std::uint32_t hostBaud, std::vector<Emission>& out);
    void answer(const Request& request, std::vector<Emission>& out);
    void stubFrame(const Bytes& frame, bool isRequest, std::vector<Emission>& out);
    void startStub(std::uint32_t entry, std::vector<Emission>& out);
    void emitStub(StubResult result, bool firstIsReply, std::vector<Emission>& out);
    bool answersRequest(ByteView frame);
    void announceWindow(Bytes& frame) const;
    void followRead(const Request& request);
    void damageRead(Bytes& frame);
    void apply(const Answer& answer, std::vector<Emission>& out);
    void emitFrame(std::vector<Emission>& out, ByteView frame, bool isReply, std::uint64_t delayUs);
    void emitRaw(std::vector<Emission>& out, Bytes bytes);
    void greet(std::vector<Emission>& out);
    void startApplication(std::vector<Emission>& out, std::uint64_t startUs = 0);
    void setBaud(std::uint32_t baud);
    void note(const std::string& text);
    std::size_t trailerLength() const;
    std::uint32_t lineBaud() const;

    ChipState state_;
    std::unique_ptr<StubProgram> stub_;
    bool emulateStub_ = false;
    SpareEmulator spare_;  // the emulator process for the next downloaded stub
    FaultConfig faults_;
    SlipDecoder decoder_;
    Rng faultRng_;
    Rng junkRng_;
    LogSink log_;
    TransferWatch watch_;
    std::uint32_t framesSeen_ = 0;
    std::uint32_t resets_ = 0;
    // The READ_FLASH stream under way: the flash address of its next packet and the bytes still due.
    struct ReadStream {
        bool active = false;
        std::uint32_t next = 0, left = 0;
    } read_;
    bool readDamaged_ = false;
    std::uint32_t dataBlocksSeen_ = 0;  // flash data requests, over every reset
    // For a stub on the chip's clock: when the frame being decoded began to arrive, and the
    // opcodes of the requests it has not answered yet.
    std::uint64_t arrivalNs_ = 0;
    std::uint64_t byteNs_ = 0;
    std::deque<std::uint8_t> unanswered_;
    // Frame by frame: the stub's next frame answers the last request (it has sent none since).
    bool replyOwed_ = false;
    std::uint64_t rxLost_ = 0;
    bool left_ = false;
    bool application_ = false;
    std::optional<std::vector<std::string>> appConsole_;
};

}  // namespace tamblor::sim
