// The chip core without a pseudo-terminal: what it emits, at which rate and
// after how much work.
#include "chip.h"
#include "packet.h"
#include "protocol.h"
#include "sim_client.h"
#include "watchdog.h"

#include <gtest/gtest.h>

using namespace tamblor::sim;

namespace {

Bytes request(std::uint8_t opcode, const Bytes& payload, std::uint32_t value = 0) {
    return slipEncode(simtest::requestPacket(opcode, payload, value));
}

Bytes syncRequest() {
    Bytes p;
    putLe32(p, SyncWord);
    p.insert(p.end(), 32, SyncFill);
    return request(SYNC, p);
}

Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (std::uint32_t v : values) putLe32(out, v);
    return out;
}

struct Rig {
    explicit Rig(ChipOptions o)
        : options(std::move(o)),
          flash(options.config.flashSize, options.config.timing),
          chip(options, flash, nullptr) {}
    ChipOptions options;
    Flash flash;
    Chip chip;
};

ChipOptions esp32() {
    ChipOptions o;
    o.config = defaultConfig(Family::Esp32);
    return o;
}

TEST(Chip, RomEraseTimeDelaysTheBeginReply) {
    ChipOptions o = esp32();
    o.config.timing = DatasheetTiming;
    Rig rig(o);
    ASSERT_EQ(rig.chip.receive(syncRequest(), 115200).size(), 8u);
    const auto out = rig.chip.receive(request(FLASH_BEGIN, words({0x3000, 3, 4096, 0x10000})), 115200);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].delayUs, 3u * DatasheetTiming.sectorEraseUs);
}

// A host that lost a reply asks again: the ROM answers a repeated begin or
// end (without entry) as it answered the first.
TEST(Chip, RomRepeatedBeginAndEndAreAnsweredAgain) {
    Rig rig(esp32());
    (void)rig.chip.receive(syncRequest(), 115200);
    const Bytes requests[] = {
        request(MEM_BEGIN, words({64, 1, 6144, 0x3FFB0000})),
        request(MEM_END, words({1, 0})),
        request(FLASH_BEGIN, words({0x2000, 2, 4096, 0x10000})),
    };
    for (const Bytes& r : requests) {
        for (int time = 0; time < 2; ++time) {
            const auto out = rig.chip.receive(r, 115200);
            ASSERT_EQ(out.size(), 1u);
            SlipDecoder decoder;
            const std::vector<Bytes> frames = decoder.feed(out[0].bytes);
            ASSERT_EQ(frames.size(), 1u);
            const Bytes& reply = frames[0];
            EXPECT_EQ(reply[reply.size() - 4], StatusOk) << int(r[2]) << " time " << time;
        }
    }
}

TEST(Chip, ChangeBaudrateReplyGoesAtTheOldRate) {
    Rig rig(esp32());
    (void)rig.chip.receive(syncRequest(), 115200);
    const auto out = rig.chip.receive(request(CHANGE_BAUDRATE, words({921600, 0})), 115200);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].baud, 115200u);
    EXPECT_EQ(rig.chip.baud(), 921600u);
}

// The stub erases just before data reaches it, so the erase time lands on the
// data blocks, not on the begin request; after each erase it sends one
// keep-alive byte, which carries that erase's time, and one after every 4 KiB
// it programs (a 64 KiB block erase covers four 16 KiB blocks). With its
// receive ring it answers a block before writing it, except the last, answered
// once written.
TEST(Chip, StubEraseTimeLandsOnTheDataBlocks) {
    ChipOptions o = esp32();
    o.stubRunning = true;
    o.config.timing = {1000, 10, 0, 5000, 0};
    Rig rig(o);
    (void)rig.flash.program(0, Bytes(0x12000, 0x00));  // data there: the stub must erase before it writes
    // The stub programs in pieces of 64 bytes, each a page program of its own.
    const std::uint64_t piece = Flash(0x100000, o.config.timing).program(0, Bytes(64, 0));
    const std::uint64_t sector = 64 * piece;  // programming 4 KiB
    // Before an erase the stub reads the range's first 4 KiB: flash that is blank needs none.
    const std::uint64_t look = Flash(0x100000, o.config.timing).readUs(4096);
    auto out = rig.chip.receive(request(FLASH_BEGIN, words({0x11000, 5, 0x4000, 0})), 115200);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].delayUs, 0u);
    auto block = [](std::uint32_t size, std::uint32_t seq) {
        const Bytes data(size, 0x00);
        Bytes payload = words({size, seq, 0, 0});
        payload.insert(payload.end(), data.begin(), data.end());
        return request(FLASH_DATA, payload, dataChecksum(data));
    };
    const auto keptAlive = [](const std::vector<Emission>& e, std::size_t from, std::uint64_t us,
                              const std::string& what) {
        for (std::size_t i = from; i < e.size(); ++i) {
            EXPECT_EQ(e[i].bytes, Bytes{0x00}) << what << " " << i;
            EXPECT_EQ(e[i].delayUs, us) << what << " " << i;
        }
    };
    out = rig.chip.receive(block(0x4000, 0), 115200);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_GT(out[0].bytes.size(), 1u) << "the answer first";
    EXPECT_EQ(out[0].delayUs, 0u);
    EXPECT_EQ(out[1].bytes, Bytes{0x00});
    EXPECT_EQ(out[1].delayUs, look + 5000u) << "one 64 KiB block erase";
    keptAlive(out, 2, sector, "16 KiB programmed after the answer, a keep-alive per 4 KiB");
    for (std::uint32_t seq = 1; seq < 4; ++seq) {
        out = rig.chip.receive(block(0x4000, seq), 115200);
        ASSERT_EQ(out.size(), 5u) << seq;
        keptAlive(out, 1, sector, "block " + std::to_string(seq));
    }
    out = rig.chip.receive(block(0x1000, 4), 115200);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].bytes, Bytes{0x00});
    EXPECT_EQ(out[0].delayUs, look + 1000u) << "the ragged end: one sector";
    EXPECT_EQ(out[1].bytes, Bytes{0x00});
    EXPECT_EQ(out[1].delayUs, sector);
    EXPECT_GT(out[2].bytes.size(), 1u) << "the last block's answer once it is written";
    EXPECT_EQ(out[2].delayUs, 0u);
}

