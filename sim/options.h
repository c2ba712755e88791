// The command line of tamblor-sim.
#pragma once

#include "board.h"
#include "chip.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamblor::sim {

struct SimOptions {
    ChipOptions chip;
    std::string flashFile;       // load at start, write back on exit and on SIGUSR1
    std::string logFile;         // every frame, decoded
    std::string linkPath;        // a symlink to the device
    std::string statsFile;       // line and transfer counters, written at exit
    std::string appConsoleFile;  // the lines the application prints when it boots
    bool wire = false;           // bytes take their time on the line
    bool paced = false;          // the chip takes the host's bytes only as fast and as far as it has room
    // The line is the chip's USB-Serial-JTAG: paced as USB bulk, no rate, a new device after a reset.
    bool usbSerialJtag = false;
    std::uint32_t latencyMs = 0;  // per direction, like a USB serial bridge
    std::uint32_t idleExitSeconds = 0;
    bool resetOnOpen = false;  // each open of the device resets the chip, as DTR/RTS would
    bool exitOnLeave = false;  // end when the chip leaves its loader or crashes
    bool help = false;
    // Where the host finds the chip: the pseudo-terminal, or a TCP port on the loopback
    // interface (0: one the system picks), raw or RFC 2217.
    enum class Serving { Pty, Tcp, Rfc2217 };
    Serving serving = Serving::Pty;
    std::uint16_t tcpPort = 0;
    BoardKind board = BoardKind::None;
};

// Fills `options` from the arguments (without the program name). False with
// a message for a bad command line.
[[nodiscard]] bool parseOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);

std::string usageText();

}  // namespace tamblor::sim
