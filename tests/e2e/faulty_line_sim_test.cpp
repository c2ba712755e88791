// Transfers over a line that loses and damages frames (seeded, so each run
// replays exactly): a run ends with exit 0 and exactly the right data, or with
// exit 2 and no file; a failure never gives "Okay" as its reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "flash_sim.h"

namespace tamblor::e2e {
namespace {

constexpr std::size_t kFlashBytes = 0xA0000;

struct FaultyLine : FlashSim {
    std::string flashBefore;
    void SetUp() override {
        FlashSim::SetUp();
        flashBefore = pattern(kFlashBytes, 1);
        writeFile(flashPath, flashBefore);
    }
    // The run's verdict on `file`: exact `expected` bytes after exit 0, no file after exit 2.
    void expectRightOrNothing(const RunResult& r, const std::string& file, const std::string& expected,
                              const std::string& what) {
        EXPECT_FALSE(r.timedOut) << what;
        EXPECT_EQ(r.out.find("Okay"), std::string::npos) << what << "\n" << r.out;
        for (const auto& entry : std::filesystem::directory_iterator(work.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << what;
        if (r.exitCode == 0) {
            EXPECT_EQ(readFile(work.file(file)), expected) << what << "\n" << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 2) << what;
            EXPECT_FALSE(std::filesystem::exists(work.file(file))) << what << "\n" << r.out;
        }
    }
};

TEST_F(FaultyLine, ReadsEndWithTheRightDataOrNothing) {
    struct Case {
        std::vector<std::string> faults, args;
        std::uint32_t address, length;
    };
    const Case cases[] = {
        // A packet lost: the stream used to go on with every later packet 1 KiB early.
        {{"--chip", "8266", "--seed", "910382710", "--drop-rate", "0.0207"},
         {"-b", "460800", "read_flash", "0x82f58L0x1d0a8:out.bin"},
         0x82f58,
         0x1d0a8},
        // A damaged packet: the chip's digest used to be printed and not compared.
        {{"--chip", "32", "--seed", "1785294723", "--corrupt-rate", "0.0014"},
         {"-b", "115200", "read_flash", "0x6f000L0x16de9:out.bin"},
         0x6f000,
         0x16de9},
        {{"--chip", "32C3", "--seed", "7", "--drop-rate", "0.01", "--corrupt-rate", "0.01"},
         {"-b", "921600", "read_flash", "0x40000L0x30000:out.bin"},
         0x40000,
         0x30000},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(work.file("out.bin"));
        std::vector<std::string> options = c.faults;
        options.insert(options.end(), {"--flash", flashPath});
        Simulator sim(options);
        RunResult r = tamblor(sim, c.args);
        expectRightOrNothing(r, "out.bin", flashBefore.substr(c.address, c.length), c.args.back());
    }
}

// READ_REG replies carry no checksum: a damaged value used to be saved.
TEST_F(FaultyLine, DumpedWordsAreTheChipsOrNothing) {
    std::string reference;
    {
        Simulator sim({"--chip", "32", "--flash", flashPath});
        RunResult r = tamblor(sim, {"dump_mem", "0x3ff5a000L0x20:clean.bin"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        reference = readFile(work.file("clean.bin"));
    }
    Simulator sim({"--chip", "32", "--seed", "413754016", "--drop-rate", "0.0255", "--corrupt-rate", "0.0174",
                   "--flash", flashPath});
    RunResult r = tamblor(sim, {"-b", "115200", "dump_mem", "0x3ff5a000L0x20:dump.bin"});
    expectRightOrNothing(r, "dump.bin", reference, "dump_mem");
}

// One lost frame used to end a whole write.
TEST_F(FaultyLine, WritesRecoverFromLostAndDamagedFrames) {
    std::string data = pattern(0x9345, 9);
    writeFile(work.file("data.bin"), data);
    for (const char* chip : {"8266", "32"}) {
        Simulator sim(
            {"--chip", chip, "--seed", "5", "--drop-rate", "0.01", "--corrupt-rate", "0.01", "--flash", flashPath});
        RunResult r = tamblor(sim, {"-b", "460800", "write_flash", "0x20000:data.bin"});
        EXPECT_EQ(r.exitCode, 0) << chip << "\n" << r.out;
        std::string after = flash(sim);
        EXPECT_EQ(after.substr(0x20000, data.size()), data) << chip;
        EXPECT_EQ(after.substr(0, 0x20000), flashBefore.substr(0, 0x20000)) << chip;
        writeFile(flashPath, flashBefore);
    }
}

}  // namespace
}  // namespace tamblor::e2e
