// tamblor-bench: runs the real tamblor against tamblor-sim for every
// combination of action, payload, rate and latency, and writes the table of
// docs/benchmarks.md.
#include "payloads.h"
#include "rack.h"
#include "report.h"
#include "runs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tamblor::bench;
namespace fs = std::filesystem;

namespace {

// Fixed seeds give repeated runs the same generated payloads, so tables from different commits can
// be compared.
constexpr std::uint64_t FirmwareSeed = 0x7A6B1C0DEull;
constexpr std::uint64_t RandomSeed = 0x5EEDF00Dull;
constexpr std::size_t FirmwareSize = 1536 * 1024;
constexpr std::size_t RandomSize = 1024 * 1024;
// Exactly the smallest length firmwareImage accepts; a smaller one, or one that is not a multiple
// of 16, makes it throw.
constexpr std::size_t SmallSize = 4 * 1024;
constexpr const char* ReferenceImages[] = {"esp32_app_raccoon.bin", "esp32s3_app_usb_otg_test_project.bin"};

// Real application images, each written to its own chip; skipped where the samples are not beside the tree.
struct SampleApp {
    // Matched against --payloads, and also the stem of the file written to the work folder.
    const char* key;
    const char* file;
    const char* chip;
};
constexpr SampleApp SampleApps[] = {
    {"esp32app", "esp32_app_raccoon.bin", "32"},
    {"c3app", "esp32c3_app_ebusd_20241027.bin", "32C3"},
    {"esp8266app", "esp8266_rtos_at_app.bin", "8266"},
};

struct Options {
    std::string out;
    std::vector<std::string> actions{"write", "read", "verify"};
    std::vector<std::string> payloads{"esp32app", "c3app", "esp8266app", "firmware", "random", "small"};
    std::vector<std::uint32_t> bauds{115200, 921600, 2000000};
    std::vector<std::uint32_t> latencies{0, 1};
    // paced: writes only, where the host is held back; usb: writes onto a blank chip that has the port
    std::vector<std::string> lines{"wire", "paced", "usb"};
    unsigned repeat = 1;
    std::vector<Start> starts{Start::Blank, Start::Same, Start::Changed, Start::Dirty, Start::DirtyEverySector};
    unsigned jobs = 0;  // runs at the slowest rate side by side; 0: all of them
    std::string commit = "unknown";
    std::string command = "scripts/bench.sh";
    std::string keep;         // a folder to keep the runs' files in
    unsigned rackBoards = 8;  // boards written in one command beside one alone; 0: none
    bool rackOnly = false;    // only that comparison
    // The paths are fixed at build time; --tamblor and --sim replace two of them, the measuring
    // helper has no option.
    Tools tools{TAMBLOR_BIN, TAMBLOR_SIM_BIN, TAMBLOR_MEASURE_BIN, false};
};

const char* const Usage =
    "usage: tamblor-bench [--out FILE] [--smoke] [--actions write,read,verify]\n"
    "                     [--payloads esp32app,c3app,esp8266app,firmware,random,small]\n"
    "                     [--bauds 115200,921600,2000000] [--latencies 0,1] [--jobs N] [--commit TEXT]\n"
    "                     [--command TEXT] [--tamblor PATH] [--sim PATH] [--stub-running] [--keep DIR]\n"
    "                     [--lines wire,paced,usb] [--repeat N]\n"
    "                     [--rack N] [--rack-only]\n"
    "                     [--starts blank,same,changed,dirty,dirty-fa]\n"
    "Runs tamblor against tamblor-sim and writes the Markdown report (to standard output without --out).\n"
    "--smoke: the 4 KiB payload at 921600 baud without latency, for CI.\n"
    "--stub-running: the stub of an earlier session still runs, so no run uploads it (by default every\n"
    "                run starts at the ROM loader and uploads the stub).\n"
    "--lines: the simulator's line, --wire and (for the writes) --paced and the chip's own USB-Serial-JTAG\n"
    "         (--usb-serial-jtag, payloads for chips that have one, at the fastest rate alone: it sets nothing);\n"
    "         --repeat N: every run N times,\n"
    "         the table shows the first and a section how many of the N did what they should.\n"
    "--rack N: also N simulated ESP32s written with the raccoon app by one command, beside one alone\n"
    "          (default 8; 0: not); --rack-only: that comparison alone.\n"
    "--starts: what the flash holds before a write: nothing, the payload (a second run), the payload with 1 %\n"
    "          of its sectors changed, every sector different (also with -fa); all but blank for the first\n"
    "          payload only.\n";

// Empty items are dropped: "a,,b," gives a and b, and "," gives an empty list, which numbers and
// parse refuse.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

bool numbers(const std::string& list, std::vector<std::uint32_t>& out) {
    // Replaces the defaults instead of adding to them. After a failure the list may be half
    // filled, which does no harm because parse then gives up as well.
    out.clear();
    for (const std::string& item : split(list)) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(item.c_str(), &end, 10);
        // strtoul stops at the first character that is no digit, so the whole item has to be
        // consumed: "115200x" is refused.
        if (*end != 0) return false;
        out.push_back(std::uint32_t(v));
    }
    return !out.empty();
}

