// A vendor's application written through our stub's own machine code in the emulator, behind
// the modelled line at 921600 baud with the datasheet's flash times: the blocks tamblor sends
// ahead must all land (the corpus label; the folder is named by TAMBLOR_CORPUS_DIR). The C3's
// code runs in unicorn on the chip's clock; the ESP32's on qemu, where each command to the flash
// controller is a stop of the CPU: its 16 KiB blocks outlast tamblor's wait for a byte unless
// the stub's keep-alive bytes reach the host while it programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "image_builder.h"
#include "sim_peer.h"
#include "sim_run.h"

namespace tamblor::e2e {
namespace {

struct EmulatedApp {
    const char* chip;  // --chip
    const char* file;
};

struct EmulatedAppWrite : SimRun, testing::WithParamInterface<EmulatedApp> {
    void SetUp() override {
        SimRun::SetUp();
#ifndef TAMBLOR_SIM_EMULATION
        GTEST_SKIP() << "tamblor-sim is built without libunicorn-dev: it cannot run stub images";
#endif
        if (!std::filesystem::is_directory(test::corpusDir())) GTEST_SKIP() << "no samples at " << test::corpusDir();
#ifdef __SANITIZE_ADDRESS__
        // The emulated chip keeps to the line's time only as fast as the simulator runs it; built
        // with the sanitizers it falls seconds behind, and tamblor's waits (a real chip's) run out.
        GTEST_SKIP() << "the sanitized simulator cannot run the emulated chip in real time";
#endif
    }
};

TEST_P(EmulatedAppWrite, LandsWholeWithNoByteLost) {
    const std::string app = readFile(test::corpusPath(GetParam().file));
    const std::string flashFile = work.file("flash.bin"), statsFile = work.file("stats.txt");
    Simulator sim({"--chip", GetParam().chip, "--emulate-stub", "--wire", "--latency-ms", "1", "--flash-timing",
                   "--flash", flashFile, "--stats", statsFile});
    ASSERT_TRUE(sim.running()) << "tamblor-sim refused --emulate-stub for " << GetParam().chip;
    // -fa: the whole stream, the app's blank sectors included, rather than the runs between them.
    const RunResult w = runTamblor({"-p", sim.port(), "-b", "921600", "-fa", "write_flash",
                                    "0x10000:" + test::corpusPath(GetParam().file)},
                                   {.env = {settings.env()}, .cwd = work.path(), .timeoutMs = 180000});
    const std::string out = actionOutput(w);
    EXPECT_EQ(w.exitCode, 0) << out;
    EXPECT_NE(out.find("Wrote " + std::to_string(app.size()) + " bytes at 0x10000"), std::string::npos) << out;
    sim.stop();
    const std::string stats = readFile(statsFile);
    EXPECT_NE(stats.find("stub_executed=machine-code\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\nrx_overflow_bytes=0\n"), std::string::npos) << stats;
    EXPECT_TRUE(readFile(flashFile).substr(0x10000, app.size()) == app) << "the flash holds the file";
}

INSTANTIATE_TEST_SUITE_P(Apps, EmulatedAppWrite,
                         testing::Values(EmulatedApp{"32C3", "esp32c3_app_ebusd_20241027.bin"},
                                         EmulatedApp{"32", "esp32_app_raccoon.bin"}),
                         [](const auto& info) { return std::string("ESP") + info.param.chip; });

}  // namespace
}  // namespace tamblor::e2e
