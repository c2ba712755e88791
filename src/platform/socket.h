// TCP connections to a serial server on the network: the seam's sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace tamblor::platform {

// One connected TCP stream; the OS's socket lives inside.
struct TcpStream;
struct TcpStreamCloser {
    void operator()(TcpStream* stream) const noexcept;
};
using TcpHandle = std::unique_ptr<TcpStream, TcpStreamCloser>;

// Connects to `host` (a name or a numeric address) at `port`, waiting at most
// `timeoutMs`. Null when it cannot; `reason` then has the OS's words.
TcpHandle connectTcp(const std::string& host, std::uint16_t port, unsigned timeoutMs, std::string& reason);

// Waits at most `timeoutMs` for the first byte, then takes what has arrived,
// up to `capacity`. Failed when the peer has closed the stream or it broke.
IoResult readTcp(TcpStream& stream, std::uint8_t* out, std::size_t capacity, std::size_t& got, unsigned timeoutMs);

// Sends the whole buffer; TimedOut when the peer took no further byte within
// `stallTimeoutMs`. `written` receives the count that went out.
IoResult writeTcp(TcpStream& stream, const std::uint8_t* data, std::size_t length, std::size_t& written,
                  unsigned stallTimeoutMs);

}  // namespace tamblor::platform
