// Choosing the port and baud rate again after a failed connection attempt, in
// the terminal: the present ports with their names and a busy mark, then the
// baud rates. The choice is saved whichever way the chooser ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/port_list.h"
#include "platform/port_rules.h"
#include "types/port_choice.h"

namespace tamblor {

struct PortEntry {
    std::string path;               // the device
    std::string label;              // friendly name and stable name, as far as known
    int comIndex = -1;              // zero-based COM index when the device is a COMn port
    bool busy = false;              // could not be opened just now
    platform::SerialPortInfo info;  // all the system reports about it
};

// The rates offered, in this order.
inline constexpr std::uint32_t kChooserRates[] = {38400,  74880,   115200,  320400,  460800,  576000,
                                                  921600, 1000000, 1152000, 1500000, 2000000, 4000000};

// The present ports, sorted by kind and number, each probed on its own thread.
std::vector<PortEntry> presentPorts();

// The dialogue itself over a line source (false from it: end of input).
// True for OK; false when the user cancelled.
using LineSource = std::function<bool(std::string&)>;
bool runPortChooser(PortChoice& choice, const std::vector<PortEntry>& ports, const LineSource& readLine);

enum class ChooserOutcome : std::uint8_t {
    Chosen,       // try again with the updated choice
    Cancelled,    // the user said no
    NobodyToAsk,  // no terminal and no window: a script or CI run
};

// Where the system has a port window of its own (Windows), that asks instead.
// Otherwise NobodyToAsk at once when standard input or output is not a
// terminal, so that the run ends instead of waiting for an answer.
[[nodiscard]] ChooserOutcome showPortDialog(PortChoice& choice);

}  // namespace tamblor