TEST(Chip, ResetBringsTheBootTextAndTheRomBack) {
    ChipOptions o = esp32();
    o.stubRunning = true;
    Rig rig(o);
    EXPECT_TRUE(rig.chip.powerOn().empty());
    const auto out = rig.chip.reset();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::string(out[0].bytes.begin(), out[0].bytes.end()), std::string(familyInfo(Family::Esp32).banner));
    EXPECT_EQ(rig.chip.mode(), Mode::Rom);
}

// The frames a chip sent, decoded.
std::vector<Bytes> framesOf(const std::vector<Emission>& out) {
    SlipDecoder d;
    std::vector<Bytes> frames;
    for (const Emission& e : out)
        for (Bytes& f : d.feed(e.bytes)) frames.push_back(std::move(f));
    return frames;
}

std::uint32_t readWord(Chip& chip, std::uint32_t address) {
    const auto frames = framesOf(chip.receive(request(READ_REG, words({address})), 115200));
    return frames.empty() ? 0xDEADDEAD : le32(frames[0], 4);
}

// Downloads into RAM the ROM loader uses itself are acknowledged but not kept, on every family;
// code started from there runs into garbage and never greets. RAM beside it keeps the bytes.
TEST(Chip, RamTheRomUsesKeepsNoDownload) {
    for (const FamilyInfo& info : families()) {
        ChipOptions o;
        o.config = defaultConfig(info.family);
        Rig rig(o);
        (void)rig.chip.receive(syncRequest(), 115200);
        const AddressRange rom = info.romRam.front();
        auto isRam = [&info](std::uint32_t a) {
            for (const AddressRange& r : info.ram)
                if (r.contains(a)) return true;
            return false;
        };
        const std::uint32_t lost = rom.start, kept = isRam(rom.start - 0x1000) ? rom.start - 0x1000 : rom.end + 0x1000;
        const Bytes data = words({0x11223344, 0x55667788});
        for (std::uint32_t at : {kept, lost}) {
            Bytes block = words({8, 0, 0, 0});
            block.insert(block.end(), data.begin(), data.end());
            ASSERT_EQ(framesOf(rig.chip.receive(request(MEM_BEGIN, words({8, 1, 0x1800, at})), 115200)).size(), 1u);
            const auto reply = framesOf(rig.chip.receive(request(MEM_DATA, block, dataChecksum(data)), 115200));
            ASSERT_EQ(reply.size(), 1u) << info.displayName;
            EXPECT_EQ(reply[0][8], 0) << info.displayName << ": the ROM acknowledges the block";
        }
        EXPECT_EQ(readWord(rig.chip, kept), 0x11223344u) << info.displayName;
        EXPECT_NE(readWord(rig.chip, lost), 0x11223344u) << info.displayName;
        const auto end = framesOf(rig.chip.receive(request(MEM_END, words({0, lost})), 115200));
        EXPECT_EQ(end.size(), 1u) << info.displayName << ": MEM_END is answered, and nothing greets";
        EXPECT_TRUE(rig.chip.leftLoader()) << info.displayName;
    }
}

// The stub's status byte in its reply, or -1 when no reply came.
int stubStatus(const std::vector<Emission>& out) {
    const auto frames = framesOf(out);
    return frames.empty() ? -1 : frames[0][frames[0].size() - 2];
}

