// The board model: which line sequences bring the chip into its loader, which
// into its application, and which reach nothing.
#include "board.h"
#include "telnet_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tamblor::sim;

namespace {

struct Step {
    bool dtr, rts;
    std::uint64_t afterUs;  // since the step before
};

// tamblor's reset into the loader, and the classic one that only knows the two-transistor circuit.
const std::vector<Step> HostReset = {{true, false, 0},    {true, true, 0},  {false, true, 0},
                                     {true, true, 50000}, {true, false, 0}, {false, false, 50000}};
const std::vector<Step> ClassicReset = {{false, true, 0}, {true, true, 50000}, {true, false, 0}, {false, false, 50000}};
// run's reset into the application: EN pulsed with IO0 released.
const std::vector<Step> RtsPulse = {{false, true, 0}, {false, false, 100000}};

// What the chip booted into, once all steps are done and time enough has passed.
std::optional<BootMode> play(BoardKind kind, const std::vector<Step>& steps, int* resets = nullptr) {
    Board board(kind);
    std::uint64_t now = 1000;
    std::optional<BootMode> booted;
    for (const Step& s : steps) {
        for (std::uint64_t t = now; t <= now + s.afterUs; t += 500)
            if (auto b = board.boot(t)) booted = b;
        now += s.afterUs;
        if (board.setLines(s.dtr, s.rts, now) && resets) ++*resets;
    }
    if (auto b = board.boot(now + 1000000)) booted = b;
    return booted;
}

TEST(Board, ResetSequencesPerKind) {
    struct Case {
        const char* what;
        BoardKind kind;
        const std::vector<Step>* steps;
        std::optional<BootMode> boot;
    };
    const Case cases[] = {
        {"auto-reset, host reset", BoardKind::AutoReset, &HostReset, BootMode::Loader},
        {"auto-reset, classic reset", BoardKind::AutoReset, &ClassicReset, BootMode::Loader},
        {"auto-reset, RTS pulse", BoardKind::AutoReset, &RtsPulse, BootMode::Application},
        {"usb-jtag, host reset", BoardKind::UsbJtag, &HostReset, BootMode::Loader},
        // Without DTR alone first, the download flag is clear when RTS alone resets the chip.
        {"usb-jtag, classic reset", BoardKind::UsbJtag, &ClassicReset, BootMode::Application},
        {"usb-jtag, RTS pulse", BoardKind::UsbJtag, &RtsPulse, BootMode::Application},
        {"none, host reset", BoardKind::None, &HostReset, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(play(c.kind, *c.steps), c.boot) << c.what;
}

TEST(Board, EnRisingSlowlyLetsIo0BeSampledLate) {
    // "Both" releases EN; IO0 goes low a moment later, before the chip leaves reset.
    Board board(BoardKind::AutoReset);
    EXPECT_TRUE(board.setLines(false, true, 0));
    EXPECT_TRUE(board.holdsReset());
    EXPECT_FALSE(board.setLines(true, true, 10000));
    EXPECT_FALSE(board.boot(10000).has_value());
    board.setLines(true, false, 10100);
    ASSERT_TRUE(board.wakeUs().has_value());
    EXPECT_EQ(board.boot(*board.wakeUs()), BootMode::Loader);
    EXPECT_FALSE(board.boot(*board.wakeUs() + 1).has_value()) << "one boot per reset";
}

TEST(TelnetServer, TakesTheHostsRateAndLinesAndAnswersThem) {
    TelnetServer server;
    PortSettings settings;
    HostRequests out;
    const Bytes stream{255,  251, 44,                                          // WILL COM-PORT-OPTION
                       255,  250, 44,  1,   0x00, 0x0E, 0x10, 0x00, 255, 240,  // SET-BAUDRATE 921600
                       255,  250, 44,  5,   8,    255,  240,                   // DTR on
                       255,  250, 44,  5,   11,   255,  240,                   // RTS on
                       0x01, 255, 255, 0x02};
    server.take(stream, settings, out);
    EXPECT_EQ(settings.baud, 921600u);
    EXPECT_EQ(out.data, (Bytes{0x01, 0xFF, 0x02}));
    ASSERT_EQ(out.lineChanges.size(), 2u);
    EXPECT_TRUE(out.lineChanges[0].dtr && !out.lineChanges[0].rts);
    EXPECT_TRUE(out.lineChanges[1].dtr && out.lineChanges[1].rts);
    const Bytes replies{255, 253, 44,  // DO COM-PORT-OPTION
                        255, 250, 44, 101, 0x00, 0x0E, 0x10, 0x00, 255, 240, 255, 250,
                        44,  105, 8,  255, 240,  255,  250,  44,   105, 11,  255, 240};
    EXPECT_EQ(out.replies, replies);
}

TEST(TelnetServer, PortSettingsWithoutTheOptionAreIgnored) {
    TelnetServer server;
    PortSettings settings;
    HostRequests out;
    server.take(Bytes{255, 250, 44, 5, 8, 255, 240}, settings, out);
    EXPECT_FALSE(settings.lines.dtr);
    EXPECT_TRUE(out.replies.empty());
}

}  // namespace
