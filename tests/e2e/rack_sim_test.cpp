// One command on a rack of boards: eight simulated chips of several families,
// one silent and one that stalls in the middle of the write, each with its own
// worker; what lands in each flash, the lines behind each port's name, the
// table of results and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "flash_sim.h"
#include "image_builder.h"

namespace tamblor::e2e {
namespace {

struct RackSim : FlashSim {
    RunResult rack(const std::vector<std::string>& ports, std::vector<std::string> args, RunOptions options = {}) {
        std::string joined;
        for (const std::string& port : ports) joined += (joined.empty() ? "" : ",") + port;
        args.insert(args.begin(), {"-p", joined});
        options.env = {settings.env(), stubDirEnv(stubs.path())};
        options.cwd = work.path();
        options.timeoutMs = 120000;
        return runTamblor(args, options);
    }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The table row of a port: the line that starts with its name and a space.
std::string rowOf(const std::string& out, const std::string& port) {
    for (const std::string& line : linesOf(out))
        if (line.starts_with(port + " ")) return line;
    return {};
}

TEST_F(RackSim, EightBoardsAtOnceSixWrittenTwoNamedFailures) {
    const char* families[] = {"32", "8266", "32S3", "32C3", "32S2", "32C6"};
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> flashes, ports;
    for (std::size_t i = 0; i < std::size(families); ++i) {
        flashes.push_back(work.file("flash" + std::to_string(i) + ".bin"));
        sims.push_back(
            std::make_unique<Simulator>(std::vector<std::string>{"--chip", families[i], "--flash", flashes.back()}));
    }
    // This one stops answering a few blocks into the write.
    flashes.push_back(work.file("stalled.bin"));
    sims.push_back(std::make_unique<Simulator>(
        std::vector<std::string>{"--chip", "32S3", "--flash", flashes.back(), "--stall-after", "38"}));
    for (auto& sim : sims) {
        ASSERT_TRUE(sim->running());
        ports.push_back(sim->port());
    }
    PtyPeer silent(PtyPeer::Behaviour::Silent);
    ports.insert(ports.begin() + 3, silent.port());
    const std::string stalled = sims.back()->port();

    const std::string app = pattern(200000, 9);
    writeFile(work.file("app.bin"), app);
    RunResult r = rack(ports, {"-b", "921600", "write_flash", "0x10000:app.bin"});
    EXPECT_EQ(r.exitCode, 2) << r.out;

    // Before the table, whole lines, each behind the port it came from.
    std::vector<std::string> lines = linesOf(r.out);
    std::size_t table = 0;
    while (table < lines.size() && !lines[table].empty()) {
        const std::string& line = lines[table++];
        bool fromABoard = false;
        for (const std::string& port : ports) fromABoard = fromABoard || line.starts_with(port + ":");
        EXPECT_TRUE(fromABoard) << line;
    }
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    for (std::size_t i = 0; i < std::size(families); ++i) {
        const std::string& port = sims[i]->port();
        EXPECT_NE(r.out.find(port + ": " + verifiedLine(0x10000, app)), std::string::npos) << port;
        EXPECT_TRUE(rowOf(r.out, port).find("  ok  ") != std::string::npos) << rowOf(r.out, port);
        sims[i]->stop();
        std::string flash = readFile(flashes[i]);
        ASSERT_GE(flash.size(), 0x10000 + app.size()) << families[i];
        EXPECT_TRUE(flash.substr(0x10000, app.size()) == app) << families[i];
        EXPECT_TRUE(flash.substr(0, 0x10000) == erased(0x10000)) << families[i];
    }
    EXPECT_NE(rowOf(r.out, sims[1]->port()).find("ESP8266"), std::string::npos);
    EXPECT_NE(rowOf(r.out, silent.port()).find("Failed to connect"), std::string::npos) << r.out;
    EXPECT_NE(rowOf(r.out, stalled).find("ESP32S3"), std::string::npos) << r.out;
    EXPECT_EQ(rowOf(r.out, stalled).find("  ok  "), std::string::npos) << r.out;
    sims.back()->stop();
    EXPECT_FALSE(readFile(flashes.back()).substr(0x10000, app.size()) == app);
    EXPECT_TRUE(r.out.ends_with("2 of 8 boards failed: " + silent.port() + ", " + stalled + "\n")) << r.out;
}

TEST_F(RackSim, EachBoardReadsIntoAFileNamedByItsPort) {
    Simulator first({"--chip", "32", "--flash", work.file("first.bin")});
    Simulator second({"--chip", "32C3", "--flash", work.file("second.bin")});
    ASSERT_TRUE(first.running() && second.running());
    // Without the port in the file name both would write one file: nothing is opened.
    RunResult refused = rack({first.port(), second.port()}, {"read_flash", "0L0x1000:same.bin"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(
        refused.out,
        "Several boards read into files of their own: put %p (the port's name) into the file name of 0L0x1000:same.bin.\n");
    EXPECT_EQ(first.log().find("host "), std::string::npos);

    RunResult r = rack({first.port(), second.port()}, {"read_flash", "0L0x1000:flash-%p.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("All 2 boards ok.\n")) << r.out;
    // Both links are named "port": the whole path stands in, its slashes made harmless.
    std::vector<std::string> tags;
    for (const Simulator* sim : {&first, &second}) {
        std::string tag = sim->port();
        for (char& c : tag)
            if (c == '/') c = '_';
        EXPECT_TRUE(readFile(work.file("flash-" + tag + ".bin")) == erased(0x1000)) << tag;
        tags.push_back(tag);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 2) << "two reads, nothing else";

    // A file that differs is kept: a board asks nobody, even where a single run would ask the terminal.
    const std::string firstFile = work.file("flash-" + tags.front() + ".bin");
    writeFile(firstFile, std::string(0x1000, 'x'));
    RunResult again = rack({first.port(), second.port()}, {"read_flash", "0L0x1000:flash-%p.bin"},
                           {.input = "y\n", .terminalInput = true});
    EXPECT_EQ(again.exitCode, 2) << again.out;
    EXPECT_EQ(again.out.find("berschreiben"), std::string::npos) << again.out;
    EXPECT_TRUE(readFile(firstFile) == std::string(0x1000, 'x'));
    EXPECT_TRUE(again.out.ends_with("1 of 2 boards failed: " + first.port() + "\n")) << again.out;
}

// An ELF file becomes the image of each board's own chip: one that cannot run it fails alone.
TEST_F(RackSim, AnElfFileIsConvertedForEachBoardsChip) {
    if (const char* missing = test::fixtureMissing("flash_app_32.elf")) GTEST_SKIP() << missing;
    std::filesystem::copy_file(test::fixturePath("flash_app_32.elf"), work.file("app.elf"));
    RunResult converted = runTamblor({"-c", "ESP32", "-fm", "dio", "-fs", "4MB", "elf2image", "-i",
                                      work.file("app.elf"), "-o", work.file("image.bin")});
    ASSERT_EQ(converted.exitCode, 0) << converted.out;
    Simulator xtensa({"--chip", "32", "--flash", work.file("xtensa.flash")});
    Simulator riscv({"--chip", "32C3", "--flash", work.file("riscv.flash")});
    ASSERT_TRUE(xtensa.running() && riscv.running());
    RunResult r = rack({xtensa.port(), riscv.port()}, {"-fm", "dio", "-fs", "4MB", "write_flash", "0x1000:app.elf"});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find(xtensa.port() + ": " + verifiedLine(0x1000, readFile(work.file("image.bin")))),
              std::string::npos)
        << r.out;
    EXPECT_NE(rowOf(r.out, riscv.port()).find("the ESP32C3 is RISC-V"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("1 of 2 boards failed: " + riscv.port() + "\n")) << r.out;
}

// On a terminal each board has one line, redrawn in place; its own lines are not shown.
TEST_F(RackSim, OnATerminalEachBoardHasOneLineRedrawn) {
    if (underWine()) GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    Simulator first({"--chip", "32", "--wire", "--latency-ms", "2"});
    Simulator second({"--chip", "8266", "--wire", "--latency-ms", "2"});
    ASSERT_TRUE(first.running() && second.running());
    writeFile(work.file("app.bin"), pattern(60000, 3));
    RunResult r = rack({first.port(), second.port()}, {"-b", "921600", "write_flash", "0x10000:app.bin"},
                       {.terminalOutput = true, .terminalColumns = 200});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\x1b[2A"), std::string::npos) << "the two lines are drawn over";
    // A board's own line starts with its port and a colon; its state may name the port too ("Open PORT:").
    EXPECT_EQ(("\n" + r.out).find("\n" + first.port() + ":"), std::string::npos) << "no board's own lines: " << r.out;
    EXPECT_NE(r.out.find("ESP32     24:0A:C4:12:34:56  Writing at 0x10000: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ESP8266   18:FE:34:12:34:56  ok\x1b[K"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("All 2 boards ok.\r\n") || r.out.ends_with("All 2 boards ok.\n")) << r.out;
}

}  // namespace
}  // namespace tamblor::e2e