bool startsByKeys(const std::string& list, std::vector<Start>& out) {
    constexpr std::pair<const char*, Start> Keys[] = {{"blank", Start::Blank},
                                                      {"same", Start::Same},
                                                      {"changed", Start::Changed},
                                                      {"dirty", Start::Dirty},
                                                      {"dirty-fa", Start::DirtyEverySector}};
    out.clear();
    for (const std::string& item : split(list)) {
        const auto key = std::find_if(std::begin(Keys), std::end(Keys), [&](const auto& k) { return item == k.first; });
        if (key == std::end(Keys)) return false;
        out.push_back(key->second);
    }
    return !out.empty();
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            o.payloads = {"small"};
            o.bauds = {921600};
            o.latencies = {0};
            o.rackBoards = 0;
            continue;
        }
        if (a == "--rack-only") {
            o.rackOnly = true;
            continue;
        }
        if (a == "--stub-running") {
            o.tools.stubRunning = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "--out") o.out = v;
        else if (a == "--actions") o.actions = split(v);
        else if (a == "--payloads") o.payloads = split(v);
        else if (a == "--bauds") {
            if (!numbers(v, o.bauds)) return false;
        } else if (a == "--latencies") {
            if (!numbers(v, o.latencies)) return false;
        } else if (a == "--starts") {
            if (!startsByKeys(v, o.starts)) return false;
        } else if (a == "--jobs") o.jobs = unsigned(std::strtoul(v.c_str(), nullptr, 10));
        else if (a == "--commit") o.commit = v;
        else if (a == "--command") o.command = v;
        else if (a == "--tamblor") o.tools.tamblor = v;
        else if (a == "--sim") o.tools.simulator = v;
        else if (a == "--keep") o.keep = v;
        else if (a == "--lines") o.lines = split(v);
        else if (a == "--repeat") o.repeat = unsigned(std::strtoul(v.c_str(), nullptr, 10));
        else if (a == "--rack") o.rackBoards = unsigned(std::strtoul(v.c_str(), nullptr, 10));
        else return false;
    }
    const bool linesKnown = std::all_of(o.lines.begin(), o.lines.end(),
                                        [](const std::string& l) { return l == "wire" || l == "paced" || l == "usb"; });
    return !o.actions.empty() && !o.payloads.empty() && !o.lines.empty() && linesKnown && o.repeat != 0;
}

