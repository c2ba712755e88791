// TCP streams on Windows: Winsock 2, a non-blocking socket, waits with select.
// Each stream holds its own WSAStartup; Winsock counts them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "platform/socket.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

struct TcpStream {
    explicit TcpStream(SOCKET s) : socket(s) {}
    ~TcpStream() {
        closesocket(socket);
        WSACleanup();
    }
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    SOCKET socket;
};

void TcpStreamCloser::operator()(TcpStream* stream) const noexcept { std::unique_ptr<TcpStream> owned(stream); }

namespace {

std::string socketText(int error) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n != 0 && text != nullptr ? std::wstring(text, n) : L"socket error " + std::to_wstring(error);
    LocalFree(text);
    while (!wide.empty() &&
           (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    return toUtf8(wide);
}

// 1: ready, 0: timed out, -1: the socket failed.
int waitFor(SOCKET s, bool write, unsigned timeoutMs) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval limit{static_cast<long>(timeoutMs / 1000u), static_cast<long>(timeoutMs % 1000u) * 1000L};
    int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
    if (n < 0 || FD_ISSET(s, &failed)) return -1;
    return n == 0 ? 0 : 1;
}

SOCKET tryConnect(const addrinfo& address, unsigned timeoutMs, int& error) {
    SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return s;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
        error = WSAGetLastError();
        closesocket(s);
        return INVALID_SOCKET;
    }
    int ready = waitFor(s, true, timeoutMs);
    if (ready != 1) {
        int code = 0;
        int length = sizeof code;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
        error = ready == 0 ? WSAETIMEDOUT : (code != 0 ? code : WSAECONNREFUSED);
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Requests are small and each waits for its answer: no coalescing delay.
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

}  // namespace

TcpHandle connectTcp(const std::string& host, std::uint16_t port, unsigned timeoutMs, std::string& reason) {
    WSADATA data;
    int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        reason = socketText(started);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) {
        reason = socketText(lookup);
        WSACleanup();
        return nullptr;
    }
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* address = found; address != nullptr && s == INVALID_SOCKET; address = address->ai_next) {
        int error = 0;
        s = tryConnect(*address, timeoutMs, error);
        if (s == INVALID_SOCKET) reason = socketText(error);
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        WSACleanup();
        return nullptr;
    }
    return TcpHandle(std::make_unique<TcpStream>(s).release());
}

IoResult readTcp(TcpStream& stream, std::uint8_t* out, std::size_t capacity, std::size_t& got, unsigned timeoutMs) {
    got = 0;
    int ready = waitFor(stream.socket, false, timeoutMs);
    if (ready == 0) return IoResult::TimedOut;
    if (ready < 0) return IoResult::Failed;
    int n = recv(stream.socket, reinterpret_cast<char*>(out), static_cast<int>(capacity), 0);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return IoResult::Done;
    }
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return IoResult::TimedOut;
    return IoResult::Failed;  // 0: the peer closed the stream
}

IoResult writeTcp(TcpStream& stream, const std::uint8_t* data, std::size_t length, std::size_t& written,
                  unsigned stallTimeoutMs) {
    written = 0;
    while (written < length) {
        int n = send(stream.socket, reinterpret_cast<const char*>(data + written), static_cast<int>(length - written),
                     0);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) return IoResult::Failed;
        int ready = waitFor(stream.socket, true, stallTimeoutMs);
        if (ready == 0) return IoResult::TimedOut;
        if (ready < 0) return IoResult::Failed;
    }
    return IoResult::Done;
}

}  // namespace tamblor::platform
