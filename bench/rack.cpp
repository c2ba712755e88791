/*
 * Writes one payload to several simulated chips with a single tamblor command, then turns two such
 * runs into a Markdown table. The runner starts the simulators first, because the names of their
 * devices form the command's port list, and stops them before it reads their flash files. The
 * first problem that ends the work, or the last one noted afterwards, lands in the run's failure
 * text, which the table prints in place of "ok".
 */
#include "rack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

namespace tamblor::bench {
namespace {

namespace fs = std::filesystem;

// Ten minutes for the whole command, whatever the payload, rate or number of boards; on expiry the
// measuring call kills tamblor and sets timedOut.
constexpr int RackTimeoutMs = 600000;

// The format must consume exactly one double; snprintf cuts the text to fit the 64 bytes.
std::string figures(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

RackRun runRackWrite(const Tools& tools, const Payload& payload, unsigned boards, std::uint32_t baud,
                     std::uint32_t latencyMs, const std::string& folder) {
    RackRun run;
    run.boards = boards;
    fs::create_directories(folder);
    // Simulator cannot be copied, and so not moved either; the vector holds pointers so that it
    // can grow while the processes run.
    std::vector<std::unique_ptr<Simulator>> sims;
    std::string ports;
    for (unsigned board = 0; board < boards; ++board) {
        const std::string flash = folder + "/flash" + std::to_string(board) + ".bin";
        sims.push_back(std::make_unique<Simulator>(
            std::vector<std::string>{tools.simulator, "--chip", payload.chip, "--wire", "--latency-ms",
                                     std::to_string(latencyMs), "--flash-timing", "--flash", flash, "--idle-exit",
                                     IdleExitSeconds}));
        // An empty device name means no usable simulator. The early return destroys the ones
        // already started along with the vector.
        if (sims.back()->device().empty()) {
            run.failure = "a simulator did not start: " + sims.back()->firstLine();
            return run;
        }
        // Joins the devices with commas and puts none before the first, since all of them go to
        // tamblor as the one value of -p.
        ports += (ports.empty() ? "" : ",") + sims.back()->device();
    }
    char address[16];
    std::snprintf(address, sizeof address, "0x%X:", PayloadAddress);
    const std::vector<std::string> argv{tools.tamblor,         "-p", ports, "-b", std::to_string(baud), "write_flash",
                                        address + payload.path};
    run.tamblor = runMeasured(tools.measure, argv, tamblorEnvironment(folder), RackTimeoutMs, folder + "/measured.txt");
    // Every simulator is stopped before any flash file is read, because it writes its files on the
    // way out.
    for (auto& sim : sims)
        if (sim->stop() != 0) run.failure = "a simulator did not end cleanly";
    // tamblor's own failure replaces a simulator's, so the report shows the more telling one.
    if (run.tamblor.timedOut) run.failure = "timed out";
    else if (run.tamblor.exitCode != 0) run.failure = "exit code " + std::to_string(run.tamblor.exitCode);
    // Stops at the first board that differs, and is skipped when a failure is already noted. The
    // size test comes first so that the comparison stays inside the file.
    for (unsigned board = 0; board < boards && run.failure.empty(); ++board) {
        const Bytes flash = readFile(folder + "/flash" + std::to_string(board) + ".bin");
        if (flash.size() < PayloadAddress + payload.bytes.size() ||
            !std::equal(payload.bytes.begin(), payload.bytes.end(), flash.begin() + PayloadAddress))
            run.failure = "board " + std::to_string(board) + "'s flash does not hold the payload";
    }
    return run;
}

std::string rackSection(const Payload& payload, std::uint32_t baud, std::uint32_t latencyMs, const RackRun& one,
                        const RackRun& many) {
    std::ostringstream out;
    out << "\n## A rack of boards in one command\n\n"
        << "One tamblor writes " << payload.name << " (" << payload.bytes.size() << " bytes) to " << many.boards
        << " simulated chips (" << payload.chip << ", `--wire --latency-ms " << latencyMs << " --flash-timing`) at "
        << baud << " baud, `-p` naming all of them, beside the same write to one chip. "
        << "CPU is tamblor's user and system time; memory its peak resident set; per board: divided by the boards.\n\n"
        << "| Boards | Wall s | × one board | CPU s | CPU s per board | Peak MiB | MiB per board | Result |\n"
        << "|---:|---:|---:|---:|---:|---:|---:|---|\n";
    for (const RackRun* run : {&one, &many}) {
        const Measured& m = run->tamblor;
        // KiB to MiB: a peak of 20480 KiB prints as 20.0, and over 8 boards as 2.50 per board.
        const double cpu = m.userSeconds + m.systemSeconds, mib = double(m.peakRssKib) / 1024;
        const double boards = run->boards;
        out << "| " << run->boards << " | " << figures("%.2f", m.wallSeconds) << " | "
            << figures("%.2f", one.tamblor.wallSeconds > 0 ? m.wallSeconds / one.tamblor.wallSeconds : 0) << " | "
            << figures("%.3f", cpu) << " | " << figures("%.3f", cpu / boards) << " | " << figures("%.1f", mib) << " | "
            << figures("%.2f", mib / boards) << " | " << (run->failure.empty() ? "ok" : run->failure) << " |\n";
    }
    return out.str();
}

}  // namespace tamblor::bench
