// The chip on a TCP port of the loopback interface, as a serial server offers
// one: the bytes alone, or RFC 2217 with the host's rate, DTR and RTS. One
// host at a time; a second is turned away while the first is connected.
#pragma once

#include "host_line.h"
#include "telnet_server.h"

#include <cstdint>
#include <deque>
#include <string>

namespace tamblor::sim {

class TcpLine : public HostLine {
public:
    explicit TcpLine(bool rfc2217) : rfc2217_(rfc2217) {}
    ~TcpLine() override;
    TcpLine(const TcpLine&) = delete;
    TcpLine& operator=(const TcpLine&) = delete;

    // Listens on 127.0.0.1 at `port` (0: one the system picks); the raw line runs at `baud`.
    [[nodiscard]] bool open(std::uint16_t port, std::uint32_t baud, std::string& error);
    // What the host gives as its port: rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT.
    std::string address() const;

    Ready wait(bool wantRead, bool wantWrite, std::uint64_t timeoutUs) override;
    std::size_t read(Bytes& out, std::size_t most) override;
    std::size_t write(ByteView data) override;
    std::uint32_t hostBaud() const override { return settings_.baud; }
    bool takeLineChange(ModemLines& lines) override;
    bool takePurge() override;
    void vanish() override;
    [[nodiscard]] bool reappear(std::string& where, std::string& error) override;

private:
    int accept();
    void dropHost();
    void flush();
    void queueForHost(ByteView bytes);

    bool rfc2217_;
    int listener_ = -1;
    int host_ = -1;
    std::uint16_t port_ = 0;
    std::uint32_t baud_ = 0;  // each host finds the line at this rate
    TelnetServer telnet_;
    PortSettings settings_;
    Bytes toHost_;  // on the stream's form, not yet taken by the socket
    std::deque<ModemLines> lineChanges_;
    bool purge_ = false;
};

}  // namespace tamblor::sim
