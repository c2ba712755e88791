/*
 * Carries out single benchmark runs against a simulated chip and works out the least time each
 * could have taken. A run prepares the flash file, starts the simulator, measures tamblor against
 * it, stops the simulator and then judges the exit code, the data and the counters. The simulator
 * must end before its files are read. A failure is kept as text in the result, empty for a good
 * run, so the caller can go on with the next one.
 */
#include "runs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tamblor::bench {
namespace {

namespace fs = std::filesystem;

// A UART frame without parity: a start bit, eight data bits and a stop bit.
constexpr std::uint32_t BitsPerByte = 10;
constexpr int MinTimeoutMs = 60000;
constexpr int WireTimeoutFactor = 6;  // the flash's own times and the round trips come on top of the wire's
// NOR flash reads as all ones once erased.
constexpr std::uint8_t Erased = 0xFF;

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// A line such as "round_trips=12" becomes an entry; one without an equals sign or with nothing
// after it is passed over. A file that cannot be opened gives an empty map, which runOne reports
// as missing counters.
Stats readStats(const std::string& path) {
    Stats stats;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t eq = line.find('=');
        // Counts only; a word (which stub ran) is not a figure of the run.
        if (eq == std::string::npos || line.find_first_not_of("0123456789", eq + 1) != std::string::npos ||
            eq + 1 == line.size())
            continue;
        stats[line.substr(0, eq)] = std::stoull(line.substr(eq + 1));
    }
    return stats;
}

int timeoutFor(const RunSpec& spec) {
    const double wireSeconds = double(spec.payload->bytes.size()) * BitsPerByte / spec.baud;
    return MinTimeoutMs + int(wireSeconds * WireTimeoutFactor * 1000);
}

// The flash a write starts from: the payload's sectors as `start` has them, erased elsewhere.
Bytes startingFlash(const Bytes& payload, Start start) {
    constexpr std::size_t Sector = 4096, OneInHundred = 100;
    constexpr std::uint8_t Flip = 0x5A;
    Bytes flash(PayloadAddress + payload.size(), Erased);
    std::copy(payload.begin(), payload.end(), flash.begin() + PayloadAddress);
    if (start == Start::Changed) {
        // Flips one byte in sectors 50, 150, 250 and so on, which makes their sectors differ. A
        // payload of 256 sectors gets three such changes; one of 50 sectors or fewer gets none and
        // starts out the same as the payload.
        for (std::size_t at = OneInHundred / 2 * Sector; at < payload.size(); at += OneInHundred * Sector)
            flash[PayloadAddress + at] ^= Flip;
    } else if (start == Start::Dirty || start == Start::DirtyEverySector) {
        // XOR with a nonzero value changes every byte, so no sector of the payload can match by
        // chance.
        for (std::size_t at = 0; at < payload.size(); ++at) flash[PayloadAddress + at] ^= Flip;
    }
    return flash;
}

std::string actionArgument(const RunSpec& spec, const std::string& readBack) {
    switch (spec.action) {
    case Action::Write:
    case Action::Verify: return hex(PayloadAddress) + ":" + spec.payload->path;
    case Action::Read:
        // Address, the letter L, length and file: a read of 1 MiB from 0x10000 begins
        // "0x10000L0x100000:".
        return hex(PayloadAddress) + "L" + hex(std::uint32_t(spec.payload->bytes.size())) + ":" + readBack;
    }
    return {};
}

// What the action must have done.
std::string check(const RunSpec& spec, const Measured& m, const std::string& flashFile, const std::string& readBack) {
    // Comes before the exit code, because a killed child has the code -1 and would hide the
    // reason.
    if (m.timedOut) return "timed out";
    if (m.exitCode != 0) return "exit code " + std::to_string(m.exitCode);
    const Bytes& expected = spec.payload->bytes;
    switch (spec.action) {
    case Action::Write: {
        const Bytes flash = readFile(flashFile);
        if (flash.size() < PayloadAddress + expected.size() ||
            !std::equal(expected.begin(), expected.end(), flash.begin() + PayloadAddress))
            return "the flash does not hold the payload";
        return {};
    }
    case Action::Read: {
        // A read that found the end of a firmware image stops there: the image is what must match.
        const Bytes back = readFile(readBack);
        // Accepts a shorter file only with tamblor's message about the image, and not an empty
        // one, which would match any payload.
        const bool stoppedAtImage = m.output.find("Detected firmware image has") != std::string::npos &&
                                    back.size() < expected.size() && !back.empty();
        if (stoppedAtImage ? !std::equal(back.begin(), back.end(), expected.begin()) : back != expected)
            return "the file read back differs from the payload";
        return {};
    }
    case Action::Verify:
        if (m.output.find("equal, okay.") == std::string::npos) return "no \"equal, okay.\" in the output";
        return {};
    }
    return {};
}

}  // namespace

