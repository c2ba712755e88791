/*
 * Runs programs for end-to-end tests and collects their output, exit code or ending signal under a
 * time limit. A run starts with a trimmed environment and with pipes or pseudo-terminals in place
 * of standard input and output. One poll loop then moves the data both ways, and waiting for text,
 * typing and finishing all go through it, sharing the same descriptors, pending input, result and
 * deadline. Finishing drains the output first and reaps the child afterwards. The functions at the
 * end build tamblor's command line, with wine in front for a Windows build, and give the texts
 * that depend on the platform.
 */
#include "harness.h"

#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tamblor::e2e {

namespace {

// Starts from the few variables named here, so the rest of the caller's environment cannot change
// a test's outcome. Items in extra replace earlier ones of the same name, and the last one wins.
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (const char* keep : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "WINEPREFIX", "WINEDEBUG",
                             "DISPLAY", "XAUTHORITY", "LOCPATH"}) {
        if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
    }
    env.push_back("LANG=C");
    for (const std::string& item : extra) {
        std::string name = item.substr(0, item.find('='));
        // Comparing with the "=" included keeps longer names apart: "LANG=de" gives the name
        // "LANG" and removes "LANG=C", but would leave "LANGUAGE=en" alone.
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        env.push_back(item);
    }
    return env;
}

}  // namespace

// A pseudo-terminal whose slave side becomes a child's standard input, with
// the text already typed on it.
struct TypedTerminal {
    int master = -1, slave = -1;
    explicit TypedTerminal(const std::string& typed) {
        // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("pty");
        slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0 || write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            throw std::runtime_error("pty");
    }
    ~TypedTerminal() {
        closeSlave();
        if (master >= 0) close(master);
    }
    // Output as written: no line-end translation.
    void makeRaw() {
        termios settings{};
        if (tcgetattr(slave, &settings) != 0) throw std::runtime_error("pty");
        cfmakeraw(&settings);
        tcsetattr(slave, TCSANOW, &settings);
    }
    void closeSlave() {
        if (slave >= 0) close(slave);
        // Resetting to -1 lets the destructor call this again without closing a descriptor number
        // that has since been reused.
        slave = -1;
    }
};

namespace {

struct Spawned {
    pid_t pid = 0;
    // With a screen, out is only borrowed from it, so it must not be closed separately.
    int in = -1, out = -1, err = -1;  // out: the screen's master when there is a screen
    std::unique_ptr<TypedTerminal> terminal, screen;
};

// The child with pipes on its standard output and error, and a pipe (or the
// terminal) on its standard input; in a process group of its own.
Spawned spawnProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    Spawned child;
    // All three pipes are made even when a terminal takes the place of one; the unused ends are
    // closed further on.
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) throw std::runtime_error("pipe");
    if (options.terminalInput) child.terminal = std::make_unique<TypedTerminal>(options.input);
    if (options.terminalOutput) {
        child.screen = std::make_unique<TypedTerminal>("");
        child.screen->makeRaw();
        winsize size{};
        size.ws_col = options.terminalColumns;
        size.ws_row = 25;
        if (options.terminalColumns != 0) ioctl(child.screen->slave, TIOCSWINSZ, &size);
    }
    // The pipes are made without close-on-exec, hence the list of all six ends. A child holding a
    // copy of inPipe[1] would never see the end of its own input.
    test::SpawnSpec spec{argv,
                         cleanEnvironment(options.env),
                         options.cwd,
                         child.terminal ? child.terminal->slave : inPipe[0],
                         child.screen ? child.screen->slave : outPipe[1],
                         errPipe[1],
                         {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]},
                         true};
    int rc = 0;
    child.pid = test::spawnChild(spec, rc);
    // The parent must drop its copies of the child's ends. With outPipe[1] still open here,
    // reading outPipe[0] would never report the end, and pump would run to the deadline.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    child.in = inPipe[1];
    child.out = outPipe[0];
    child.err = errPipe[0];
    if (child.screen) {  // the child's copy is the only one left: its end reads as end of output
        child.screen->closeSlave();
        close(outPipe[0]);
        child.out = child.screen->master;
    }
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return child;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs)) {
    Spawned child = spawnProgram(argv, options);
    pid_ = child.pid;
    out_ = child.out;
    err_ = child.err;
    terminal_ = std::move(child.terminal);
    screen_ = std::move(child.screen);
    // Terminal text was already written when the terminal was made, so nothing is left to send and
    // the spare input pipe is closed below.
    input_ = terminal_ ? std::string() : options.input;
    in_ = child.in;
    // A blocking write of more input than the pipe holds could stall both sides, with the child
    // waiting for its output to be read. Ignoring SIGPIPE, for the whole process, turns a child
    // that closed its input early into a failed write, which pump handles.
    fcntl(in_, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    keepInput_ = options.inputStaysOpen && !terminal_;
    if (input_.empty() && !keepInput_) {
        close(in_);
        in_ = -1;
    }
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        // The negative number addresses the whole process group, so helpers the child started and
        // that still hold its output open die too, and finish can reach the end of output.
        kill(-pid_, SIGKILL);
        (void)finish();
    }
}

