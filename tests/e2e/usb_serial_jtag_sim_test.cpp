// The chips whose own USB-Serial-JTAG is the port: the ROM loader and the stub answer there at
// the pace of full-speed USB, and what is written, verified and read back is the file.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_tree.h"
#include "flash_sim.h"

namespace tamblor::e2e {
namespace {

using UsbSerialJtagSim = FlashSim;

TEST_F(UsbSerialJtagSim, WriteVerifyAndReadOnEveryChipWithThePort) {
    const std::string app = pattern(256 * 1024, 23);
    writeFile(work.file("app.bin"), app);
    for (const char* chip : {"32C3", "32S3", "32C6", "32H2", "32P4"}) {
        SCOPED_TRACE(chip);
        std::filesystem::remove(flashPath);
        std::filesystem::remove(work.file("back.bin"));
        Simulator sim({"--chip", chip, "--usb-serial-jtag", "--flash", flashPath});
        ASSERT_TRUE(sim.running()) << sim.banner();
        // A rate change still works on this port: the chip answers and nothing garbles.
        RunResult write = tamblor(sim, {"-b", "921600", "write_flash", "0x10000:app.bin"});
        EXPECT_EQ(write.exitCode, 0) << write.out;
        EXPECT_NE(write.out.find(verifiedLine(0x10000, app)), std::string::npos) << write.out;
        RunResult verify = tamblor(sim, {"verify_flash", "0x10000:app.bin"});
        EXPECT_EQ(verify.exitCode, 0) << verify.out;
        RunResult read = tamblor(sim, {"read_flash", "0x10000L0x40000:back.bin"});
        EXPECT_EQ(read.exitCode, 0) << read.out;
        EXPECT_EQ(readFile(work.file("back.bin")), app);
        EXPECT_EQ(flash(sim), flashWith(0x10000, app));
    }
}

// Told by the system that the port is the chip's own USB device, tamblor sends no rate change,
// which could not make it faster, and says so.
TEST_F(UsbSerialJtagSim, NoRateChangeOnThePortTheSystemNamesAChipsOwn) {
    if (underWine()) GTEST_SKIP() << "a made-up /dev is the POSIX side";
    const std::string app = pattern(20000, 5);
    writeFile(work.file("app.bin"), app);
    Simulator sim({"--chip", "32C3", "--usb-serial-jtag", "--flash", flashPath});
    ASSERT_TRUE(sim.running()) << sim.banner();
    UsbTree tree(sim);
    RunResult r = runTamblor({"-p", tree.port(), "-b", "921600", "write_flash", "0x10000:app.bin"},
                             {.env = {settings.env(), stubDirEnv(stubs.path()), tree.env()}, .cwd = work.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\nThe port is the chip's own USB-Serial-JTAG, which no rate makes faster: staying at 115200 "
                         "baud.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Change baudrate"), std::string::npos) << r.out;
    EXPECT_EQ(flash(sim), flashWith(0x10000, app));
}

// The chip resets while tamblor connects (here a fault makes it fall back into its loader after the
// first frame): its USB device goes and comes back as a new one under the same name, which tamblor
// waits for and opens again, and the run goes on.
TEST_F(UsbSerialJtagSim, DeviceGoneWithTheChipsResetIsWaitedForAndOpenedAgain) {
    if (underWine()) GTEST_SKIP() << "a made-up /dev is the POSIX side";
    Simulator sim({"--chip", "32C3", "--usb-serial-jtag", "--reset-after", "1"});
    ASSERT_TRUE(sim.running()) << sim.banner();
    UsbTree tree(sim);
    RunResult r = runTamblor({"-p", tree.port(), "read_mac"}, {.env = {settings.env(), tree.env()}});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("The chip's USB-Serial-JTAG went away with its reset: waiting up to 5 s for it to come "
                         "back.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with("MAC: 58:CF:79:12:34:56\n")) << r.out;
    sim.stop();
    EXPECT_NE(sim.log().find("the USB device is back as /dev/pts/"), std::string::npos) << sim.log();
}

}  // namespace
}  // namespace tamblor::e2e
