// Each fault, seeded and off by default.
#include "protocol_ops.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace simtest;

namespace {

TEST(Faults, NoiseBeforeReplyLeavesTheFrameIntact) {
    SimProcess sim({"--noise-before-reply"});
    Port port(sim.device());
    port.readUntilQuiet();
    // Drops what was skipped while the boot text came in, so that skipped() below holds what came
    // with the reply.
    port.clearSkipped();
    const auto r = port.command(READ_REG, words({DetectAddress}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0x00F01D83u);
    EXPECT_FALSE(port.skipped().empty());
    // 0xC0 marks both ends of a frame, so one inside the noise would open a false frame ahead of
    // the reply.
    EXPECT_EQ(std::count(port.skipped().begin(), port.skipped().end(), 0xC0), 0);
}

TEST(Faults, DropRateOneLosesEverything) {
    SimProcess sim({"--drop-rate", "1"});
    Port port(sim.device());
    port.readUntilQuiet();
    EXPECT_FALSE(port.command(SYNC, syncPayload(), 0, QuietMs));
}

TEST(Faults, CorruptRateOneSpoilsTheExchange) {
    SimProcess sim({"--corrupt-rate", "1"});
    Port port(sim.device());
    port.readUntilQuiet();
    int intact = 0;
    for (int i = 0; i < 5; ++i) {
        const auto r = port.command(READ_REG, words({DetectAddress}), 0, QuietMs);
        // Adds 1 when the reply arrived with the right value, length and status. A lost reply
        // counts as spoiled too, and the test asks for at least one spoiled exchange in five.
        intact += r && r->value == 0x00F01D83 && r->payload.size() == 4 && r->payload[0] == 0;
    }
    EXPECT_LT(intact, 5);
}

TEST(Faults, StallAfterStopsAnswering) {
    SimProcess sim({"--stall-after", "2"});
    Port port(sim.device());
    port.readUntilQuiet();
    EXPECT_TRUE(port.command(READ_REG, words({DetectAddress})));
    EXPECT_TRUE(port.command(READ_REG, words({DetectAddress})));
    // The limit counts requests: two are answered and the third is not. The short timeout keeps
    // the expected silence cheap.
    EXPECT_FALSE(port.command(READ_REG, words({DetectAddress}), 0, QuietMs));
}

TEST(Faults, ResetAfterFallsBackIntoTheRomLoader) {
    SimProcess sim({"--reset-after", "5"});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));                            // frame 1
    ASSERT_TRUE(startStub(port, Esp32StubCode));          // frames 2 to 4
    // The fifth frame is still answered by the stub, with value 0, before the reset takes effect.
    const auto stub = port.command(SYNC, syncPayload());  // frame 5
    ASSERT_TRUE(stub);
    EXPECT_EQ(stub->value, 0u);
    // The boot text shows that a reset really happened, and the SYNC value after it shows that the
    // ROM loader, not the stub, is answering.
    const Bytes banner = port.readUntilQuiet();
    EXPECT_NE(std::string(banner.begin(), banner.end()).find("waiting for download"), std::string::npos);
    const auto rom = port.command(SYNC, syncPayload());
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->value, RomSyncValue);
}

struct GreetingCase {
    const char* kind;
    Bytes wire;  // what arrives after the MEM_END reply
};

// A right greeting is OHAI between two 0xC0 bytes. These send nothing, other letters in a sound
// frame, no closing byte, and no opening byte.
const GreetingCase Greetings[] = {
    {"silent", {}},
    {"wrong", {0xC0, 'O', 'H', 'N', 'O', 0xC0}},
    {"unterminated", {0xC0, 'O', 'H', 'A', 'I'}},
    {"unopened", {'O', 'H', 'A', 'I', 0xC0}},
};

class BadGreeting : public ::testing::TestWithParam<GreetingCase> {};

// The upload is written out step by step so that the raw bytes after the MEM_END reply can be
// compared, framing included. Reading them as frames would hide which 0xC0 is absent.
TEST_P(BadGreeting, StubRunsButGreetsWrongly) {
    SimProcess sim({std::string("--bad-greeting=") + GetParam().kind});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    const Bytes code(64, 0x11);
    ASSERT_TRUE(port.command(MEM_BEGIN, words({64, 1, 6144, Esp32StubCode})));
    ASSERT_TRUE(port.command(MEM_DATA, dataBlock(0, code), checksum(code)));
    ASSERT_TRUE(port.command(MEM_END, words({0, Esp32StubCode})));
    EXPECT_EQ(port.readUntilQuiet(), GetParam().wire);
    const auto r = port.command(SYNC, syncPayload());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, 0u) << "the stub runs";
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadGreeting, ::testing::ValuesIn(Greetings),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
