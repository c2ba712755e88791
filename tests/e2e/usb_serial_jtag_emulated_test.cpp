// The stub images, machine code and all, on the chip's own USB-Serial-JTAG: the emulated ROM
// says the loader talked there, the image answers there in packets, and what is written, verified
// and read back is the file. A reset through the port (the board's own reset logic) or the stub's
// reboot takes the device; tamblor waits for it and goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device_tree.h"
#include "flash_sim.h"
#include "sim_run.h"

namespace tamblor::e2e {
namespace {

// The RISC-V images in unicorn, the S3's in qemu.
constexpr const char* Chips[] = {"32C3", "32C6", "32H2", "32P4", "32S3"};

struct UsbSerialJtagImage : SimRun {
    void SetUp() override {
        SimRun::SetUp();
#ifndef TAMBLOR_SIM_EMULATION
        GTEST_SKIP() << "tamblor-sim is built without libunicorn-dev: it cannot run stub images";
#endif
    }
    std::string flashFile() const { return work.file("flash.bin"); }
    RunResult onTree(const UsbTree& tree, std::vector<std::string> args) {
        args.insert(args.begin(), {"-p", tree.port()});
        return runTamblor(args, {.env = {settings.env(), tree.env()}, .cwd = work.path()});
    }
};

// The value of `key=` in a --stats file; 0 when it is not there.
std::uint64_t counter(const std::string& counters, const std::string& key) {
    const std::string lines = "\n" + counters;
    const std::size_t at = lines.find("\n" + key + "=");
    return at == std::string::npos ? 0 : std::stoull(lines.substr(at + key.size() + 2));
}

// Waits up to 5 s for the simulator's log to name `what`.
bool logged(const Simulator& sim, const std::string& what) {
    for (int i = 0; i < 500 && sim.log().find(what) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sim.log().find(what) != std::string::npos;
}

TEST_F(UsbSerialJtagImage, WriteVerifyAndReadOnEachChip) {
    const std::string app = pattern(256 * 1024, 29);
    writeFile(work.file("app.bin"), app);
    for (const char* chip : Chips) {
        SCOPED_TRACE(chip);
        std::filesystem::remove(flashFile());
        std::filesystem::remove(work.file("back.bin"));
        const std::string stats = work.file("stats.txt");
        Simulator sim(
            {"--chip", chip, "--usb-serial-jtag", "--emulate-stub", "--flash", flashFile(), "--stats", stats});
        ASSERT_TRUE(sim.running()) << sim.banner();
        RunResult write = tamblor(sim, {"write_flash", "0x10000:app.bin"});
        EXPECT_EQ(write.exitCode, 0) << write.out;
        EXPECT_NE(write.out.find(verifiedLine(0x10000, app)), std::string::npos) << write.out;
        // The stub still runs: the next runs know it by its SYNC answer.
        RunResult verify = tamblor(sim, {"verify_flash", "0x10000:app.bin"});
        EXPECT_EQ(verify.exitCode, 0) << verify.out;
        EXPECT_NE(verify.out.find("equal, okay."), std::string::npos) << verify.out;
        RunResult read = tamblor(sim, {"read_flash", "0x10000L0x40000:back.bin"});
        EXPECT_EQ(read.exitCode, 0) << read.out;
        EXPECT_NE(actionOutput(read).find("Stub is already running. No upload necessary."), std::string::npos)
            << read.out;
        EXPECT_TRUE(readFile(work.file("back.bin")) == app);
        sim.stop();
        EXPECT_NE(sim.log().find("note the downloaded code runs in the emulator"), std::string::npos) << sim.log();
        const std::string counters = readFile(stats);
        EXPECT_NE(counters.find("stub_executed=machine-code\n"), std::string::npos) << counters;
        // The line's wire time is the bus's, 1216 bytes a millisecond, not 10 bit times at 115200 baud.
        const std::uint64_t toChip = counter(counters, "to_chip_bytes");
        EXPECT_NEAR(double(counter(counters, "to_chip_wire_us")), double(toChip) / 1.216, 2.0) << counters;
        EXPECT_TRUE(readFile(flashFile()) == flashWith(0x10000, app)) << "the flash holds the file and nothing else";
    }
}

// The image's reboot into the application (-r, or `run` while it runs) is a reset of the chip, which
// takes its USB device: its answer reaches tamblor first, which is then done; the device comes
// back under the same name with the application running.
TEST_F(UsbSerialJtagImage, RunAndResetBringTheApplicationUpAndTheDeviceBack) {
    if (underWine()) GTEST_SKIP() << "a made-up /dev is the POSIX side";
    const std::string app = pattern(20000, 31);
    writeFile(work.file("app.bin"), app);
    const std::vector<std::vector<std::string>> runs[] = {
        {{"-r", "write_flash", "0x10000:app.bin"}},
        {{"write_flash", "0x10000:app.bin"}, {"run"}},
    };
    // A RISC-V chip in unicorn, the S3 in qemu.
    for (const char* chip : {"32C3", "32S3"}) {
        SCOPED_TRACE(chip);
        for (const auto& commands : runs) {
            SCOPED_TRACE(commands.front().front());
            std::filesystem::remove(flashFile());
            Simulator sim({"--chip", chip, "--usb-serial-jtag", "--emulate-stub", "--flash", flashFile()});
            ASSERT_TRUE(sim.running()) << sim.banner();
            UsbTree tree(sim);
            for (const std::vector<std::string>& args : commands) {
                RunResult r = onTree(tree, args);
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_EQ(r.out.find("went away"), std::string::npos) << "nothing is read after the answer\n" << r.out;
                EXPECT_EQ(r.out.find("Hard resetting"), std::string::npos) << r.out;
                if (args.back() == "0x10000:app.bin") {
                    EXPECT_NE(r.out.find(verifiedLine(0x10000, app)), std::string::npos) << r.out;
                }
            }
            EXPECT_TRUE(logged(sim, "note the USB device is back as")) << sim.log();
            sim.stop();
            const std::string log = sim.log();
            EXPECT_NE(log.find("note the downloaded code runs in the emulator"), std::string::npos) << log;
            const std::size_t left = log.find("note the loader is left: the application in flash runs");
            const std::size_t gone = log.find("note the USB device is gone with the chip's reset");
            EXPECT_NE(left, std::string::npos) << log;
            EXPECT_LT(log.rfind("chip FLASH_END"), gone) << "the reboot's answer went out before the device\n" << log;
            EXPECT_LT(gone, log.find("note the USB device is back as")) << log;
            EXPECT_TRUE(readFile(flashFile()).substr(0x10000, app.size()) == app);
        }
    }
}

}  // namespace
}  // namespace tamblor::e2e
