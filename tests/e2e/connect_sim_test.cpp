// Connecting to the simulated chips: the console transcript to the byte, the
// rate change seen from the chip's side, and the remembered rate.
#include <gtest/gtest.h>

#include "harness.h"
#include "sim_peer.h"

namespace tamblor::e2e {
namespace {

struct ConnectCase {
    const char* chip;
    const char* connect;  // dots of the reset and of the sync attempts
    const char* detected;
    const char* features;
    const char* crystal;
    const char* mac;          // the MAC line, with what the ESP8266 prints before it
    const char* afterChange;  // the rate line after a change to 921600
};

const ConnectCase kCases[] = {
    {"8266", "Connect....", "ESP8266: ESP8266EX", "WiFi", "26", "MAC: 18:FE:34:12:34:56",
     "Change baudrate from 115200 to 921600 *. done."},
    {"32", "Connect...", "ESP32: ESP32-D0WD-V3 (revision v3.0)",
     "WiFi, Bluetooth, Dual Core, 240 MHz, VRef calibration in efuse, Coding Scheme: None", "40",
     "MAC: 24:0A:C4:12:34:56", "Change baudrate from 115200 to 921600 *. done."},
    {"32S2", "Connect...", "ESP32S2: ESP32-S2 (revision v0.0)", "WiFi, Single Core", "40", "MAC: 7C:DF:A1:12:34:56",
     "Change baudrate from 115200 to 921600 *. done."},
    {"32S3", "Connect...", "ESP32S3: ESP32-S3 (QFN56) (revision v0.0)", "WiFi, BLE, Dual Core", "40",
     "MAC: F4:12:FA:12:34:56", "Change baudrate from 115200 to 921600 *. done."},
    // The genuine C3 ROM names ECO 3: that revision's row.
    {"32C3", "Connect...", "ESP32C3e3: ESP32-C3 (QFN32) (revision v0.3)", "WiFi, BLE, Single Core", "40",
     "MAC: 58:CF:79:12:34:56", "Change baudrate from 115200 to 921600 *. done."},
    {"32C6", "Connect...", "ESP32C6: ESP32-C6 (revision v0.0)", "WiFi 6, BLE, 802.15.4, Single Core", "40",
     "MAC: 40:4C:CA:12:34:56", "Change baudrate from 115200 to 921600 *. done."},
    {"32H2", "Connect...", "ESP32H2: ESP32-H2 (revision v0.0)", "BLE, 802.15.4, Single Core", "32",
     "MAC: 60:55:F9:12:34:56", "Change baudrate from 115200 to 921600 *. done."},
    {"32C2", "Connect...", "ESP32C2e1: ESP32-C2 (revision v0.1)", "WiFi, BLE, Single Core, Embedded Flash", "40",
     "MAC: 08:3A:8D:12:34:56", "Change baudrate from 115200 to 921600 *. done."},
    {"32P4", "Connect...", "ESP32P4: ESP32-P4 (revision v0.1)", "Dual Core", "40", "MAC: 30:ED:A0:12:34:56",
     "Change baudrate from 115200 to 921600 *. done."},
};

// Until the simulator is part of the build these tests have nothing to talk to.
struct ConnectSim : testing::Test {
    void SetUp() override {
        if (simulatorPath().empty()) GTEST_SKIP() << "tamblor-sim is not built";
    }
};

std::string transcript(const Simulator& sim, const ConnectCase& c, const std::string& rateLine) {
    return "Open " + sim.port() + ": " + c.connect + "success, detected " + c.detected + "\n" + rateLine + "\n" +
           "Features: " + c.features + "\nCrystal frequency: " + c.crystal + " MHz\n" + c.mac + "\n";
}

TEST_F(ConnectSim, TranscriptAtTheStartRate) {
    for (const ConnectCase& c : kCases) {
        Settings settings;
        Simulator sim({"--chip", c.chip});
        ASSERT_TRUE(sim.running()) << c.chip;
        RunResult r = runTamblor({"-p", sim.port(), "read_mac"}, {.env = {settings.env()}});
        EXPECT_EQ(r.out, transcript(sim, c, "Current baudrate is 115200")) << c.chip;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(settings.lastBaud(), "") << "no rate switch, nothing remembered";
    }
}

TEST_F(ConnectSim, TranscriptWithChangeTo921600) {
    for (const ConnectCase& c : kCases) {
        Settings settings;
        Simulator sim({"--chip", c.chip});
        ASSERT_TRUE(sim.running()) << c.chip;
        RunResult r = runTamblor({"-b", "921600", "-p", sim.port(), "read_mac"}, {.env = {settings.env()}});
        EXPECT_EQ(r.out, transcript(sim, c, c.afterChange)) << c.chip;
        EXPECT_EQ(r.exitCode, 0);
        sim.stop();
        std::string log = sim.log();
        // The chip answers only a host at its own rate: it now runs at 921600 and still hears the host.
        // The ESP8266's loader got a divider for it instead, 56 of its 52 MHz UART clock.
        bool esp8266 = std::string(c.chip) == "8266";
        std::size_t changed = log.find(esp8266 ? "note now at 928571 baud: the UART divider was written"
                                               : "note now at 921600 baud");
        ASSERT_NE(changed, std::string::npos) << log;
        EXPECT_NE(log.find("chip SYNC", changed), std::string::npos) << log;
        EXPECT_EQ(log.find("lost, the chip runs at", changed), std::string::npos) << log;
        EXPECT_EQ(settings.lastBaud(), std::string("\x00\x10\x0E\x00", 4));
    }
}

TEST_F(ConnectSim, RememberedRateIsTriedSecond) {
    Settings settings;
    {
        Simulator sim({"--chip", "32"});
        RunResult r = runTamblor({"-b", "921600", "-p", sim.port(), "read_mac"}, {.env = {settings.env()}});
        ASSERT_EQ(r.exitCode, 0) << r.out;
    }
    // A stub left running at 921600 (it does not measure the host's rate as a
    // ROM does): the remembered rate answers right after 115200.
    Simulator sim({"--chip", "32", "--stub-running", "--baud", "921600"});
    RunResult r = runTamblor({"-b", "921600", "-p", sim.port(), "read_mac"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Open " + sim.port() + ": Connect.." + std::string(8, '.') +
                                                     "*.success, detected ESP32: "
                                                     "ESP32-D0WD-V3 (revision v3.0)");
    EXPECT_NE(r.out.find("\nCurrent baudrate is 921600\n"), std::string::npos) << r.out;
    sim.stop();
    EXPECT_EQ(sim.log().find("CHANGE_BAUDRATE"), std::string::npos);
    // Without a remembered rate the same chip is found only after 115200 and 74800.
    Settings fresh;
    Simulator again({"--chip", "32", "--stub-running", "--baud", "921600"});
    r = runTamblor({"-b", "921600", "-p", again.port(), "read_mac"}, {.env = {fresh.env()}});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Open " + again.port() + ": Connect.." + std::string(8, '.') + "*" +
                                                     std::string(8, '.') +
                                                     "*.success, detected ESP32: ESP32-D0WD-V3 (revision v3.0)");
}

TEST_F(ConnectSim, NoiseBeforeRepliesIsHuntedThrough) {
    Settings settings;
    Simulator sim({"--chip", "32", "--noise-before-reply"});
    RunResult r = runTamblor({"-p", sim.port(), "read_mem", "0x3ff5a00c"}, {.env = {settings.env()}});
    EXPECT_NE(r.out.find("detected ESP32: ESP32-D0WD-V3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n0x3ff5a00c => 0xa200\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0);
}

// Every reply damaged: depending on where the damage falls, the connection
// fails (and there is nobody to ask) or the detection read does (fatal).
TEST_F(ConnectSim, ChipThatAnswersOnlyGarbageEnds) {
    for (const char* seed : {"1", "2", "3", "4"}) {
        Settings settings;
        Simulator sim({"--chip", "32", "--corrupt-rate", "1", "--seed", seed});
        RunResult r = runTamblor({"-p", sim.port(), "read_mac"}, {.env = {settings.env()}});
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_FALSE(r.timedOut);
        bool cancelled = r.out.ends_with(connectFailedLines() + nobodyToAskLine());
        bool readFailed = r.out.find("Failed to read target memory: ") != std::string::npos;
        EXPECT_TRUE(cancelled || readFailed) << r.out;
    }
}

TEST_F(ConnectSim, ChipThatNeverAnswers) {
    Settings settings;
    Simulator sim({"--chip", "32", "--drop-rate", "1"});
    RunResult r = runTamblor({"-p", sim.port(), "-b", "460800", "read_mac"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open " + sim.port() + ": Connect.." + std::string(8, '.') + "*" + std::string(8, '.') + "*" +
                         std::string(8, '.') + connectFailedLines() + nobodyToAskLine());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.timedOut);
}

}  // namespace
}  // namespace tamblor::e2e
