// Opening a link and moving bytes over its port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "link/target_link.h"

namespace tamblor {

// Starts a new connection attempt: resets the record, prints the port line
// and opens the port (a device path when `portPath` is not empty, else COM
// port `portIndex` + 1) at 115200 baud. A port that cannot be opened is
// reported in the OS's words. The caller tests portOpen().
void openLink(TargetLink& link, std::uint8_t portIndex, const std::string& portPath);

// Closes the port; nothing happens when none is open.
void closeLink(TargetLink& link);

// Puts a port behind the link, e.g. a test's scripted port.
void attachPort(TargetLink& link, const PortDriver& driver, void* device);

// Opens COM port `portIndex` + 1 for exclusive use; null when it is missing or
// busy, and then `failure` (when given) says why.
platform::SerialHandle openComPort(std::uint8_t portIndex, platform::OpenFailure* failure = nullptr);

// Line settings at `baud`; prints message 523 and returns false when refused.
[[nodiscard]] bool setBaudRate(TargetLink& link, std::uint32_t baud);

// The rate the port reports now (not the link's idea of it).
std::uint32_t portBaud(TargetLink& link);

// Bound on the wait before each byte read from now on.
void setReadTimeout(TargetLink& link, unsigned milliseconds);

// Next received byte, or -1 when none came in time (ErrReadTimeout). A
// failing device ends the program.
int readByte(TargetLink& link);

// Everything received and not yet consumed, waiting as readByte does when
// nothing is; empty when nothing came in time. The bytes stay valid until the
// next read.
std::span<const std::uint8_t> takeInput(TargetLink& link);

// Writes the whole buffer; false (ErrWriteTimeout, and a line saying the port
// takes no more data) when the port stopped taking bytes (platform::writeSerial).
// A failing device ends the program.
[[nodiscard]] bool writeBytes(TargetLink& link, const std::uint8_t* data, std::size_t length);
[[nodiscard]] bool writeByte(TargetLink& link, std::uint8_t byte);

// False when the port has no such line (a pseudo-terminal, a raw network stream).
bool setModemLine(TargetLink& link, platform::ModemLine line, bool on);

// Discards everything received and not yet consumed.
void purgeInput(TargetLink& link);

// Returns once the driver has handed everything written to the line.
void drainOutput(TargetLink& link);

// The fixed waits of the connection sequence.
void linkSleep(TargetLink& link, unsigned milliseconds);

}  // namespace tamblor
