// The ESP32-C3 stub image, machine code and all, behind the simulator's serial line: tamblor
// loads it like any program with load_ram, the emulated chip runs it, and later runs of tamblor
// find a stub answering and read and write through it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sim_run.h"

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
    EXPECT_NE(actionOutput(r).find("bytes at 40380000."), std::string::npos) << r.out;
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

// The flash actions through the C3 stub's own machine code: tamblor uploads its built-in
// image, the emulated chip runs it, and what lands in flash is the simulator's flash file.
TEST_F(EmulatedStubRun, FlashActionsThroughTheC3StubImage) {
    const std::string flashFile = work.file("flash.bin");
    const std::size_t flashSize = 4 * 1024 * 1024;
    std::string payload;
    for (std::size_t i = 0; i < 40000; ++i) payload += static_cast<char>((i * 7919 + i / 97) & 0xFF);
    payload += std::string(30000, 'A');  // a compressible tail, as firmware has
    writeFile(work.file("app.bin"), payload);

    Simulator sim({"--chip", "32C3", "--emulate-stub", "--flash", flashFile});
    RunResult w = tamblor(sim, {"write_flash", "0x10000:app.bin"});
    EXPECT_EQ(w.exitCode, 0) << w.out;
    EXPECT_NE(actionOutput(w).find("Load stub"), std::string::npos) << w.out;
    EXPECT_NE(actionOutput(w).find("Wrote " + std::to_string(payload.size()) + " bytes at 0x10000"),
              std::string::npos) << w.out;

    RunResult r = tamblor(sim, {"read_flash", "0x10000L" + std::to_string(payload.size()) + ":back.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(actionOutput(r).find("Stub is already running. No upload necessary."), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(work.file("back.bin")) == payload) << "the bytes read back are the bytes written";

    RunResult v = tamblor(sim, {"verify_flash", "0x10000:app.bin"});
    EXPECT_EQ(v.exitCode, 0) << v.out;
    EXPECT_NE(v.out.find("equal, okay."), std::string::npos) << v.out;

    sim.stop();
    EXPECT_NE(sim.log().find("note the downloaded code runs in the emulator"), std::string::npos)
        << "the stub that answered was the image's machine code";
    std::string flash = readFile(flashFile);
    ASSERT_EQ(flash.size(), flashSize);
    EXPECT_TRUE(flash.substr(0x10000, payload.size()) == payload);
    EXPECT_EQ(flash.find_first_not_of('\xFF', 0x10000 + payload.size()), std::string::npos)
        << "nothing written behind the data";

    Simulator again({"--chip", "32C3", "--emulate-stub", "--flash", flashFile});
    RunResult e = tamblor(again, {"erase_flash"});
    EXPECT_EQ(e.exitCode, 0) << e.out;
    EXPECT_NE(actionOutput(e).find("Flash erased, "), std::string::npos) << e.out;
    again.stop();
    EXPECT_EQ(readFile(flashFile).find_first_not_of('\xFF'), std::string::npos) << "erased throughout";
}

}  // namespace
}  // namespace tamblor::e2e
