// Register, RAM and eFuse actions against the simulated chips.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "flash_sim.h"
#include "image_builder.h"
#include "sim_run.h"

namespace tamblor::e2e {
namespace {

TEST_F(SimRun, ReadAndWriteMemory) {
    Simulator sim({"--chip", "32"});
    RunResult r = tamblor(sim, {"read_mem", "0x3ff5a00c", "0x3ff5a014"});
    EXPECT_EQ(actionOutput(r), "0x3ff5a00c => 0xa200\n0x3ff5a014 => 0x100000\n");
    EXPECT_EQ(r.exitCode, 0);
    r = tamblor(sim, {"write_mem", "0x3ffe0000:0xffffffff", "0x3ffe0000:0x5:0xff", "0x3ffe0004:7"});
    EXPECT_EQ(actionOutput(r),
              "0x3ffe0000 <= 0xffffffff, mask 0xffffffff\n0x3ffe0000 <= 0x5, mask 0xff\n"
              "0x3ffe0004 <= 0x7, mask 0xffffffff\n");
    r = tamblor(sim, {"read_mem", "0x3ffe0000", "0x3ffe0004"});
    EXPECT_EQ(actionOutput(r), "0x3ffe0000 => 0xffffff05\n0x3ffe0004 => 0x7\n");
}

TEST_F(SimRun, LoadRawFileThenDumpIt) {
    Simulator sim({"--chip", "32"});
    std::string code;
    for (int i = 0; i < 7000; ++i) code.push_back(static_cast<char>(i * 31 + 7));
    writeFile(work.file("code.bin"), code);
    RunResult r = tamblor(sim, {"load_ram", "0x3ffe8000:code.bin"});
    EXPECT_EQ(normalise(actionOutput(r)), "RAM load\n" +
                                              progressLines("Downloading 7000 bytes at 3ffe8000", 7000, 6144, 0, 7000) +
                                              "done!\nAll segments done, executing at 00000000\n");
    EXPECT_EQ(r.exitCode, 0);
    r = tamblor(sim, {"dump_mem", "0x3ffe8000L2050:dump.bin", "0x3ffe8000L4:code.bin", "nothing.bin"});
    EXPECT_EQ(normalise(actionOutput(r)),
              progressLines("Reading memory at 0x3ffe8000", 2050, 4, 0, 2050) +
                  "Won't overwrite file code.bin!\nNeither address nor length given at nothing.bin\n");
    EXPECT_EQ(r.exitCode, 2);  // two arguments were refused
    EXPECT_EQ(readFile(work.file("dump.bin")), code.substr(0, 2050));
    sim.stop();
    // The chip was told to stay in its loader.
    EXPECT_NE(sim.log().find("host MEM_END len=8 value=0x00000000 data=01 00 00 00 00 00 00 00"), std::string::npos);
}

// On a modelled line a large block takes longer to leave than the reply may take to come:
// the wait for the reply starts when the block has crossed, not when the driver took it. A paced
// line also holds the block in the device while the ROM takes it at the line's rate.
TEST_F(SimRun, LargeRamBlockOnASlowLine) {
    std::string code;
    for (int i = 0; i < 6000; ++i) code.push_back(static_cast<char>(i * 13 + 5));
    writeFile(work.file("code.bin"), code);
    for (const char* line : {"--wire", "--paced"}) {
        Simulator sim({"--chip", "32", line});
        RunResult r = tamblor(sim, {"load_ram", "0x3ffb0000:code.bin"});
        EXPECT_EQ(normalise(actionOutput(r)),
                  "RAM load\n" + progressLines("Downloading 6000 bytes at 3ffb0000", 6000, 6000, 0, 6000) +
                      "done!\nAll segments done, executing at 00000000\n")
            << line;
        EXPECT_EQ(r.exitCode, 0) << line;
    }
}

TEST_F(SimRun, LoadImageAndElfFiles) {
    {
        // A second-stage bootloader's layout: code in IRAM, two DRAM segments.
        test::Bytes code(2592, 0x36), data(764, 0x11), more(676, 0x22);
        test::Bytes image = test::buildImage(
            {.extended = false,
             .entry = 0x4010057C,
             .segments = {{0x40100000, code}, {0x3FFE8000, data}, {0x3FFE82FC, more}}});
        writeFile(work.file("boot.bin"), test::asText(image));
        Simulator sim({"--chip", "8266"});
        RunResult r = tamblor(sim, {"load_ram", "boot.bin"});
        EXPECT_EQ(normalise(actionOutput(r)),
                  "RAM load\nDownloading 2592 bytes at 40100000: 100 % (2592 of 2592 bytes)\ndone!\n"
                  "Downloading 764 bytes at 3ffe8000: 100 % (764 of 764 bytes)\ndone!\n"
                  "Downloading 676 bytes at 3ffe82fc: 100 % (676 of 676 bytes)\ndone!\n"
                  "All segments done, executing at 4010057c\n");
        EXPECT_EQ(r.exitCode, 0);
        sim.stop();
        EXPECT_NE(sim.log().find("host MEM_END len=8 value=0x00000000 data=00 00 00 00 7c 05 10 40"), std::string::npos)
            << sim.log();
    }
    // A program the Xtensa toolchain compiled: its sections at their addresses, its entry.
    if (const char* why = test::fixtureMissing("ram_app.elf")) GTEST_SKIP() << why;
    std::string elf = readFile(test::fixturePath("ram_app.elf"));
    std::uint32_t entry = 0;
    for (int i = 3; i >= 0; --i) entry = entry << 8 | static_cast<std::uint8_t>(elf.at(24 + i));
    std::string expected = "RAM load\n";
    for (auto [section, address] : {std::pair{"text", "40100000"}, {"data", "3ffe8000"}, {"rodata", "3ffe8800"}}) {
        std::size_t length = readFile(test::fixturePath(std::string("ram_app.") + section + ".bin")).size();
        expected += progressLines("Downloading " + std::to_string(length) + " bytes at " + address, length, 6144, 0,
                                  length) +
                    "done!\n";
    }
    char entryText[16];
    std::snprintf(entryText, sizeof entryText, "%08x", entry);
    Simulator sim({"--chip", "8266"});
    RunResult r = tamblor(sim, {"load_ram", test::fixturePath("ram_app.elf")});
    EXPECT_EQ(normalise(actionOutput(r)), expected + "All segments done, executing at " + entryText + "\n");
    EXPECT_EQ(r.exitCode, 0);
    sim.stop();
    EXPECT_NE(sim.log().find("host MEM_END len=8 value=0x00000000 data=00 00 00 00"), std::string::npos);
}

TEST_F(SimRun, EfuseTestPassesAndFails) {
    // Simulator options and the exact output, which ends without a line break. A failed check, or
    // a chip that has none, shows as res:0 in the text alone: the exit code stays 0 in all cases.
    const std::tuple<std::vector<std::string>, std::string> cases[] = {
        {{"--chip", "32"}, "res:1"},
        {{"--chip", "32", "--reg", "0x6001A040=0x12345600"}, "WIFI CRC ERROR.res:0"},
        {{"--chip", "8266"}, "crc_low_version: 0x0res:1"},
        {{"--chip", "8266", "--reg", "0x3FF00058=0xFF00A000"}, "CRC8_H ERROR...res:0"},
        {{"--chip", "32C3"}, "No eFuse check exists for the ESP32C3e3\nres:0"},
    };
    for (const auto& [options, expected] : cases) {
        // A new simulator for each case, so no register value set by --reg carries over into the
        // next.
        Simulator sim(options);
        RunResult r = tamblor(sim, {"test"});
        EXPECT_EQ(actionOutput(r), expected) << options.back();
        EXPECT_EQ(r.exitCode, 0);
    }
}

TEST_F(SimRun, ChipFallingSilentEndsTheAction) {
    Simulator sim({"--chip", "32", "--stall-after", "20"});
    std::vector<std::string> args{"read_mem"};
    args.insert(args.end(), 10, "0x3ffe0000");
    RunResult r = tamblor(sim, args);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nNo answer from the chip after [1-9][0-9]* bytes; check the "
                                                    "cable and power, or try a lower rate with -b\n$")))
        << r.out;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.timedOut);
}