// The RTC watchdog that the ROM leaves running: the stub switches it off at start, so a chip
// erase (one long ROM call) goes through; switched on again (with its key) it is fed after each
// sector of a write, but a chip erase outlasts it and the chip falls back into its ROM loader.
TEST(Chip, WatchdogResetsTheChipOnlyWhenLeftUnfed) {
    for (const FamilyInfo& info : families()) {
        ChipOptions o;
        o.config = defaultConfig(info.family);
        o.config.timing = {400000, 10, 3000000};
        o.config.watchdogMs = 1000;
        o.stubRunning = true;
        Rig rig(o);
        const auto w = rtcWatchdog(info.family);
        ASSERT_TRUE(w) << info.displayName;
        EXPECT_EQ(stubStatus(rig.chip.receive(request(ERASE_FLASH, {}), 115200)), 0) << info.displayName;

        // Without the key the watchdog's registers take nothing.
        const Bytes enable = words({w->config0, w->romConfig0, ~0u, 0});
        if (w->wprotect != 0) {
            EXPECT_EQ(stubStatus(rig.chip.receive(request(WRITE_REG, enable), 115200)), 0);
            EXPECT_EQ(stubStatus(rig.chip.receive(request(ERASE_FLASH, {}), 115200)), 0) << info.displayName;
        }
        Bytes unlocked = w->wprotect ? words({w->wprotect, WatchdogKey, ~0u, 0}) : Bytes{};
        unlocked.insert(unlocked.end(), enable.begin(), enable.end());
        if (w->wprotect) {
            const Bytes lock = words({w->wprotect, 0, ~0u, 0});
            unlocked.insert(unlocked.end(), lock.begin(), lock.end());
        }
        EXPECT_EQ(stubStatus(rig.chip.receive(request(WRITE_REG, unlocked), 115200)), 0);

        EXPECT_EQ(stubStatus(rig.chip.receive(request(FLASH_BEGIN, words({3 * 4096, 3, 4096, 0})), 115200)), 0);
        const Bytes block(4096, 0x00);
        for (std::uint32_t seq = 0; seq < 3; ++seq) {
            Bytes payload = words({4096, seq, 0, 0});
            payload.insert(payload.end(), block.begin(), block.end());
            EXPECT_EQ(stubStatus(rig.chip.receive(request(FLASH_DATA, payload, dataChecksum(block)), 115200)), 0)
                << info.displayName << ": 1.2 s of erasing, fed after every sector";
        }
        EXPECT_EQ(rig.chip.mode(), Mode::Stub);

        const auto out = rig.chip.receive(request(ERASE_FLASH, {}), 115200);
        EXPECT_EQ(stubStatus(out), -1) << info.displayName << ": no reply";
        EXPECT_EQ(rig.chip.mode(), Mode::Rom) << info.displayName;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(std::string(out.back().bytes.begin(), out.back().bytes.end()), std::string(info.banner));
    }
}

// The same seed gives the same faults, byte for byte; another seed others.
TEST(Chip, FaultsFollowTheSeed) {
    auto run = [](std::uint64_t seed) {
        ChipOptions o = esp32();
        o.seed = seed;
        o.faults.corruptRate = 0.5;
        o.faults.noiseBeforeReply = true;
        Rig rig(o);
        Bytes all;
        for (int i = 0; i < 8; ++i)
            for (const Emission& e : rig.chip.receive(request(READ_REG, words({0x3FF5A004})), 115200))
                all.insert(all.end(), e.bytes.begin(), e.bytes.end());
        return all;
    };
    const Bytes a = run(7);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, run(7));
    EXPECT_NE(a, run(8));
}

}  // namespace

// An application with a console: the ROM's reset line at the ROM's rate (74880 on an ESP8266
// with its 26 MHz crystal), then the console file's lines at 115200, and an echo at that rate
// of what it hears; without a console it stays silent.
TEST(Chip, ApplicationConsolePrintsItsLinesAndEchoes) {
    ChipOptions o;
    o.config = defaultConfig(Family::Esp8266);
    o.bootApplication = true;
    o.appConsole = std::vector<std::string>{"first line", "", "last"};
    Rig rig(o);
    const auto boot = rig.chip.powerOn();
    ASSERT_EQ(boot.size(), 2u);
    EXPECT_EQ(std::string(boot[0].bytes.begin(), boot[0].bytes.end()),
              "rst:0x1 (POWERON),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n");
    EXPECT_EQ(boot[0].baud, 74880u);
    EXPECT_EQ(std::string(boot[1].bytes.begin(), boot[1].bytes.end()), "first line\r\n\r\nlast\r\n");
    EXPECT_EQ(boot[1].baud, 115200u);
    const Bytes typed{'h', 'i', '\r'};
    const auto echo = rig.chip.receive(typed, 115200);
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].bytes, typed);
    EXPECT_EQ(echo[0].baud, 115200u);
    EXPECT_TRUE(rig.chip.receive(typed, 74880).empty()) << "noise at another rate";

    o.appConsole.reset();
    Rig silent(o);
    EXPECT_TRUE(silent.chip.receive(typed, 74880).empty());
}
