/*
 * Carries a serial line between the simulator and one host at a time over a loopback TCP socket,
 * raw or, when rfc2217_ is set, through a telnet layer. open() must succeed first; the caller then
 * loops on wait(), which takes in hosts and sends queued output, and moves bytes with read() and
 * write(). Output passes through toHost_, so a slow host does not block the caller. Modem-line
 * changes and purge requests gather on the side until takeLineChange() and takePurge() collect
 * them.
 */
#include "tcp_line.h"

#include "pty.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamblor::sim {
namespace {

// What the line holds for a host that does not read, as a pseudo-terminal's buffer would.
constexpr std::size_t HostBufferBytes = 64 * 1024;

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

TcpLine::~TcpLine() {
    if (host_ >= 0) ::close(host_);
    if (listener_ >= 0) ::close(listener_);
}

bool TcpLine::open(std::uint16_t port, std::uint32_t baud, std::string& error) {
    baud_ = baud;
    settings_.baud = baud;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        error = systemError("socket");
        return false;
    }
    // Lets bind() succeed while old connections on this port linger in TIME_WAIT, which reappear()
    // needs.
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
    address.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
        error = systemError("listen on 127.0.0.1");
        return false;
    }
    // Port 0 lets the kernel choose; reading the number back gives address() the real one and lets
    // reappear() reopen the same port.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    return true;
}

std::string TcpLine::address() const {
    return std::string(rfc2217_ ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port_);
}

// A new host, or -1. While one is connected, a second is closed at once: the port is exclusive.
int TcpLine::accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    if (host_ >= 0) {
        ::close(fd);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    host_ = fd;
    // Telnet state and settings start afresh, so a command the last host left half sent cannot
    // affect this one. The queue is emptied before the greeting goes in.
    telnet_ = TelnetServer{};
    settings_ = PortSettings{};
    settings_.baud = baud_;
    toHost_.clear();
    if (rfc2217_) queueForHost(telnet_.greeting());
    return fd;
}

// The server goes with the chip's USB device, the host's connection and what was on its way with
// it; a new one listens on the same port.
void TcpLine::vanish() {
    if (host_ >= 0) ::close(host_);
    if (listener_ >= 0) ::close(listener_);
    host_ = listener_ = -1;
    toHost_.clear();
    lineChanges_.clear();
    settings_ = PortSettings{};
    purge_ = false;
}

bool TcpLine::reappear(std::string& where, std::string& error) {
    vanish();
    if (!open(port_, baud_, error)) return false;
    where = address();
    return true;
}

// The listener stays open for the next host, and line changes already queued survive, unlike in
// vanish().
void TcpLine::dropHost() {
    if (host_ < 0) return;
    ::close(host_);
    host_ = -1;
    toHost_.clear();
    // A host that goes away drops its lines, as a closed serial port does.
    if (settings_.lines.dtr || settings_.lines.rts) lineChanges_.push_back(ModemLines{});
    settings_.lines = ModemLines{};
}

// HostBufferBytes is not checked here, so telnet replies get queued even when write() is refusing
// data.
void TcpLine::queueForHost(ByteView bytes) {
    toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
    flush();
}

// Sends until the queue is empty or the socket is full; wait() then polls for POLLOUT to send the
// rest. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
// the process.
void TcpLine::flush() {
    while (host_ >= 0 && !toHost_.empty()) {
        const ssize_t n = ::send(host_, toHost_.data(), toHost_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            toHost_.erase(toHost_.begin(), toHost_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        dropHost();
    }
}

HostLine::Ready TcpLine::wait(bool wantRead, bool wantWrite, std::uint64_t timeoutUs) {
    Ready r;
    pollfd p[2] = {{listener_, POLLIN, 0},
                   {host_, short((wantRead ? POLLIN : 0) | (wantWrite || !toHost_.empty() ? POLLOUT : 0)), 0}};
    pollWithSignals(p, host_ >= 0 ? 2 : 1, timeoutUs);
    if (p[0].revents & POLLIN) {
        while (accept() >= 0) ++r.opens;
    }
    if (host_ >= 0 && (p[1].revents & POLLOUT)) flush();
    // host_ is tested again because flush() may have dropped it. A host accepted in this call was
    // not polled, so its revents is still 0 and its bytes show at the next wait().
    r.readable = host_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR));
    r.writable = host_ >= 0 && toHost_.size() < HostBufferBytes;
    r.hostAbsent = host_ < 0;
    return r;
}

std::size_t TcpLine::read(Bytes& out, std::size_t most) {
    if (host_ < 0 || most == 0) return 0;
    std::uint8_t buf[4096];
    const ssize_t n = ::recv(host_, buf, std::min(sizeof buf, most), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        dropHost();
        return 0;
    }
    if (n < 0) return 0;
    if (!rfc2217_) {
        out.insert(out.end(), buf, buf + n);
        return std::size_t(n);
    }
    HostRequests requests;
    telnet_.take(ByteView(buf, std::size_t(n)), settings_, requests);
    if (!requests.replies.empty()) queueForHost(requests.replies);
    lineChanges_.insert(lineChanges_.end(), requests.lineChanges.begin(), requests.lineChanges.end());
    purge_ = purge_ || requests.purgeReceived;
    out.insert(out.end(), requests.data.begin(), requests.data.end());
    // Can be 0 with the host still connected, when the chunk held only telnet commands.
    return requests.data.size();
}

std::size_t TcpLine::write(ByteView data) {
    if (data.empty()) return 0;
    if (host_ < 0) return data.size();  // nobody listens: the bytes go nowhere
    // The limit is tested before appending and data is taken whole or not at all: with 65535 bytes
    // queued, a 100-byte raw write still goes in.
    if (toHost_.size() >= HostBufferBytes) {
        flush();
        if (toHost_.size() >= HostBufferBytes) return 0;
    }
    if (rfc2217_) queueForHost(telnetEscape(data));
    else queueForHost(data);
    return data.size();
}

bool TcpLine::takeLineChange(ModemLines& lines) {
    if (lineChanges_.empty()) return false;
    lines = lineChanges_.front();
    lineChanges_.pop_front();
    return true;
}

// Several purges since the last call count as one.
bool TcpLine::takePurge() {
    const bool purge = purge_;
    purge_ = false;
    return purge;
}

}  // namespace tamblor::sim