// A file that cannot be opened yields no bytes instead of an error, and the callers take that as a
// missing sample.
Bytes readSample(const char* file) {
    std::ifstream in(std::string(TAMBLOR_SAMPLES_DIR) + "/" + file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// False for an unknown key; a sample that is not there leaves p.bytes empty.
bool makePayload(const std::string& key, const std::string& folder, Payload& p) {
    const auto sample = std::find_if(std::begin(SampleApps), std::end(SampleApps),
                                     [&](const SampleApp& a) { return key == a.key; });
    if (sample != std::end(SampleApps)) {
        p.name = sample->file;
        p.chip = sample->chip;
        p.bytes = readSample(sample->file);
        // Returns before anything is written or measured; benchmark sees the empty bytes and
        // leaves the payload out.
        if (p.bytes.empty()) return true;
    } else if (key == "firmware") {
        p.name = "firmware 1.5 MiB";
        p.bytes = firmwareImage(FirmwareSize, FirmwareSeed);
    } else if (key == "random") {
        p.name = "random 1 MiB";
        p.bytes = incompressible(RandomSize, RandomSeed);
    } else if (key == "small") {
        p.name = "image 4 KiB";
        p.bytes = firmwareImage(SmallSize, FirmwareSeed);
    } else {
        return false;
    }
    p.path = folder + "/" + key + ".bin";
    // Done once per payload and before the first run starts, so the measured time is not disturbed
    // by runs going side by side.
    const Deflated deflated = deflateMeasured(p.bytes);
    p.zlibRatio = deflated.ratio;
    p.compressSeconds = deflated.seconds;
    std::ofstream out(p.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
    return bool(out);
}

// The chips whose own USB-Serial-JTAG the simulator can be.
bool hasUsbSerialJtag(const std::string& chip) {
    constexpr const char* Chips[] = {"32C3", "32S3", "32C6", "32H2", "32P4"};
    return std::any_of(std::begin(Chips), std::end(Chips), [&](const char* c) { return chip == c; });
}

// Leaves action untouched for an unknown key, so the caller must not read it after false.
bool actionByKey(const std::string& key, Action& action) {
    if (key == "write") action = Action::Write;
    else if (key == "read") action = Action::Read;
    else if (key == "verify") action = Action::Verify;
    else return false;
    return true;
}

// Workers report from several threads; the lock keeps the two prints of one result together.
std::mutex progressMutex;

void progress(const RunResult& r) {
    const std::lock_guard<std::mutex> lock(progressMutex);
    std::fprintf(stderr, "%-19s %-16s %7u baud L=%u ms: ", runLabel(r.spec).c_str(), r.spec.payload->name.c_str(),
                 r.spec.baud, r.spec.latencyMs);
    if (!r.failure.empty()) {
        std::fprintf(stderr, "FAILED (%s)\n%s\n", r.failure.c_str(), r.tamblor.output.c_str());
        return;
    }
    const double limit = double(runLimitUs(r)) / 1e6;
    std::fprintf(stderr, "%.3f s wall, %.3f s limit, %.2f\n", r.tamblor.wallSeconds, limit,
                 limit / r.tamblor.wallSeconds);
}

// Runs the specs with the given indexes, up to `jobs` at a time.
void runAll(const Tools& tools, const std::vector<RunSpec>& specs, const std::vector<std::size_t>& indexes,
            unsigned jobs, const std::string& work, std::vector<RunResult>& results) {
    // Shared by the workers and guarded by m. Each index is handed out once, so a worker can fill
    // results[i] without the lock; for that, results must already have its full size and the
    // indexes must not repeat.
    std::size_t next = 0;
    std::mutex m;
    const auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                const std::lock_guard<std::mutex> lock(m);
                if (next == indexes.size()) return;
                i = indexes[next++];
            }
            // The spec's index gives each run its own path, so parallel runs do not meet in the
            // same files.
            results[i] = runOne(tools, specs[i], work + "/run-" + std::to_string(i));
            progress(results[i]);
        }
    };
    std::vector<std::thread> threads;
    // At least one thread starts even for 0 jobs; with an empty index list it finds nothing to do
    // and ends.
    for (unsigned t = 0; t < std::max(1u, jobs); ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
}

// Every combination, in the table's order.
bool buildSpecs(const Options& o, const std::vector<Payload>& payloads, std::vector<RunSpec>& specs) {
    for (const std::string& key : o.actions) {
        Action action;
        if (!actionByKey(key, action)) {
            std::fprintf(stderr, "tamblor-bench: unknown action %s\n", key.c_str());
            return false;
        }
        // The host is held back only where it sends much: a read's acknowledgements never fill the line.
        for (const std::string& line : o.lines) {
            const bool paced = line == "paced", usb = line == "usb";
            if ((paced || usb) && action != Action::Write) continue;
            const std::uint32_t fastest = *std::max_element(o.bauds.begin(), o.bauds.end());
            for (const Payload& p : payloads)
                for (Start start : o.starts) {
                    // Other starts than a blank chip: the first payload's wire writes only.
                    const bool runs = usb ? start == Start::Blank && hasUsbSerialJtag(p.chip)
                                          : start == Start::Blank ||
                                                (action == Action::Write && &p == &payloads.front() && !paced);
                    for (std::uint32_t baud : o.bauds)
                        for (std::uint32_t latency : o.latencies)
                            for (unsigned k = 0; k < o.repeat; ++k)
                                if (runs && (!usb || baud == fastest))
                                    specs.push_back({action, &p, baud, latency, paced, usb, k, start});
                }
        }
    }
    return true;
}

// The slowest rate waits on the wire, so its runs go side by side; the
// others one after the other. Returns how many went side by side.
unsigned runPlan(const Options& o, const std::vector<RunSpec>& specs, const std::string& work,
                 std::vector<RunResult>& results, std::uint32_t& slowBaud) {
    slowBaud = *std::min_element(o.bauds.begin(), o.bauds.end());
    std::vector<std::size_t> slow, others;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // With a single rate nothing counts as slow, so those runs go one after the other.
        const bool isSlow = specs[i].baud == slowBaud && o.bauds.size() > 1;
        (isSlow ? slow : others).push_back(i);
    }
    // With the default options and all samples this is 3 * 6 * 2 = 36 runs at 115200 baud, each on
    // its own thread.
    const unsigned slowJobs = o.jobs == 0 ? unsigned(slow.size()) : o.jobs;
    // Sized before the workers start, because they write to its elements concurrently.
    results.assign(specs.size(), {});
    // runAll joins its threads before it returns, so the faster rates start only when the parallel
    // runs are over and do not share the machine with them.
    runAll(o.tools, specs, slow, slowJobs, work, results);
    runAll(o.tools, specs, others, 1, work, results);
    return slow.empty() ? 1 : slowJobs;
}

