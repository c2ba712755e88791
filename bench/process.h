// Child processes of the benchmark: the simulator, serving until told to
// stop, and tamblor, measured from start to exit (wall time, CPU time, peak
// memory and its read and write calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_process.h"

namespace tamblor::bench {

struct Measured {
    int exitCode = -1;  // -1: killed (time-out) or died of a signal
    bool timedOut = false;
    std::string output;  // standard output and standard error together
    double wallSeconds = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    std::uint64_t peakRssKib = 0;
    std::uint64_t readCalls = 0;   // read-like system calls
    std::uint64_t writeCalls = 0;  // write-like system calls
};

// Runs argv with exactly the environment `env` (NAME=VALUE) through the
// measuring helper `measure` (tamblor-bench-measure), which writes its
// figures to `results`; a child that takes longer than timeoutMs is killed.
Measured runMeasured(const std::string& measure, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, int timeoutMs, const std::string& results);

// The simulator for one run. Its first line names the device it serves.
class Simulator : public test::SimulatorProcess {
public:
    explicit Simulator(const std::vector<std::string>& argv);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    // SIGTERM, then the wait for its exit (it writes its files on the way
    // out); its exit code, or -1.
    int stop();
};

// The value of NAME in this process's environment, or empty.
std::string environmentValue(const char* name);

}  // namespace tamblor::bench
