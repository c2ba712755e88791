// The serial monitor against a simulated chip whose application prints a
// console file and echoes what it hears: on a terminal (keys typed, Ctrl-],
// the terminal's modes afterwards), through pipes ended by Ctrl-] or a signal, with an
// ELF file naming a backtrace's addresses, and after write_flash -r.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"
#include "sim_run.h"

namespace tamblor::e2e {
namespace {

constexpr const char* kAppConsole =
    "I (31) boot: ESP-IDF v5.1 2nd stage bootloader\n"
    "Hello from the app\n"
    "Guru Meditation Error: Core  0 panic'ed (LoadProhibited). Exception was unhandled.\n"
    "Backtrace: 0x40100010:0x3ffb1230 0x40100020:0x3ffb1250 0x40200000:0x3ffb1270\n"
    "app ready\n";

constexpr const char* kMonitorEnded = "--- Monitor ended ---\n";

struct Monitor : SimRun {
    std::string consoleFile;
    void SetUp() override {
        SimRun::SetUp();
        consoleFile = work.file("console.txt");
        writeFile(consoleFile, kAppConsole);
    }
    // The chip in its application with the console file; the board's lines reach it over RFC 2217.
    std::vector<std::string> simOptions(bool network) const {
        std::vector<std::string> options{"--chip", "32", "--boot", "flash", "--app-console", consoleFile};
        if (network) options.insert(options.end(), {"--rfc2217", "0", "--board", "auto-reset"});
        return options;
    }
    std::unique_ptr<RunningProgram> start(const Simulator& sim, std::vector<std::string> args) {
        args.insert(args.begin(), {"-p", sim.port()});
        return startTamblor(args, {.env = {settings.env()}, .cwd = work.path(), .inputStaysOpen = true});
    }
};

bool onPath(const std::string& program) {
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        if (access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// What follows the monitor's first line.
std::string monitorText(const std::string& out) {
    std::size_t start = out.find("--- Monitor at 115200 baud, Ctrl-] ends ---\n");
    return start == std::string::npos ? "(no monitor) " + out : out.substr(out.find('\n', start) + 1);
}

// How a test ends a monitor that runs through pipes.
enum class Ending { CtrlBracket, Sigterm, Sigint };

// Ends the run as `ending` says once `text` has been shown.
RunResult endAfter(RunningProgram& run, const std::string& text, Ending ending) {
    if (!run.waitForOutput(text)) return run.finish();
    switch (ending) {
    case Ending::CtrlBracket: run.type("\x1d"); break;
    case Ending::Sigterm: run.sendSignal(SIGTERM); break;
    case Ending::Sigint: run.sendSignal(SIGINT); break;
    }
    return run.finish();
}

// Through pipes, the monitor shows the application's lines as they come, sends what arrives on
// its standard input to the chip (whose echo is shown), and Ctrl-] or a signal ends it with exit
// code 0: on a pseudo-terminal without reset lines (-nr: the chip is shown as it runs), and over
// RFC 2217, where the monitor's reset boots the application again.
TEST_F(Monitor, ThroughPipesShowsTheConsoleAndTheEchoUntilCtrlBracketOrASignal) {
    struct Case {
        const char* name;
        bool network;
        std::vector<std::string> options;
        Ending ending;
    };
    const Case cases[] = {
        {"pseudo-terminal, -nr, Ctrl-]", false, {"-nr"}, Ending::CtrlBracket},
        {"RFC 2217, reset into the application, Ctrl-]", true, {}, Ending::CtrlBracket},
        {"pseudo-terminal, -nr, SIGTERM", false, {"-nr"}, Ending::Sigterm},
        {"RFC 2217, SIGINT", true, {}, Ending::Sigint},
    };
    for (const Case& c : cases) {
        if (c.ending != Ending::CtrlBracket && underWine()) continue;  // wine's handling of POSIX signals is its own
        Simulator sim(simOptions(c.network));
        ASSERT_TRUE(sim.running()) << c.name;
        std::vector<std::string> args = c.options;
        args.insert(args.begin(), {"-p", sim.port()});
        args.push_back("monitor");
        auto run = startTamblor(args, {.env = {settings.env()}, .cwd = work.path(), .inputStaysOpen = true});
        ASSERT_TRUE(run->waitForOutput("app ready\n")) << c.name << "\n" << run->finish().out;
        run->type("typed\n");
        RunResult r = endAfter(*run, "app ready\ntyped\n", c.ending);
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.out;
        // Line ends as this system writes them; nothing added, nothing lost.
        std::string expected = std::string("rst:0x1 (POWERON),boot:0x13 (SPI_FAST_FLASH_BOOT)\n") + kAppConsole;
        EXPECT_EQ(monitorText(r.out), expected + "typed\n" + kMonitorEnded) << c.name;
    }
}

// With -i the backtrace's code addresses are named after the line: the function from the
// ELF's symbols, the source line where the toolchain's addr2line is installed. The stack
// pointers and an address in no function get no note.
TEST_F(Monitor, BacktraceAddressesAreNamedFromTheElf) {
    const std::string elf = std::string(TAMBLOR_FIXTURE_DIR) + "/ram_app.elf";
    if (access(elf.c_str(), R_OK) != 0) GTEST_SKIP() << "the fixture ELF needs the Xtensa compiler";
    Simulator sim(simOptions(false));
    ASSERT_TRUE(sim.running());
    auto run = start(sim, {"-nr", "-i", elf, "monitor"});
    RunResult r = endAfter(*run, "app ready\n", Ending::CtrlBracket);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string text = monitorText(r.out);
    const std::string backtrace = "Backtrace: 0x40100010:0x3ffb1230 0x40100020:0x3ffb1250 0x40200000:0x3ffb1270\n";
    const std::size_t at = text.find(backtrace);
    ASSERT_NE(at, std::string::npos) << text;
    const std::size_t notesStart = at + backtrace.size();
    const std::string notes = text.substr(notesStart, text.find("app ready\n") - notesStart);
    const bool sourceLines = !underWine() && onPath("xtensa-lx106-elf-addr2line");
    if (sourceLines) {
        const std::string source = std::string(TAMBLOR_FIXTURE_SOURCE_DIR) + "/ram_app.c:";
        EXPECT_EQ(notes, "0x40100010: twice at " + source + "8\n0x40100020: call_entry at " + source + "9\n");
    } else {
        EXPECT_EQ(notes, "0x40100010: twice\n0x40100020: call_entry\n");
    }
}

// An ELF file the monitor cannot use ends the run before the port is opened (none is there).
TEST_F(Monitor, AnUnusableElfFileIsRefusedBeforeThePortIsOpened) {
    writeFile(work.file("notes.txt"), "no ELF here\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-i", "missing.elf", "monitor"},
         "The ELF file missing.elf could not be read: give the application's ELF file with -i.\n"},
        {{"-i", "notes.txt", "-m", "read_mac"},
         "Cannot use notes.txt: it is not an ELF file; give the application's ELF file with -i.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-p", work.file("no-such-port")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = runTamblor(args, {.env = {settings.env()}, .cwd = work.path()});
        EXPECT_EQ(r.exitCode, 2) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
}

// -r -m: the monitor follows the write on the same port and shows the application from its
// first line on (no second reset).
TEST_F(Monitor, AfterWriteFlashWithStartShowsTheApplicationsFirstLine) {
    // By hand under wine the lines show; through this test's pipes they never reach it.
    if (underWine()) GTEST_SKIP() << "under wine the application's lines after -r do not reach the test's pipe";
    Simulator sim({"--chip", "32", "--app-console", consoleFile});
    ASSERT_TRUE(sim.running());
    writeFile(work.file("app.bin"), std::string(3000, '\x5a'));
    auto run = start(sim, {"-r", "-m", "write_flash", "0x10000:app.bin"});
    RunResult r = endAfter(*run, "app ready\n", Ending::CtrlBracket);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("equal, okay."), std::string::npos) << r.out;
    EXPECT_EQ(monitorText(r.out), std::string(kAppConsole) + kMonitorEnded) << sim.log();
}

// On a terminal of its own: the keys typed reach the chip, whose echo is shown (the terminal
// echoes nothing itself), Ctrl-] ends the monitor with exit code 0, and the terminal's modes
// are as they were before.
TEST_F(Monitor, OnATerminalTypedKeysAreEchoedAndCtrlBracketEnds) {
    if (underWine()) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    Simulator sim(simOptions(true));
    ASSERT_TRUE(sim.running());
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    std::vector<std::string> environment{settings.env(), "LANG=C"};
    if (const char* path = getenv("PATH")) environment.push_back(std::string("PATH=") + path);
    int rc = 0;
    pid_t pid = test::spawnChild(
        {{tamblorPath(), "-p", sim.port(), "monitor"}, environment, work.path(), slave, slave, slave, {}, true}, rc);
    ASSERT_GT(pid, 0);
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reads the terminal until `text` has appeared; false at the deadline.
    auto waitFor = [&](const std::string& text) {
        while (screen.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd entry{master, POLLIN, 0};
            if (poll(&entry, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    const bool booted = waitFor("app ready\r\n");
    if (booted) (void)!write(master, "typed", 5);
    const bool echoed = booted && waitFor("app ready\r\ntyped");
    if (echoed) (void)!write(master, "\x1d", 1);
    const bool ended = echoed && waitFor("--- Monitor ended ---\r\n");
    std::optional<int> status = test::waitChild(pid, ended ? 10000 : 0);
    if (!status) {
        kill(-pid, SIGKILL);
        status = test::waitChild(pid, 10000);
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    close(slave);
    close(master);
    EXPECT_TRUE(booted && echoed && ended) << screen;
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(test::exitCodeOf(*status), 0) << screen;
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

}  // namespace
}  // namespace tamblor::e2e
