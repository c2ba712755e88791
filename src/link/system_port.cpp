/*
 * Adapts the platform's serial functions to the PortDriver table, each entry recovering the
 * SerialDevice from the untyped device pointer and passing the call on.
 */
#include "link/port_driver.h"

namespace tamblor {

namespace {

// The cast is unchecked: the pointer must be a non-null SerialDevice.
platform::SerialDevice& serial(void* device) { return *static_cast<platform::SerialDevice*>(device); }

platform::IoResult systemRead(void* device, std::uint8_t* out, std::size_t capacity, std::size_t& got,
                              unsigned timeoutMs) {
    return platform::readSerial(serial(device), out, capacity, got, timeoutMs);
}

platform::IoResult systemWrite(void* device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                               unsigned pauseMs) {
    return platform::writeSerial(serial(device), data, length, written, pauseMs);
}

bool systemSetBaud(void* device, std::uint32_t baud) { return platform::setSerialBaud(serial(device), baud); }
std::uint32_t systemBaud(void* device) { return platform::serialBaud(serial(device)); }
bool systemSetLine(void* device, platform::ModemLine line, bool on) {
    return platform::setModemLine(serial(device), line, on);
}
void systemPurge(void* device) { platform::purgeInput(serial(device)); }
void systemDrain(void* device) { platform::drainOutput(serial(device)); }
void systemSleep(void*, unsigned milliseconds) { platform::sleepMs(milliseconds); }

// Filled by position, so the order must follow PortDriver's members; purge and drain share a
// signature, and swapping them would still compile. fixedRate keeps its default of false.
constexpr PortDriver kSystemPortDriver{systemRead,    systemWrite, systemSetBaud, systemBaud,
                                       systemSetLine, systemPurge, systemDrain,   systemSleep};

}  // namespace

// The table is a constant with static storage, so a link may keep its address.
const PortDriver& systemPortDriver() { return kSystemPortDriver; }

}  // namespace tamblor
