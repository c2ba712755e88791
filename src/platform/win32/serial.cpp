// COM ports on Windows: exclusive CreateFileW, the device control block for
// the line settings, and time-outs that return whatever has arrived as soon
// as one byte is there.
#include <memory>

#include "platform/serial.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

struct SerialDevice {
    explicit SerialDevice(HANDLE h) : handle(h) {}
    ~SerialDevice() { CloseHandle(handle); }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;
    HANDLE handle;
    COMMTIMEOUTS timeouts{};  // as last set, to set them only when they change
    bool timeoutsSet = false;
};

void SerialDeviceCloser::operator()(SerialDevice* device) const noexcept {
    std::unique_ptr<SerialDevice> owned(device);
}

namespace {

// A read waits at most readMs for its first byte and returns at once with
// whatever is there; a write may take writeMs per byte.
bool useTimeouts(SerialDevice& device, DWORD readMs, DWORD writeMs) {
    COMMTIMEOUTS wanted{};
    wanted.ReadIntervalTimeout = MAXDWORD;
    wanted.ReadTotalTimeoutMultiplier = MAXDWORD;
    wanted.ReadTotalTimeoutConstant = readMs == 0 ? 1 : readMs;  // 0 would mean "no wait at all"
    wanted.WriteTotalTimeoutMultiplier = writeMs;
    wanted.WriteTotalTimeoutConstant = 0;
    COMMTIMEOUTS& now = device.timeouts;
    if (device.timeoutsSet && now.ReadTotalTimeoutConstant == wanted.ReadTotalTimeoutConstant &&
        now.WriteTotalTimeoutMultiplier == wanted.WriteTotalTimeoutMultiplier)
        return true;
    if (!SetCommTimeouts(device.handle, &wanted)) return false;
    now = wanted;
    device.timeoutsSet = true;
    return true;
}

DWORD currentWriteMs(const SerialDevice& device) {
    return device.timeoutsSet ? device.timeouts.WriteTotalTimeoutMultiplier : 50;
}

DWORD currentReadMs(const SerialDevice& device) {
    return device.timeoutsSet ? device.timeouts.ReadTotalTimeoutConstant : 50;
}

}  // namespace

std::string comPortPath(unsigned index) { return "\\\\.\\COM" + std::to_string(index + 1); }

SerialHandle openSerial(const std::string& path) {
    HANDLE handle = CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return SerialHandle(std::make_unique<SerialDevice>(handle).release());
}

bool setSerialBaud(SerialDevice& device, std::uint32_t baud) {
    DCB control{};
    control.DCBlength = sizeof control;
    GetCommState(device.handle, &control);
    control.BaudRate = baud;
    // Binary mode and nothing else: no parity check, no flow control, and
    // DTR and RTS left to the program.
    control.fBinary = TRUE;
    control.fParity = FALSE;
    control.fOutxCtsFlow = FALSE;
    control.fOutxDsrFlow = FALSE;
    control.fDtrControl = DTR_CONTROL_DISABLE;
    control.fDsrSensitivity = FALSE;
    control.fTXContinueOnXoff = FALSE;
    control.fOutX = FALSE;
    control.fInX = FALSE;
    control.fErrorChar = FALSE;
    control.fNull = FALSE;
    control.fRtsControl = RTS_CONTROL_DISABLE;
    control.fAbortOnError = FALSE;
    control.ByteSize = 8;
    control.Parity = NOPARITY;
    control.StopBits = ONESTOPBIT;
    return SetCommState(device.handle, &control) != 0;
}

std::uint32_t serialBaud(SerialDevice& device) {
    DCB control{};
    control.DCBlength = sizeof control;
    return GetCommState(device.handle, &control) ? control.BaudRate : 0;
}

IoResult readSerial(SerialDevice& device, std::uint8_t* out, std::size_t capacity, std::size_t& got,
                    unsigned timeoutMs) {
    got = 0;
    if (!useTimeouts(device, timeoutMs, currentWriteMs(device))) return IoResult::Failed;
    DWORD n = 0;
    if (!ReadFile(device.handle, out, static_cast<DWORD>(capacity), &n, nullptr)) return IoResult::Failed;
    got = n;
    return n == 0 ? IoResult::TimedOut : IoResult::Done;
}

IoResult writeSerial(SerialDevice& device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                     unsigned perByteTimeoutMs) {
    written = 0;
    if (!useTimeouts(device, currentReadMs(device), perByteTimeoutMs)) return IoResult::Failed;
    DWORD n = 0;
    if (!WriteFile(device.handle, data, static_cast<DWORD>(length), &n, nullptr)) return IoResult::Failed;
    written = n;
    return n < length ? IoResult::TimedOut : IoResult::Done;
}

void setModemLine(SerialDevice& device, ModemLine line, bool on) {
    DWORD function = line == ModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    EscapeCommFunction(device.handle, function);
}

void purgeInput(SerialDevice& device) { PurgeComm(device.handle, PURGE_RXCLEAR); }

std::uint64_t tickMs() { return GetTickCount64(); }

void sleepMs(unsigned milliseconds) { Sleep(milliseconds); }

}  // namespace tamblor::platform
