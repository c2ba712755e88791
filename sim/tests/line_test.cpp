// The line model: rates measured on SYNC, kept afterwards, changed by
// CHANGE_BAUDRATE, and noise wherever the two sides disagree.
#include "protocol_ops.h"

#include <gtest/gtest.h>

using namespace simtest;

namespace {

constexpr const char* Esp32Banner = "waiting for download";

bool contains(const Bytes& haystack, const std::string& needle) {
    return std::string(haystack.begin(), haystack.end()).find(needle) != std::string::npos;
}

std::uint32_t divider(Port& port, std::uint32_t address) {
    const auto r = port.command(READ_REG, words({address}));
    return r ? r->value & 0xFFFFF : 0;
}

TEST(Line, BootTextArrivesAtTheBootRate) {
    SimProcess esp32({});
    Port clean(esp32.device());
    EXPECT_TRUE(contains(clean.readUntilQuiet(), Esp32Banner));

    // A 26 MHz crystal puts the boot text at 74880 baud: noise at 115200.
    SimProcess slow({"--crystal", "26"});
    Port noisy(slow.device());
    const Bytes text = noisy.readUntilQuiet();
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(contains(text, Esp32Banner));
}

TEST(Line, WrongRateIsNotUnderstood) {
    SimProcess sim({});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    port.setBaud(57600);
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(port.command(SYNC, syncPayload(), 0, QuietMs));
    port.setBaud(115200);
    EXPECT_TRUE(port.command(SYNC, syncPayload()));
}

TEST(Line, RomMeasuresTheRateOnSyncAndKeepsIt) {
    SimProcess sim({"--chip", "8266"});  // boots at 74880
    Port port(sim.device(), 115200);
    port.readUntilQuiet();
    EXPECT_FALSE(port.command(SYNC, syncPayload(), 0, QuietMs)) << "the SYNC that is measured gets no answer";
    const auto r = port.command(SYNC, syncPayload());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, RomSyncValue);
    port.readUntilQuiet();
    EXPECT_EQ(divider(port, 0x60000014), 451u) << "52 MHz UART clock / 115200";
    port.setBaud(74880);
    EXPECT_FALSE(port.command(SYNC, syncPayload(), 0, QuietMs)) << "the ROM stays at the measured rate";
}

// A custom rate is read back from the host's side, and rates within a few
// per cent of each other understand each other.
TEST(Line, CustomRatesAndTolerance) {
    for (std::uint32_t host : {74880u, 74800u}) {
        SimProcess sim({"--chip", "8266"});
        Port port(sim.device(), host);
        port.readUntilQuiet();
        EXPECT_TRUE(port.command(SYNC, syncPayload(), 0, 1000)) << host;
    }
}

TEST(Line, ChangeBaudrateAnswersAtTheOldRateThenUsesTheNew) {
    SimProcess sim({});
    Port port(sim.device());
    ASSERT_TRUE(syncUp(port));
    EXPECT_EQ(divider(port, 0x3FF40014), 347u) << "40 MHz / 115200";
    const auto r = port.command(CHANGE_BAUDRATE, words({921600, 0}));
    ASSERT_TRUE(r) << "the reply still comes at 115200";
    EXPECT_FALSE(port.command(SYNC, syncPayload(), 0, QuietMs));
    port.setBaud(921600);
    EXPECT_TRUE(port.command(SYNC, syncPayload()));
    port.readUntilQuiet();
    EXPECT_EQ(divider(port, 0x3FF40014), 43u) << "40 MHz / 921600";
}

// A write to the UART's divider takes effect at once, in every family: the loader's reply to it
// already leaves at the new rate. With the fault, the divider keeps its value and the rate stays.
TEST(Line, DividerWriteMovesTheLoaderFromItsOwnReplyOn) {
    struct Case {
        const char* chip;
        std::uint32_t divider;
        bool ignored;
    };
    for (const Case c : {Case{"8266", 0x60000014, false}, Case{"32", 0x3FF40014, false},
                         Case{"32C3", 0x60000014, false}, Case{"8266", 0x60000014, true}}) {
        std::vector<std::string> args{"--chip", c.chip};
        if (c.ignored) args.push_back("--ignore-divider");
        SimProcess sim(args);
        Port port(sim.device());
        port.readUntilQuiet();
        ASSERT_TRUE(syncUp(port)) << c.chip;
        const std::uint32_t before = divider(port, c.divider);
        port.sendRequest(WRITE_REG, words({c.divider, before / 8, 0xFFFFFFFF, 0}));
        EXPECT_EQ(port.readReply(QuietMs).has_value(), c.ignored) << c.chip << ": the reply's rate";
        port.setBaud(c.ignored ? 115200 : 921600);
        EXPECT_TRUE(port.command(SYNC, syncPayload())) << c.chip;
        port.readUntilQuiet();
        EXPECT_EQ(divider(port, c.divider), c.ignored ? before : before / 8) << c.chip;
    }
}

// The stub takes its UART clock from the old rate the host claims.
TEST(Line, StubTrustsTheOldRateItIsTold) {
    SimProcess sim({"--stub-running"});
    Port port(sim.device());
    ASSERT_TRUE(port.command(CHANGE_BAUDRATE, words({460800, 230400})));
    port.setBaud(460800);
    EXPECT_FALSE(port.command(SYNC, syncPayload(), 0, QuietMs)) << "it went to 230400, not 460800";
    port.setBaud(230400);
    EXPECT_TRUE(port.command(SYNC, syncPayload()));
}

}  // namespace
