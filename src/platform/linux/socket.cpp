// TCP streams on POSIX: a non-blocking socket, waits with poll.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/poll_wait.h"
#include "platform/socket.h"

namespace tamblor::platform {

using posix::waitFor;

// Sole owner of the descriptor: copying is deleted because two owners would close it twice.
struct TcpStream {
    explicit TcpStream(int descriptor) : fd(descriptor) {}
    ~TcpStream() { ::close(fd); }
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    int fd;
};

// The temporary unique_ptr deletes the stream, whose destructor closes the socket.
void TcpStreamCloser::operator()(TcpStream* stream) const noexcept { std::unique_ptr<TcpStream> owned(stream); }

namespace {

// The connection attempt to one address; the socket, or -1 with errno set.
int tryConnect(const addrinfo& address, unsigned timeoutMs) {
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return -1;
    // On a non-blocking socket EINPROGRESS is the normal answer: the attempt goes on and is
    // awaited below.
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        // Kept aside because close may overwrite errno, which the caller turns into the reason.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    int ready = waitFor(fd, POLLOUT, timeoutMs);
    int error = ready == 0 ? ETIMEDOUT : 0;
    socklen_t length = sizeof error;
    // Writability only says that the attempt has ended. SO_ERROR tells how: 0 for a connection, or
    // an error such as ECONNREFUSED.
    if (ready != 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    // Requests are small and each waits for its answer: no coalescing delay.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

// Tries the addresses in the resolver's order until one connects. Each gets the full timeout, so
// three silent addresses at 5000 ms take about 15 seconds. The reason is that of the last failed
// attempt; it may also be set when a later address succeeds, so it counts only with a null handle.
TcpHandle connectTcp(const std::string& host, std::uint16_t port, unsigned timeoutMs, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) {
        reason = ::gai_strerror(lookup);
        return nullptr;
    }
    int fd = -1;
    for (addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
        fd = tryConnect(*address, timeoutMs);
        if (fd < 0) reason = std::strerror(errno);
    }
    ::freeaddrinfo(found);
    if (fd < 0) return nullptr;
    return TcpHandle(std::make_unique<TcpStream>(fd).release());
}

// Returns what one recv delivers, which may be less than capacity; callers needing a fixed length
// must loop. Capacity must be above 0, since a zero-length recv returns 0 and would look like a
// closed stream.
IoResult readTcp(TcpStream& stream, std::uint8_t* out, std::size_t capacity, std::size_t& got, unsigned timeoutMs) {
    got = 0;
    int ready = waitFor(stream.fd, POLLIN, timeoutMs);
    if (ready == 0) return IoResult::TimedOut;
    if (ready < 0) return IoResult::Failed;
    for (;;) {
        ssize_t n = ::recv(stream.fd, out, capacity, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoResult::Done;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IoResult::TimedOut;
        return IoResult::Failed;  // 0: the peer closed the stream
    }
}

// The timeout limits each wait for buffer space, not the whole call, so a slow peer that keeps
// taking bytes does not time out. On failure `written` still holds the count handed to the kernel
// before it.
IoResult writeTcp(TcpStream& stream, const std::uint8_t* data, std::size_t length, std::size_t& written,
                  unsigned stallTimeoutMs) {
    written = 0;
    while (written < length) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
        // default end the process.
        ssize_t n = ::send(stream.fd, data + written, length - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::Failed;
        int ready = waitFor(stream.fd, POLLOUT, stallTimeoutMs);
        if (ready == 0) return IoResult::TimedOut;
        if (ready < 0) return IoResult::Failed;
    }
    return IoResult::Done;
}

}  // namespace tamblor::platform
