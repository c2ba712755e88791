// The program that answers once the stub runs: the stub's portable core built for the host
// (always), or the uploaded stub image itself in an instruction emulator (on request).
#pragma once

#include "chip_state.h"
#include "stub_wire.h"

#include <memory>
#include <string>

namespace tamblor::sim {

// The running code works this long (flash busy times, delays): the time passes before what it
// sends next, and the watchdog counts it.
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
};

// The core, with a HAL over the chip's flash, registers and UART.
std::unique_ptr<StubProgram> makeCoreStub(ChipState& chip);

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
