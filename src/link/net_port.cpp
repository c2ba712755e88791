#include "link/net_port.h"

#include <algorithm>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "link/net_address.h"
#include "link/telnet.h"
#include "platform/socket.h"

namespace tamblor {

namespace {

// RFC 2217's COM-PORT-OPTION commands from the client; the server answers
// each with the same code plus 100.
constexpr std::uint8_t SET_BAUDRATE = 1;
constexpr std::uint8_t SET_DATASIZE = 2;
constexpr std::uint8_t SET_PARITY = 3;
constexpr std::uint8_t SET_STOPSIZE = 4;
constexpr std::uint8_t SET_CONTROL = 5;
constexpr std::uint8_t PURGE_DATA = 12;
constexpr std::uint8_t kServerReply = 100;

constexpr std::uint8_t kDataSize8 = 8;
constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kStopBits1 = 1;
constexpr std::uint8_t kControlNoFlow = 1;
constexpr std::uint8_t kControlDtrOn = 8;
constexpr std::uint8_t kControlDtrOff = 9;
constexpr std::uint8_t kControlRtsOn = 11;
constexpr std::uint8_t kControlRtsOff = 12;
constexpr std::uint8_t kPurgeServerReceive = 1;  // what the server has from the chip and not yet sent

constexpr unsigned kConnectTimeoutMs = 3000;
// How long the server may take to say whether it takes port settings.
constexpr unsigned kNegotiationMs = 1000;
// The network's round trip comes on top of every wait for the chip: a late
// answer is no lost one.
constexpr unsigned kLatencyAllowanceMs = 100;

}  // namespace

struct NetworkPort {
    NetAddress address;
    platform::TcpHandle stream;
    telnet::Decoder decoder;
    telnet::Options options;
    std::vector<std::uint8_t> pending;  // data received and not yet handed to the link
    std::size_t pendingStart = 0;
    std::uint32_t baud = 115200;  // what the server was last told (or, raw, what it is assumed at)
    // The lines moved and nothing came since: the chip may be resetting, and a server for its own
    // USB port goes with it.
    bool linesMoved = false;
    bool gone = false;  // the server closed the connection then

