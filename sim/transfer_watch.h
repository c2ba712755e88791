// Watches the frames between host and chip, whichever loader or stub
// answers, and counts what the flash transfers among them needed at the
// least (TransferStats): the host's requests without the padding of a last
// block, the answers, the read packets, acknowledgements and digests, the
// waits the protocol forces and the chip's work before its answers.
#pragma once

#include "inflater.h"
#include "stats.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tamblor::sim {

class TransferWatch {
public:
    // A frame from the host as the chip's decoder delivered it.
    void hostFrame(ByteView frame);
    // A frame the chip sends; `reply` when it answers the host's last
    // request, whose status trailer is `trailer` bytes long.
    void chipFrame(ByteView frame, bool reply, std::size_t trailer, std::uint32_t baud);
    // Work the chip does before what it sends next.
    void chipBusy(std::uint64_t us) { busyUs_ += us; }

    const TransferStats& stats() const { return stats_; }

private:
    struct Pending {
        Bytes header;
        Bytes payload;
    };
    struct Write {
        bool active = false;
        bool deflate = false;
        std::uint32_t size = 0;
        std::uint64_t taken = 0;  // plain: bytes of the announced size the blocks have covered
        std::unique_ptr<Inflater> inflater;
    };
    struct Read {
        bool active = false;
        std::uint32_t length = 0;
        std::uint32_t received = 0;
        Bytes lastAck;
    };

    void answered(const Pending& request, ByteView reply, std::uint32_t baud);
    std::size_t padding(std::uint8_t opcode, ByteView payload);
    void readFrame(ByteView frame, std::uint32_t baud);

    std::optional<Pending> pending_;
    Write write_;
    Read read_;
    std::uint64_t busyUs_ = 0;
    std::size_t digestFramesDue_ = 0;  // of the SECTOR_DIGESTS answered last
    bool firstDigestFrame_ = false;    // the next of them is its first
    // The wire time of its frames after the first: a write that follows can begin once the first
    // has shown what differs, and they cross the line beside its data (both directions at once).
    std::uint64_t digestOverlapNs_ = 0;
    TransferStats stats_;
};

}  // namespace tamblor::sim
