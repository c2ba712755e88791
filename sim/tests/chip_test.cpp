// The chip core without a pseudo-terminal: what it emits, at which rate and
// after how much work.
#include "chip.h"
#include "packet.h"
#include "protocol.h"
#include "sim_client.h"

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
    explicit Rig(ChipOptions o) : options(std::move(o)), flash(options.config.flashSize, options.config.timing),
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

TEST(Chip, ChangeBaudrateReplyGoesAtTheOldRate) {
    Rig rig(esp32());
    (void)rig.chip.receive(syncRequest(), 115200);
    const auto out = rig.chip.receive(request(CHANGE_BAUDRATE, words({921600, 0})), 115200);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].baud, 115200u);
    EXPECT_EQ(rig.chip.baud(), 921600u);
}

// The stub erases each sector just before data reaches it, so the erase time
// lands on the data blocks, not on the begin request; after each sector it
// sends one keep-alive byte, which carries that sector's erase time.
TEST(Chip, StubEraseTimeLandsOnTheDataBlocks) {
    ChipOptions o = esp32();
    o.stubRunning = true;
    o.config.timing = {1000, 10, 0};
    Rig rig(o);
    auto out = rig.chip.receive(request(FLASH_BEGIN, words({8192, 2, 4096, 0})), 115200);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].delayUs, 0u);
    const Bytes block(4096, 0x00);
    Bytes payload = words({4096, 0, 0, 0});
    payload.insert(payload.end(), block.begin(), block.end());
    out = rig.chip.receive(request(FLASH_DATA, payload, dataChecksum(block)), 115200);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bytes, Bytes{0x00});
    EXPECT_EQ(out[0].delayUs, 1000u) << "one sector";
    EXPECT_EQ(out[1].delayUs, 16u * 10u) << "sixteen pages";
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
