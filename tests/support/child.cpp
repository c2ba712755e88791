/*
 * Starts child processes with posix_spawnp, polls waitpid for their end, and reads one child's
 * output line by line through a pipe. OutputChild builds a SpawnSpec, hands it to spawnChild and
 * keeps only the pipe's read end. Its reaped_ flag ties the rest together: once a wait has
 * collected the status, the pid may belong to another process, so signals and waits no longer go
 * to it.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace tamblor::test {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Not below 0, since poll takes a negative timeout as no limit.
    return left > 0 ? static_cast<int>(left) : 0;
}

// The result points into the strings of `items`, which must outlive it unchanged; the null at the
// end marks the end of the list for exec.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> result;
    for (std::string& item : items) result.push_back(item.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

pid_t spawnChild(const SpawnSpec& spec, int& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int wanted[3] = {spec.in, spec.out, spec.err};
    for (int fd = 0; fd < 3; ++fd)
        if (wanted[fd] >= 0) posix_spawn_file_actions_adddup2(&actions, wanted[fd], fd);
    // File actions run in the order they were added, so the closes come after the copies to 0, 1
    // and 2 that may need these descriptors.
    for (int fd : spec.closeInChild) posix_spawn_file_actions_addclose(&actions, fd);
    // The child changes folder itself: this process's folder is shared by every thread.
    if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (spec.ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> argv = spec.argv;
    std::vector<std::string> env = spec.env.value_or(std::vector<std::string>{});
    std::vector<char*> argp = pointers(argv), envp = pointers(env);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself. An `env` that is present but empty gives the
    // child no variables; an absent one gives it this process's.
    error = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), spec.env ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

std::optional<int> waitChild(pid_t pid, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) return status;
        if (reaped < 0) return std::nullopt;
        // Checked after waitpid, so a timeout of 0 still looks once.
        if (millisecondsLeft(deadline) == 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

OutputChild::OutputChild(std::vector<std::string> argv, std::optional<std::vector<std::string>> env, bool withErrors) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    SpawnSpec spec{std::move(argv), std::move(env), {}, nothing, fds[1], withErrors ? fds[1] : -1, {}, false};
    int error = 0;
    pid_ = spawnChild(spec, error);
    if (nothing >= 0) close(nothing);
    // As long as this process held a write end, read would not report the end of output.
    close(fds[1]);
    out_ = fds[0];
}

OutputChild::~OutputChild() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

std::string OutputChild::readLine(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // One read can bring several lines: after "a\nb\n" the first call returns a, and the next
        // finds b here without polling.
        if (std::size_t end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd entry{out_, POLLIN, 0};
        if (out_ < 0 || poll(&entry, 1, millisecondsLeft(deadline)) <= 0) return {};
        char buffer[512];
        ssize_t n = read(out_, buffer, sizeof buffer);
        // A last line without its newline stays in buffered_ and is not returned.
        if (n <= 0) return {};
        buffered_.append(buffer, static_cast<std::size_t>(n));
    }
}

void OutputChild::signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::optional<int> OutputChild::waitExit(int timeoutMs) {
    if (pid_ <= 0) return std::nullopt;
    if (!reaped_) {
        std::optional<int> status = waitChild(pid_, timeoutMs);
        if (!status) return std::nullopt;
        reaped_ = true;
        status_ = *status;
    }
    if (!WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

int OutputChild::stop(int graceMs) {
    if (pid_ <= 0) return -1;
    signal(SIGTERM);
    std::optional<int> code = waitExit(graceMs);
    // Asks reaped_, not the code: a child ended by SIGTERM has no exit code but is already gone.
    if (!reaped_) {
        signal(SIGKILL);
        code = waitExit(graceMs);
    }
    return code.value_or(-1);
}

}  // namespace tamblor::test
