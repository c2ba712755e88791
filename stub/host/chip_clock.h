// The time of a chip whose stub runs in an emulator or on the host: what its CPU has executed
// and what its ROM's flash routines and its flash controller keep it busy for. One per chip, on
// the time base of the program that serves it: the UART's receive FIFO takes host bytes by it
// and the flash's busy state is judged by it.
#pragma once

#include <cstdint>

namespace tamblor::stubhost {

struct ChipClock {
    std::uint64_t ns = 0;
};

inline void advanceUs(ChipClock &clock, std::uint64_t us) { clock.ns += us * 1000; }

}  // namespace tamblor::stubhost
