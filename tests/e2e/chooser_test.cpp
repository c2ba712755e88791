// The port chooser when tamblor runs in a terminal: it asks, and whichever
// way it ends, the choice is saved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "child.h"
#include "harness.h"
#include "sim_peer.h"

namespace tamblor::e2e {
namespace {

// Runs tamblor on a pseudo-terminal, typing `answers` one by one, each after
// the output has grown by a prompt (": " at its end).
struct TerminalRun {
    std::string out;
    int exitCode = -1;
};

TerminalRun runInTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::vector<std::string>& answers) {
    TerminalRun result;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::vector<std::string> argv{tamblorPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = env;
    environment.push_back("LANG=C");
    if (const char* path = getenv("PATH")) environment.push_back(std::string("PATH=") + path);
    int rc = 0;
    pid_t pid = test::spawnChild({argv, environment, {}, slave, slave, slave, {}, false}, rc);
    close(slave);
    if (pid < 0) return result;
    std::size_t answered = 0, promptsSeen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{master, POLLIN, 0};
        if (poll(&entry, 1, 100) > 0) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // the program has ended and closed the terminal
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t prompts = 0;
        for (std::size_t at = result.out.find("]: "); at != std::string::npos; at = result.out.find("]: ", at + 1))
            ++prompts;
        if (prompts > promptsSeen && answered < answers.size()) {
            promptsSeen = prompts;
            std::string line = answers[answered++] + "\n";
            (void)!write(master, line.data(), line.size());
        }
    }
    kill(pid, SIGKILL);  // only if it is still there after the deadline
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    close(master);
    return result;
}

// Under wine a pseudo-terminal is no Windows console, so the chooser is not shown.
struct Chooser : testing::Test {
    void SetUp() override {
        if (underWine()) GTEST_SKIP() << "no console under wine";
    }
};

TEST_F(Chooser, AsksInATerminalAndSavesOnCancel) {
    Settings settings;
    PtyPeer silent(PtyPeer::Behaviour::Silent);
    TerminalRun r = runInTerminal({"-p", "COM200", "read_mac"}, {settings.env()}, {silent.port(), "q"});
    EXPECT_NE(r.out.find("Open COM200: No such file or directory"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COM port selection"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Port ["), std::string::npos) << r.out;  // the preselection depends on the machine
    EXPECT_NE(r.out.find("Baud rate [115200]: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Program abort by user"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 2);
    // The typed path was taken and saved although the chooser was cancelled.
    EXPECT_EQ(readFile(settings.folder.file("vorrel/tamblor/ComPath")), silent.port());
    EXPECT_EQ(readFile(settings.folder.file("vorrel/tamblor/ComSel")).size(), 10u);
}

TEST_F(Chooser, OkRetriesWithTheNewChoice) {
    Settings settings;
    PtyPeer silent(PtyPeer::Behaviour::Silent);
    TerminalRun r = runInTerminal({"-p", "COM200", "read_mac"}, {settings.env()}, {silent.port(), "", "q"});
    EXPECT_NE(r.out.find("Open " + silent.port() + ": Connect.."), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace tamblor::e2e
