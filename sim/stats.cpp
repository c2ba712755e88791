/*
 * Adds up what crosses the line and the least a flash transfer needs, then turns the sums into a
 * time limit and a text report. The count functions add to a TransferStats as requests, read
 * packets and read windows occur. limitUs and statsText only read those sums, and the latency
 * enters there, so one set of counts can be judged at several latencies. Times are summed in
 * nanoseconds and rounded to microseconds only for output.
 */
#include "stats.h"

#include "flash.h"
#include "protocol.h"
#include "slip.h"

#include <algorithm>
#include <sstream>

namespace tamblor::sim {
namespace {

// A start bit, eight data bits and a stop bit.
constexpr std::uint64_t BitsPerByte = 10;
constexpr std::uint64_t NsPerSecond = 1000000000;
constexpr std::uint64_t NsPerUs = 1000;
constexpr std::uint64_t NsPerMs = 1000000;
constexpr std::size_t AckSize = 4;
constexpr std::size_t FramingBytes = 2;  // the two C0

// Rounds to the nearest microsecond: 1499 ns gives 1, 1500 ns gives 2.
std::uint64_t toUs(std::uint64_t ns) { return (ns + NsPerUs / 2) / NsPerUs; }

}  // namespace

std::uint64_t wireNs(std::size_t bytes, std::uint32_t baud) {
    // A rate of 0 costs no time instead of dividing by zero.
    if (baud == 0) return 0;
    // Multiplying first keeps the precision: 6 bytes at 115200 baud give 520833 ns. The product
    // fits 64 bits up to about 1.8 billion bytes.
    return std::uint64_t(bytes) * BitsPerByte * NsPerSecond / baud;
}

void LineCount::add(std::size_t count, std::uint32_t baud) {
    bytes += count;
    // The qualifier is needed because the member wireNs hides the function of that name.
    wireNs += sim::wireNs(count, baud);
}

void countExchange(TransferStats& stats, ByteView requestHeader, ByteView payload, std::size_t padding,
                   std::size_t replyWireBytes, std::uint32_t baud, std::uint64_t busyUs, bool dataBlock) {
    // Padding larger than the payload leaves an empty view rather than wrapping the subtraction.
    const ByteView needed = payload.first(payload.size() - std::min(padding, payload.size()));
    // One frame around header and payload: only the escapes inside differ.
    const std::size_t request = slipEncodedSize(requestHeader) + slipEncodedSize(needed) - FramingBytes;
    stats.leastToChip += request;
    stats.leastToHost += replyWireBytes;
    // Request and reply times are added, not overlapped, since the reply follows its request.
    stats.pathWireNs += wireNs(request, baud) + wireNs(replyWireBytes, baud);
    stats.roundTrips += 1;
    stats.chipBusyUs += busyUs;
    if (dataBlock) ++stats.dataBlocks;
    ++stats.events;
}

void countReadFrames(TransferStats& stats, const std::vector<Bytes>& frames, bool lastIsDigest, std::uint32_t baud) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::size_t n = slipEncodedSize(frames[i]);
        stats.leastToHost += n;
        stats.pathWireNs += wireNs(n, baud);
        // A closing digest costs wire time and bytes but is not a read packet.
        if (!(lastIsDigest && i + 1 == frames.size())) ++stats.readPackets;
    }
    // One event for the whole batch, and none for an empty one.
    if (!frames.empty()) ++stats.events;
}

void countReadWindow(TransferStats& stats, std::uint32_t length, std::uint32_t packetSize, std::uint32_t window,
                     std::uint32_t baud) {
    ReadWindow w;
    // Rounds up, so a short last packet counts: 10000 bytes in packets of 4096 make 3.
    w.packets = packetSize == 0 ? 0 : (length + packetSize - 1) / packetSize;
    w.window = window;
    // Takes the packet as free of escapes, the shortest it can be on the wire.
    w.packetNs = wireNs(packetSize + FramingBytes, baud);
    w.ackNs = wireNs(AckSize + FramingBytes, baud);
    stats.streams.push_back(w);
}

