#pragma once

namespace tamblor {

// -p list: the present serial ports, one a line: path, stable (by-id) name,
// USB vendor:product, serial number, product name, and whether it is free.
// Facts the system does not know are shown as "-".
void printPortListing();

}  // namespace tamblor
