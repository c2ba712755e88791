// Connection attempts that cannot succeed end with the chooser's Cancel
// (standard input is no terminal), message 256 and exit code 2, never a hang.
#include <gtest/gtest.h>

#include "harness.h"
#include "sim_peer.h"

namespace tamblor::e2e {
namespace {

const std::string kAbort = "Program abort by user\n";
const std::string kNoConnect = "Failed to connect to ESP microcontroller!\n";
// Reset dots, 8 tries at 115200, a switch to 74800 with 8 more.
const std::string kSilentAt115200 = "Connect.." + std::string(8, '.') + "*" + std::string(8, '.');

TEST(LinkFailures, MissingPort) {
    Settings settings;
    RunResult r = runTamblor({"-p", "COM200", "read_mem", "0"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open COM200: Failure\n" + kAbort);
    EXPECT_EQ(r.exitCode, 2);
    r = runTamblor({"-p", "/dev/does-not-exist", "read_mac"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open /dev/does-not-exist: Failure\n" + kAbort);
    EXPECT_EQ(r.exitCode, 2);
}

TEST(LinkFailures, BusyPort) {
    // Windows keeps its own sharing rules, blind to a Unix lock on the device.
    if (underWine()) GTEST_SKIP() << "the port is held by a Unix lock";
    Settings settings;
    PtyPeer peer(PtyPeer::Behaviour::Silent);
    ASSERT_TRUE(peer.occupy());
    RunResult r = runTamblor({"-p", peer.port(), "read_mac"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open " + peer.port() + ": Failure\n" + kAbort);
    EXPECT_EQ(r.exitCode, 2);
}

TEST(LinkFailures, SilentChip) {
    Settings settings;
    PtyPeer peer(PtyPeer::Behaviour::Silent);
    RunResult r = runTamblor({"-p", peer.port(), "read_mac"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open " + peer.port() + ": " + kSilentAt115200 + kNoConnect + kAbort);
    EXPECT_EQ(r.exitCode, 2);
    r = runTamblor({"-p", peer.port(), "-b", "921600", "read_mac"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open " + peer.port() + ": " + kSilentAt115200 + "*" + std::string(8, '.') + kNoConnect + kAbort);
    EXPECT_FALSE(r.timedOut);
}

TEST(LinkFailures, NoisyChip) {
    Settings settings;
    PtyPeer peer(PtyPeer::Behaviour::Noise);
    RunResult r = runTamblor({"-p", peer.port(), "read_mem", "0"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open " + peer.port() + ": " + kSilentAt115200 + kNoConnect + kAbort);
    EXPECT_EQ(r.exitCode, 2);
}

TEST(LinkFailures, GermanPortLine) {
    Settings settings;
    RunResult r = runTamblor({"-p", "/dev/does-not-exist", "read_mac"}, {.env = {settings.env(), "LANG=de_DE.UTF-8"}});
    EXPECT_EQ(r.out, "\xC3\x96" "ffne /dev/does-not-exist: Versagt\nAbbruch durch Benutzer\n");
}

}  // namespace
}  // namespace tamblor::e2e
