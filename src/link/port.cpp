#include "link/port.h"

#include <algorithm>
#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "link/net_address.h"
#include "platform/port_list.h"

namespace tamblor {

namespace {

// The port line names the port as the user did: "Open COM5:", or for a
// device path the same message with the path where "COM%u" stands.
void printPortLine(std::uint8_t portIndex, const std::string& portPath) {
    // The index counts from zero, so index 4 is shown as COM5.
    if (portPath.empty()) {
        printMsg(msg::OpenPort, static_cast<unsigned>(portIndex) + 1u);
        return;
    }
    std::string format = loadMsg(msg::OpenPort.id);
    std::size_t at = format.find("COM%u");
    if (at == std::string::npos) {
        printMsg(msg::OpenPort, static_cast<unsigned>(portIndex) + 1u);
        return;
    }
    // The 5 is the length of "COM%u". The finished text is printed through "%s", so a percent sign
    // in the path is not taken as a format.
    std::string text = format.substr(0, at) + portPath + format.substr(at + 5);
    printText("%s", text.c_str());
}

// The rest of the port line: what the OS said, and who holds a busy port;
// for a port the user may not open, which group would let them.
void reportOpenFailure(const platform::OpenFailure& failure) {
    if (failure.reason.empty()) {
        printMsgLine(msg::Failure);
        return;
    }
    if (failure.problem == platform::OpenProblem::Busy && failure.holderPid != 0) {
        std::string heldBy = loadMsg(msg::HeldBy.id);
        printText("%s, ", failure.reason.c_str());
        // The catalogue text serves as the format here, so it must take the process id first and
        // the holder's name second.
        printLine(heldBy.c_str(), failure.holderPid, failure.holderName.c_str());
    } else {
        printLine("%s", failure.reason.c_str());
    }
    if (failure.problem == platform::OpenProblem::Denied && !failure.group.empty())
        printMsgLine(msg::JoinGroup, failure.group.c_str(), failure.group.c_str());
}

[[noreturn]] void failedDeviceCall(const char* direction) {
    printError(" Error %s COM data: ", direction);
    fatal("%s", "Failure");
}

// How long a chip's own USB device may take to come back after the chip's reset, and how often
// its name is tried meanwhile.
constexpr unsigned kReappearMs = 5000;
constexpr unsigned kReappearPollMs = 100;

// The port went away with the chip's reset (its own USB device, or the server for that): `open`
// tries its name again until it is back, then it runs at the rate the link was at. False when it
// did not come back in time.
template <class Open>
bool awaitReturn(TargetLink& link, Open open) {
    link.port.inputStart = link.port.inputEnd = 0;
    if (g_console.column != 0) newLine();
    printMsgLine(msg::UsbPortGone, kReappearMs / 1000);
    for (unsigned waited = 0; waited < kReappearMs; waited += kReappearPollMs) {
        platform::sleepMs(kReappearPollMs);
        if (open()) return link.port.driver->setBaud(link.port.device, link.currentBaud);
    }
    return false;
}

// The chip's USB-Serial-JTAG, opened again by the same name once the system has it back.
bool reopenChipsOwnUsb(TargetLink& link) {
    LinkPort& port = link.port;
    if (!port.chipsOwnUsb) return false;
    port.owned.reset();
    return awaitReturn(link, [&port] {
        platform::SerialHandle device = platform::openSerial(port.path, nullptr);
        if (!device) return false;
        port.owned = std::move(device);
        port.device = port.owned.get();
        return true;
    });
}

}  // namespace

void attachPort(TargetLink& link, const PortDriver& driver, void* device) {
    link.port.driver = &driver;
    link.port.device = device;
    link.port.inputStart = link.port.inputEnd = 0;
    link.port.stallReported = false;
}

namespace {

// A server that went as the lines reset the chip serves its own USB port, which comes back after
// the reset: connected to again by the same name. One that does not come back is a lost connection.
bool reconnectNetworkPort(TargetLink& link) {
    LinkPort& port = link.port;
    if (!port.network || !networkPortGone(*port.network)) return false;
    const bool back = awaitReturn(link, [&link, &port] {
        std::string reason;
        NetworkHandle again = openNetworkPort(port.path, reason);
        if (!again) return false;
        port.network = std::move(again);
        attachPort(link, networkPortDriver(*port.network), port.network.get());
        return true;
    });
    if (!back && networkPortGone(*port.network)) networkPortLost(*port.network);
    return back;
}

// The port went away: a chip's own USB device with the chip's reset, which is waited for.
bool reopenAfterReset(TargetLink& link) { return reconnectNetworkPort(link) || reopenChipsOwnUsb(link); }

}  // namespace

platform::SerialHandle openComPort(std::uint8_t portIndex, platform::OpenFailure* failure) {
    return platform::openSerial(platform::comPortPath(portIndex), failure);
}

namespace {

// A server on the network: its failure is the OS's words or the address's fault.
void openNetworkLink(TargetLink& link, const std::string& name) {
    platform::OpenFailure failure;
    NetworkHandle port = openNetworkPort(name, failure.reason);
    printChar(' ');
    if (!port) {
        reportOpenFailure(failure);
        return;
    }
    link.port.network = std::move(port);
    link.port.path = name;
    attachPort(link, networkPortDriver(*link.port.network), link.port.network.get());
    link.currentBaud = kInitialBaud;
    if (!setBaudRate(link, kInitialBaud)) closeLink(link);
}

// Whether the system lists the device, by its name or its stable one, as a chip's own USB port.
bool isChipsOwnUsb(const std::string& path) {
    for (const platform::SerialPortInfo& port : platform::listSerialPorts())
        if ((port.path == path || port.stableName == path) && platform::isUsbSerialJtag(port)) return true;
    return false;
}

}  // namespace

void openLink(TargetLink& link, std::uint8_t portIndex, const std::string& portPath) {
    link = TargetLink{};
    printPortLine(portIndex, portPath);
    if (isNetworkPortName(portPath)) {
        openNetworkLink(link, portPath);
        return;
    }
    platform::OpenFailure failure;
    platform::SerialHandle device = portPath.empty() ? openComPort(portIndex, &failure)
                                                     : platform::openSerial(portPath, &failure);
    printChar(' ');
    if (!device) {
        reportOpenFailure(failure);
        return;
    }
    link.port.owned = std::move(device);
    attachPort(link, systemPortDriver(), link.port.owned.get());
    link.port.path = portPath.empty() ? platform::comPortPath(portIndex) : portPath;
    link.port.chipsOwnUsb = isChipsOwnUsb(link.port.path);
    link.currentBaud = kInitialBaud;
    if (!setBaudRate(link, kInitialBaud)) closeLink(link);
}

void closeLink(TargetLink& link) {
    link.port.driver = nullptr;
    link.port.device = nullptr;
    link.port.owned.reset();
    link.port.network.reset();
    link.port.inputStart = link.port.inputEnd = 0;
}

// Leaves currentBaud alone: switchLocalBaud updates it once a sync succeeds, and changeBaud relies
// on the old value to go back.
bool setBaudRate(TargetLink& link, std::uint32_t baud) {
    if (link.port.driver->setBaud(link.port.device, baud)) return true;
    printMsgLine(msg::CannotSetBaud, static_cast<unsigned>(baud));
    return false;
}

std::uint32_t portBaud(TargetLink& link) { return link.port.driver->baud(link.port.device); }

void setReadTimeout(TargetLink& link, unsigned milliseconds) { link.port.readTimeoutMs = milliseconds; }

int readByte(TargetLink& link) {
    LinkPort& port = link.port;
    if (port.inputStart == port.inputEnd) {
        std::size_t got = 0;
        platform::IoResult result = port.driver->read(port.device, port.input.data(), port.input.size(), got,
                                                      port.readTimeoutMs);
        if (result == platform::IoResult::Failed && !reopenAfterReset(link)) failedDeviceCall("reading");
        if (result == platform::IoResult::TimedOut || got == 0) return -1;
        port.inputStart = 0;
        port.inputEnd = std::min(got, port.input.size());
        port.received += port.inputEnd;
    }
    return port.input[port.inputStart++];
}

std::span<const std::uint8_t> takeInput(TargetLink& link) {
    LinkPort& port = link.port;
    if (port.inputStart == port.inputEnd && readByte(link) >= 0) --port.inputStart;
    if (port.inputStart == port.inputEnd) return {};
    std::span<const std::uint8_t> taken(port.input.data() + port.inputStart, port.inputEnd - port.inputStart);
    port.inputStart = port.inputEnd;
    return taken;
}

bool writeBytes(TargetLink& link, const std::uint8_t* data, std::size_t length) {
    std::size_t written = 0;
    platform::IoResult result = link.port.driver->write(link.port.device, data, length, written, kWritePauseMs);
    if (result == platform::IoResult::Failed) {
        if (!reopenAfterReset(link)) failedDeviceCall("writing");
        // What went to the device that is gone reached no chip: it goes to the one that came back.
        written = 0;
        result = link.port.driver->write(link.port.device, data, length, written, kWritePauseMs);
        if (result == platform::IoResult::Failed) failedDeviceCall("writing");
    }
    if (result == platform::IoResult::TimedOut || written < length) {
        // Once: the requests that fail on it say so each with their own line.
        if (!link.port.stallReported) {
            if (g_console.column != 0) newLine();
            printMsgLine(msg::PortTakesNoData, static_cast<unsigned>(written), static_cast<unsigned>(length));
            link.port.stallReported = true;
        }
        return false;
    }
    return true;
}

bool writeByte(TargetLink& link, std::uint8_t byte) { return writeBytes(link, &byte, 1); }

bool setModemLine(TargetLink& link, platform::ModemLine line, bool on) {
    return link.port.driver->setLine(link.port.device, line, on);
}

void purgeInput(TargetLink& link) {
    // Both stores must be emptied: bytes left here after a rate change would be read as the start
    // of the next reply.
    link.port.inputStart = link.port.inputEnd = 0;
    link.port.driver->purge(link.port.device);
}

void drainOutput(TargetLink& link) { link.port.driver->drain(link.port.device); }

// Waiting through the driver lets a scripted port decide how the time passes.
void linkSleep(TargetLink& link, unsigned milliseconds) { link.port.driver->sleep(link.port.device, milliseconds); }

}  // namespace tamblor
