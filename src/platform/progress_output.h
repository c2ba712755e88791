// What standard output is, for progress that redraws one line in place on a
// terminal and writes whole lines everywhere else.
#pragma once

namespace tamblor::platform {

struct ProgressOutput {
    bool terminal = false;    // a terminal or console that someone watches
    bool eraseToEnd = false;  // it takes ESC [ K, erase to the end of the line
    unsigned width = 0;       // its columns; 0 when unknown
};

// Asks once per call; on Windows it also switches the console to take ESC
// sequences where it can.
ProgressOutput progressOutput();

}  // namespace tamblor::platform
