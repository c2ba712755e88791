#include <gtest/gtest.h>

#include <algorithm>

#include "base/console.h"
#include "scripted_loader.h"
#include "link/wire.h"
#include "link/command.h"
#include "settings/settings.h"
#include "chip/connect.h"
#include "chip/loader_divider.h"
#include "chip/security_info.h"

namespace tamblor {
namespace {

using test::Bytes;
using test::FakePort;
using test::ScriptedLoader;

struct ConnectFixture : test::LinkedChip {
    // connect() with its console output.
    std::string run(std::uint32_t requestedBaud, bool expected = true) {
        // The capture has to end before the expectation below, so that a mismatch can print the
        // collected text along with the failure.
        testing::internal::CaptureStdout();
        bool ok = connect(link, requestedBaud);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, expected) << out;
        return out;
    }
    std::size_t sent(std::uint8_t opcode) const {
        // Byte 1 of a recorded request is its opcode, so this counts requests as the chip received
        // them, not calls made on the host side.
        return std::count_if(chip.requests.begin(), chip.requests.end(),
                             [&](const Bytes& r) { return r[1] == opcode; });
    }
};

TEST_F(ConnectFixture, Esp32ReportAtTheStartRate) {
    EXPECT_EQ(run(115200),
              "Connect...success, detected ESP32: ESP32-D0WD-V3 (revision v3.0)\n"
              "Current baudrate is 115200\n"
              "Features: WiFi, Bluetooth, Dual Core, Coding Scheme: None\n"
              "Crystal frequency: 40 MHz\n"
              "MAC: 24:0A:C4:12:34:56\n");
    EXPECT_EQ(port.events,
              (std::vector<std::string>{"dtr1", "rts1", "dtr0", "sleep50", "dtr1", "rts0", "sleep50", "dtr0"}))
        << "the reset pulses, and no pause for the boot";
    EXPECT_EQ(link.statusLength, 4);
    EXPECT_FALSE(link.stubRunning);
    EXPECT_EQ(link.chip->imageChipId, kChipEsp32);
    ASSERT_NE(link.stub, nullptr);
    EXPECT_EQ(link.stub->efuseReadBase, 0x3FF5A000u);
}

// Without modem lines the pulses reset nothing: the connection does not wait for them.
TEST_F(ConnectFixture, APortWithoutModemLinesIsNotKeptWaitingForTheResetPulses) {
    port.modemLines = false;
    EXPECT_NE(run(115200).find("Connect...success, detected ESP32"), std::string::npos);
    EXPECT_EQ(port.events, (std::vector<std::string>{"dtr1", "rts1", "dtr0", "dtr1", "rts0", "dtr0"}));
}

TEST_F(ConnectFixture, Esp32ChangesRateAndRemembersIt) {
    chip.extraSyncReplies = 3;  // late SYNC answers are skipped by later requests
    std::string out = run(921600);
    EXPECT_NE(out.find("(revision v3.0)\nChange baudrate from 115200 to 921600 *. done.\nFeatures: "),
              std::string::npos)
        << out;
    EXPECT_EQ(link.currentBaud, 921600u);
    EXPECT_EQ(port.rate, 921600u);
    std::uint32_t stored = 0;
    readLastBaud(stored);
    EXPECT_EQ(stored, 921600u);
    ASSERT_EQ(sent(CHANGE_BAUDRATE), 1u);
}

TEST_F(ConnectFixture, RememberedRateThatWorksNeedsNoChange) {
    // The chip listens at 921600 only, as if an earlier session had left it there, so the tries at
    // the start rate must fail first.
    chip.rate = 921600;
    link.rememberedBaud = 921600;
    std::string out = run(921600);
    // two reset dots, 8 tries at 115200, then the remembered rate at once
    EXPECT_EQ(out.substr(0, 20), "Connect" + std::string(10, '.') + "*.s");
    EXPECT_NE(out.find("Current baudrate is 921600\n"), std::string::npos);
    EXPECT_EQ(sent(CHANGE_BAUDRATE), 0u);
}

TEST_F(ConnectFixture, RatesTriedWithoutRememberedRate) {
    chip.rate = 1;  // never answers
    std::string out = run(921600, false);
    EXPECT_EQ(port.rates, (std::vector<std::uint32_t>{74800, 921600}));
    EXPECT_EQ(
        out,
        "Connect.." + std::string(8, '.') + "*" + std::string(8, '.') + "*" + std::string(8, '.') +
            "Failed to connect to ESP microcontroller!\nIf the board cannot reset the chip into its loader: hold BOOT "
            "(IO0) down, press and release EN (RESET), release BOOT, and try again.\n");
    port.rates.clear();
    link.currentBaud = 115200;
    port.rate = 115200;
    run(115200, false);  // the requested rate is the start rate: not tried twice
    EXPECT_EQ(port.rates, (std::vector<std::uint32_t>{74800}));
}

TEST_F(ConnectFixture, StubAnsweringSyncForcesTwoByteTrailer) {
    // The fake has to send the short trailer itself; the test then checks that the link reads
    // answers with the same length.
    chip.stub = true;
    chip.trailer = 2;
    run(115200);
    EXPECT_TRUE(link.stubRunning);
    EXPECT_EQ(link.statusLength, 2);
}

TEST_F(ConnectFixture, ShortSecurityInfoFallsBackToTheRegister) {
    chip.securityChipId = 9;       // would read as ESP32-S3
    chip.securityInfoLength = 15;  // 19 bytes with the trailer
    EXPECT_NE(run(115200).find("detected ESP32: ESP32-D0WD"), std::string::npos);
}

// Whatever keeps the info from coming is named, never "Okay".
TEST_F(ConnectFixture, NoSecurityInfoSaysWhy) {
    chip.securityInfoLength = 8;
    chip.securityChipId = 9;
    SecurityAnswer answer = querySecurityInfo(link);
    EXPECT_FALSE(answer.info);
    EXPECT_EQ(answer.error, ErrAnswerTooShort);
    chip.securityChipId.reset();  // refused as a request the ROM does not know
    answer = querySecurityInfo(link);
    EXPECT_FALSE(answer.info);
    EXPECT_EQ(answer.error, 5);
}

TEST_F(ConnectFixture, SecurityInfoChipIdFoundAsAnIdWhenNoMagicMatches) {
    chip = ScriptedLoader{};
    chip.securityChipId = 5;  // what an ESP32-C3 ROM reports
    chip.attach(port);
    EXPECT_EQ(run(115200),
              "Connect...success, detected ESP32C3e2: ESP32-C3 (QFN32) (revision v0.0)\n"
              "Current baudrate is 115200\n"
              "Features: WiFi, BLE, Single Core\n"
              "Crystal frequency: 40 MHz\n"
              "MAC: 00:00:00:00:00:00\n");
    bool detectionRead = std::any_of(chip.requests.begin(), chip.requests.end(), [](const Bytes& r) {
        return r[1] == READ_REG && r.size() >= 12 && getU32(r.data() + 8) == 0x40001000;
    });
    EXPECT_FALSE(detectionRead) << "the security info named the chip";
}

TEST_F(ConnectFixture, RegisterValueIsNotLookedUpAsAnId) {
    // 5 is a valid chip id when it comes from the security info, as in the test above. Read from
    // the detection register it must match a magic value instead, and none is 5, so the chip stays
    // unknown.
    chip.registers[0x40001000] = 5;
    EXPECT_EQ(run(115200, false), "Connect...Unknown microcontroller or defective\n");
}

// The ESP8266's loader has no CHANGE_BAUDRATE: its UART divider is scaled for the new rate and
// written, and the answer to that write (at the new rate) is not waited for.
TEST_F(ConnectFixture, Esp8266LoaderMovesByItsDivider) {
    chip = ScriptedLoader::esp8266();
    chip.attach(port);
    EXPECT_EQ(run(921600),
              "Connect...success, detected ESP8266: ESP8266EX\n"
              "Change baudrate from 115200 to 921600 *. done.\n"
              "Features: WiFi\n"
              "Crystal frequency: 40 MHz\n"
              "MAC: 18:FE:34:B2:C3:A1\n");
    EXPECT_EQ(link.currentBaud, 921600u);
    EXPECT_EQ(port.rate, 921600u);
    EXPECT_EQ(link.statusLength, 2);
    EXPECT_EQ(sent(CHANGE_BAUDRATE), 0u);
    EXPECT_EQ(chip.registers[0x60000014], 87u) << "694 x 115200 / 921600, rounded";
    // The request leaves at 115200 before the port changes: drained, then its time on the line.
    auto drained = std::find(port.events.begin(), port.events.end(), "drain");
    ASSERT_NE(drained, port.events.end());
    EXPECT_EQ(*std::next(drained), "sleep5") << "3 ms for its bytes at 115200, 2 for an adapter";
}

// A loader that did not follow its divider is found again at the old rate, or after a reset into
// it; the stub then moves the rate. One that answers nowhere ends the connection attempt.
TEST_F(ConnectFixture, Esp8266LoaderThatStaysIsFoundAgain) {
    chip = ScriptedLoader::esp8266();
    chip.dividerWrite = ScriptedLoader::DividerWrite::Ignored;
    chip.attach(port);
    std::string out = run(921600);
    EXPECT_NE(out.find("Change baudrate from 115200 to 921600 *........Could not set baudrate to 921600!\n"
                       ". The ROM loader stays at 115200 baud; the stub moves to 921600 once it runs.\n"
                       "Features: WiFi\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(link.currentBaud, 115200u);
    EXPECT_EQ(port.rate, 115200u);

    chip = ScriptedLoader::esp8266();
    chip.dividerWrite = ScriptedLoader::DividerWrite::Deafens;
    chip.attach(port);
    port.events.clear();
    link.currentBaud = port.rate = 115200;
    out = run(921600, false);
    EXPECT_NE(out.find("Could not set baudrate to 921600!\n" + std::string(4 + 2 + 8, '.') +
                       "Failed to connect to ESP microcontroller!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::count(port.events.begin(), port.events.end(), "rts1"), 2) << "reset into the loader again";
}

TEST_F(ConnectFixture, UnansweredChangeStillTriesTheLocalSwitch) {
    chip.answerChangeBaud = false;
    std::string out = run(921600, false);
    // The first message belongs to the unanswered request. The star shows that the port was
    // switched all the same, and the second message follows after 20 tries without an answer.
    EXPECT_NE(out.find("Change baudrate from 115200 to 921600 Could not set baudrate to 921600!\n*" +
                       std::string(20, '.') + "Could not set baudrate to 921600!\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(port.rate, 115200u);  // back where it was
    EXPECT_EQ(link.currentBaud, 115200u);
}

TEST_F(ConnectFixture, RefusedLocalRateIsReported) {
    port.refusedRates = {921600};
    std::string out = run(921600, false);
    // Without a star or dots between the two messages: the port refused the rate, so there was
    // nothing to try at it.
    EXPECT_NE(out.find("Change baudrate from 115200 to 921600 Could not set baudrate to 921600!\n"
                       "Could not set baudrate to 921600!\n"),
              std::string::npos)
        << out;
}

TEST_F(ConnectFixture, Esp8266LoaderIsNotMovedToARateThePortRefuses) {
    chip = ScriptedLoader::esp8266();
    chip.dividerWrite = ScriptedLoader::DividerWrite::Deafens;
    chip.attach(port);
    port.refusedRates = {921600};
    std::string out = run(921600);
    EXPECT_NE(out.find("Change baudrate from 115200 to 921600 Could not set baudrate to 921600!\n"
                       "Could not set baudrate to 921600!\n. The ROM loader stays at 115200 baud;"),
              std::string::npos)
        << out;
    EXPECT_EQ(sent(WRITE_REG), 0u);
    EXPECT_EQ(link.currentBaud, 115200u);
}

TEST(LoaderDivider, ScaledToTheNearest) {
    struct Case {
        std::uint32_t divider, from, to;
        std::optional<std::uint32_t> scaled;
    };
    for (const Case& c :
         {Case{451, 115200, 921600, 56},                                          // 52 MHz: 928571 baud, 0.8 % off
          Case{451, 115200, 2000000, 26},                                         // 25.98 rounds up to the exact rate
          Case{694, 115200, 74880, 1068}, Case{1, 115200, 921600, std::nullopt},  // 0.125 would stop the UART
          Case{0xFFFFF, 115200, 57600, std::nullopt}, Case{451, 115200, 0, std::nullopt}})
        EXPECT_EQ(scaledDivider(c.divider, c.from, c.to), c.scaled) << c.divider << " to " << c.to;
}

TEST(Sync, NoTriesSendsNothing) {
    FakePort port;
    TargetLink link;
    port.attachTo(link);
    // Zero tries is a plain failure, with no frame put on the line.
    EXPECT_FALSE(sync(link, 0));
    EXPECT_TRUE(port.frames.empty());
}

// The port's refusal is told once, on a line of its own.
TEST(Sync, WriteTimeoutAllowsOneMoreTry) {
    FakePort port;
    port.writeRoom = 0;
    TargetLink link;
    port.attachTo(link);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sync(link, 8));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              ".\nThe port takes no more data: 0 of 46 bytes went out, then it stopped taking any.\n.");
}

}  // namespace
}  // namespace tamblor
