// COM ports on Windows: exclusive CreateFileW, the device control block for
// the line settings, and reads that return whatever has arrived as soon as
// one byte is there.
#include <memory>

#include "platform/serial.h"
#include "platform/win32/wide.h"
#include "platform/write_pace.h"

namespace tamblor::platform {

struct SerialDevice {
    explicit SerialDevice(HANDLE h) : handle(h) {}
    ~SerialDevice() { CloseHandle(handle); }
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;
    HANDLE handle;
    COMMTIMEOUTS timeouts{};  // as last set, to set them only when they change
    bool timeoutsSet = false;
    LineQueue queue;  // what the line has yet to carry of the bytes written
};

void SerialDeviceCloser::operator()(SerialDevice* device) const noexcept {
    std::unique_ptr<SerialDevice> owned(device);
}

namespace {

// How a read waits: not at all (it takes what has arrived), or up to `ms` for
// one byte. Windows can also return at the first byte of a longer read
// (MAXDWORD, MAXDWORD, ms), but wine then waits the whole time-out although
// the data is there; a read of one byte ends as soon as it arrives on both.
struct ReadWait {
    bool immediate;
    DWORD ms;
};

constexpr DWORD kDefaultWriteMs = 1000;

bool applyTimeouts(SerialDevice& device, const COMMTIMEOUTS& wanted) {
    const COMMTIMEOUTS& now = device.timeouts;
    if (device.timeoutsSet && now.ReadIntervalTimeout == wanted.ReadIntervalTimeout &&
        now.ReadTotalTimeoutConstant == wanted.ReadTotalTimeoutConstant &&
        now.WriteTotalTimeoutConstant == wanted.WriteTotalTimeoutConstant)
        return true;
    COMMTIMEOUTS copy = wanted;
    if (!SetCommTimeouts(device.handle, &copy)) return false;
    device.timeouts = wanted;
    device.timeoutsSet = true;
    return true;
}

COMMTIMEOUTS current(const SerialDevice& device) {
    if (device.timeoutsSet) return device.timeouts;
    COMMTIMEOUTS initial{};
    initial.ReadIntervalTimeout = MAXDWORD;  // no wait
    initial.WriteTotalTimeoutConstant = kDefaultWriteMs;
    return initial;
}

bool useReadWait(SerialDevice& device, ReadWait read) {
    COMMTIMEOUTS wanted = current(device);
    wanted.ReadIntervalTimeout = read.immediate ? MAXDWORD : 0;
    wanted.ReadTotalTimeoutMultiplier = 0;
    wanted.ReadTotalTimeoutConstant = read.immediate ? 0 : (read.ms == 0 ? 1 : read.ms);  // 0 would wait forever
    return applyTimeouts(device, wanted);
}

// A write call may take `totalMs` in all.
bool useWriteMs(SerialDevice& device, DWORD totalMs) {
    COMMTIMEOUTS wanted = current(device);
    wanted.WriteTotalTimeoutMultiplier = 0;
    wanted.WriteTotalTimeoutConstant = totalMs == 0 ? 1 : totalMs;  // 0 would wait forever
    return applyTimeouts(device, wanted);
}

// One ReadFile under the given wait; false when the call itself fails.
bool readOnce(SerialDevice& device, ReadWait wait, std::uint8_t* out, std::size_t capacity, DWORD& n) {
    n = 0;
    if (!useReadWait(device, wait)) return false;
    return ReadFile(device.handle, out, static_cast<DWORD>(capacity), &n, nullptr) != 0;
}

// A COM port held by another program answers "access denied": it is busy,
// and Windows does not say by whom.
void describeFailure(DWORD error, OpenFailure& failure) {
    failure = OpenFailure{};
    failure.reason = systemText(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: failure.problem = OpenProblem::Missing; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: failure.problem = OpenProblem::Busy; break;
    default: failure.problem = OpenProblem::Other;
    }
}

}  // namespace

std::string comPortPath(unsigned index) { return "\\\\.\\COM" + std::to_string(index + 1); }

// A name that is a device path already (\\.\COM300, \\?\...) stays as it is.
std::string namedDevicePath(const std::string& name) {
    constexpr const char* kDevicePrefix = "\\\\.\\";
    return name.starts_with("\\\\") ? name : kDevicePrefix + name;
}

SerialHandle openSerial(const std::string& path, OpenFailure* failure) {
    HANDLE handle = CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (failure != nullptr) describeFailure(GetLastError(), *failure);
        return nullptr;
    }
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
    if (!SetCommState(device.handle, &control)) return false;
    queueTaken(device.queue, 0, tickMs());
    device.queue.baud = baud;
    return true;
}

std::uint32_t serialBaud(SerialDevice& device) {
    DCB control{};
    control.DCBlength = sizeof control;
    return GetCommState(device.handle, &control) ? control.BaudRate : 0;
}

IoResult readSerial(SerialDevice& device, std::uint8_t* out, std::size_t capacity, std::size_t& got,
                    unsigned timeoutMs) {
    got = 0;
    if (capacity == 0) return IoResult::Done;
    constexpr ReadWait kNoWait{true, 0};
    DWORD n = 0;
    // What has arrived already, without waiting.
    if (!readOnce(device, kNoWait, out, capacity, n)) return IoResult::Failed;
    if (n > 0) {
        got = n;
        return IoResult::Done;
    }
    // Nothing yet: wait for the first byte, then take what came with it.
    if (!readOnce(device, {false, timeoutMs}, out, 1, n)) return IoResult::Failed;
    if (n == 0) return IoResult::TimedOut;
    got = 1;
    if (capacity > 1 && readOnce(device, kNoWait, out + 1, capacity - 1, n)) got += n;
    return IoResult::Done;
}

IoResult writeSerial(SerialDevice& device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                     unsigned pauseMs) {
    written = 0;
    while (written < length) {
        // One call's time covers what is queued ahead and its own bytes at the line's rate; a
        // call that ran out of it after some bytes went out goes on with the rest.
        std::uint64_t now = tickMs();
        LineQueue ahead = device.queue;
        queueTaken(ahead, length - written, now);
        if (!useWriteMs(device, static_cast<DWORD>(writeDeadlineMs(ahead, now, pauseMs) - now)))
            return IoResult::Failed;
        DWORD n = 0;
        if (!WriteFile(device.handle, data + written, static_cast<DWORD>(length - written), &n, nullptr))
            return IoResult::Failed;
        if (n == 0) return IoResult::TimedOut;
        written += n;
        queueTaken(device.queue, n, tickMs());
    }
    return IoResult::Done;
}

bool setModemLine(SerialDevice& device, ModemLine line, bool on) {
    DWORD function = line == ModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    return EscapeCommFunction(device.handle, function) != 0;
}

void purgeInput(SerialDevice& device) { PurgeComm(device.handle, PURGE_RXCLEAR); }

void drainOutput(SerialDevice& device) { FlushFileBuffers(device.handle); }

std::uint64_t tickMs() { return GetTickCount64(); }

void sleepMs(unsigned milliseconds) { Sleep(milliseconds); }

}  // namespace tamblor::platform
