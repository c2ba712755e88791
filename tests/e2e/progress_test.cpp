// Progress of the long actions as a user sees it: on a terminal one line
// redrawn in place and cleared to its end; on a pipe a line per 10 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "flash_sim.h"

namespace tamblor::e2e {
namespace {

const std::string kEraseToEnd = "\x1b[K";

// Every "\r<label>: N % (D of T bytes...)\x1b[K" drawn, in order.
struct Draw {
    unsigned percent;
    unsigned long long done;
};
std::vector<Draw> draws(const std::string& out, const std::string& label) {
    std::regex drawn("\r" + label + ": (\\d+) % \\((\\d+) of \\d+ bytes[^\r\n\x1b]*\\)\x1b\\[K");
    std::vector<Draw> found;
    for (std::sregex_iterator it(out.begin(), out.end(), drawn), end; it != end; ++it)
        found.push_back({static_cast<unsigned>(std::stoul((*it)[1])), std::stoull((*it)[2])});
    return found;
}

struct ProgressCase {
    const char* name;
    std::vector<std::string> args;
    std::string label;
    std::string closing;  // what follows the last state
    std::size_t notes;    // lines of their own in the middle of the transfer
};

TEST_F(FlashSim, ProgressOnATerminalIsOneLineRedrawnInPlace) {
    if (underWine()) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    Simulator sim({"--chip", "32", "--flash", flashPath});
    writeFile(work.file("app.bin"), pattern(0x10000, 3));
    writeFile(work.file("ram.bin"), pattern(20000, 4));
    // RAM first: the stub that the flash actions start takes no RAM download.
    // Where a closing line follows, it takes the progress line's place; else
    // the final state stays.
    const ProgressCase cases[] = {
        {"load_ram", {"load_ram", "0x3ffe0000:ram.bin"}, "Downloading 20000 bytes at 3ffe0000", "\ndone!\n", 0},
        {"dump_mem", {"dump_mem", "0x3ffe0000L0x800:dump.bin"}, "Reading memory at 0x3ffe0000", "\nDone!\n", 0},
        {"write_flash",
         {"write_flash", "0x10000:app.bin"},
         "Writing at 0x10000",
         "\r" + kEraseToEnd + "Wrote 65536 bytes at 0x10000 in ",
         0},
        {"read_flash",
         {"read_flash", "0x10000L0x10000:back.bin"},
         "Reading at 0x10000",
         "\r" + kEraseToEnd + "MD5 hash from ESP32 = ",
         1},
    };
    for (const ProgressCase& c : cases) {
        RunResult r = tamblor(sim, c.args, {.terminalOutput = true});
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.out;
        std::string out = actionOutput(r);
        std::vector<Draw> shown = draws(out, c.label);
        ASSERT_GE(shown.size(), 2u) << c.name << ": " << out;
        // Each draw is cleared to its end, so a shorter one leaves no tail of a longer one.
        std::size_t drawnAt = 0, drawCount = 0;
        while ((drawnAt = out.find("\r" + c.label + ": ", drawnAt)) != std::string::npos) ++drawCount, ++drawnAt;
        EXPECT_EQ(drawCount, shown.size()) << c.name << ": " << out;
        EXPECT_EQ(shown.front().percent, 0u) << c.name;
        EXPECT_EQ(shown.back().percent, 100u) << c.name;
        for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i].done, shown[i - 1].done) << c.name;
        // All draws share one line: no line ends between the first and the last but the notes'.
        std::size_t first = out.find("\r" + c.label), last = out.rfind("\r" + c.label);
        EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin() + first, out.begin() + last, '\n')), c.notes)
            << c.name << ": " << out;
        std::size_t lastEnd = out.find(kEraseToEnd, last) + kEraseToEnd.size();
        EXPECT_EQ(out.compare(lastEnd, c.closing.size(), c.closing), 0) << c.name << ": " << out.substr(last);
    }
    // A narrow window: the line is cut to fit, since a wrapped one could not be redrawn in place.
    RunResult narrow = tamblor(sim, {"write_flash", "0x30000:app.bin"},
                               {.terminalOutput = true, .terminalColumns = 40});
    std::regex drawn("\r([^\r\n\x1b]*)\x1b\\[K");
    std::size_t count = 0;
    for (std::sregex_iterator it(narrow.out.begin(), narrow.out.end(), drawn), end; it != end; ++it, ++count)
        EXPECT_LE((*it)[1].length(), 39) << (*it)[1];
    EXPECT_GE(count, 2u) << narrow.out;
    EXPECT_NE(narrow.out.find("\rWriting at 0x30000: 100 % (65536 of 655\x1b[K"), std::string::npos) << narrow.out;
    // The erase report keeps its own line above the redrawn one.
    RunResult r = tamblor(sim, {"write_flash", "0x20000:app.bin"}, {.terminalOutput = true});
    EXPECT_TRUE(
        std::regex_search(normalise(r.out), std::regex("Took # ms to erase flash block\n\rWriting at 0x20000: 0 %")))
        << r.out;
}

// The whole-flash erase is one request that the chip answers only when done:
// meanwhile a terminal shows the time so far, and the closing line takes its place.
TEST_F(FlashSim, EraseOnATerminalShowsTheTimeSoFar) {
    if (underWine()) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    Simulator sim({"--chip", "32", "--erase-chip-ms", "700"});
    RunResult r = tamblor(sim, {"erase_flash"}, {.terminalOutput = true});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string out = actionOutput(r);
    std::regex tick("\rFlash erase: (\\d+)\\.(\\d) s\x1b\\[K");
    std::vector<unsigned> tenths;
    for (std::sregex_iterator it(out.begin(), out.end(), tick), end; it != end; ++it)
        tenths.push_back(static_cast<unsigned>(std::stoul((*it)[1]) * 10 + std::stoul((*it)[2])));
    ASSERT_GE(tenths.size(), 3u) << out;
    EXPECT_EQ(tenths.front(), 0u);
    EXPECT_GE(tenths.back(), 5u) << out;
    EXPECT_TRUE(std::is_sorted(tenths.begin(), tenths.end())) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\x1b\\[K\r\x1b\\[KFlash erased, \\d+ ms\n$"))) << out;
}

TEST_F(FlashSim, ProgressOnAPipeIsALinePerTenPercent) {
    Simulator sim({"--chip", "32", "--flash", flashPath});
    // Forty blocks or so, each less than a tenth.
    writeFile(work.file("app.bin"), pattern(0xA0000, 3));
    RunResult r = tamblor(sim, {"write_flash", "0x10000:app.bin"});
    EXPECT_EQ(r.exitCode, 0);
    std::string out = normalise(actionOutput(r));
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    std::regex line("\nWriting at 0x10000: (\\d+) % \\((\\d+) of 655360 bytes\\)(?=\n)");
    std::vector<unsigned> steps;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        steps.push_back(static_cast<unsigned>(std::stoul((*it)[1])) / 10 * 10);
    EXPECT_EQ(steps, (std::vector<unsigned>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100})) << out;
    EXPECT_NE(out.find("(655360 of 655360 bytes)\nWrote 655360 bytes at 0x10000 in # ms (# kbit/s)\n"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace tamblor::e2e
