// The host's end of the line as the serving loop sees it: a pseudo-terminal,
// or a loopback TCP port (raw, or RFC 2217 with the host's rate and lines).
#pragma once

#include "bytes.h"

#include <cstdint>
#include <string>

namespace tamblor::sim {

struct LineReady {
    bool readable = false;
    bool writable = false;
    bool hostAbsent = false;  // no one has the line open
    int opens = 0;            // times the host opened it since the last wait
};

// The modem lines as the host last set them (asserted = true).
struct ModemLines {
    bool dtr = false;
    bool rts = false;
};

class HostLine {
public:
    using Ready = LineReady;
    virtual ~HostLine() = default;

    // Waits up to timeoutUs, or until a signal arrives. Without `wantRead` what the host sends
    // stays in the line's buffer and ends no wait (a paced chip holds the host back so).
    virtual Ready wait(bool wantRead, bool wantWrite, std::uint64_t timeoutUs) = 0;
    // Appends what the host has sent, at most `most` bytes; 0 when nothing is there.
    virtual std::size_t read(Bytes& out, std::size_t most) = 0;
    // Bytes accepted; 0 when the line's buffer is full.
    virtual std::size_t write(ByteView data) = 0;
    // The rate the host has set on its side.
    virtual std::uint32_t hostBaud() const = 0;
    // The states DTR and RTS took since the last call, oldest first; false when none.
    virtual bool takeLineChange(ModemLines& lines) { return false; }
    // True once after the host asked to drop what the chip sent and it has not got yet.
    virtual bool takePurge() { return false; }
    // A device of the chip itself goes away with its reset and comes back as a new one, whose
    // name `reappear` gives. False with a message when it cannot.
    virtual void vanish() {}
    [[nodiscard]] virtual bool reappear(std::string& where, std::string& error) {
        (void)where;
        (void)error;
        return false;
    }
};

}  // namespace tamblor::sim
