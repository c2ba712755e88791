// A chip played by the test: RAM flash, registers, UART in and out, and the helpers that speak
// to the stub core as a host would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include "loader_protocol.h"
#include "stub.h"
}

namespace stubtest {

using Bytes = std::vector<uint8_t>;

struct Reply {
    uint8_t direction = 0;
    uint8_t opcode = 0;
    uint32_t value = 0;
    Bytes data;  // payload without the trailer
    uint8_t status = 0xEE;
    uint8_t error = 0xEE;
};

class FakeChip {
public:
    static constexpr uint32_t kFlashSize = 0x40000;

    FakeChip();
    FakeChip(const FakeChip &) = delete;
    FakeChip &operator=(const FakeChip &) = delete;

    stub *core() { return stub_.get(); }
    // As a firmware whose UART interrupt fills a receive ring, and which erases 64 KiB blocks
    // ("erase-block B" events; failEraseAfter counts them with the sectors).
    void giveReceiveRingAndBlockErase(uint32_t ringBytes = STUB_RING_MIN);
    // And lets the core serve that ring during long CPU work: the inflater's output count at each call.
    void serveTheRing();
    std::vector<uint32_t> serviceMarks;

    // Host side.
    void feed(const Bytes &raw);
    void sendFrame(const Bytes &payload);
    void sendRequest(uint8_t opcode, const Bytes &payload, uint32_t value = 0);
    Reply request(uint8_t opcode, const Bytes &payload, uint32_t value = 0);
    // Frames the stub sent since the last call, bytes outside frames skipped as a host's hunt does.
    std::vector<Bytes> takeFrames();
    Bytes takeRaw();

    // Chip side, as the HAL sees it.
    Bytes flash;
    std::map<uint32_t, uint32_t> regs;
    std::vector<std::string> events;  // "baud N O", "flush", "reboot", "erase-chip", "erase S"
    int failEraseAfter = -1;          // sector erases that succeed before one fails
    bool failUnlock = false;
    int failReadAfter = -1;   // flash reads that succeed before one fails
    uint32_t programmed = 0;  // bytes handed to flash_write
    uint32_t bytesRead = 0;   // bytes flash_read gave
    uint32_t unlocks = 0;

private:
    static const stub_hal kHal;
    std::unique_ptr<stub_hal> hal_;
    std::unique_ptr<stub> stub_;
    Bytes out_;
    friend struct HalOps;
};

Bytes le32(std::initializer_list<uint32_t> words);
Bytes slipEncode(const Bytes &payload);
// The frames in bytes from the stub, bytes outside frames skipped.
std::vector<Bytes> splitFrames(const Bytes &raw);
Bytes requestPacket(uint8_t opcode, const Bytes &payload, uint32_t value = 0);
Reply parseReply(const Bytes &frame);
uint8_t blockChecksum(const Bytes &data, size_t offset, size_t len);
Bytes zlibCompress(const Bytes &data, int level, int strategy = 0);
Bytes pattern(size_t len, uint32_t seed);
std::string md5Hex(const uint8_t digest[16]);

}  // namespace stubtest
