#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace tamblor::e2e {

namespace {

std::vector<std::string> cleanEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (const char* keep : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "WINEPREFIX", "WINEDEBUG",
                             "DISPLAY", "XAUTHORITY", "LOCPATH"}) {
        if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
    }
    env.push_back("LANG=C");
    for (const std::string& item : extra) {
        std::string name = item.substr(0, item.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        env.push_back(item);
    }
    return env;
}

// A pseudo-terminal whose slave side becomes a child's standard input, with
// the text already typed on it.
struct TypedTerminal {
    int master = -1, slave = -1;
    explicit TypedTerminal(const std::string& typed) {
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
        slave = -1;
    }
};

std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> result;
    for (std::string& s : items) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) throw std::runtime_error("pipe");
    std::unique_ptr<TypedTerminal> terminal, screen;
    if (options.terminalInput) terminal = std::make_unique<TypedTerminal>(options.input);
    if (options.terminalOutput) {
        screen = std::make_unique<TypedTerminal>("");
        screen->makeRaw();
        winsize size{};
        size.ws_col = options.terminalColumns;
        size.ws_row = 25;
        if (options.terminalColumns != 0) ioctl(screen->slave, TIOCSWINSZ, &size);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal ? terminal->slave : inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, screen ? screen->slave : outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::string cwd = std::filesystem::current_path().string();
    if (!options.cwd.empty()) std::filesystem::current_path(options.cwd);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = cleanEnvironment(options.env);
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (!options.cwd.empty()) std::filesystem::current_path(cwd);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int outFd = outPipe[0];
    if (screen) {  // the child's copy is the only one left: its end reads as end of output
        screen->closeSlave();
        close(outPipe[0]);
        outFd = screen->master;
    }
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));

    RunResult result;
    std::string input = terminal ? std::string() : options.input;
    int inFd = inPipe[1];
    fcntl(inFd, F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outFd, POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, input.data(), input.size());
                if (w > 0) input.erase(0, static_cast<std::size_t>(w));
                if (w < 0 || input.empty()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == outFd;
            if (r <= 0) {
                (isOut ? outOpen : errOpen) = false;
            } else {
                (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
            }
        }
    }
    if (inFd >= 0) close(inFd);
    if (!screen) close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string tamblorPath() {
    const char* other = std::getenv("TAMBLOR_E2E_TAMBLOR");  // e.g. the Windows build, run under wine
    return other != nullptr && *other != '\0' ? other : TAMBLOR_BIN;
}

bool underWine() {
    std::string path = tamblorPath();
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}
std::string simulatorPath() { return TAMBLOR_SIM_BIN; }

std::string nobodyToAskLine() {
    return underWine() ? "Program abort by user\n"
                       : "No terminal to choose another port; \xE2\x80\x9Ctamblor -p list\xE2\x80\x9D shows the serial ports.\n";
}

std::string digestHex(const std::string& tool, const std::string& bytes) {
    RunResult r = runProgram({tool}, {.input = bytes});
    if (r.exitCode != 0) throw std::runtime_error(tool + " failed: " + r.err);
    return r.out.substr(0, r.out.find(' '));
}

RunResult runTamblor(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{tamblorPath()};
    if (underWine()) argv.insert(argv.begin(), "wine");
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions withConfig = options;
    static TempDir config;  // never the user's real settings
    withConfig.env.insert(withConfig.env.begin(), "TAMBLOR_CONFIG_DIR=" + config.path());
    return runProgram(argv, withConfig);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamblor-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tamblor::e2e