// A file that cannot be opened gives an empty vector, so callers see it as a mismatch or a size
// that is too small.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// This is the whole environment of the measured process, so the user's language and settings do
// not alter its output, which check searches for fixed phrases.
std::vector<std::string> tamblorEnvironment(const std::string& folder) {
    std::vector<std::string> env{"LANG=C", "TAMBLOR_CONFIG_DIR=" + folder};
    // An own stub build given to the driver goes to tamblor too.
    for (const char* keep : {"PATH", "HOME", "TMPDIR", "TAMBLOR_STUB_DIR"}) {
        const std::string v = environmentValue(keep);
        if (!v.empty()) env.push_back(std::string(keep) + "=" + v);
    }
    return env;
}

const char* actionName(Action action) {
    switch (action) {
    case Action::Write: return "write_flash";
    case Action::Read: return "read_flash";
    case Action::Verify: return "verify_flash";
    }
    return "";
}

// The USB port takes precedence over pacing, in the same order as runOne chooses the simulator's
// option.
const char* lineName(const RunSpec& spec) { return spec.usb ? ", USB-Serial-JTAG" : spec.paced ? ", paced" : ""; }

std::string runLabel(const RunSpec& spec) { return std::string(actionName(spec.action)) + lineName(spec); }

const char* startName(Start start) {
    switch (start) {
    case Start::Blank: return "";
    case Start::Same: return " (again)";
    case Start::Changed: return " (1 % changed)";
    case Start::Dirty: return " (all differ)";
    case Start::DirtyEverySector: return " -fa (all differ)";
    }
    return "";
}

// Returns 0 when the command fails, which the report takes as unknown.
std::uint64_t footprintKib(const Tools& tools, const std::string& folder) {
    constexpr int TimeoutMs = 10000;
    fs::create_directories(folder);
    const Measured m = runMeasured(tools.measure, {tools.tamblor, "version"}, tamblorEnvironment(folder), TimeoutMs,
                                   folder + "/measured.txt");
    return m.exitCode == 0 ? m.peakRssKib : 0;
}

RunResult runOne(const Tools& tools, const RunSpec& spec, const std::string& folder) {
    RunResult result{spec, {}, {}, {}};
    fs::create_directories(folder);
    const std::string flashFile = folder + "/flash.bin", statsFile = folder + "/stats.txt";
    const std::string readBack = folder + "/read.bin";
    // Reads and digests need the payload in place beforehand, whatever start the spec names. A
    // write to a blank chip prepares no file.
    if (spec.action != Action::Write || spec.start != Start::Blank) {
        const Bytes flash = startingFlash(spec.payload->bytes, spec.action == Action::Write ? spec.start : Start::Same);
        if (!writeFile(flashFile, flash)) {
            result.failure = "cannot write " + flashFile;
            return result;
        }
    }
    std::vector<std::string> simArgs{
        tools.simulator,    "--chip",
        spec.payload->chip, spec.usb ? "--usb-serial-jtag" : spec.paced ? "--paced" : "--wire",
        "--latency-ms",     std::to_string(spec.latencyMs),
        "--flash-timing",   "--flash",
        flashFile,          "--stats",
        statsFile,          "--idle-exit",
        IdleExitSeconds};
    if (tools.stubRunning) simArgs.push_back("--stub-running");
    Simulator sim(simArgs);
    if (sim.device().empty()) {
        result.failure = "the simulator did not start: " + sim.firstLine();
        return result;
    }
    std::vector<std::string> argv{tools.tamblor, "-p", sim.device(), "-b", std::to_string(spec.baud)};
    // Goes before the action's name, as an option of the whole command.
    if (spec.start == Start::DirtyEverySector) argv.push_back("-fa");
    argv.insert(argv.end(), {actionName(spec.action), actionArgument(spec, readBack)});
    result.tamblor = runMeasured(tools.measure, argv, tamblorEnvironment(folder), timeoutFor(spec),
                                 folder + "/measured.txt");
    // The simulator writes its flash and counters as it ends, so neither file may be read before
    // this.
    if (sim.stop() != 0) {
        result.failure = "the simulator did not end cleanly";
        return result;
    }
    result.stats = readStats(statsFile);
    result.failure = check(spec, result.tamblor, flashFile, readBack);
    // Without the limit the report could compare nothing, so a run that succeeded otherwise still
    // fails here.
    if (result.failure.empty() && result.stats.count("limit_us") == 0)
        result.failure = "no counters from the simulator";
    if (result.failure.empty() && result.stats["rx_overflow_bytes"] != 0)
        result.failure = std::to_string(result.stats["rx_overflow_bytes"]) + " bytes lost in the chip's receive FIFO";
    return result;
}

