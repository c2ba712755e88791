// One benchmark run: a fresh simulator with the line's rate model, tamblor
// doing one flash action against it, the simulator's counters, and a check
// that the action did what it should.
#pragma once

#include "payloads.h"
#include "process.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tamblor::bench {

enum class Action { Write, Read, Verify };

const char* actionName(Action action);  // the tamblor action word

// What the flash holds where a write goes, before it: nothing, the payload itself (the second
// run), the payload with 1 % of its sectors changed, every sector different; the last once more
// with -fa, every sector sent without comparing.
enum class Start { Blank, Same, Changed, Dirty, DirtyEverySector };

// The table's words for a write from that start ("" for a blank chip).
const char* startName(Start start);

struct Payload {
    std::string name;  // as the table shows it
    std::string path;  // the file, written once for all runs
    Bytes bytes;
    double zlibRatio = 0;
    double compressSeconds = 0;  // zlib as tamblor compresses, on this machine
    std::string chip = "32";     // the simulated chip it is written to (tamblor-sim --chip)
};

struct Tools {
    std::string tamblor;
    std::string simulator;
    std::string measure;       // tamblor-bench-measure
    bool stubRunning = false;  // the stub of an earlier session still runs: no upload
};

struct RunSpec {
    Action action;
    const Payload* payload;
    std::uint32_t baud;
    std::uint32_t latencyMs;
    bool paced = false;   // tamblor-sim --paced: the chip holds the host back instead of taking all at once
    bool usb = false;     // tamblor-sim --usb-serial-jtag: the chip's own USB port, at full-speed bulk's pace
    unsigned repeat = 0;  // which run of the same set-up this is (0: the first, shown in the table)
    Start start = Start::Blank;
};

// ", paced" or ", USB-Serial-JTAG" after what a row names for those lines; "" for the wire.
const char* lineName(const RunSpec& spec);
// "write_flash", or "write_flash, paced" for a paced line.
std::string runLabel(const RunSpec& spec);

using Stats = std::map<std::string, std::uint64_t>;

struct RunResult {
    RunSpec spec;
    Measured tamblor;
    Stats stats;
    std::string failure;  // empty when the run did what it should
};

// A simulator left behind ends by itself after this many seconds.
inline constexpr const char* IdleExitSeconds = "120";

Bytes readFile(const std::string& path);

// What tamblor runs with: English texts and settings of its own in `folder`.
std::vector<std::string> tamblorEnvironment(const std::string& folder);

// The flash address every payload goes to.
inline constexpr std::uint32_t PayloadAddress = 0x10000;

// The least erase and program time of writing `size` bytes at `address`: 64 KiB block erases where
// the range covers a block, a 32 KiB block or sectors at the ragged ends, whichever is quicker without
// touching data outside the range, and whole pages; onto blank flash (`erase` false) the pages alone.
std::uint64_t leastFlashWorkUs(std::uint32_t address, std::uint64_t size, const Stats& timing, bool erase = true);

// The limit of a run: for writes the longer of the wire time of the stream and the chip's least flash
// work; for reads and digests the simulator's (the wire and the read window's stalls).
std::uint64_t runLimitUs(const RunResult& r);

// The peak memory of tamblor doing no work (`tamblor version`): what every run holds before any
// data, so that the memory a file costs shows above it. 0 when it could not be measured.
std::uint64_t footprintKib(const Tools& tools, const std::string& folder);

// Runs one spec in its own folder `folder` (created, left for the caller).
RunResult runOne(const Tools& tools, const RunSpec& spec, const std::string& folder);

}  // namespace tamblor::bench
