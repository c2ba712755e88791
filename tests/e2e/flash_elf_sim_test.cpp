// write_flash and verify_flash of an ELF file against the simulated chips: it
// goes to flash as the image elf2image makes of it for the chip connected.
#include <gtest/gtest.h>

#include <filesystem>

#include "flash_sim.h"
#include "image_builder.h"

namespace tamblor::e2e {
namespace {

// Writes an ELF file to a simulated chip and checks that the flash then holds the same bytes as a
// separate elf2image run produces. Each table row pairs a chip with an ELF file it accepts and one
// it must refuse. For each row the test converts, writes, verifies, and finally tries two bad
// arguments that must leave the flash as it was.
struct ElfTarget {
    const char* simChip;
    const char* chip;
    const char* fixture;       // built for the chip
    const char* otherFixture;  // built for the other processor
    const char* refusal;
};

// The rows swap the two fixtures, so each file is accepted once and refused once.
constexpr ElfTarget kTargets[] = {
    {"32", "ESP32", "flash_app_32.elf", "flash_app_5.elf", ": it is built for RISC-V, the ESP32 is Xtensa\n"},
    {"32C3", "ESP32-C3", "flash_app_5.elf", "flash_app_32.elf", ": it is built for Xtensa, the ESP32C3 is RISC-V\n"},
};

TEST_F(FlashSim, AnElfFileIsWrittenAndVerifiedAsTheImageOfItsChip) {
    for (const ElfTarget& target : kTargets) {
        SCOPED_TRACE(target.chip);
        // A missing fixture skips the whole test, not just this row.
        for (const char* fixture : {target.fixture, target.otherFixture})
            if (const char* missing = test::fixtureMissing(fixture)) GTEST_SKIP() << missing;
        std::filesystem::copy_file(test::fixturePath(target.fixture), work.file("bootloader.elf"),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(test::fixturePath(target.otherFixture), work.file("other.elf"),
                                   std::filesystem::copy_options::overwrite_existing);
        // Uses the same -fm and -fs as the write below, since these options set bytes in the image
        // header.
        RunResult converted = runTamblor({"-c", target.chip, "-fm", "dio", "-fs", "4MB", "elf2image", "-i",
                                          work.file("bootloader.elf"), "-o", work.file("image.bin")});
        ASSERT_EQ(converted.exitCode, 0) << converted.out;
        std::string image = readFile(work.file("image.bin"));

        Simulator sim({"--chip", target.simChip, "--flash", flashPath});
        RunResult r = tamblor(sim, {"-fm", "dio", "-fs", "4MB", "write_flash", "0x1000:bootloader.elf"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(actionOutput(r).ends_with(verifiedLine(0x1000, image))) << actionOutput(r);
        r = tamblor(sim, {"-fm", "dio", "-fs", "4MB", "verify_flash", "0x1000:bootloader.elf"});
        EXPECT_TRUE(actionOutput(r).ends_with(", equal, okay.\n")) << actionOutput(r);
        EXPECT_EQ(r.exitCode, 0);

        // Refused before anything is written: another processor's file, no address.
        r = tamblor(sim, {"write_flash", "0x80000:other.elf", "bootloader.elf"});
        std::string out = actionOutput(r);
        EXPECT_NE(out.find("Cannot convert other.elf" + std::string(target.refusal)), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("Address must be given: addr:file or file@hexaddr\n")) << out;
        EXPECT_EQ(r.exitCode, 2);
        // Comparing the flash content as a whole would also reveal bytes written at 0x80000.
        EXPECT_EQ(flash(sim), flashWith(0x1000, image));
    }
}

}  // namespace
}  // namespace tamblor::e2e
