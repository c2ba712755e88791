/*
 * Turns the measured runs into the Markdown report, as one string that the caller stores. Runs
 * whose repeat number is 0 get a line in the main table and in the two analyses after it; the
 * repeats are summed up in a section of their own. Times arrive as microsecond counters from the
 * simulator and as seconds from the measuring helper, and are brought to seconds before they are
 * compared. The limit comes from runLimitUs in all tables, so their ratios agree. Small functions
 * at the end supply the machine's CPU, core count and the time.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace tamblor::bench {
namespace {

// The pattern must take exactly one double. A literal percent sign in it is written twice, and the
// result is cut at 63 characters.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Three decimals below ten seconds and two from there on: 1.5 becomes "1.500" and 12.5 becomes
// "12.50". Negative differences fall in the first case.
std::string secondsText(double s) { return format(s < 10 ? "%.3f" : "%.2f", s); }

std::string microsText(std::uint64_t us) { return secondsText(double(us) / 1e6); }

// A counter the simulator did not report reads as 0, so in the tables it looks the same as a real
// zero. Looking it up with find keeps the const map unchanged.
std::uint64_t stat(const RunResult& r, const char* key) {
    const auto it = r.stats.find(key);
    return it == r.stats.end() ? 0 : it->second;
}

// Takes a fraction, not a percentage: 0.625 prints as "62.5 %".
std::string percent(double ratio) { return format("%.1f %%", ratio * 100); }

// One line of the main table. The order of the values must match the header that markdownReport
// writes, since nothing else ties them together.
std::string row(const RunResult& r) {
    const RunSpec& s = r.spec;
    std::ostringstream out;
    out << "| " << runLabel(s) << startName(s.start) << " | " << s.payload->name << " | " << s.baud << " | "
        << s.latencyMs << " | ";
    // A failed run shows its reason where the wall time would stand and returns before any figure
    // is worked out, as its counters may be absent.
    if (!r.failure.empty()) {
        out << "failed: " << r.failure << " | | | | | | | | | | | | | |\n";
        return out.str();
    }
    const Measured& m = r.tamblor;
    const double limit = double(runLimitUs(r)) / 1e6;
    const double transfer = double(stat(r, "transfer_us")) / 1e6;
    // Both directions count, the connection included, so the calls per byte compare with all the
    // traffic of the process's run.
    const std::uint64_t lineBytes = stat(r, "to_chip_bytes") + stat(r, "to_host_bytes");
    // With 300 reads and 200 writes over 1000 line bytes this gives 0.50; no traffic gives 0
    // instead of a division by zero.
    const double callsPerByte = lineBytes == 0 ? 0 : double(m.readCalls + m.writeCalls) / double(lineBytes);
    // Reads and digests program nothing, so they show 0. For a write over flash that already holds
    // most of the payload this is still the work for the whole range, while runLimitUs counts the
    // wire alone there; the column may then exceed Limit.
    const double leastFlash = s.action == Action::Write
                                  ? double(leastFlashWorkUs(PayloadAddress, s.payload->bytes.size(), r.stats,
                                                            s.start != Start::Blank)) /
                                        1e6
                                  : 0.0;
    // Start is the wall time less the transfer, held at 0 because the two come from different
    // clocks' measurements and could cross by a little.
    out << secondsText(m.wallSeconds) << " | " << secondsText(std::max(0.0, m.wallSeconds - transfer)) << " | "
        << secondsText(transfer) << " | " << secondsText(limit) << " | " << format("%.2f", limit / m.wallSeconds)
        << " | " << microsText(stat(r, "path_wire_us")) << " | " << secondsText(leastFlash) << " | "
        << microsText(stat(r, "chip_busy_us")) << " | " << stat(r, "round_trips") << " | "
        << stat(r, "rx_overflow_bytes") << " | " << stat(r, "to_chip_bytes") << " | " << stat(r, "to_host_bytes")
        << " | " << secondsText(m.userSeconds + m.systemSeconds) << " | "
        << format("%.0f %%", m.wallSeconds > 0 ? (m.userSeconds + m.systemSeconds) / m.wallSeconds * 100 : 0.0) << " | "
        << format("%.1f", double(m.peakRssKib) / 1024) << " | " << format("%.2f", callsPerByte) << " |\n";
    return out.str();
}

// The flash timings the simulator reported (the same for every run).
void timings(std::ostringstream& out, const std::vector<RunResult>& results) {
    for (const RunResult& r : results) {
        // Runs that failed early have no counters, so the first one that names a sector erase time
        // supplies the figures. If none does, the section is left out.
        if (r.stats.count("erase_sector_us") == 0) continue;
        // Microseconds to milliseconds with one decimal: 45000 prints as "45.0". The program times
        // below use two decimals because they are much shorter.
        const auto ms = [&](const char* key) { return format("%.1f", double(stat(r, key)) / 1000); };
        // The timings and the piece size come from the counters; the sizes of the receive ring and
        // of the blocks are fixed prose and need changing by hand when the simulator or the stub
        // changes.
        out << "- Flash of the simulated chip (typical datasheet values of a SPI NOR part): " << ms("erase_sector_us")
            << " ms per 4 KiB sector erase, " << ms("erase_block32_us") << " ms per 32 KiB block, "
            << ms("erase_block_us") << " ms per 64 KiB block, "
            << format("%.2f", double(stat(r, "program_page_us")) / 1000) << " ms per 256-byte page program, "
            << format("%.2f", double(stat(r, "program_piece_us")) / 1000) << " ms per program of the "
            << stat(r, "program_piece_bytes")
            << " bytes the chip's flash controller holds. The chip's UART keeps 128 received bytes while its code is busy; "
               "the simulated stub has the receive ring its family's firmware has beyond them: two request frames "
               "of a 16 KiB block, one on the ESP8266, which is sent 8 KiB blocks, two at a time (bytes lost "
               "beyond that would show in the Lost column, and fail the run).\n"
            << "- The stub erases 64 KiB blocks where the range covers them (sectors at ragged ends) as the data "
               "reaches them, and answers each data block but the last once it has checked it, before writing it, "
               "so the host's next block crosses the wire while the flash works.\n";
        return;
    }
}

// For the writes: how far the wall lies above the limit, split into the start and what the
// transfer adds to the longer of wire and flash.
void whereTheTimeGoes(std::ostringstream& out, const std::vector<RunResult>& results) {
    // The two right-hand columns add up to the third from the right. A wall of 5.0 s, a transfer
    // of 4.2 s and a limit of 4.0 s give 1.0 = 0.8 + 0.2.
    out << "\n## Where the time goes (writes)\n\n"
        << "Wall − Limit = Start + (Transfer − Limit). Start: connecting at 115200 baud (a pseudo-terminal has no modem lines, so the reset pulses are not waited for), "
           "the rate change (the ESP8266's ROM loader through its UART divider), the stub upload at the row's rate "
           "and compressing. Transfer − Limit: where the wire limits, the flash work of the last block after "
           "the wire is done and the round trip of each answer the window waits for; where the flash limits, the "
           "first block's wire time before any flash work and the ragged end's sectors beyond the least erase.\n\n"
        << "| Payload | Baud | L (ms) | Wall − Limit (s) | Start (s) | Transfer − Limit (s) |\n|---|--:|--:|--:|--:|--:|\n";
    for (const RunResult& r : results) {
        // Failed runs have no trustworthy times, and repeats would print the same set-up again;
        // both are left out.
        if (r.spec.action != Action::Write || !r.failure.empty() || r.spec.repeat != 0) continue;
        const double limit = double(runLimitUs(r)) / 1e6, transfer = double(stat(r, "transfer_us")) / 1e6;
        const double wall = r.tamblor.wallSeconds;
        // Start is not held at 0 here as it is in the main table, because the sum of the two parts
        // would then no longer equal the first difference.
        out << "| " << r.spec.payload->name << lineName(r.spec) << startName(r.spec.start) << " | " << r.spec.baud
            << " | " << r.spec.latencyMs << " | " << secondsText(wall - limit) << " | " << secondsText(wall - transfer)
            << " | " << secondsText(transfer - limit) << " |\n";
    }
}

// Reads against the wire, and the memory every transfer costs against its file.
void readsAndMemory(std::ostringstream& out, const ReportContext& c, const std::vector<RunResult>& results) {
    // The footprint is quoted in the text so that a reader can redo the last column from the RSS
    // beside it.
    out << "\n## Reads against the wire, and memory\n\n"
        << "Wire / transfer: the read's wire time (the limit) over the transfer as the simulator saw it, so the "
           "start does not count; Limit / wall as above. RSS / file: the peak resident memory over the file's size; "
           "above the footprint: the same without the "
        << format("%.1f", double(c.footprintKib) / 1024)
        << " MiB that `tamblor version` holds doing no work (the program, its libraries, its start).\n\n"
        << "| Action | Payload | Baud | L (ms) | Wire / transfer | Limit / wall | CPU / wall | RSS (MiB) | RSS / file | "
           "Above the footprint / file |\n|---|---|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const RunResult& r : results) {
        // Digest checks are left out, as they carry no file across the wire; writes stay for their
        // memory figures.
        if (r.spec.action == Action::Verify || !r.failure.empty() || r.spec.repeat != 0) continue;
        const Measured& m = r.tamblor;
        const double limit = double(runLimitUs(r)) / 1e6, transfer = double(stat(r, "transfer_us")) / 1e6;
        // In KiB like the peak memory, so that the quotients below need no further conversion.
        const double file = double(r.spec.payload->bytes.size()) / 1024;  // KiB
        const double rss = double(m.peakRssKib);
        // A footprint of 0 means it could not be measured, and a peak below the footprint counts
        // as nothing above it. With a peak of 20480 KiB, a footprint of 8192 and a file of 4096,
        // 12288 KiB remain, or 3.00 times the file.
        const double above = rss > double(c.footprintKib) && c.footprintKib != 0 ? rss - double(c.footprintKib) : 0;
        // A write's limit may be the flash's, so the wire quotient is given for reads alone and a
        // dash stands in elsewhere. The last column shows a dash too when the footprint is
        // unknown.
        out << "| " << runLabel(r.spec) << startName(r.spec.start) << " | " << r.spec.payload->name << " | "
            << r.spec.baud << " | " << r.spec.latencyMs << " | "
            << (r.spec.action == Action::Read && transfer > 0 ? format("%.3f", limit / transfer) : std::string("–"))
            << " | " << format("%.2f", limit / m.wallSeconds) << " | "
            << format("%.1f %%", m.wallSeconds > 0 ? (m.userSeconds + m.systemSeconds) / m.wallSeconds * 100 : 0.0)
            << " | " << format("%.1f", rss / 1024) << " | " << format("%.1f", rss / file) << " | "
            << (c.footprintKib != 0 ? format("%.2f", above / file) : std::string("–")) << " |\n";
    }
}

// Set-ups run more than once: how many runs did what they should, and the spread of their ratio.
void repeats(std::ostringstream& out, const std::vector<RunResult>& results) {
    bool any = false;
    // Relies on the order of the results: a run with repeat 0 opens a group and the nonzero ones
    // right after it belong to it. Repeat numbers 0, 1, 2, 0 make one group of three and one of a
    // single run.
    for (std::size_t i = 0; i < results.size();) {
        std::size_t end = i + 1;
        while (end < results.size() && results[end].spec.repeat != 0) ++end;
        if (end - i > 1) {
            // The heading waits for the first group of more than one run, so a report without
            // repeats has no empty section.
            if (!any)
                out << "\n## Repeated runs\n\n"
                    << "Each set-up run several times, each run checked as above (exit code, flash or file, no byte "
                       "lost).\n\n| Action | Payload | Baud | L (ms) | Runs that did what they should | Limit / wall, "
                       "lowest | highest |\n|---|---|--:|--:|--:|--:|--:|\n";
            any = true;
            std::size_t good = 0;
            double lowest = 0, highest = 0;
            for (std::size_t k = i; k < end; ++k) {
                const RunResult& r = results[k];
                // A failed run adds nothing to the spread but still counts in the group's size, so
                // two good runs of three read "2 of 3". The wall test keeps the ratio from
                // dividing by zero.
                if (!r.failure.empty() || r.tamblor.wallSeconds <= 0) continue;
                const double ratio = double(runLimitUs(r)) / 1e6 / r.tamblor.wallSeconds;
                // While good is 0 this is the first usable run and sets both ends of the spread; a
                // group without one prints 0.00 for both.
                lowest = good == 0 ? ratio : std::min(lowest, ratio);
                highest = good == 0 ? ratio : std::max(highest, ratio);
                ++good;
            }
            // The first run stands for the set-up of the whole group, so its repeats must share
            // action, payload, rate and latency.
            const RunSpec& s = results[i].spec;
            out << "| " << runLabel(s) << " | " << s.payload->name << " | " << s.baud << " | " << s.latencyMs << " | "
                << good << " of " << end - i << " | " << format("%.2f", lowest) << " | " << format("%.2f", highest)
                << " |\n";
        }
        // The end lies at least one past the start, so the loop moves on even for single runs.
        i = end;
    }
}

}  // namespace

// The context's slowConcurrency and slowBaud have no default values, so the caller must set them.
// The payload pointers must be valid for the call, as must those inside the results' specs.
std::string markdownReport(const ReportContext& c, const std::vector<const Payload*>& payloads,
                           const std::vector<RunResult>& results) {
    std::ostringstream out;
    out << "# Benchmarks: how close flashing comes to the wire's limit\n\n"
        << "Measured " << c.date << " UTC at commit " << c.commit << " on " << c.cpu << " (" << c.cores << " cores), "
        << c.build << " build. Regenerate with `" << c.command << "`.\n\n"
        << "## Set-up\n\n"
        << "- tamblor talks over a pseudo-terminal to `tamblor-sim --chip C --wire --latency-ms L --flash-timing` "
           "(C: 32, or the chip of a real application image): "
           "every byte takes 10 bit times at the current rate in each direction, and each direction adds L ms "
           "(like a USB serial bridge). tamblor connects at 115200 baud and then changes to the rate of the row.\n"
        << "- Rows marked paced run against `tamblor-sim --paced` instead of `--wire`: the chip takes the host's "
           "bytes only at the line's rate and while its FIFO and the stub's ring have room, as an emulator's UART or "
           "a native USB port does, so the host's writes wait in the pseudo-terminal's buffer and nothing is lost.\n"
        << "- Rows marked USB-Serial-JTAG run against `tamblor-sim --usb-serial-jtag` instead (chips that have one): "
           "the chip's own USB port at the pace of full-speed USB bulk, 64-byte packets and at most 19 of them in "
           "each 1 ms frame whatever rate either side sets, and the host held back while the chip's FIFO is full; "
           "their Wire is the time the bus takes for the bytes (1216 a millisecond), not 10 bit times at the rate.\n"
        << (c.stubUploaded ? "- Every run starts at the ROM loader and uploads the flasher stub after the rate change "
                             "(the simulator runs the stub's own core); Wall includes it, Transfer does not.\n"
                           : "- The flasher stub still runs from an earlier session (`tamblor-sim --stub-running`), so "
                             "no run uploads it; tamblor finds it when it connects.\n");
    timings(out, results);
    out << "- Payloads, real application images (from the samples beside the tree) and ones generated by "
           "`tamblor-bench` the same way on every machine, written to and read from flash address 0x10000:\n";
    // The ratio and the compression time are measured beforehand and carried in the payload;
    // nothing is compressed here.
    for (const Payload* p : payloads)
        out << "  - " << p->name << " (chip " << p->chip << "): " << p->bytes.size()
            << " bytes; zlib at level 6 (as tamblor "
            << "compresses) makes " << percent(p->zlibRatio) << " of it, in " << format("%.3f", p->compressSeconds)
            << " s on this machine\n";
    if (!c.references.empty()) {
        out << "  - for comparison, real application images:";
        for (std::size_t i = 0; i < c.references.size(); ++i)
            out << (i == 0 ? " " : ", ") << c.references[i].first << " " << percent(c.references[i].second);
        out << "\n";
    }
    // With a concurrency of 0 or 1 no run had company, and the slow rate goes unmentioned.
    if (c.slowConcurrency > 1)
        out << "- The runs at " << c.slowBaud << " baud ran " << c.slowConcurrency
            << " at a time (they wait on the wire); all others one after the other.\n";
    else out << "- The runs went one after the other.\n";
    // These definitions describe what row, runLimitUs and leastFlashWorkUs work out; a change to
    // one of them needs its wording changed here.
    out << "\n"
        << "## Columns\n\n"
        << "- Wall: tamblor from start to exit (connecting, rate change, stub upload, compression, transfer).\n"
        << "- Start: Wall − Transfer: connecting, the rate change, the stub upload and compressing.\n"
        << "- Transfer: the flash transfer alone, as the simulator saw it: from the host handing over the first "
           "begin, READ_FLASH or SPI_FLASH_MD5 request to the last answer handed to the host.\n"
        << "- Limit: writes: the longer of Wire and Least flash; reads and digests: Wire (+ the read window's "
           "stalls, none here). Wire is the time, at 10 bits per byte, of the least bytes of the transfer: the "
           "compressed stream (writes) or the raw data (reads) with SLIP framing and packet and block headers, "
           "the answers, the last read acknowledgement and the digest. Least flash: the chip's least erase and "
           "program time for the range (64 KiB blocks where they fit, a 32 KiB block or sectors at the ends, "
           "then one page program for each piece the chip's flash controller holds, 64 bytes; onto a blank chip, "
           "which the stub does not erase, the programs alone); Flash: what the "
           "stub spent.\n"
        << "- Limit / wall: 1.00 would be a host that adds nothing, not even the connection and the stub upload.\n"
        << "- Round trips: the answers of the transfer's requests. Lost: bytes that arrived while the chip's "
           "receive FIFO (and the stub's ring) was full.\n"
        << "- To chip, to host: every byte that crossed the line, connection included.\n"
        << "- CPU: user + system time of the tamblor process, and as a share of Wall; RSS: its peak resident "
           "memory; I/O calls / byte: its read and write system calls (console output included) per byte that "
           "crossed the line.\n\n"
        << "## Results\n\n"
        << "| Action | Payload | Baud | L (ms) | Wall (s) | Start (s) | Transfer (s) | Limit (s) | Limit / wall | "
           "Wire (s) | Least flash (s) | Flash (s) | Round trips | Lost | To chip (bytes) | To host (bytes) | "
           "CPU (s) | CPU / wall | RSS (MiB) | I/O calls / byte |\n"
        << "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    // Later repeats are left to the section on repeated runs, which also takes in the first run of
    // the set-up.
    for (const RunResult& r : results)
        if (r.spec.repeat == 0) out << row(r);
    whereTheTimeGoes(out, results);
    readsAndMemory(out, c, results);
    repeats(out, results);
    return out.str();
}

// Reads Linux's list of processors and takes the first model name, since the entries of one
// machine normally agree.
std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match nowhere but at the start of the line,
        // which makes this a prefix test.
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        // Drops the colon and the spaces after it, so "model name : Foo 9" gives "Foo 9".
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    // Reached when the file cannot be opened, as on systems without it, or when it has no such
    // line, as on some ARM kernels.
    return "an unknown CPU";
}

// The standard library may return 0 where it cannot tell the number.
unsigned coreCount() { return std::thread::hardware_concurrency(); }

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Fills the caller's own struct, unlike gmtime, which returns a shared static one.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    return text;
}

}  // namespace tamblor::bench