// For 0x19000 bytes at 0x10000 with erasing, the end is 0x29000: one 64 KiB block, then a 32 KiB
// block (if cheaper than eight sectors) and one sector. With 64-byte pieces, 1600 programs follow.
std::uint64_t leastFlashWorkUs(std::uint32_t address, std::uint64_t size, const Stats& timing, bool erase) {
    constexpr std::uint64_t Sector = 0x1000, Block32 = 0x8000, Block = 0x10000, Page = 256;
    const auto get = [&](const char* key) {
        const auto it = timing.find(key);
        return it == timing.end() ? 0 : it->second;
    };
    const std::uint64_t sectorUs = get("erase_sector_us"), block32Us = get("erase_block32_us");
    const std::uint64_t blockUs = get("erase_block_us");
    // Programming goes in the pieces the chip's flash controller holds (its data registers), each a
    // page program of its own; a simulator that names no piece programs whole pages.
    const std::uint64_t piece = get("program_piece_bytes") != 0 ? get("program_piece_bytes") : Page;
    const std::uint64_t pieceUs = get("program_piece_bytes") != 0 ? get("program_piece_us") : get("program_page_us");
    const std::uint64_t end = address + size;
    // A ragged piece [from, to) inside one 64 KiB block: sectors, or a 32 KiB block where one lies inside.
    const auto ragged = [&](std::uint64_t from, std::uint64_t to) -> std::uint64_t {
        if (to <= from) return 0;
        std::uint64_t us = 0;
        // Starts at the sector that holds the first byte, since a sector is erased whole even if
        // the range enters it midway.
        for (std::uint64_t at = from / Sector * Sector; at < to;) {
            // A 32 KiB erase must be aligned, must not reach outside the range, and must cost less
            // than the eight sectors it replaces.
            if (at % Block32 == 0 && at >= address && at + Block32 <= end && block32Us < 8 * sectorUs) {
                us += block32Us;
                at += Block32;
            } else {
                us += sectorUs;
                at += Sector;
            }
        }
        return us;
    };
    // Rounds the start up and the end down to 64 KiB. A range from 0x11000 to 0x1F000 gives
    // 0x20000 and 0x10000, so it holds no whole block and is treated as ragged throughout.
    const std::uint64_t firstBlock = (address + Block - 1) / Block * Block, lastBlock = end / Block * Block;
    std::uint64_t us;
    if (!erase) {
        us = 0;
    } else if (firstBlock >= lastBlock) {
        us = ragged(address, end);
    } else {
        us = ragged(address, firstBlock) + (lastBlock - firstBlock) / Block * blockUs + ragged(lastBlock, end);
    }
    // Counts the pieces touched, partial ones included: from 0x1003 to 0x1041 with 64-byte pieces,
    // the start drops to 0x1000 and the 65 bytes round up to 2.
    return us + (end - address / piece * piece + piece - 1) / piece * pieceUs;
}

std::uint64_t runLimitUs(const RunResult& r) {
    const auto get = [&](const char* key) {
        const auto it = r.stats.find(key);
        return it == r.stats.end() ? 0 : it->second;
    };
    if (r.spec.action != Action::Write) return get("limit_us");
    // Over flash that mostly holds the payload, the least flash work is that of the few sectors sent.
    if (r.spec.start == Start::Same || r.spec.start == Start::Changed) return get("path_wire_us");
    // The longer of the two and not their sum, because data crosses the wire while the flash
    // works: 4 s of wire and 6.5 s of flash give 6.5 s.
    return std::max(get("path_wire_us"), leastFlashWorkUs(PayloadAddress, r.spec.payload->bytes.size(), r.stats,
                                                          r.spec.start != Start::Blank));
}

}  // namespace tamblor::bench