// A fatal error in the middle of a dump: the error stands on its own line and
// the half-written file is gone.
TEST_F(SimRun, ChipFallingSilentDuringADumpLeavesNoFile) {
    Simulator sim({"--chip", "32", "--stall-after", "40"});
    RunResult r = tamblor(sim, {"dump_mem", "0x3ffe8000L400:dump.bin"});
    std::string out = actionOutput(r);
    std::size_t at = out.find("Failed to read target memory: Read Timeout (03)\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_TRUE(at == 0 || out[at - 1] == '\n') << out;  // on a line of its own, not glued to the progress
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "left behind in " << work.path();
}

// A disk that cannot take the dump is found before the range is read, and the
// line says why in the system's words. A file size limit stands in for a
// full disk, which a test cannot make without mounting one.
TEST_F(SimRun, DumpThatCannotBeSavedSaysWhyBeforeReading) {
    if (underWine()) GTEST_SKIP() << "POSIX file size limits";
    Simulator sim({"--chip", "32"});
    RunResult r = runProgram({"sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "sh", tamblorPath(), "-p",
                              sim.port(), "dump_mem", "0x3ffe8000L0x1000:dump.bin"},
                             {.env = {settings.env()}, .cwd = work.path()});
    EXPECT_EQ(actionOutput(r), "Cannot open/create dump.bin for writing: File too large\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "left behind in " << work.path();
}

}  // namespace
}  // namespace tamblor::e2e