    bool telnetStream() const { return address.kind == NetKind::Rfc2217; }
    bool takesSettings() const {
        return telnetStream() && options.ours[telnet::OptComPort] == telnet::OptionState::Yes;
    }
};

void NetworkPortCloser::operator()(NetworkPort* port) const noexcept { std::unique_ptr<NetworkPort> owned(port); }

namespace {

NetworkPort& net(void* device) { return *static_cast<NetworkPort*>(device); }

std::string peerName(const NetworkPort& port) { return port.address.host + ":" + std::to_string(port.address.port); }

// A server that goes right after the lines moved may be back (the chip's own USB port, gone with
// its reset): the caller may wait for it. Any other loss ends the program.
void connectionLost(NetworkPort& port) {
    if (!port.linesMoved) networkPortLost(port);
    port.gone = true;
}

// Sends bytes that are already on the stream's form; a server that stops
// taking them is a write time-out, one that went away ends the program.
platform::IoResult send(NetworkPort& port, const std::vector<std::uint8_t>& bytes, std::size_t& written,
                        unsigned stallMs) {
    if (port.gone) return platform::IoResult::Failed;
    platform::IoResult result = platform::writeTcp(*port.stream, bytes.data(), bytes.size(), written, stallMs);
    if (result == platform::IoResult::Failed) connectionLost(port);
    return result;
}

void sendControl(NetworkPort& port, std::vector<std::uint8_t> bytes) {
    constexpr unsigned kControlStallMs = 1000;
    std::size_t written = 0;
    (void)send(port, bytes, written, kControlStallMs);
}

void sendComPort(NetworkPort& port, std::uint8_t command, const std::uint8_t* value, std::size_t length) {
    std::vector<std::uint8_t> bytes{command};
    bytes.insert(bytes.end(), value, value + length);
    std::vector<std::uint8_t> framed;
    telnet::appendSubnegotiation(framed, telnet::OptComPort, bytes.data(), bytes.size());
    sendControl(port, std::move(framed));
}

void sendComPortByte(NetworkPort& port, std::uint8_t command, std::uint8_t value) {
    sendComPort(port, command, &value, 1);
}

void sendBaud(NetworkPort& port, std::uint32_t baud) {
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                                   static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
    sendComPort(port, SET_BAUDRATE, value, sizeof value);
}

// The server's answers: the rate it set is the rate the port is at.
void takeServerMessage(NetworkPort& port, const telnet::Subnegotiation& sub) {
    if (sub.option != telnet::OptComPort || sub.bytes.size() != 5) return;
    if (sub.bytes[0] != kServerReply + SET_BAUDRATE) return;
    std::uint32_t baud = (std::uint32_t{sub.bytes[1]} << 24) | (std::uint32_t{sub.bytes[2]} << 16) |
                         (std::uint32_t{sub.bytes[3]} << 8) | sub.bytes[4];
    if (baud != 0) port.baud = baud;
}

// Takes what arrived off the stream: data is kept, commands are answered.
void takeReceived(NetworkPort& port, const std::uint8_t* bytes, std::size_t length) {
    if (port.pendingStart == port.pending.size()) {
        port.pending.clear();
        port.pendingStart = 0;
    }
    if (length != 0) port.linesMoved = false;
    if (!port.telnetStream()) {
        port.pending.insert(port.pending.end(), bytes, bytes + length);
        return;
    }
    telnet::Decoded decoded;
    telnet::decode(port.decoder, bytes, length, decoded);
    port.pending.insert(port.pending.end(), decoded.data.begin(), decoded.data.end());
    std::vector<std::uint8_t> replies;
    for (const telnet::Negotiation& n : decoded.negotiations) telnet::negotiate(port.options, n, replies);
    for (const telnet::Subnegotiation& sub : decoded.subnegotiations) takeServerMessage(port, sub);
    if (!replies.empty()) sendControl(port, std::move(replies));
}

// Reads from the stream once, waiting at most `timeoutMs`; false on time-out.
bool receiveOnce(NetworkPort& port, unsigned timeoutMs) {
    std::uint8_t buffer[4096];
    std::size_t got = 0;
    if (port.gone) return false;
    platform::IoResult result = platform::readTcp(*port.stream, buffer, sizeof buffer, got, timeoutMs);
    if (result == platform::IoResult::Failed) connectionLost(port);
    if (result != platform::IoResult::Done) return false;
    takeReceived(port, buffer, got);
    return true;
}

platform::IoResult netRead(void* device, std::uint8_t* out, std::size_t capacity, std::size_t& got,
                           unsigned timeoutMs) {
    NetworkPort& port = net(device);
    got = 0;
    std::uint64_t deadline = platform::tickMs() + timeoutMs + kLatencyAllowanceMs;
    while (port.pendingStart == port.pending.size()) {
        std::uint64_t now = platform::tickMs();
        if (now >= deadline || !receiveOnce(port, static_cast<unsigned>(deadline - now))) {
            if (port.gone) return platform::IoResult::Failed;
            if (port.pendingStart == port.pending.size()) return platform::IoResult::TimedOut;
        }
    }
    got = std::min(capacity, port.pending.size() - port.pendingStart);
    std::copy_n(port.pending.begin() + static_cast<std::ptrdiff_t>(port.pendingStart), got, out);
    port.pendingStart += got;
    return platform::IoResult::Done;
}

// How many of the data bytes went out whole when `sent` bytes of their
// escaped form did.
std::size_t dataBytesSent(const std::uint8_t* data, std::size_t length, std::size_t sent) {
    std::size_t count = 0, used = 0;
    while (count < length) {
        std::size_t size = data[count] == telnet::IAC ? 2 : 1;
        if (used + size > sent) break;
        used += size;
        ++count;
    }
    return count;
}

platform::IoResult netWrite(void* device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                            unsigned stallTimeoutMs) {
    NetworkPort& port = net(device);
    std::vector<std::uint8_t> bytes;
    if (port.telnetStream()) telnet::appendEscaped(bytes, data, length);
    else bytes.assign(data, data + length);
    std::size_t sent = 0;
    platform::IoResult result = send(port, bytes, sent, stallTimeoutMs + kLatencyAllowanceMs);
    written = port.telnetStream() ? dataBytesSent(data, length, sent) : sent;
    return result;
}

bool netSetBaud(void* device, std::uint32_t baud) {
    NetworkPort& port = net(device);
    sendBaud(port, baud);
    port.baud = baud;
    return true;
}

// A raw stream, or a server that takes no settings: the rate is the server's.
bool fixedSetBaud(void* device, std::uint32_t baud) { return baud == net(device).baud; }

std::uint32_t netBaud(void* device) { return net(device).baud; }

bool netSetLine(void* device, platform::ModemLine line, bool on) {
    net(device).linesMoved = true;
    std::uint8_t value = line == platform::ModemLine::Dtr ? (on ? kControlDtrOn : kControlDtrOff)
                                                          : (on ? kControlRtsOn : kControlRtsOff);
    sendComPortByte(net(device), SET_CONTROL, value);
    return true;
}

bool fixedSetLine(void*, platform::ModemLine, bool) { return false; }

// What has arrived is dropped too: a purge is for what the chip sent before. A server that
// keeps sending is not waited out.
void dropReceived(NetworkPort& port) {
    constexpr int kMostReads = 16;
    for (int i = 0; i < kMostReads && receiveOnce(port, 0); ++i) {}
    port.pending.clear();
    port.pendingStart = 0;
}

void netPurge(void* device) {
    NetworkPort& port = net(device);
    sendComPortByte(port, PURGE_DATA, kPurgeServerReceive);
    dropReceived(port);
}

void fixedPurge(void* device) { dropReceived(net(device)); }

void netDrain(void*) {}  // the server sends on at the line's pace; nothing here tells when it is done
void netSleep(void*, unsigned milliseconds) { platform::sleepMs(milliseconds); }

constexpr PortDriver kSettingsDriver{netRead,  netWrite, netSetBaud, netBaud, netSetLine,
                                     netPurge, netDrain, netSleep,   false};
constexpr PortDriver kFixedDriver{netRead,    netWrite, fixedSetBaud, netBaud, fixedSetLine,
                                  fixedPurge, netDrain, netSleep,     true};

// Waits for the server's word on COM-PORT-OPTION, keeping what else comes.
void awaitComPortAnswer(NetworkPort& port) {
    std::uint64_t deadline = platform::tickMs() + kNegotiationMs;
    while (port.options.ours[telnet::OptComPort] == telnet::OptionState::WantYes) {
        std::uint64_t now = platform::tickMs();
        if (now >= deadline) return;
        receiveOnce(port, static_cast<unsigned>(deadline - now));
    }
}

// 8N1 without flow control; RTS drops before DTR, so that no state on the
// way holds EN low on the usual auto-reset circuit.
void setUpSerialSide(NetworkPort& port) {
    sendBaud(port, port.baud);
    sendComPortByte(port, SET_DATASIZE, kDataSize8);
    sendComPortByte(port, SET_PARITY, kParityNone);
    sendComPortByte(port, SET_STOPSIZE, kStopBits1);
    sendComPortByte(port, SET_CONTROL, kControlNoFlow);
    sendComPortByte(port, SET_CONTROL, kControlRtsOff);
    sendComPortByte(port, SET_CONTROL, kControlDtrOff);
}

}  // namespace

void networkPortLost(const NetworkPort& port) { fatalMsg(msg::NetConnectionLost, peerName(port).c_str()); }

bool networkPortGone(const NetworkPort& port) { return port.gone; }

NetworkHandle openNetworkPort(const std::string& name, std::string& reason) {
    std::optional<NetAddress> address = parseNetAddress(name);
    if (!address) {
        reason = loadMsg(msg::NetAddressInvalid.id);
        return nullptr;
    }
    NetworkHandle port(std::make_unique<NetworkPort>().release());
    port->address = *address;
    port->stream = platform::connectTcp(address->host, address->port, kConnectTimeoutMs, reason);
    if (!port->stream) return nullptr;
    if (port->telnetStream()) {
        std::vector<std::uint8_t> requests;
        telnet::requestOptions(port->options, requests);
        sendControl(*port, std::move(requests));
        awaitComPortAnswer(*port);
        if (port->takesSettings()) setUpSerialSide(*port);
    }
    return port;
}

const PortDriver& networkPortDriver(const NetworkPort& port) {
    return port.takesSettings() ? kSettingsDriver : kFixedDriver;
}

}  // namespace tamblor
