// One benchmark run: a fresh simulator with the line's rate model, tamblor
// doing one flash action against it, the simulator's counters, and a check
// that the action did what it should.
#pragma once

#include "payloads.h"
#include "process.h"

#include <cstdint>
#include <map>
#include <string>

namespace tamblor::bench {

enum class Action { Write, Read, Verify };

const char* actionName(Action action);  // the tamblor action word

struct Payload {
    std::string name;  // as the table shows it
    std::string path;  // the file, written once for all runs
    Bytes bytes;
    double zlibRatio = 0;
    double compressSeconds = 0;  // zlib at its best level, as tamblor compresses, on this machine
};

struct Tools {
    std::string tamblor;
    std::string simulator;
    std::string measure;  // tamblor-bench-measure
    bool stubRunning = false;  // the stub of an earlier session still runs: no upload
};

struct RunSpec {
    Action action;
    const Payload* payload;
    std::uint32_t baud;
    std::uint32_t latencyMs;
};

using Stats = std::map<std::string, std::uint64_t>;

struct RunResult {
    RunSpec spec;
    Measured tamblor;
    Stats stats;
    std::string failure;  // empty when the run did what it should
};

// The flash address every payload goes to.
inline constexpr std::uint32_t PayloadAddress = 0x10000;

// Runs one spec in its own folder `folder` (created, left for the caller).
RunResult runOne(const Tools& tools, const RunSpec& spec, const std::string& folder);

}  // namespace tamblor::bench
