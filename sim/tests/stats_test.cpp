// The benchmark counters: the least bytes and forced waits of flash
// transfers as the chip core counts them, the read window model, and the
// --stats file of the executable.
#include "chip.h"
#include "packet.h"
#include "protocol.h"
#include "stats.h"
#include "temp_dir.h"
#include "protocol_ops.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace tamblor::sim;

namespace {

Bytes packet(std::uint8_t opcode, const Bytes& payload, std::uint32_t value = 0) {
    return simtest::requestPacket(opcode, payload, value);
}
using simtest::words;
Bytes dataPayload(std::uint32_t sequence, const Bytes& data) { return simtest::dataBlock(sequence, data); }
Bytes compress(const Bytes& data) { return simtest::zlibCompress(data); }

struct StubRig {
    StubRig()
        : options(make()), flash(options.config.flashSize, options.config.timing), chip(options, flash, nullptr) {}
    static ChipOptions make() {
        ChipOptions o;
        o.config = defaultConfig(Family::Esp32);
        o.config.timing = {1000, 10, 0};
        o.stubRunning = true;
        return o;
    }
    std::vector<Emission> send(const Bytes& p) { return chip.receive(slipEncode(p), 115200); }
    ChipOptions options;
    Flash flash;
    Chip chip;
};

constexpr std::size_t StubReplyWire = 12;  // C0, 8 header bytes, 2 status bytes, C0

// A compressed write in 256-byte blocks: the last block's padding (C0 bytes,
// which would even be escaped) is no part of the least bytes; each request
// is one forced round trip; a refused request counts for nothing.
TEST(TransferStats, CompressedWriteCountsTheStreamWithoutPadding) {
    StubRig rig;
    Bytes image(20000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 7 % 251 ^ i / 300);
    const Bytes stream = compress(image);
    constexpr std::uint32_t Block = 256;
    const std::uint32_t blocks = std::uint32_t((stream.size() + Block - 1) / Block);
    ASSERT_GT(stream.size() % Block, 0u) << "the fixture needs a padded last block";

    (void)rig.send(packet(FLASH_DEFL_DATA, dataPayload(0, Bytes(Block, 0))));  // before its begin: refused
    EXPECT_EQ(rig.chip.transferStats().roundTrips, 0u);

    std::uint64_t least = 0, busy = 0;
    const Bytes begin = packet(FLASH_DEFL_BEGIN, words({std::uint32_t(image.size()), blocks, Block, 0x10000}));
    least += slipEncodedSize(begin);
    for (const Emission& e : rig.send(begin)) busy += e.delayUs;
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
        const std::size_t from = std::size_t(seq) * Block;
        const std::size_t n = std::min<std::size_t>(Block, stream.size() - from);
        Bytes data(stream.begin() + long(from), stream.begin() + long(from + n));
        const Bytes needed = packet(FLASH_DEFL_DATA, dataPayload(seq, data), dataChecksum(data));
        least += slipEncodedSize(needed);
        data.resize(Block, SlipEnd);
        std::size_t replies = 0;
        for (const Emission& e : rig.send(packet(FLASH_DEFL_DATA, dataPayload(seq, data), dataChecksum(data)))) {
            busy += e.delayUs;
            if (e.bytes.size() > 1) {  // not a keep-alive byte of an erase
                EXPECT_EQ(e.bytes.size(), StubReplyWire) << seq;
                ++replies;
            }
        }
        ASSERT_EQ(replies, 1u) << seq;
    }
    const TransferStats& s = rig.chip.transferStats();
    EXPECT_EQ(s.leastToChip, least);
    EXPECT_EQ(s.leastToHost, (blocks + 1) * StubReplyWire + 4) << "the begin reply's word: blocks in flight";
    EXPECT_EQ(s.roundTrips, blocks + 1u);
    EXPECT_EQ(s.dataBlocks, blocks);
    EXPECT_EQ(s.chipBusyUs, busy);
    EXPECT_GT(busy, 0u);
    // Each frame's time is rounded down to a nanosecond.
    EXPECT_NEAR(double(s.pathWireNs), double(wireNs(s.leastToChip + s.leastToHost, 115200)), 2.0 * (blocks + 1));
    EXPECT_EQ(limitUs(s, 2), std::max((s.pathWireNs + 500) / 1000, busy));
}

