// A small, independent peer for the simulator's tests: starts the real
// tamblor-sim, opens its pseudo-terminal like a host and speaks raw SLIP.
#pragma once

#include "sim_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

// Generous limits, only so that a broken simulator cannot hang a test.
inline constexpr int StartTimeoutMs = 10000;
inline constexpr int ReplyTimeoutMs = 3000;
// How long a test waits before it concludes that nothing more comes.
inline constexpr int QuietMs = 300;

// tamblor-sim started with `args`; started() once it serves a device.
class SimProcess : public tamblor::test::SimulatorProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args);
    bool started() const { return !device().empty(); }
    std::string readLine(int timeoutMs = StartTimeoutMs) { return SimulatorProcess::readLine(timeoutMs); }
    std::optional<int> waitExit(int timeoutMs = StartTimeoutMs) { return SimulatorProcess::waitExit(timeoutMs); }
};

struct Reply {
    std::uint8_t opcode = 0;
    std::uint32_t value = 0;
    Bytes payload;  // data and status trailer
    // Status and error byte of a trailer of the given length.
    std::uint8_t status(std::size_t trailer) const { return payload[payload.size() - trailer]; }
    std::uint8_t error(std::size_t trailer) const { return payload[payload.size() - trailer + 1]; }
    Bytes data(std::size_t trailer) const { return Bytes(payload.begin(), payload.end() - long(trailer)); }
};

class Port {
public:
    explicit Port(const std::string& device, std::uint32_t baud = 115200);
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void setBaud(std::uint32_t baud);  // any rate, also 74880
    void writeRaw(const Bytes& bytes);
    void writeFrame(const Bytes& frame);
    void sendRequest(std::uint8_t opcode, const Bytes& payload, std::uint32_t value = 0);
    // The next complete frame (bytes between frames are skipped and kept in
    // skipped()); nothing on time-out.
    std::optional<Bytes> readFrame(int timeoutMs = ReplyTimeoutMs);
    // The next frame that is a reply packet.
    std::optional<Reply> readReply(int timeoutMs = ReplyTimeoutMs);
    // Sends a request and returns the first reply with its opcode.
    std::optional<Reply> command(std::uint8_t opcode, const Bytes& payload, std::uint32_t value = 0,
                                 int timeoutMs = ReplyTimeoutMs);
    // Everything that arrives until the line has been quiet for quietMs.
    Bytes readUntilQuiet(int quietMs = QuietMs, int limitMs = ReplyTimeoutMs);
    const Bytes& skipped() const { return skipped_; }
    void clearSkipped() { skipped_.clear(); }

private:
    int readByte(int timeoutMs);

    int fd_ = -1;
    Bytes skipped_;
};

Bytes slipEncode(const Bytes& data);
Bytes words(std::initializer_list<std::uint32_t> values);
std::uint32_t wordAt(const Bytes& bytes, std::size_t offset);
std::uint8_t checksum(const Bytes& data);
// A request packet as the host sends it, before framing.
Bytes requestPacket(std::uint8_t opcode, const Bytes& payload, std::uint32_t value = 0);
Bytes syncPayload();
// A data block: size, sequence, 0, 0, then the data.
Bytes dataBlock(std::uint32_t sequence, const Bytes& data);
Bytes zlibCompress(const Bytes& data);
std::string md5Hex(const Bytes& data);
Bytes md5Raw(const Bytes& data);

}  // namespace simtest