std::vector<std::pair<std::string, double>> referenceRatios() {
    std::vector<std::pair<std::string, double>> ratios;
    for (const char* sample : ReferenceImages) {
        std::ifstream in(std::string(TAMBLOR_SAMPLES_DIR) + "/" + sample, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!bytes.empty()) ratios.emplace_back(sample, deflateMeasured(bytes).ratio);
    }
    return ratios;
}

// Progress and errors go to stderr, so a report on standard output can be redirected without them.
bool writeReport(const Options& o, const std::string& report) {
    if (o.out.empty()) {
        std::fputs(report.c_str(), stdout);
        return true;
    }
    std::ofstream out(o.out, std::ios::trunc);
    out << report;
    if (out) return true;
    std::fprintf(stderr, "tamblor-bench: cannot write %s\n", o.out.c_str());
    return false;
}

constexpr std::uint32_t RackBaud = 921600;
constexpr std::uint32_t RackLatencyMs = 1;

// The rack's section of the report, empty when the raccoon app is not beside the tree; false when a run failed.
bool rackComparison(const Options& o, const std::string& work, std::string& section) {
    Payload app;
    if (!makePayload("esp32app", work, app) || app.bytes.empty()) {
        std::fprintf(stderr, "tamblor-bench: the raccoon app is not in %s, no rack\n", TAMBLOR_SAMPLES_DIR);
        return true;
    }
    const RackRun one = runRackWrite(o.tools, app, 1, RackBaud, RackLatencyMs, work + "/rack-1");
    const RackRun many = runRackWrite(o.tools, app, o.rackBoards, RackBaud, RackLatencyMs, work + "/rack-many");
    for (const RackRun* run : {&one, &many})
        std::fprintf(stderr, "rack of %u: %.3f s wall, %.3f s CPU, %llu KiB%s%s\n", run->boards,
                     run->tamblor.wallSeconds, run->tamblor.userSeconds + run->tamblor.systemSeconds,
                     static_cast<unsigned long long>(run->tamblor.peakRssKib), run->failure.empty() ? "" : ": ",
                     run->failure.c_str());
    section = rackSection(app, RackBaud, RackLatencyMs, one, many);
    return one.failure.empty() && many.failure.empty();
}

// Generates the payloads, runs every spec and writes the report; 0, 1 when a
// run failed, 2 when the benchmark itself could not be done.
int benchmark(const Options& o, const std::string& work) {
    std::string rack;
    const bool rackOk = o.rackBoards == 0 || rackComparison(o, work, rack);
    if (o.rackOnly) return writeReport(o, rack) ? (rackOk ? 0 : 1) : 2;
    std::vector<Payload> payloads;
    for (const std::string& key : o.payloads) {
        Payload p;
        if (!makePayload(key, work, p)) {
            std::fprintf(stderr, "tamblor-bench: unknown payload %s, or %s not writable\n", key.c_str(), work.c_str());
            return 2;
        }
        if (p.bytes.empty()) {
            std::fprintf(stderr, "tamblor-bench: %s not found in %s, left out\n", p.name.c_str(), TAMBLOR_SAMPLES_DIR);
            continue;
        }
        payloads.push_back(std::move(p));
    }
    if (payloads.empty()) return 2;
    std::vector<RunSpec> specs;
    if (!buildSpecs(o, payloads, specs)) return 2;
    std::vector<RunResult> results;
    std::uint32_t slowBaud = 0;
    const unsigned sideBySide = runPlan(o, specs, work, results, slowBaud);

    const std::string build = TAMBLOR_BUILD_TYPE;
    ReportContext context{
        o.commit,  utcNow(),   cpuModel(), coreCount(),          build.empty() ? "unoptimised" : build,
        o.command, sideBySide, slowBaud,   !o.tools.stubRunning, referenceRatios()};
    context.footprintKib = footprintKib(o.tools, work + "/footprint");
    std::vector<const Payload*> shown;
    for (const Payload& p : payloads) shown.push_back(&p);
    if (!writeReport(o, markdownReport(context, shown, results) + rack)) return 2;
    for (const RunResult& r : results)
        if (!r.failure.empty()) return 1;
    return rackOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::string work = o.keep;
    if (work.empty()) {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tamblor-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        work = pattern;
    }
    fs::create_directories(work);
    // Makes the paths derived from it independent of the working directory.
    work = fs::absolute(work).string();
    const int code = benchmark(o, work);
    // Only the temporary folder is removed; one given with --keep may hold the user's other files.
    if (o.keep.empty()) fs::remove_all(work);
    return code;
}
