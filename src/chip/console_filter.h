// What the monitor shows of the bytes a chip's console sends: the bytes as
// they are but for line ends (CR LF and LF become the console's line end), and
// after each panic line the notes naming its addresses.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/address_notes.h"

namespace tamblor {

struct ConsoleFilter {
    const AddressNotes* notes = nullptr;  // null: no ELF given
    bool pendingCr = false;               // a CR at the end of the last piece, its LF may follow
    std::string line;                     // the text of the line so far, for the notes
};

// The text to show for the next piece of the chip's output.
std::string filterConsole(ConsoleFilter& filter, std::span<const std::uint8_t> bytes);

// What stays back at the end: a lone CR.
std::string flushConsole(ConsoleFilter& filter);

}  // namespace tamblor
