// Connection attempts that cannot succeed: a port that cannot be opened is
// reported in the OS's words; with nobody to ask (standard input is no
// terminal) the run ends there with exit code 2, never a hang.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "sim_peer.h"

namespace tamblor::e2e {
namespace {

const std::string kAbort = nobodyToAskLine();
const std::string kNoConnect = connectFailedLines();
// Reset dots, 8 tries at 115200, a switch to 74800 with 8 more.
const std::string kSilentAt115200 = "Connect.." + std::string(8, '.') + "*" + std::string(8, '.');

TEST(LinkFailures, MissingPort) {
    if (underWine()) GTEST_SKIP() << "the words are wine's, not Windows' (WindowsSettings covers the Windows line)";
    Settings settings;
    for (const char* port : {"COM200", "/dev/does-not-exist"}) {
        RunResult r = runTamblor({"-p", port, "read_mac"}, {.env = {settings.env()}});
        EXPECT_EQ(r.out, std::string("Open ") + port + ": No such file or directory\n" + kAbort);
        EXPECT_EQ(r.exitCode, 2);
    }
}

// A bare name is a device of the system: /dev/ptmx is one that opens (a new
// pseudo-terminal with nobody behind it), another is not there.
TEST(LinkFailures, BareNamesAreLookedUpAsDevices) {
    if (underWine()) GTEST_SKIP() << "Windows names devices \\\\.\\NAME; the unit tests cover the rule";
    Settings settings;
    RunResult r = runTamblor({"-p", "ptmx", "read_mac"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open /dev/ptmx: " + kSilentAt115200 + kNoConnect + kAbort);
    EXPECT_EQ(r.exitCode, 2);
    for (const char* name : {"tamblor-no-such-port", "port0", "COM5a", "CO"}) {
        r = runTamblor({"-p", name, "read_mac"}, {.env = {settings.env()}});
        EXPECT_EQ(r.out, std::string("Open /dev/") + name + ": No such file or directory\n" + kAbort);
        EXPECT_EQ(r.exitCode, 2);
    }
}

// The process that holds the port is named: here this test itself.
TEST(LinkFailures, BusyPortNamesItsHolder) {
    // Windows keeps its own sharing rules, blind to a Unix lock on the device.
    if (underWine()) GTEST_SKIP() << "the port is held by a Unix lock";
    Settings settings;
    PtyPeer peer(PtyPeer::Behaviour::Silent);
    ASSERT_TRUE(peer.occupy());
    std::string self;
    std::getline(std::ifstream("/proc/self/comm"), self);
    RunResult r = runTamblor({"-p", peer.port(), "read_mac"}, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open " + peer.port() + ": Device or resource busy, held by process " + std::to_string(getpid()) +
                         " (" + self + ")\n" + kAbort);
    EXPECT_EQ(r.exitCode, 2);
}

// A device the user may not open: the hint names the group that may. As root
// the run drops to nobody, since root opens anything.
TEST(LinkFailures, PermissionDeniedNamesTheGroup) {
    if (underWine()) GTEST_SKIP() << "POSIX permissions";
    TempDir folder;
    std::string device = folder.file("ttyFake");
    writeFile(device, "");
    ASSERT_EQ(chmod(device.c_str(), 0), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    Settings settings;
    ASSERT_EQ(chmod(settings.folder.path().c_str(), 0777), 0);  // nobody keeps its settings there
    std::vector<std::string> argv{tamblorPath(), "-p", device, "read_mac"};
    if (geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    RunResult r = runProgram(argv, {.env = {settings.env()}});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Open " + device + ": Permission denied\n") << r.out;
    EXPECT_NE(r.out.find("\nAdd your user to the group \xE2\x80\x9C"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(sudo usermod -aG "), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(kAbort)) << r.out;
    EXPECT_EQ(r.exitCode, 2);
}

// A device of another kind than a terminal (here the kernel log, named bare):
// no group to join is offered, since joining its group is not the way.
TEST(LinkFailures, PermissionDeniedOnAnotherDeviceNamesNoGroup) {
    if (underWine()) GTEST_SKIP() << "POSIX permissions";
    struct stat kmsg {};
    if (stat("/dev/kmsg", &kmsg) != 0 || !S_ISCHR(kmsg.st_mode) || access("/sys/dev/char", F_OK) != 0)
        GTEST_SKIP() << "no /dev/kmsg or no /sys/dev/char here";
    Settings settings;
    ASSERT_EQ(chmod(settings.folder.path().c_str(), 0777), 0);
    std::vector<std::string> argv{tamblorPath(), "-p", "kmsg", "read_mac"};
    if (geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    RunResult r = runProgram(argv, {.env = {settings.env()}});
    EXPECT_EQ(r.out, "Open /dev/kmsg: Permission denied\n" + kAbort);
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
    if (underWine()) GTEST_SKIP() << "the words are wine's";
    Settings settings;
    RunResult r = runTamblor({"-p", "/dev/does-not-exist", "read_mac"}, {.env = {settings.env(), "LANG=de_DE.UTF-8"}});
    EXPECT_EQ(r.out,
              "\xC3\x96"
              "ffne /dev/does-not-exist: No such file or directory\n"
              "Kein Terminal zur Wahl eines anderen Ports; \xE2\x80\x9E"
              "tamblor -p list\xE2\x80\x9C zeigt die seriellen Ports.\n");
}

}  // namespace
}  // namespace tamblor::e2e
