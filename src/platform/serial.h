// Serial devices: the narrow interface through which the link reaches a chip,
// plus the millisecond clock its waits run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tamblor::platform {

// One open serial device; the OS's handle lives inside.
struct SerialDevice;
struct SerialDeviceCloser {
    void operator()(SerialDevice* device) const noexcept;
};
using SerialHandle = std::unique_ptr<SerialDevice, SerialDeviceCloser>;

enum class IoResult : std::uint8_t {
    Done,      // the call moved at least one byte (a read) or all of them (a write)
    TimedOut,  // nothing moved within the time-out
    Failed,    // the device refused the call or went away
};

enum class ModemLine : std::uint8_t { Dtr, Rts };

// Device path of the COM port with zero-based index `index` (0 is COM1).
std::string comPortPath(unsigned index);

// The device a bare name stands for, as this system names devices
// ("ttyUSB0" is /dev/ttyUSB0 on Linux, "CNCA0" \\.\CNCA0 on Windows).
std::string namedDevicePath(const std::string& name);

// Why a device could not be opened.
enum class OpenProblem : std::uint8_t { Missing, Denied, Busy, Other };

struct OpenFailure {
    OpenProblem problem = OpenProblem::Other;
    std::string reason;      // the OS's own words for it
    std::string group;       // Denied: the group whose members may open it, when known
    unsigned holderPid = 0;  // Busy: the process that holds it, when the OS tells
    std::string holderName;  // and that process's name
};

// Opens a device for exclusive use (a second opener sees it as busy), raw,
// without flow control. Null when it is missing or busy; `failure`, when
// given, then says why.
SerialHandle openSerial(const std::string& path, OpenFailure* failure = nullptr);

// 8 data bits, no parity, one stop bit, no flow control, at any rate the
// driver takes. False when the device refuses the settings.
[[nodiscard]] bool setSerialBaud(SerialDevice& device, std::uint32_t baud);

// The rate the driver reports for the device now; 0 when it cannot tell.
std::uint32_t serialBaud(SerialDevice& device);

// Waits at most `timeoutMs` for the first byte, then takes whatever has
// arrived, up to `capacity` bytes. `got` receives the count.
IoResult readSerial(SerialDevice& device, std::uint8_t* out, std::size_t capacity, std::size_t& got,
                    unsigned timeoutMs);

// Writes the whole buffer in as few calls as the device allows. A port whose
// buffer is full takes bytes at the line's rate: the write goes on as long as
// it does, and stops with TimedOut only when the port took no byte for
// `pauseMs` plus twice the wire time, at the rate set, of what is still
// queued (platform/write_pace.h). `written` receives the count of bytes that
// went out.
IoResult writeSerial(SerialDevice& device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                     unsigned pauseMs);

// Sets or clears a modem control line; false when the device has no such
// lines (a pseudo-terminal).
bool setModemLine(SerialDevice& device, ModemLine line, bool on);

// Discards everything received and not yet read.
void purgeInput(SerialDevice& device);

// Returns once the driver has handed every byte written to the line (an adapter on a bus may
// still hold the last of them).
void drainOutput(SerialDevice& device);

// A millisecond clock that only moves forward, and a sleep on it.
std::uint64_t tickMs();
void sleepMs(unsigned milliseconds);

}  // namespace tamblor::platform
