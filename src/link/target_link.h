// One connection to a chip: the port and what has been learnt about the chip.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/chip_tables.h"
#include "link/net_port.h"
#include "link/port_driver.h"
#include "platform/serial.h"

namespace tamblor {

// Why a request got no reply. The codes below come from the link itself; a chip
// may send any other value, which is kept unchanged.
using ErrorCode = std::uint8_t;
constexpr ErrorCode ErrNone = 0;
constexpr ErrorCode ErrAnswerTooShort = 1;
constexpr ErrorCode ErrWrongStatus = 2;
constexpr ErrorCode ErrReadTimeout = 3;
constexpr ErrorCode ErrWriteTimeout = 4;
constexpr ErrorCode ErrInvalidMessage = 5;

constexpr std::uint32_t kInitialBaud = 115200;  // every loader listens here after reset
// A write gives up when the port has taken no byte for this long beyond the wire time of what
// is queued ahead: a chip may pause reading for a 64 KiB block erase (up to 2 s by the datasheets).
constexpr unsigned kWritePauseMs = 3000;

// The port of a link. Received bytes are buffered so that a read call takes
// whatever has arrived; the read time-out still bounds the wait before each
// byte the link consumes.
struct LinkPort {
    const PortDriver* driver = nullptr;  // null: no port open
    void* device = nullptr;
    platform::SerialHandle owned;  // the system port this link opened, if any
    NetworkHandle network;         // or the network port
    unsigned readTimeoutMs = 0;
    std::array<std::uint8_t, 4096> input{};
    std::size_t inputStart = 0;
    std::size_t inputEnd = 0;
    std::uint64_t received = 0;  // bytes the chip has sent since the port was opened
    bool stallReported = false;  // the port's refusal of more data has been told once
    bool chipsOwnUsb = false;    // the chip's USB-Serial-JTAG: its pace is USB's whatever the rate,
                                 // and it goes away with each reset of the chip
    std::string path;            // the name it was opened by, to open it again
};

struct TargetLink {
    LinkPort port;
    std::uint32_t chipMagic = kNoChipMagic;
    const ChipEntry* chip = nullptr;
    const StubEntry* stub = nullptr;
    std::uint8_t statusLength = 0;  // status trailer bytes; 0 = guess per reply
    bool stubRunning = false;       // the flasher stub, not the ROM loader, answers
    std::uint32_t currentBaud = 0;
    std::uint32_t rememberedBaud = 0;
    std::uint32_t requestedBaud = 0;  // what the user asked for: a loader that kept its rate gets it from the stub
    std::uint32_t flashSize = 0;      // bytes, once known (-fs, or asked of the stub); 0: not known
    bool unanswered = false;          // the last reply waited for failed without one byte arriving
    bool writeEverySector = false;    // what the user asked for: no sector compared before a write
    bool oneOfARack = false;          // one board of several at once: it asks nobody and remembers no rate
    unsigned chipResets = 0;          // times the ROM loader answered where the stub ran
};

inline bool portOpen(const TargetLink& link) { return link.port.driver != nullptr; }

}  // namespace tamblor
