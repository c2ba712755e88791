// The program that answers once the stub runs: the stub's portable core built for the host
// (always), or the uploaded stub image itself in an instruction emulator (on request).
#pragma once

#include "chip_state.h"
#include "stub_wire.h"

#include <memory>
#include <optional>
#include <string>

namespace tamblor::sim {

// The running code works this long (flash busy times, delays): the time passes on the chip's
// clock before what it sends next, and the watchdog counts it.
inline void stubWorks(ChipState& chip, StubWire& wire, std::uint64_t us) {
    wire.busy(us);
    chipWorks(chip, us);
}

class StubProgram {
public:
    virtual ~StubProgram() = default;
    // Whatever the program sends on its own when it starts (the emulated image greets itself;
    // the chip greets for the core).
    virtual StubResult start() = 0;
    // One frame from the host, as the chip's SLIP decoder delivered it.
    virtual StubResult frame(ByteView frame) = 0;
    // A program run frame by frame may hand over what it sent before it is done with the frame
    // (the emulated Xtensa code, whose work takes the host's time: the host hears its keep-alive
    // bytes and early answers as they go). While it works on, proceed() runs it further; it hears
    // the next frame only once done.
    virtual bool working() const { return false; }
    virtual StubResult proceed() { return {}; }
    // Received bytes the program keeps beyond the UART's FIFO while its code is busy (a receive
    // interrupt's ring buffer); 0 when only the FIFO holds them.
    virtual std::size_t rxBufferBytes() const { return 0; }
    // The program waits this long for the host: what it works on meanwhile (reading back the last
    // write for its digest) takes the time returned, a piece of work past the budget at most.
    virtual std::uint64_t idle(std::uint64_t budgetUs) {
        (void)budgetUs;
        return 0;
    }

    // A program on the chip's clock (the emulated machine code) takes the host's bytes into its
    // UART's FIFO as they arrive and runs as time passes, not frame by frame; frame() then only
    // hands the frame over. Its own FIFO judges what is lost.
    virtual bool timed() const { return false; }
    // The next frame from the host: its bytes arrive one by one from firstNs on, byteNs apart.
    virtual void arrive(ByteView frame, std::uint64_t firstNs, std::uint64_t byteNs) {
        (void)frame, (void)firstNs, (void)byteNs;
    }
    // Runs until the chip's clock reaches `ns` or the code waits for the host; what it sent
    // meanwhile, each emission stamped with its time.
    virtual StubResult runUntil(std::uint64_t ns) {
        (void)ns;
        return {};
    }
    // When it runs on by itself: at its clock's time when it got ahead, at the next byte's arrival
    // when it waits for one; none while it waits for the host.
    virtual std::optional<std::uint64_t> wakeNs() const { return std::nullopt; }
};

// The core, with a HAL over the chip's flash, registers and UART. It has a receive ring as the
// firmware's interrupt fills it; without `ring` it still answers as if it had (a stub that stops
// reading while it writes).
std::unique_ptr<StubProgram> makeCoreStub(ChipState& chip, bool ring);

// Whether this family's stub code can run in an emulator here; why not, if not.
bool canEmulateStub(Family family, std::string& why);

// An emulator started ahead of the stub it will run (a process that takes a while to come up);
// null where the family's emulator starts at once.
struct EmulatorSpare;
struct EmulatorSpareDeleter {
    void operator()(EmulatorSpare* spare) const;
};
using SpareEmulator = std::unique_ptr<EmulatorSpare, EmulatorSpareDeleter>;
// `waitUntilUp` when there is time to wait now (before serving), not while a host waits.
SpareEmulator spareEmulator(Family family, bool waitUntilUp);

// The downloaded image at `entry` in the emulator (on `spare` when given); null, with a reason,
// when it cannot start.
std::unique_ptr<StubProgram> makeEmulatedStub(ChipState& chip, std::uint32_t entry, std::string& why,
                                              SpareEmulator spare = nullptr);

}  // namespace tamblor::sim
