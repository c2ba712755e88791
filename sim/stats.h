// Counters behind the benchmarks (--stats): the bytes that crossed the line in
// each direction, and the least a flash transfer needs to cross it, from
// which the fastest time any host could reach follows.
#pragma once

#include "bytes.h"
#include "chip_config.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tamblor::sim {

// Bytes on one direction of the line and the time they take there.
struct LineCount {
    std::uint64_t bytes = 0;
    std::uint64_t wireNs = 0;
    void add(std::size_t count, std::uint32_t baud);
};

// What the serving loop sees: every byte, and when the flash transfer began
// (its first request handed over by the host) and ended (its last answer
// handed to the host).
struct LineStats {
    LineCount toChip;
    LineCount toHost;
    bool transferSeen = false;
    std::uint64_t transferStartUs = 0;
    std::uint64_t transferEndUs = 0;
    std::uint64_t rxOverflowBytes = 0;  // arrived while the chip's receive FIFO was full: lost
};

// A READ_FLASH stream: with too small a window the chip waits for
// acknowledgements, however fast the host answers.
struct ReadWindow {
    std::uint32_t packets = 0;
    std::uint32_t window = 0;
    std::uint64_t packetNs = 0;  // one full packet on the wire
    std::uint64_t ackNs = 0;     // one acknowledgement on the wire
};

// The least a flash transfer needs: requests without the padding of their
// last block, answers, read packets and acknowledgements, all SLIP framed.
// Only transfer requests that succeed count (begin, data and end of writes,
// READ_FLASH, SPI_FLASH_MD5); connecting, the stub upload and retries do not.
struct TransferStats {
    std::uint64_t leastToChip = 0;  // bytes
    std::uint64_t leastToHost = 0;
    std::uint64_t pathWireNs = 0;  // wire time of those that wait for each other
    std::uint64_t roundTrips = 0;  // answers the host must wait for before it goes on
    std::uint64_t chipBusyUs = 0;  // flash erase and program time of writes
    std::uint32_t dataBlocks = 0;
    std::uint32_t readPackets = 0;
    std::uint64_t events = 0;  // grows whenever something is counted
    std::vector<ReadWindow> streams;
    std::set<std::uint32_t> comparedSectors;  // whose digest a SECTOR_DIGESTS sent
    std::set<std::uint32_t> writtenSectors;   // that a flash begin's range covered
};

std::uint64_t wireNs(std::size_t bytes, std::uint32_t baud);

// A request of a transfer and its successful answer; `padding` bytes at the
// end of the request's payload are not needed.
void countExchange(TransferStats& stats, ByteView requestHeader, ByteView payload, std::size_t padding,
                   std::size_t replyWireBytes, std::uint32_t baud, std::uint64_t busyUs, bool dataBlock);
// Read packets sent, and the digest frame when the stream ends with them.
void countReadFrames(TransferStats& stats, const std::vector<Bytes>& frames, bool lastIsDigest, std::uint32_t baud);
void countReadWindow(TransferStats& stats, std::uint32_t length, std::uint32_t packetSize, std::uint32_t window,
                     std::uint32_t baud);

// The chip's wait for acknowledgements that a window of packets does not
// cover, at the given latency per direction.
std::uint64_t windowStallNs(const ReadWindow& stream, std::uint64_t latencyNs);
// The modelled limit: the longer of the wire time (with the read windows'
// stalls) and the chip's flash work.
std::uint64_t limitUs(const TransferStats& stats, std::uint32_t latencyMs);

// The --stats file: one key=value per line.
std::string statsText(const LineStats& line, const TransferStats& transfer, std::uint32_t latencyMs,
                      const FlashTiming& timing);

}  // namespace tamblor::sim
