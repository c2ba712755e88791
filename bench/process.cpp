#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

// The read and write call counts of a process that has ended but is not yet
// reaped.
void readIoCounts(int pid, Measured& m) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "syscr:") m.readCalls = value;
        if (key == "syscw:") m.writeCalls = value;
    }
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

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

}  // namespace

Measured runMeasured(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutMs) {
    Measured m;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    int pid = -1;
    const int out = spawn(argv, env, true, pid);
    if (out < 0) {
        m.output = "cannot start " + argv[0];
        return m;
    }
    char buffer[4096];
    for (;;) {
        pollfd entry{out, POLLIN, 0};
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            m.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&entry, 1, left) <= 0) continue;
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) break;
        m.output.append(buffer, std::size_t(n));
    }
    close(out);
    // Ended but not reaped, so that its counters can still be read.
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    readIoCounts(pid, m);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.exitCode = m.timedOut ? -1 : exitCodeOf(status);
    m.userSeconds = seconds(usage.ru_utime);
    m.systemSeconds = seconds(usage.ru_stime);
    m.peakRssKib = std::uint64_t(usage.ru_maxrss);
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