// The digests' frames after the first cross the line beside a write that follows them, so only the
// first is on the least path then; without a write, every frame is.
TEST(TransferStats, DigestFramesAfterTheFirstOverlapAFollowingWrite) {
    for (bool write : {false, true}) {
        StubRig rig;
        std::vector<std::size_t> frames;
        for (const Emission& e : rig.send(packet(SECTOR_DIGESTS, words({0x10000, 48 * 4096}))))
            if (e.bytes.size() > StubReplyWire) frames.push_back(e.bytes.size());
        ASSERT_EQ(frames.size(), 3u);
        const std::uint64_t digests = rig.chip.transferStats().pathWireNs;
        const Bytes next = write ? packet(FLASH_DEFL_BEGIN, words({0x1000, 1, 4096, 0x10000}))
                                 : packet(SPI_FLASH_MD5, words({0x10000, 0x1000, 0, 0}));
        (void)rig.send(next);
        const std::uint64_t overlap = write ? wireNs(frames[1], 115200) + wireNs(frames[2], 115200) : 0;
        const std::uint64_t reply = write ? StubReplyWire + 4 : StubReplyWire + 16;
        EXPECT_NEAR(double(rig.chip.transferStats().pathWireNs),
                    double(digests - overlap + wireNs(slipEncodedSize(next), 115200) + wireNs(reply, 115200)), 4.0)
            << write;
    }
}

// Plain blocks through the ROM: only the announced size counts; the ROM's
// replies (4-byte trailers) count as they go on the wire.
TEST(TransferStats, PlainWriteThroughTheRomCountsUpToTheAnnouncedSize) {
    ChipOptions o;
    o.config = defaultConfig(Family::Esp32);
    Flash flash(o.config.flashSize, o.config.timing);
    Chip chip(o, flash, nullptr);
    Bytes sync = words({SyncWord});
    sync.insert(sync.end(), 32, SyncFill);
    (void)chip.receive(slipEncode(packet(SYNC, sync)), 115200);
    ASSERT_EQ(chip.transferStats().roundTrips, 0u);

    constexpr std::uint32_t Size = 1500, Block = 1024;
    const Bytes begin = packet(FLASH_BEGIN, words({Size, 2, Block, 0x10000}));
    std::uint64_t least = slipEncodedSize(begin), toHost = 0;
    for (const Emission& e : chip.receive(slipEncode(begin), 115200)) toHost += e.bytes.size();
    for (std::uint32_t seq = 0; seq < 2; ++seq) {
        const Bytes data(Block, 0x5A);
        const std::size_t used = std::min<std::size_t>(Block, Size - seq * Block);
        least += slipEncodedSize(packet(FLASH_DATA, dataPayload(seq, Bytes(used, 0x5A))));
        const Bytes block = packet(FLASH_DATA, dataPayload(seq, data), dataChecksum(data));
        for (const Emission& e : chip.receive(slipEncode(block), 115200)) toHost += e.bytes.size();
    }
    const TransferStats& s = chip.transferStats();
    EXPECT_EQ(s.roundTrips, 3u);
    EXPECT_EQ(s.leastToChip, least);
    EXPECT_EQ(s.leastToHost, toHost);
}

// A read stream: request and reply, the packets, every acknowledgement (only
// the last is waited for, the digest follows it).
TEST(TransferStats, ReadStreamCountsPacketsAcknowledgementsAndTwoRoundTrips) {
    StubRig rig;
    constexpr std::uint32_t Length = 2500, PacketSize = 1024, Window = 1;
    const Bytes request = packet(READ_FLASH, words({0x1000, Length, PacketSize, Window}));
    auto out = rig.send(request);
    ASSERT_EQ(out.size(), 2u) << "reply and one packet";
    std::uint64_t toHost = out[0].bytes.size() + out[1].bytes.size(), toChip = slipEncodedSize(request);
    for (std::uint32_t acked : {1024u, 2048u, 2500u}) {
        const Bytes ack = words({acked});
        toChip += slipEncodedSize(ack);
        out = rig.send(ack);
        ASSERT_EQ(out.size(), 1u);
        toHost += out[0].bytes.size();
    }
    EXPECT_EQ(out[0].bytes.size(), Md5Size + 2) << "the digest ends the stream";
    const TransferStats& s = rig.chip.transferStats();
    EXPECT_EQ(s.leastToChip, toChip);
    EXPECT_EQ(s.leastToHost, toHost);
    EXPECT_EQ(s.readPackets, 3u);
    EXPECT_EQ(s.roundTrips, 2u);
    EXPECT_NEAR(double(s.pathWireNs), double(wireNs(toHost + slipEncodedSize(request) + 6, 115200)), 8.0);
    ASSERT_EQ(s.streams.size(), 1u);
    EXPECT_EQ(s.streams[0].packets, 3u);
    EXPECT_EQ(s.streams[0].window, Window);
}

