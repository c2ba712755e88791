#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamblor::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int BannerTimeoutMs = 10000;
constexpr int StopTimeoutMs = 30000;  // writing a flash file back takes a moment
constexpr std::string_view ServingPrefix = "tamblor-sim: serving ";

std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> result;
    for (std::string& s : items) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Starts argv with standard output (and, if wanted, standard error) into a
// pipe; the pipe's read end, or -1.
int spawn(std::vector<std::string> argv, std::vector<std::string> env, bool withErrors, int& pid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t child = -1;
    const int rc = posix_spawn(&child, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                               pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    pid = child;
    return fds[0];
}

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

bool waitExited(int pid, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
        if (info.si_pid == pid) return true;
        if (Clock::now() >= deadline) return false;
        usleep(1000);
    }
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

constexpr int HelperGraceMs = 30000;  // the helper ends its child itself; this only guards the helper

// The helper's key=value lines.
bool readResults(const std::string& path, Measured& m) {
    std::ifstream in(path);
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const long long v = std::stoll(line.substr(eq + 1));
        ++seen;
        if (key == "exit") m.exitCode = int(v);
        else if (key == "timed_out") m.timedOut = v != 0;
        else if (key == "wall_us") m.wallSeconds = double(v) / 1e6;
        else if (key == "user_us") m.userSeconds = double(v) / 1e6;
        else if (key == "system_us") m.systemSeconds = double(v) / 1e6;
        else if (key == "maxrss_kib") m.peakRssKib = std::uint64_t(v);
        else if (key == "read_calls") m.readCalls = std::uint64_t(v);
        else if (key == "write_calls") m.writeCalls = std::uint64_t(v);
        else --seen;
    }
    return seen == 8;
}

}  // namespace

Measured runMeasured(const std::string& measure, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, int timeoutMs, const std::string& results) {
    Measured m;
    std::vector<std::string> helper{measure, results, std::to_string(timeoutMs)};
    helper.insert(helper.end(), argv.begin(), argv.end());
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs + HelperGraceMs);
    int pid = -1;
    const int out = spawn(helper, env, true, pid);
    if (out < 0) {
        m.output = "cannot start " + measure;
        return m;
    }
    char buffer[4096];
    for (;;) {
        pollfd entry{out, POLLIN, 0};
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&entry, 1, left) <= 0) continue;
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) break;
        m.output.append(buffer, std::size_t(n));
    }
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    if (exitCodeOf(status) != 0 || !readResults(results, m)) {
        m.exitCode = -1;
        m.output += "\n(no figures from " + measure + ")";
    }
    return m;
}

Simulator::Simulator(const std::vector<std::string>& argv) {
    std::vector<std::string> env;
    for (const char* keep : {"PATH", "HOME", "TMPDIR"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    out_ = spawn(argv, env, false, pid_);
    if (out_ < 0) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(BannerTimeoutMs);
    while (firstLine_.find('\n') == std::string::npos) {
        pollfd entry{out_, POLLIN, 0};
        const int left = millisecondsLeft(deadline);
        if (left == 0 || poll(&entry, 1, left) <= 0) return;
        char c = 0;
        if (read(out_, &c, 1) != 1) return;
        firstLine_.push_back(c);
    }
    firstLine_.pop_back();
    // "tamblor-sim: serving ESP32 on /dev/pts/7"
    const std::size_t on = firstLine_.rfind(" on ");
    if (firstLine_.rfind(ServingPrefix, 0) == 0 && on != std::string::npos) device_ = firstLine_.substr(on + 4);
}

int Simulator::stop() {
    int code = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!waitExited(pid_, StopTimeoutMs)) kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        code = exitCodeOf(status);
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    return code;
}

Simulator::~Simulator() { stop(); }

std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace tamblor::bench
