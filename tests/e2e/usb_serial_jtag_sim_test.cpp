// The chips whose own USB-Serial-JTAG is the port: the ROM loader and the stub answer there at
// the pace of full-speed USB, and what is written, verified and read back is the file.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace tamblor::e2e
