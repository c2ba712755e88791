// COM ports through the Win32 communications calls. Reads take whatever has
// arrived once the first byte is there; writes are bounded per byte.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "platform/serial.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

struct SerialDevice {
    explicit SerialDevice(HANDLE opened) : handle(opened) {}
    ~SerialDevice() { CloseHandle(handle); }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;
    HANDLE handle;
    COMMTIMEOUTS timeouts{};  // what the driver has now, so that unchanged ones are not set again
    bool timeoutsSet = false;
};

void SerialDeviceCloser::operator()(SerialDevice* device) const noexcept {
    std::unique_ptr<SerialDevice> owned(device);
}

namespace {

bool applyTimeouts(SerialDevice& device, const COMMTIMEOUTS& wanted) {
    if (device.timeoutsSet && std::memcmp(&device.timeouts, &wanted, sizeof wanted) == 0) return true;
    COMMTIMEOUTS copy = wanted;
    if (!SetCommTimeouts(device.handle, &copy)) return false;
    device.timeouts = wanted;
    device.timeoutsSet = true;
    return true;
}

// Wait up to `ms` for the first byte, then return at once with what is there.
bool setReadTimeouts(SerialDevice& device, unsigned ms) {
    COMMTIMEOUTS wanted = device.timeouts;
    wanted.ReadIntervalTimeout = MAXDWORD;
    wanted.ReadTotalTimeoutMultiplier = ms == 0 ? 0 : MAXDWORD;  // 0: no wait at all
    wanted.ReadTotalTimeoutConstant = ms;
    return applyTimeouts(device, wanted);
}

bool setWriteTimeouts(SerialDevice& device, unsigned perByteMs) {
    COMMTIMEOUTS wanted = device.timeouts;
    wanted.WriteTotalTimeoutMultiplier = perByteMs;
    wanted.WriteTotalTimeoutConstant = perByteMs;
    return applyTimeouts(device, wanted);
}

}  // namespace

std::string comPortPath(unsigned index) { return "\\\\.\\COM" + std::to_string(index + 1); }

SerialHandle openSerial(const std::string& path) {
    std::wstring name = win32::toWide(path);
    // Share mode 0: while one program holds the port, every other open fails.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return SerialHandle(std::make_unique<SerialDevice>(handle).release());
}

bool setSerialBaud(SerialDevice& device, std::uint32_t baud) {
    DCB control{};
    control.DCBlength = sizeof control;
    (void)GetCommState(device.handle, &control);  // keeps the driver's other fields
    control.BaudRate = baud;
    // Binary mode and nothing else: no parity check, no flow control either
    // way, and DTR and RTS left alone for the reset sequence to drive.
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
    control.fDummy2 = 0;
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
    if (!setReadTimeouts(device, timeoutMs)) return IoResult::Failed;
    DWORD n = 0;
    DWORD wanted = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    if (!ReadFile(device.handle, out, wanted, &n, nullptr)) return IoResult::Failed;
    got = n;
    return n > 0 ? IoResult::Done : IoResult::TimedOut;
}

IoResult writeSerial(SerialDevice& device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                     unsigned perByteTimeoutMs) {
    written = 0;
    if (!setWriteTimeouts(device, perByteTimeoutMs)) return IoResult::Failed;
    while (written < length) {
        std::size_t left = length - written;
        DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(device.handle, data + written, chunk, &n, nullptr)) return IoResult::Failed;
        if (n == 0) return IoResult::TimedOut;
        written += n;
    }
    return IoResult::Done;
}

void setModemLine(SerialDevice& device, ModemLine line, bool on) {
    DWORD function = line == ModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    // Ports without modem lines (a pseudo-terminal under wine) refuse it.
    (void)EscapeCommFunction(device.handle, function);
}

void purgeInput(SerialDevice& device) { (void)PurgeComm(device.handle, PURGE_RXCLEAR); }

std::uint64_t tickMs() { return GetTickCount64(); }

void sleepMs(unsigned milliseconds) { Sleep(milliseconds); }

}  // namespace tamblor::platform
