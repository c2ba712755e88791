// A scripted serial port behind the link's driver table: it hands out the
// bytes a test queued (chunk by chunk, with silences), answers written frames
// through a responder, and records everything the link did to it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/target_link.h"

namespace tamblor::test {

using Bytes = std::vector<std::uint8_t>;

struct FakePort {
    // What arrives: each chunk is handed out by one read; an empty chunk is a
    // read that times out. An empty queue times out too.
    std::deque<Bytes> arriving;
    // Called with each complete SLIP frame the link writes (decoded); it may
    // queue replies.
    std::function<void(FakePort&, const Bytes& frame)> responder;
    // Bytes accepted before writes start to time out; and a write that fails.
    std::size_t writeRoom = SIZE_MAX;
    bool failWrites = false;
    bool failReads = false;
    std::set<std::uint32_t> refusedRates;

    Bytes written;                     // raw bytes as sent
    std::vector<Bytes> frames;         // decoded frames as sent
    std::vector<std::uint32_t> rates;  // every rate set
    std::uint32_t rate = 0;
    std::vector<std::string> events;  // "dtr0", "rts1", "sleep50", "purge"
    bool modemLines = true;           // false: a pseudo-terminal's, which has none
    std::size_t reads = 0;            // driver read calls

    void queue(const Bytes& chunk) { arriving.push_back(chunk); }
    void silence() { arriving.push_back({}); }
    void attachTo(TargetLink& link);

    Bytes decoder_;  // frame being collected from written bytes
    bool inFrame_ = false;
    bool escaped_ = false;
};

// Reply packet: direction 1, opcode, length, value, payload.
Bytes replyPacket(std::uint8_t opcode, std::uint32_t value, const Bytes& payload);
// The packet as one SLIP frame.
Bytes slipFrame(const Bytes& packet);

}  // namespace tamblor::test
