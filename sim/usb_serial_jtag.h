// Which chips have a USB-Serial-JTAG, and the id their ROM gives it among its serial ports.
#pragma once

#include "chip_family.h"

#include <cstdint>
#include <optional>

namespace tamblor::sim {

// The ROM's serial id of the USB-Serial-JTAG (what its port record holds when the loader talks
// there); none for chips without one.
std::optional<std::uint8_t> usbSerialJtagRomId(Family family);

}  // namespace tamblor::sim
