/*
 * Looks a chip family up in a fixed table of ROM serial ids; a family with no row, such as
 * Esp8266, yields an empty optional rather than an id.
 */
#include "usb_serial_jtag.h"

namespace tamblor::sim {
namespace {

struct UsbSerialJtagPort {
    Family family;
    std::uint8_t romId;
};

constexpr UsbSerialJtagPort Ports[] = {
    {.family = Family::Esp32C3, .romId = 3}, {.family = Family::Esp32S3, .romId = 4},
    {.family = Family::Esp32C6, .romId = 3}, {.family = Family::Esp32H2, .romId = 3},
    {.family = Family::Esp32P4, .romId = 6},
};

}  // namespace

std::optional<std::uint8_t> usbSerialJtagRomId(Family family) {
    for (const UsbSerialJtagPort& p : Ports)
        if (p.family == family) return p.romId;
    return std::nullopt;
}

}  // namespace tamblor::sim
