#include "harness.h"

#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) throw std::runtime_error("pipe");
    std::unique_ptr<TypedTerminal> terminal;
    if (options.terminalInput) terminal = std::make_unique<TypedTerminal>(options.input);
    test::SpawnSpec spec{argv, cleanEnvironment(options.env), options.cwd, terminal ? terminal->slave : inPipe[0],
                         outPipe[1], errPipe[1], {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]},
                         true};
    int rc = 0;
    pid_t pid = test::spawnChild(spec, rc);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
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
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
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
            bool isOut = fds[i].fd == outPipe[0];
            if (r <= 0) {
                (isOut ? outOpen : errOpen) = false;
            } else {
                (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
            }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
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
std::string samplesDir() { return TAMBLOR_SAMPLES_DIR; }

RunResult runTamblor(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{tamblorPath()};
    if (underWine()) argv.insert(argv.begin(), "wine");
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions withConfig = options;
    static TempDir config;  // never the user's real settings
    withConfig.env.insert(withConfig.env.begin(), "TAMBLOR_CONFIG_DIR=" + config.path());
    return runProgram(argv, withConfig);
}

}  // namespace tamblor::e2e
