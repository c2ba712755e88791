// tamblor-sim: one simulated ESP8266/ESP32-family chip on a pseudo-terminal or a loopback TCP port.
#include "chip.h"
#include "flash.h"
#include "options.h"
#include "pty.h"
#include "serve.h"
#include "stats.h"
#include "stub_program.h"
#include "tcp_line.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tamblor::sim;

namespace {

// Status for each failure main detects, from a bad command line to a flash or stats file that
// could not be saved at the end; 0 is left for --help and a fully successful run.
constexpr int ExitFailure = 2;
constexpr std::uint32_t InitialLineBaud = 115200;

void say(const std::string& line) {
    std::fputs(("tamblor-sim: " + line + "\n").c_str(), stdout);
    // Into a pipe, stdout is fully buffered, so without the flush a script waiting for the serving
    // line would not see it while the simulator runs.
    std::fflush(stdout);
}

void complain(const std::string& line) { std::fputs(("tamblor-sim: " + line + "\n").c_str(), stderr); }

// An empty path means there is nothing to save and counts as success, so a run without a flash
// file can still exit with 0. main uses this both in the callback it hands to serve and for the
// final save.
bool saveFlash(const Flash& flash, const std::string& path) {
    if (path.empty()) return true;
    std::string error;
    if (!flash.save(path, error)) {
        complain(error);
        return false;
    }
    say("flash written to " + path);
    return true;
}

bool saveStats(const SimOptions& options, const LineStats& line, const TransferStats& transfer, const Flash& flash) {
    if (options.statsFile.empty()) return true;
    std::ofstream out(options.statsFile, std::ios::trunc);
    const Flash::EraseCounts& erases = flash.eraseCounts();
    // sectors_erased converts the sector and block erases to 4 KiB sectors, leaving out chip
    // erases: a 64 KiB block counts 16 and a 32 KiB block 8, so 3 sectors, 2 blocks and one 32 KiB
    // block give 3 + 32 + 8 = 43.
    out << statsText(line, transfer, options.latencyMs, options.chip.config.timing)
        << "sector_erases=" << erases.sectors << "\nblock_erases=" << erases.blocks
        << "\nblock32_erases=" << erases.blocks32 << "\nchip_erases=" << erases.chips << "\n"
        << "sectors_erased=" << erases.sectors + 16 * erases.blocks + 8 * erases.blocks32 << "\n"
        << "sectors_programmed=" << flash.sectorsProgrammed() << "\n"
        << "stub_executed=" << (options.chip.emulateStub ? "machine-code" : "host-core") << "\n";
    // Closing flushes the buffer, so a full disk shows in the stream state tested next instead of
    // passing unnoticed in the destructor.
    out.close();
    if (out) return true;
    complain("cannot write " + options.statsFile);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    if (!parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        complain(error);
        std::fputs(usageText().c_str(), stderr);
        return ExitFailure;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    Flash flash(options.chip.config.flashSize, options.chip.config.timing);
    if (!options.flashFile.empty() && !flash.load(options.flashFile, error)) {
        complain(error);
        return ExitFailure;
    }
    if (!options.appConsoleFile.empty()) {
        std::ifstream file(options.appConsoleFile);
        if (!file) {
            complain("cannot read " + options.appConsoleFile);
            return ExitFailure;
        }
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            // getline leaves the CR of a CRLF line end in place. Blank lines are kept as empty
            // entries.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        options.chip.appConsole = std::move(lines);
    }
    std::unique_ptr<std::ofstream> logFile;
    LogSink log;
    if (!options.logFile.empty()) {
        logFile = std::make_unique<std::ofstream>(options.logFile, std::ios::trunc);
        if (!*logFile) {
            complain("cannot write " + options.logFile);
            return ExitFailure;
        }
        // The sink refers to logFile instead of owning it, so logFile has to outlive the chip;
        // being declared earlier ensures that. endl flushes after each line, so the log reaches up
        // to a sudden end.
        log = [&logFile](std::string_view line) { *logFile << line << std::endl; };
    }

    // A chip whose stub code cannot run in an emulator here is refused now, not served by the
    // host-built core under the name of its machine code.
    if (options.chip.emulateStub && !canEmulateStub(options.chip.config.family, error)) {
        complain("--emulate-stub: " + error);
        return ExitFailure;
    }
    // A stats file that cannot be written is refused now, not after the run.
    if (!options.statsFile.empty() && !std::ofstream(options.statsFile, std::ios::trunc)) {
        complain("cannot write " + options.statsFile);
        return ExitFailure;
    }

    installSignalHandlers();
    preciseWaits();
    // The line first, so that a port that cannot be had is refused before the chip starts.
    Pty pty;
    TcpLine tcp(options.serving == SimOptions::Serving::Rfc2217);
    // Both lines are constructed, but only the one chosen by options.serving is opened; this
    // pointer moves to tcp once its port is open.
    HostLine* line = &pty;
    std::string where;
    if (options.serving == SimOptions::Serving::Pty) {
        if (!pty.open(InitialLineBaud, error)) {
            complain(error);
            return ExitFailure;
        }
        where = pty.device();
    } else {
        if (!options.linkPath.empty()) {
            complain("--link needs the pseudo-terminal: a TCP port is named by its address");
            return ExitFailure;
        }
        if (!tcp.open(options.tcpPort, InitialLineBaud, error)) {
            complain(error);
            return ExitFailure;
        }
        line = &tcp;
        where = tcp.address();
    }
    if (!options.linkPath.empty() && !makeLink(options.linkPath, where, error)) {
        complain(error);
        return ExitFailure;
    }
    const FamilyInfo& info = familyInfo(options.chip.config.family);
    // The chip first (it may start an emulator and wait for it), then the line that says it serves.
    Chip chip(options.chip, flash, log);
    say("serving " + std::string(info.displayName) + " on " + where);
    LineStats lineStats;
    // The callback drops saveFlash's result: a failed save during the run is printed, but only the
    // final save below affects the exit status.
    serve(
        options, *line, chip, log, [&] { saveFlash(flash, options.flashFile); }, lineStats);

    if (!options.linkPath.empty()) removeLink(options.linkPath);
    // The stats are saved in a statement of their own, so that a failed flash save cannot
    // short-circuit them away; either failure makes the exit status 2.
    const bool statsSaved = saveStats(options, lineStats, chip.transferStats(), flash);
    return saveFlash(flash, options.flashFile) && statsSaved ? 0 : ExitFailure;
}
