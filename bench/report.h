// docs/benchmarks.md: where and on what it was measured, how the limit is
// modelled, and one table row per run.
#pragma once

#include "runs.h"

#include <string>
#include <vector>

namespace tamblor::bench {

struct ReportContext {
    std::string commit;
    std::string date;  // UTC, YYYY-MM-DD HH:MM
    std::string cpu;
    unsigned cores = 0;
    std::string build;         // the build type of the programs measured
    std::string command;       // the command that regenerates the report
    unsigned slowConcurrency;  // runs at the slowest rate that ran side by side
    std::uint32_t slowBaud;
    bool stubUploaded = false;
    // Real application images for comparison: file name and zlib ratio.
    std::vector<std::pair<std::string, double>> references;
    std::uint64_t footprintKib = 0;  // tamblor's peak memory doing no work
};

std::string markdownReport(const ReportContext& context, const std::vector<const Payload*>& payloads,
                           const std::vector<RunResult>& results);

// The CPU's model name and the number of cores this process may use.
std::string cpuModel();
unsigned coreCount();
std::string utcNow();

}  // namespace tamblor::bench
