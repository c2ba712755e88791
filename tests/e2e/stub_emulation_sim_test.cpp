// The stub images, machine code and all, behind the simulator's serial line (RISC-V in unicorn,
// Xtensa on qemu-system-xtensa): tamblor loads the C3's like any program with load_ram, and for
// every family uploads its built-in stub, whose machine code then writes, verifies, reads back
// and erases the simulated flash.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "flash_sim.h"
#include "sim_run.h"
#include "stub_files.h"

namespace tamblor::e2e {
namespace {

// The connection report: detection, features, crystal and MAC lines.
std::string chipReport(const RunResult& r) {
    std::size_t from = r.out.find("success, detected");
    std::size_t mac = r.out.find("MAC: ");
    if (from == std::string::npos || mac == std::string::npos) return "(no connection) " + r.out;
    return r.out.substr(from, r.out.find('\n', mac) - from);
}

struct EmulatedStubRun : SimRun {
    void SetUp() override {
        SimRun::SetUp();
#ifndef TAMBLOR_SIM_EMULATION
        GTEST_SKIP() << "tamblor-sim is built without libunicorn-dev: it cannot run stub images";
#endif
    }
};

// A host that meets a running stub (which has no security info to give) knows the chip by
// its identification register, which holds a value of the chip table (revision 3 here).
TEST_F(EmulatedStubRun, LoadedC3ImageServesLaterRuns) {
    Simulator sim({"--chip", "32C3", "--emulate-stub"});
    const std::string image = std::string(TAMBLOR_STUB_IMAGE_DIR) + "/stub_5.bin";
    RunResult r = tamblor(sim, {"load_ram", image});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(actionOutput(r).find("bytes at 40380000: 100 %"), std::string::npos) << r.out;
    EXPECT_NE(actionOutput(r).find("All segments done, executing at 40380000\n"), std::string::npos) << r.out;

    // The next run meets the stub: it answers SYNC with value 0, and the registers it reads are
    // the chip's.
    r = tamblor(sim, {"write_mem", "0x3fca0000:0x12345678", "0x3fca0000:0xab:0xff"});
    EXPECT_EQ(actionOutput(r), "0x3fca0000 <= 0x12345678, mask 0xffffffff\n0x3fca0000 <= 0xab, mask 0xff\n");
    EXPECT_EQ(r.exitCode, 0);
    RunResult read = tamblor(sim, {"read_mem", "0x3fca0000"});
    EXPECT_EQ(actionOutput(read), "0x3fca0000 => 0x123456ab\n");

    Simulator rom({"--chip", "32C3"});
    RunResult fromRom = tamblor(rom, {"read_mem", "0x3fca0000"});
    // The ROM names its chip id (row "32C3e2", the first of id 5); the stub's register names the revision's row.
    auto afterDetection = [](const std::string& report) { return report.substr(report.find('\n')); };
    EXPECT_NE(chipReport(read).find("detected ESP32C3e3: "), std::string::npos) << chipReport(read);
    EXPECT_EQ(afterDetection(chipReport(read)), afterDetection(chipReport(fromRom)))
        << "the same chip report through the stub as from the ROM";

    sim.stop();
    const std::string log = sim.log();
    EXPECT_NE(log.find("note the downloaded code runs in the emulator"), std::string::npos) << log;
    EXPECT_NE(log.find("chip frame len=4 data=4f 48 41 49"), std::string::npos) << "the image greets by itself";
}

struct Family {
    const char* chip;  // --chip
    const char* name;
};

struct EmulatedFamily : EmulatedStubRun, testing::WithParamInterface<Family> {};

// The flash actions through each family's own stub machine code: tamblor uploads its built-in
// image, the emulated chip runs it, and what lands in flash is the simulator's flash file. 64 KiB
// go through it: written, checked by their digest and read back whole.
TEST_P(EmulatedFamily, FlashActionsThroughTheStubImage) {
    const std::string flashFile = work.file("flash.bin");
    const std::string statsFile = work.file("stats.txt");
    const std::size_t flashSize = 4 * 1024 * 1024;
    std::string payload;
    for (std::size_t i = 0; i < 0xC000; ++i) payload += static_cast<char>((i * 7919 + i / 97) & 0xFF);
    payload += std::string(0x4000, 'A');  // a compressible tail, as firmware has
    writeFile(work.file("app.bin"), payload);

    Simulator sim({"--chip", GetParam().chip, "--emulate-stub", "--flash", flashFile, "--stats", statsFile});
    ASSERT_TRUE(sim.running()) << "tamblor-sim refused --emulate-stub for " << GetParam().name;
    RunResult w = tamblor(sim, {"write_flash", "0x10000:app.bin"});
    EXPECT_EQ(w.exitCode, 0) << w.out;
    EXPECT_NE(actionOutput(w).find("Load stub"), std::string::npos) << w.out;
    EXPECT_NE(actionOutput(w).find("Wrote " + std::to_string(payload.size()) + " bytes at 0x10000"), std::string::npos)
        << w.out;

    RunResult r = tamblor(sim, {"read_flash", "0x10000L" + std::to_string(payload.size()) + ":back.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(actionOutput(r).find("Stub is already running. No upload necessary."), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(work.file("back.bin")) == payload) << "the bytes read back are the bytes written";

    RunResult v = tamblor(sim, {"verify_flash", "0x10000:app.bin"});
    EXPECT_EQ(v.exitCode, 0) << v.out;
    EXPECT_NE(v.out.find("equal, okay."), std::string::npos) << v.out;

    sim.stop();
    const std::string log = sim.log();
    EXPECT_NE(log.find("note the downloaded code runs in the emulator"), std::string::npos)
        << "the stub that answered was the image's machine code\n"
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_NE(readFile(statsFile).find("stub_executed=machine-code\n"), std::string::npos) << readFile(statsFile);
    EXPECT_NE(readFile(statsFile).find("\nrx_overflow_bytes=0\n"), std::string::npos)
        << "the image kept up with the line\n"
        << readFile(statsFile);
    std::string flash = readFile(flashFile);
    ASSERT_EQ(flash.size(), flashSize);
    EXPECT_TRUE(flash.substr(0x10000, payload.size()) == payload);
    EXPECT_EQ(flash.find_first_not_of('\xFF', 0x10000 + payload.size()), std::string::npos)
        << "nothing written behind the data";

    Simulator again({"--chip", GetParam().chip, "--emulate-stub", "--flash", flashFile});
    RunResult e = tamblor(again, {"erase_flash"});
    EXPECT_EQ(e.exitCode, 0) << e.out;
    EXPECT_NE(actionOutput(e).find("Flash erased, "), std::string::npos) << e.out;
    again.stop();
    EXPECT_NE(again.log().find("note the downloaded code runs in the emulator"), std::string::npos);
    EXPECT_EQ(readFile(flashFile).find_first_not_of('\xFF'), std::string::npos) << "erased throughout";
}

// The sector digests and the blank check are the image's own code: of three sectors, the first
// already holds its data, the second holds other data and the third is blank; only the second is
// erased, and a second write finds everything in flash.
TEST_P(EmulatedFamily, ComparedSectorsAndBlankFlashInTheStubImage) {
    const std::string flashFile = work.file("flash.bin");
    const std::string statsFile = work.file("stats.txt");
    std::string payload;
    for (std::size_t i = 0; i < 9000; ++i) payload += static_cast<char>((i * 7919 + i / 97) & 0xFF);
    writeFile(work.file("app.bin"), payload);
    writeFile(flashFile, std::string(0x10000, '\xFF') + payload.substr(0, 4096) + std::string(4096, '\x5A'));
    const std::pair<const char*, const char*> runs[] = {
        {"4,096 of 9,000 bytes already in flash\n", "\nsectors_compared=3\nsectors_skipped=1\n"},
        {"9,000 of 9,000 bytes already in flash\n", "\nsectors_compared=3\nsectors_skipped=3\n"},
    };
    for (const auto& [line, counts] : runs) {
        Simulator sim({"--chip", GetParam().chip, "--emulate-stub", "--flash", flashFile, "--stats", statsFile});
        ASSERT_TRUE(sim.running()) << "tamblor-sim refused --emulate-stub for " << GetParam().name;
        RunResult w = tamblor(sim, {"write_flash", "0x10000:app.bin"});
        EXPECT_EQ(w.exitCode, 0) << w.out;
        EXPECT_NE(actionOutput(w).find(line), std::string::npos) << w.out;
        sim.stop();
        EXPECT_NE(sim.log().find("note the downloaded code runs in the emulator"), std::string::npos);
        const std::string counters = readFile(statsFile);
        EXPECT_NE(counters.find(counts), std::string::npos) << counters;
        const bool first = line == runs[0].first;
        EXPECT_NE(counters.find(first ? "\nsector_erases=1\nblock_erases=0\n" : "\nsector_erases=0\nblock_erases=0\n"),
                  std::string::npos)
            << counters;
        EXPECT_TRUE(readFile(flashFile).substr(0x10000, payload.size()) == payload);
    }
}

// The region erase and the reboot into the application are requests of each family's own image.
TEST_P(EmulatedFamily, RegionEraseAndRunThroughTheStubImage) {
    const std::string flashFile = work.file("flash.bin");
    const std::string statsFile = work.file("stats.txt");
    std::string before(0x33000, '\x5A');
    writeFile(flashFile, before);
    Simulator sim({"--chip", GetParam().chip, "--emulate-stub", "--flash", flashFile, "--stats", statsFile});
    // A sector, a whole block and a sector.
    RunResult e = tamblor(sim, {"-r", "erase_region", "0xF000", "0x12000"});
    EXPECT_EQ(e.exitCode, 0) << e.out;
    EXPECT_NE(actionOutput(e).find("Erased 73728 bytes at 0xf000 in "), std::string::npos) << e.out;
    // The image lets its last reply leave the wire (2 ms of its clock) before it reboots.
    for (int i = 0; i < 200 && sim.log().find("the loader is left") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sim.stop();
    const std::string log = sim.log();
    EXPECT_NE(log.find("note the downloaded code runs in the emulator"), std::string::npos);
    EXPECT_NE(log.find("the loader is left"), std::string::npos) << "-r: the image rebooted into the application";
    std::string flash = readFile(flashFile);
    std::string expected = before;
    expected.replace(0xF000, 0x12000, std::string(0x12000, '\xFF'));
    EXPECT_TRUE(flash.substr(0, before.size()) == expected) << "exactly the range erased";
    const std::string counters = readFile(statsFile);
    EXPECT_NE(counters.find("\nsector_erases=2\nblock_erases=1\n"), std::string::npos) << counters;
}

INSTANTIATE_TEST_SUITE_P(Families, EmulatedFamily,
                         testing::Values(Family{"8266", "ESP8266"}, Family{"32", "ESP32"}, Family{"32S2", "ESP32S2"},
                                         Family{"32S3", "ESP32S3"}, Family{"32C2", "ESP32C2"},
                                         Family{"32C3", "ESP32C3"}, Family{"32C6", "ESP32C6"},
                                         Family{"32H2", "ESP32H2"}, Family{"32P4", "ESP32P4"}),
                         [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

std::uint32_t wordAt(const std::string& image, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(image[at + i]);
    return v;
}

void putWord(std::string& image, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(v >> (8 * i));
}

// The ESP32 stub image as if linked with its data RAM at `to`: the data and the empty third
// segment move, and every word of code and data that points into the stub's data RAM (literal
// pools, tables) follows them.
std::string withEsp32DataAt(std::string image, std::uint32_t to) {
    constexpr std::uint32_t Span = 0x10000;  // data, .bss, state and stack lie within this
    const std::size_t code = 8, data = code + 8 + wordAt(image, code + 4), third = data + 8 + wordAt(image, data + 4);
    const std::uint32_t from = wordAt(image, data);
    for (std::size_t segment : {code, data})
        for (std::size_t at = segment + 8; at + 4 <= segment + 8 + wordAt(image, segment + 4); at += 4)
            if (const std::uint32_t v = wordAt(image, at); v - from <= Span) putWord(image, at, v - from + to);
    putWord(image, data, to);
    putWord(image, third, wordAt(image, third) - from + to);
    return image;
}

struct Placement {
    std::uint32_t data;
    bool runs;
};

struct Esp32DataPlacement : EmulatedStubRun, testing::WithParamInterface<Placement> {};

// The ESP32's ROM keeps its download buffer at 0x3FFC0000 (what MEM_DATA writes there is gone):
// the stub's machine code with its data there never greets, the same code moved to free RAM does.
TEST_P(Esp32DataPlacement, StubRunsOnlyWithItsDataOutOfTheRomsBuffer) {
    TempDir stubs;
    writeFile(stubs.file("stub_32.bin"),
              withEsp32DataAt(readFile(std::string(TAMBLOR_STUB_IMAGE_DIR) + "/stub_32.bin"), GetParam().data));
    Simulator sim({"--chip", "32", "--emulate-stub"});
    RunResult r = runTamblor({"-p", sim.port(), "erase_flash"},
                             {.env = {settings.env(), stubDirEnv(stubs.path())}, .cwd = work.path()});
    sim.stop();
    const std::string log = sim.log();
    EXPECT_NE(log.find("note the downloaded code runs in the emulator"), std::string::npos) << log;
    if (GetParam().runs) {
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(actionOutput(r).find(" running.\nFlash erased, "), std::string::npos) << r.out;
        EXPECT_EQ(log.find("the stub crashed"), std::string::npos) << log;
    } else {
        // The machine code meets what the ROM left there (its HAL table is gone) and crashes.
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_EQ(actionOutput(r).find(" running."), std::string::npos) << r.out;
        EXPECT_NE(log.find("note the stub crashed: "), std::string::npos) << log;
        EXPECT_EQ(log.find("chip frame len=4 data=4f 48 41 49"), std::string::npos) << "no greeting\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Esp32, Esp32DataPlacement,
                         testing::Values(Placement{0x3FFC0000, false}, Placement{0x3FFC8000, true}),
                         [](const testing::TestParamInfo<Placement>& info) {
                             return info.param.runs ? std::string("FreeRam") : std::string("RomBuffer");
                         });

// A chip erase that takes six times the RTC watchdog's time-out: the ESP32 stub's own machine
// code switches the watchdog off through the simulated registers, so the chip is not reset.
TEST_F(EmulatedStubRun, LongChipEraseOnTheEsp32ImageOutlastsTheWatchdog) {
    const std::string flashFile = work.file("flash.bin");
    writeFile(flashFile, std::string(4 * 1024 * 1024, '\x5A'));
    Simulator sim(
        {"--chip", "32", "--emulate-stub", "--flash", flashFile, "--erase-chip-ms", "6000", "--watchdog-ms", "1000"});
    RunResult r = tamblor(sim, {"erase_flash"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(actionOutput(r).find("Flash erased, "), std::string::npos) << r.out;
    sim.stop();
    const std::string log = sim.log();
    EXPECT_NE(log.find("note the downloaded code runs in the emulator"), std::string::npos) << log;
    EXPECT_EQ(log.find("watchdog"), std::string::npos) << log;
    EXPECT_EQ(readFile(flashFile).find_first_not_of('\xFF'), std::string::npos) << "erased throughout";
}

struct AheadCase {
    const char* name;
    std::vector<std::string> fault;  // simulator options
    bool loses;
};

struct BlocksAhead : EmulatedStubRun, testing::WithParamInterface<AheadCase> {};

// The C3's image as it was before its receive ring: it reads its UART only between requests, and
// its flash begin answer offers no blocks ahead. A fault has the answer offer two: the next
// block crosses the line while the stub erases and programs, and whatever finds the 128-byte
// FIFO full is lost. tamblor must never call a write good that it has not made good: it sends
// the lost blocks again one by one (the flash then holds the file) or fails.
TEST_P(BlocksAhead, BytesArrivingWhileTheImageWritesAreLostNeverSilently) {
    TempDir stubs;
    writeFile(stubs.file("stub_5.bin"), readFile(std::string(TAMBLOR_FIXTURE_SOURCE_DIR) + "/stub_5_fifo_only.bin"));
    const std::string data = pattern(3 * 16384, 4);  // does not compress: three blocks
    writeFile(work.file("app.bin"), data);
    const std::string flashFile = work.file("flash.bin");
    const std::string statsFile = work.file("stats.txt");
    std::vector<std::string> options = {"--chip", "32C3",           "--emulate-stub", "--flash", flashFile,
                                        "--wire", "--flash-timing", "--stats",        statsFile};
    options.insert(options.end(), GetParam().fault.begin(), GetParam().fault.end());
    Simulator sim(options);
    RunResult r = runTamblor({"-p", sim.port(), "-b", "921600", "write_flash", "0x10000:app.bin"},
                             {.env = {settings.env(), stubDirEnv(stubs.path())}, .cwd = work.path()});
    sim.stop();
    const std::string out = actionOutput(r);
    const std::string log = sim.log();
    const std::string counters = readFile(statsFile);
    EXPECT_NE(log.find("note the downloaded code runs in the emulator"), std::string::npos) << log;
    const bool lost = counters.find("\nrx_overflow_bytes=0\n") == std::string::npos;
    EXPECT_EQ(lost, GetParam().loses) << counters;
    EXPECT_EQ(log.find("bytes lost: the chip's receive FIFO was full") != std::string::npos, GetParam().loses);
    if (r.exitCode == 0) {
        EXPECT_NE(out.find("Wrote 49152 bytes at 0x10000"), std::string::npos) << out;
        EXPECT_NE(out.find("equal, okay."), std::string::npos) << out;
        EXPECT_TRUE(readFile(flashFile).substr(0x10000, data.size()) == data) << "a write reported good is good";
    } else {
        // The blocks' retries end, or, since this image's answers do not name their block (ours
        // do), a late answer was taken for the next block's and the check after writing finds
        // the flash differs: never a "Wrote" line left standing as the last word.
        EXPECT_EQ(r.exitCode, 2) << out;
        const bool caughtAtTheEnd = out.find("Check after writing at 0x10000 failed: the flash differs") !=
                                    std::string::npos;
        EXPECT_TRUE(out.find("Wrote ") == std::string::npos || caughtAtTheEnd) << out;
    }
    if (!GetParam().loses) {
        EXPECT_EQ(r.exitCode, 0) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Esp32C3, BlocksAhead,
                         testing::Values(AheadCase{"OneAtATime", {}, false},
                                         AheadCase{"TwoOffered", {"--announce-window", "2"}, true}),
                         [](const testing::TestParamInfo<AheadCase>& info) { return std::string(info.param.name); });

// Without the option the host-built core answers, and the stats say so.
TEST_F(EmulatedStubRun, StatsNameTheHostCoreWithoutTheOption) {
    const std::string statsFile = work.file("stats.txt");
    Simulator sim({"--chip", "32", "--stats", statsFile});
    RunResult r = tamblor(sim, {"read_flash", "0x0L16:head.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    sim.stop();
    EXPECT_NE(readFile(statsFile).find("stub_executed=host-core\n"), std::string::npos) << readFile(statsFile);
}

}  // namespace
}  // namespace tamblor::e2e