// Packet k may leave once the acknowledgement of packet k - window is in.
// When the window's other packets take less than a round trip, every window
// of packets takes one packet, a round trip and an acknowledgement.
std::uint64_t windowStallNs(const ReadWindow& s, std::uint64_t latencyNs) {
    // A stream that fits in its window never waits for an acknowledgement. The test for 0 also
    // protects the subtraction and the division below.
    if (s.window == 0 || s.packets <= s.window) return 0;
    const std::uint64_t roundTrip = 2 * latencyNs + s.ackNs;
    const std::uint64_t covered = std::uint64_t(s.window - 1) * s.packetNs;
    if (roundTrip <= covered) return 0;
    // With packets of 100 ns, acknowledgements of 10, a latency of 200 and a window of 4, the
    // round trip is 410 against 300 covered, so a packet takes 510 / 4 = 127 ns. Ten packets then
    // stall for 6 * 27 = 162 ns. Past the check above this is never less than packetNs, so the
    // difference cannot wrap.
    const std::uint64_t perPacket = (s.packetNs + roundTrip) / s.window;
    return std::uint64_t(s.packets - s.window) * (perPacket - s.packetNs);
}

// A host that keeps the line busy and the chip's flash working at once needs the longer of the two;
// reads add the stalls their window forces.
std::uint64_t limitUs(const TransferStats& stats, std::uint32_t latencyMs) {
    const std::uint64_t latency = std::uint64_t(latencyMs) * NsPerMs;
    std::uint64_t wire = stats.pathWireNs;
    // Latency counts only through these stalls; the round trips of ordinary requests are reported
    // but add nothing to the limit.
    for (const ReadWindow& s : stats.streams) wire += windowStallNs(s, latency);
    return toUs(std::max(wire, stats.chipBusyUs * NsPerUs));
}

std::string statsText(const LineStats& line, const TransferStats& t, std::uint32_t latencyMs,
                      const FlashTiming& timing) {
    // The same sum that limitUs adds to the wire time, shown separately in the report.
    std::uint64_t stallNs = 0;
    for (const ReadWindow& s : t.streams) stallNs += windowStallNs(s, std::uint64_t(latencyMs) * NsPerMs);
    std::ostringstream out;
    // The transfer time is 0 until a transfer was seen. Skipped sectors are those compared but not
    // written: comparing 1, 2 and 3 and writing 2 gives two.
    out << "to_chip_bytes=" << line.toChip.bytes << "\n"
        << "to_host_bytes=" << line.toHost.bytes << "\n"
        << "to_chip_wire_us=" << toUs(line.toChip.wireNs) << "\n"
        << "to_host_wire_us=" << toUs(line.toHost.wireNs) << "\n"
        << "transfer_us=" << (line.transferSeen ? line.transferEndUs - line.transferStartUs : 0) << "\n"
        << "least_to_chip_bytes=" << t.leastToChip << "\n"
        << "least_to_host_bytes=" << t.leastToHost << "\n"
        << "path_wire_us=" << toUs(t.pathWireNs) << "\n"
        << "round_trips=" << t.roundTrips << "\n"
        << "chip_busy_us=" << t.chipBusyUs << "\n"
        << "window_stall_us=" << toUs(stallNs) << "\n"
        << "latency_ms=" << latencyMs << "\n"
        << "limit_us=" << limitUs(t, latencyMs) << "\n"
        << "data_blocks=" << t.dataBlocks << "\n"
        << "read_packets=" << t.readPackets << "\n"
        << "erase_sector_us=" << timing.sectorEraseUs << "\n"
        << "program_page_us=" << timing.pageProgramUs << "\n"
        << "program_piece_bytes=" << SpiDataRegisterBytes << "\n"
        << "program_piece_us=" << pageProgramUs(timing, SpiDataRegisterBytes) << "\n"
        << "erase_chip_us=" << timing.chipEraseUs << "\n"
        << "erase_block_us=" << timing.blockEraseUs << "\n"
        << "erase_block32_us=" << timing.block32EraseUs << "\n"
        << "rx_overflow_bytes=" << line.rxOverflowBytes << "\n"
        << "sectors_compared=" << t.comparedSectors.size() << "\n"
        << "sectors_skipped="
        << std::count_if(t.comparedSectors.begin(), t.comparedSectors.end(),
                         [&](std::uint32_t s) { return !t.writtenSectors.contains(s); })
        << "\n";
    return out.str();
}

}  // namespace tamblor::sim