// Moves data until done holds, both outputs have ended or the deadline passes. The condition is
// tested before each poll, so output collected earlier counts, and once more after the outputs
// end.
bool RunningProgram::pump(const std::function<bool()>& done) {
    while (out_ >= 0 || err_ >= 0) {
        if (done && done()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        // The deadline is set once at construction and shared by all calls. Less than a
        // millisecond left, say 0.7 ms, is cut to 0 and counts as timed out.
        if (left.count() <= 0) {
            result_.timedOut = true;
            kill(-pid_, SIGKILL);
            return false;
        }
        pollfd fds[3];
        int n = 0;
        if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
        // Input is polled only while text is waiting; an idle pipe is nearly always writable and
        // would make the loop spin.
        if (in_ >= 0 && !input_.empty()) fds[n++] = {in_, POLLOUT, 0};
        // An interrupted poll goes round again, with the remaining time worked out afresh.
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_) {
                ssize_t w = write(in_, input_.data(), input_.size());
                if (w > 0) input_.erase(0, static_cast<std::size_t>(w));
                if (w < 0 || (input_.empty() && !keepInput_)) {
                    close(in_);
                    in_ = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == out_;
            // A pipe ends with 0, but on Linux a terminal's master fails with -1 once the last
            // slave is closed, so both count as the end.
            if (r <= 0) {
                if (!(isOut && screen_)) close(fds[i].fd);  // the screen closes its own master
                (isOut ? out_ : err_) = -1;
            } else {
                (isOut ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(r));
            }
        }
    }
    return done && done();
}

// Searches everything written since the start, so waiting again for a text that has already
// appeared succeeds at once.
bool RunningProgram::waitForOutput(const std::string& text) {
    return pump([&] { return result_.out.find(text) != std::string::npos; });
}

// Returns once the text is in the pipe, which does not mean that the child has read it. A pipe
// that is already closed gets nothing.
void RunningProgram::type(const std::string& text) {
    input_ += text;
    if (in_ < 0) return;
    (void)pump([&] { return input_.empty(); });
}

// Reaches the child alone, unlike the SIGKILLs above, which go to its group.
void RunningProgram::sendSignal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

// Output is drained before waitpid, since a child blocked on a full pipe would never exit. Later
// calls return the stored result.
RunResult RunningProgram::finish() {
    if (pid_ <= 0) return result_;
    (void)pump(nullptr);
    // The screen closes its own master, so the loop below must not.
    if (screen_) out_ = -1;
    for (int* fd : {&in_, &out_, &err_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as reaped, so that the destructor and sendSignal do not signal a number the
    // system may have given to another process.
    pid_ = -1;
    if (!result_.timedOut && WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    if (!result_.timedOut && WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    return result_;
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    return RunningProgram(argv, options).finish();
}

std::string tamblorPath() {
    const char* other = std::getenv("TAMBLOR_E2E_TAMBLOR");  // e.g. the Windows build, run under wine
    // An empty variable counts as unset.
    return other != nullptr && *other != '\0' ? other : TAMBLOR_BIN;
}

bool underWine() {
    std::string path = tamblorPath();
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}
std::string simulatorPath() { return TAMBLOR_SIM_BIN; }

std::string connectFailedLines() {
    return "Failed to connect to ESP microcontroller!\nIf the board cannot reset the chip into its loader: hold BOOT "
           "(IO0) down, press and release EN (RESET), release BOOT, and try again.\n";
}

std::string nobodyToAskLine() {
    // The escapes are curly quotes in UTF-8. A hex escape takes in every hex digit that follows,
    // so the character after one must not be 0-9 or a-f.
    return underWine()
               ? "Program abort by user\n"
               : "No terminal to choose another port; \xE2\x80\x9Ctamblor -p list\xE2\x80\x9D shows the serial ports.\n";
}

std::string digestHex(const std::string& tool, const std::string& bytes) {
    RunResult r = runProgram({tool}, {.input = bytes});
    if (r.exitCode != 0) throw std::runtime_error(tool + " failed: " + r.err);
    // Keeps what comes before the first space: "ab12  -" gives "ab12".
    return r.out.substr(0, r.out.find(' '));
}

namespace {
// tamblor's command line, and options with a private settings folder.
std::vector<std::string> tamblorCommand(const std::vector<std::string>& args, RunOptions& options) {
    std::vector<std::string> argv{tamblorPath()};
    // Gives {"wine", path, args...}, so the program is then an argument of wine.
    if (underWine()) argv.insert(argv.begin(), "wine");
    argv.insert(argv.end(), args.begin(), args.end());
    // Being static, one folder serves all runs in this process, so settings saved by one run are
    // there for the next.
    static TempDir config;  // never the user's real settings
    // Put in front so that a test's own TAMBLOR_CONFIG_DIR, coming later, replaces it in
    // cleanEnvironment.
    options.env.insert(options.env.begin(), "TAMBLOR_CONFIG_DIR=" + config.path());
    return argv;
}
}  // namespace

RunResult runTamblor(const std::vector<std::string>& args, const RunOptions& options) {
    // A copy, because tamblorCommand adds to the options it is given.
    RunOptions withConfig = options;
    std::vector<std::string> argv = tamblorCommand(args, withConfig);
    return runProgram(argv, withConfig);
}

std::unique_ptr<RunningProgram> startTamblor(const std::vector<std::string>& args, const RunOptions& options) {
    RunOptions withConfig = options;
    std::vector<std::string> argv = tamblorCommand(args, withConfig);
    return std::make_unique<RunningProgram>(argv, withConfig);
}

}  // namespace tamblor::e2e
