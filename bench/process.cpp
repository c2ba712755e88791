/*
 * Runs the benchmark's child processes and gathers their figures. runMeasured starts the helper,
 * collects what it and its child print until the output ends, waits for the exit and only then
 * parses the results file the helper has left. The simulator wrapper adds a reduced environment
 * and a stop on destruction to the shared process class.
 */
#include "process.h"

#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamblor::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int StopTimeoutMs = 30000;  // writing a flash file back takes a moment

// Never negative, because poll takes a negative timeout as waiting forever.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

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
        // Counted in advance and taken back for an unknown key, so only a file with all eight
        // figures is accepted.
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
    // Two limits in sequence: for timeoutMs 60000 the helper kills its child after 60 s, and this
    // side kills the helper after 90 s.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs + HelperGraceMs);
    test::OutputChild child(helper, env, true);
    if (!child.started()) {
        m.output = "cannot start " + measure;
        return m;
    }
    const int out = child.output();
    char buffer[4096];
    for (;;) {
        pollfd entry{out, POLLIN, 0};
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            child.signal(SIGKILL);
            break;
        }
        // A timeout or an interrupted poll goes round again, and the deadline is checked anew
        // there.
        if (poll(&entry, 1, left) <= 0) continue;
        const ssize_t n = read(out, buffer, sizeof buffer);
        if (n <= 0) break;
        m.output.append(buffer, std::size_t(n));
    }
    // Some fields may already be filled when the file is incomplete, so the exit code is set to -1
    // to mark the whole result as failed.
    if (child.waitExit(HelperGraceMs).value_or(-1) != 0 || !readResults(results, m)) {
        m.exitCode = -1;
        m.output += "\n(no figures from " + measure + ")";
    }
    return m;
}

namespace {
// Only these three variables are passed on, so other settings of the caller's shell cannot
// influence the simulator.
std::vector<std::string> simulatorEnvironment() {
    std::vector<std::string> env;
    for (const char* keep : {"PATH", "HOME", "TMPDIR"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    return env;
}
}  // namespace

Simulator::Simulator(const std::vector<std::string>& argv) : SimulatorProcess(argv, simulatorEnvironment()) {}

int Simulator::stop() { return SimulatorProcess::stop(StopTimeoutMs); }

// Ends the child also when a run is left early.
Simulator::~Simulator() { stop(); }

// An unset variable and an empty one look the same to the caller.
std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace tamblor::bench
