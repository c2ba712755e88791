// tamblor-bench-measure RESULTS TIMEOUT_MS PROGRAM [ARG ...]
//
// Runs PROGRAM (standard streams and environment inherited) and writes to
// RESULTS, one key=value per line: exit code, whether it timed out, wall,
// user and system time, peak resident memory and the read and write call
// counts. A separate small process, because the peak memory a child reports
// starts at its parent's when it was started: measured from the benchmark
// driver, with its payloads in memory, every run would seem to need tens of
// MiB. Only the C library is used, so this process stays small.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int ExitUsage = 2;
constexpr int ExitCannotStart = 127;

long long nowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

long long microseconds(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

// Read-like and write-like system calls, from a child that has ended but is
// not yet reaped.
void ioCounts(pid_t pid, unsigned long long& reads, unsigned long long& writes) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return;
    char key[32];
    unsigned long long value = 0;
    while (std::fscanf(f, "%31s %llu", key, &value) == 2) {
        if (std::strcmp(key, "syscr:") == 0) reads = value;
        if (std::strcmp(key, "syscw:") == 0) writes = value;
    }
    std::fclose(f);
}

// Waits for the child's end, at most timeoutMs; false on time-out.
bool waitEnd(pid_t pid, int timeoutMs) {
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    const long long deadline = nowUs() + static_cast<long long>(timeoutMs) * 1000;
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        const long long left = deadline - nowUs();
        if (left <= 0) {
            if (pidfd >= 0) close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, int((left + 999) / 1000));
        } else {
            usleep(1000);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: tamblor-bench-measure RESULTS TIMEOUT_MS PROGRAM [ARG ...]\n", stderr);
        return ExitUsage;
    }
    const char* results = argv[1];
    const int timeoutMs = std::atoi(argv[2]);
    const long long start = nowUs();
    const pid_t pid = fork();
    if (pid < 0) return ExitCannotStart;
    if (pid == 0) {
        execv(argv[3], argv + 3);
        _exit(ExitCannotStart);
    }
    const bool ended = waitEnd(pid, timeoutMs);
    if (!ended) {
        kill(pid, SIGKILL);
        siginfo_t info{};
        while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    }
    const long long wall = nowUs() - start;
    unsigned long long reads = 0, writes = 0;
    ioCounts(pid, reads, writes);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    FILE* out = std::fopen(results, "w");
    if (!out) return ExitUsage;
    std::fprintf(out,
                 "exit=%d\ntimed_out=%d\nwall_us=%lld\nuser_us=%lld\nsystem_us=%lld\nmaxrss_kib=%ld\n"
                 "read_calls=%llu\nwrite_calls=%llu\n",
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1, ended ? 0 : 1, wall, microseconds(usage.ru_utime),
                 microseconds(usage.ru_stime), usage.ru_maxrss, reads, writes);
    return std::fclose(out) == 0 ? 0 : ExitUsage;
}