// Packet k leaves once the acknowledgement of packet k - window is in.
TEST(TransferStats, ReadWindowStallsOnlyWhenItDoesNotCoverARoundTrip) {
    struct Case {
        std::uint32_t packets, window;
        std::uint64_t packetNs, ackNs, latencyNs, stallNs;
    };
    const Case cases[] = {
        {10, 4, 1000, 100, 1000, 0},    // three packets in flight outlast 2.1 us
        {3, 1, 1000, 100, 0, 200},      // one in flight: each later packet waits for an acknowledgement
        {10, 1, 1000, 100, 500, 9900},  // and a round trip
        {10, 2, 1000, 0, 1000, 4000},   // two packets per 3 us instead of 2 us
        {4, 4, 1000, 100, 1000000, 0},  // all packets fit the window
    };
    for (const Case& c : cases) {
        ReadWindow w{c.packets, c.window, c.packetNs, c.ackNs};
        EXPECT_EQ(windowStallNs(w, c.latencyNs), c.stallNs) << c.packets << " packets, window " << c.window;
    }
}

std::map<std::string, std::string> readStats(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

TEST(TransferStats, StatsFileCountsTheLineAtExit) {
    tamblor::test::TempDir folder;
    const std::string path = folder.file("stats.txt");
    {
        simtest::SimProcess sim({"--stub-running", "--stats", path, "--flash-timing"});
        ASSERT_TRUE(sim.started());
        simtest::Port port(sim.device());
        ASSERT_TRUE(port.command(simtest::SYNC, simtest::syncPayload()));
        ASSERT_TRUE(port.command(simtest::SPI_FLASH_MD5, simtest::words({0, 4096, 0, 0})));
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.waitExit(), 0);
    }
    const auto values = readStats(path);
    const std::size_t sync = simtest::slipEncode(simtest::syncPayload()).size() + 8;
    const std::size_t md5Request = 2 + 8 + 16;
    Bytes reply{DirReply, SPI_FLASH_MD5, Md5Size + 2, 0, 0, 0, 0, 0};
    const Bytes digest = simtest::md5Raw(Bytes(4096, 0xFF));
    reply.insert(reply.end(), digest.begin(), digest.end());
    reply.insert(reply.end(), {0, 0});
    const std::size_t md5Reply = slipEncodedSize(reply);
    EXPECT_EQ(values.at("to_chip_bytes"), std::to_string(sync + md5Request));
    EXPECT_EQ(values.at("to_host_bytes"), std::to_string(StubReplyWire + md5Reply));
    EXPECT_EQ(values.at("least_to_chip_bytes"), std::to_string(md5Request)) << "the SYNC is no transfer";
    EXPECT_EQ(values.at("round_trips"), "1");
    EXPECT_EQ(values.at("erase_sector_us"), std::to_string(DatasheetTiming.sectorEraseUs));
    EXPECT_EQ(values.at("program_page_us"), std::to_string(DatasheetTiming.pageProgramUs));
    // A page in the controller's 64-byte pieces costs more than in one program: each pays its start.
    EXPECT_EQ(values.at("program_piece_bytes"), "64");
    const unsigned long piece = std::stoul(values.at("program_piece_us"));
    EXPECT_GT(4 * piece, DatasheetTiming.pageProgramUs);
    EXPECT_LT(4 * piece, DatasheetTiming.pageProgramUs * 5 / 4);
}

}  // namespace
