// Child processes of the tests and the benchmark: started without touching
// this process (its working folder stays), ended by their pid.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tamblor::test {

struct SpawnSpec {
    std::vector<std::string> argv;                // argv[0] is looked up on PATH
    std::optional<std::vector<std::string>> env;  // NAME=VALUE, the whole environment; this process's when absent
    std::string cwd;                              // the child's working folder; this process's when empty
    int in = -1, out = -1, err = -1;              // the child's descriptors 0, 1, 2; inherited when -1
    std::vector<int> closeInChild;                // this process's pipe ends the child must not keep
    bool ownGroup = false;                        // a process group of its own, so that kill(-pid) ends all of it
};

// The child's pid, or -1 with the reason (an errno value) in `error`.
pid_t spawnChild(const SpawnSpec& spec, int& error);

// The wait status once the child has ended, at most timeoutMs from now.
std::optional<int> waitChild(pid_t pid, int timeoutMs);

// The exit code of a wait status; -1 for a child that died of a signal.
int exitCodeOf(int status);

// A child whose standard output (and, when asked, standard error) comes
// through a pipe, read line by line: a simulator, typically. Its standard
// input is /dev/null. A child still running when the object ends is killed.
class OutputChild {
public:
    explicit OutputChild(std::vector<std::string> argv, std::optional<std::vector<std::string>> env = {},
                         bool withErrors = false);
    ~OutputChild();
    OutputChild(const OutputChild&) = delete;
    OutputChild& operator=(const OutputChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int output() const { return out_; }  // the pipe's read end, for callers that read it themselves
    // The next line without its "\n"; empty on time-out or at the end of output.
    std::string readLine(int timeoutMs);
    void signal(int sig);
    // The exit code once it has ended; nothing on time-out or when a signal ended it.
    std::optional<int> waitExit(int timeoutMs);
    // SIGTERM, SIGKILL after graceMs; the exit code, or -1.
    int stop(int graceMs);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string buffered_;
};

}  // namespace tamblor::test
