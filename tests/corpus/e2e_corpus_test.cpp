// image_info, make_image and load_ram on firmware files built by the vendors'
// own toolchains (the `corpus` label; the folder is named by
// TAMBLOR_CORPUS_DIR).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flash_sim.h"
#include "harness.h"
#include "image_builder.h"
#include "sim_peer.h"

namespace tamblor::e2e {
namespace {

// Inside the loops below a variable named sample hides this function, so they need the qualified
// test::corpusPath.
std::string sample(const std::string& name) { return test::corpusPath(name); }

class CorpusImages : public testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so a machine without the samples reports
    // skipped tests, not failures.
    void SetUp() override {
        if (!std::filesystem::is_directory(test::corpusDir())) GTEST_SKIP() << "no samples at " << test::corpusDir();
    }
    TempDir dir;
};

struct Sample {
    const char* file;
    const char* chip;  // -c for make_image
    const char* chipLine;
    // Whether image_info must print a SHA-256 line; the check works both ways, so a hash line for
    // an image without a digest fails too.
    bool digest;
    bool small = true;  // every segment within make_image's 64 KiB
};
// Entries that leave out the last value keep small = true. The chip name for -c and the name in
// the report can differ, as ESP32C3 and ESP32C3e2 do.
constexpr Sample kImages[] = {
    {"esp32_app_raccoon.bin", "ESP32", "Chip ESP32 encoded in image.\n", true, false},
    {"esp32_bootloader_raccoon.bin", "ESP32", "Chip ESP32 encoded in image.\n", true},
    {"esp32c3_bootloader_ebusd.bin", "ESP32C3", "Chip ESP32C3e2 encoded in image.\n", true},
    {"esp32c3_app_ebusd_20241027.bin", "ESP32C3", "Chip ESP32C3e2 encoded in image.\n", true, false},
    {"esp32c6_bootloader.bin", "ESP32C6", "Chip ESP32C6 encoded in image.\n", true},
    {"esp32s2_bootloader_aithinker_cam.bin", "ESP32S2", "Chip ESP32S2 encoded in image.\n", true},
    {"esp32s3_app_usb_otg_test_project.bin", "ESP32S3", "Chip ESP32S3 encoded in image.\n", true, false},
    {"esp8266_nonos_boot_v1.7.bin", "ESP8266", "Chip ESP8266 encoded in image.\n", false},
    {"esp8266_rtos_at_bootloader.bin", "ESP8266", "Chip ESP8266 encoded in image.\n", false},
};

// ELF files with the image the vendor's SDK made of each, and the flash
// settings that image's header carries.
struct ElfSample {
    const char* elf;
    const char* image;
    std::vector<std::string> options;
};
const ElfSample kElfSamples[] = {
    // SDK 4: one segment per section.
    {"esp32s2_bootloader_aithinker_cam.elf",
     "esp32s2_bootloader_aithinker_cam.bin",
     {"-c", "ESP32-S2", "-fm", "dio", "-fs", "4MB", "-ff", "80M"}},
    // SDK 5: merged sections, flash-mapped segments, a RAM segment split to fill
    // the space before one, the ELF digest in the descriptor, the revisions.
    {"esp32_hello_world_app.elf",
     "esp32_hello_world_app.bin",
     {"-c", "ESP32", "-fm", "dio", "-fs", "2MB", "-ff", "40M"}},
};

std::size_t firstDifference(const std::string& a, const std::string& b) {
    // Where one string is the start of the other, the result is the length of the shorter: "abc"
    // against "abcd" gives 3.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

TEST_F(CorpusImages, Elf2ImageGivesTheVendorsImageByteForByte) {
    // Counts the pairs really compared, so that a folder without any ends as skipped and not as a
    // pass that checked nothing.
    unsigned compared = 0;
    for (const ElfSample& sample : kElfSamples) {
        std::string elf = test::corpusPath(sample.elf), image = test::corpusPath(sample.image);
        if (!std::filesystem::exists(elf) || !std::filesystem::exists(image)) continue;
        std::string out = dir.file("out.bin");
        std::vector<std::string> args = sample.options;
        args.insert(args.end(), {"elf2image", "-i", elf, "-o", out});
        RunResult r = runTamblor(args);
        EXPECT_EQ(r.out, "") << sample.elf;
        // Must stop here on failure: out.bin has the same path for each pair, and the comparison
        // below could otherwise read the file made for the pair before.
        ASSERT_EQ(r.exitCode, 0) << sample.elf;
        std::string expected = readFile(image), made = readFile(out);
        EXPECT_EQ(made.size(), expected.size()) << sample.elf;
        // Compared as a bool, since EXPECT_EQ would print both binary images on a mismatch; the
        // offset says where to look.
        EXPECT_TRUE(made == expected) << sample.elf << ": first difference at offset "
                                      << firstDifference(made, expected);
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no ELF file with its image among the samples";
}

// The report from the entry line on: entry and segments.
std::string segmentLines(const std::string& report) {
    // The checksum and digest lines are cut off because a copied image may differ there. A report
    // without either marker comes back whole.
    std::size_t entry = report.find("Entry point");
    std::size_t end = report.find("Checksum");
    return entry == std::string::npos || end == std::string::npos ? report : report.substr(entry, end - entry);
}

// Each vendor image reads with valid sums; one flipped byte makes them
// invalid; make_image takes the segments and entry of the small ones over.
TEST_F(CorpusImages, EachSampleReadsChecksAndCopies) {
    for (const Sample& sample : kImages) {
        std::string path = test::corpusPath(sample.file);
        RunResult info = runTamblor({"image_info", path});
        EXPECT_EQ(info.exitCode, 0) << info.out;
        // Drops the first line of the report, then rfind with position 0 matches at the start
        // alone, so the chip line must be the second line.
        EXPECT_EQ(info.out.substr(info.out.find('\n') + 1).rfind(sample.chipLine, 0), 0u) << info.out;
        EXPECT_NE(info.out.find(" (valid)\n"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("(invalid!)"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("SHA-256 hash: ") != std::string::npos, sample.digest) << info.out;

        std::string image = readFile(path);
        // The offset is image header (8 bytes on the ESP8266, 24 on the others), segment header
        // (8) and 100 bytes into the data: 116 or 132. A data byte is covered by the checksum,
        // while the headers stay readable.
        image[std::string_view(sample.chip) == "ESP8266" ? 8 + 8 + 100 : 24 + 8 + 100] ^= 0x01;  // first segment
        writeFile(dir.file("flipped.bin"), image);
        RunResult flipped = runTamblor({"image_info", dir.file("flipped.bin")});
        EXPECT_NE(flipped.out.find(" (invalid!)\n"), std::string::npos) << sample.file << flipped.out;
        EXPECT_EQ(flipped.exitCode, 2) << sample.file;

        // Large images leave the loop here, after their sums and the flipped byte have been
        // checked.
        if (!sample.small) continue;
        RunResult made = runTamblor({"-c", sample.chip, "make_image", "-o", dir.file("copy.bin"), path});
        ASSERT_EQ(made.exitCode, 0) << made.out;
        RunResult copy = runTamblor({"image_info", dir.file("copy.bin")});
        EXPECT_EQ(segmentLines(copy.out), segmentLines(info.out)) << sample.file;
        EXPECT_NE(copy.out.find("(valid)"), std::string::npos) << sample.file;
    }
}

// What the vendors' tools wrote into two of them.
TEST_F(CorpusImages, KnownLayoutsAndDigests) {
    // Each text is searched as one block, so its lines must follow each other in this order. In
    // the second, segment 2 starts where segment 1 ends: 0x3FFE8000 + 0x2FC = 0x3FFE82FC.
    const std::pair<const char*, std::string> cases[] = {
        {"esp32c3_bootloader_ebusd.bin",
         "Checksum: 5c (valid)\n"
         "SHA-256 hash: c3f30aa2d0c7fbeadb39235128fbe6753b79b83173aa6edf81e8adb86bfd8c7b (valid)\n"},
        {"esp8266_nonos_boot_v1.7.bin",
         "Flash mode: QIO, Flash frequency: 40 MHz, Flash size: 512 KByte,\n"
         "Entry point: 0x4010057C, 3 segments:\n"
         "\tSegment #0:   2592 bytes (0x00A20) to target 0x40100000 [IRAM]\n"
         "\tSegment #1:    764 bytes (0x002FC) to target 0x3FFE8000 [DRAM]\n"
         "\tSegment #2:    676 bytes (0x002A4) to target 0x3FFE82FC [DRAM]\n"
         "Checksum: 22 (valid)\n"},
    };
    for (const auto& [file, lines] : cases) {
        RunResult r = runTamblor({"image_info", sample(file)});
        EXPECT_NE(r.out.find(lines), std::string::npos) << r.out;
    }
}

TEST_F(CorpusImages, LoadRamTakesTheVendorsElf) {
    if (simulatorPath().empty()) GTEST_SKIP() << "tamblor-sim is not built";
    Settings settings;
    Simulator sim({"--chip", "32S2"});
    RunResult r = runTamblor({"-p", sim.port(), "load_ram", sample("esp32s2_bootloader_aithinker_cam.elf")},
                             {.env = {settings.env()}});
    std::string out = actionOutput(r);
    EXPECT_EQ(out.rfind("RAM load\nDownloading ", 0), 0u) << out;
    std::size_t last = out.rfind("done!\nAll segments done, executing at ");
    // Without this stop a missing text would make last + 38 wrap around to 37 and compare some
    // unrelated part of the output.
    ASSERT_NE(last, std::string::npos) << out;
    // 38 is the length of the text searched above, 6 for "done!" with its newline and 32 for the
    // rest, so what remains is the address and the final newline.
    EXPECT_EQ(out.substr(last + 38), "40050314\n");  // the entry the converted image of this ELF reports
    EXPECT_EQ(r.exitCode, 0);
}

// write_flash of the vendor's ELF file lands in flash as the vendor's image.
class CorpusFlash : public FlashSim {};

TEST_F(CorpusFlash, WriteFlashOfTheBootloaderElfWritesTheVendorsImage) {
    std::string elf = sample("esp32s2_bootloader_aithinker_cam.elf"),
                image = sample("esp32s2_bootloader_aithinker_cam.bin");
    // This fixture derives from FlashSim and not from CorpusImages, so it has to check for the
    // samples itself.
    if (!std::filesystem::exists(elf) || !std::filesystem::exists(image))
        GTEST_SKIP() << "no samples at " << test::corpusDir();
    if (simulatorPath().empty()) GTEST_SKIP() << "tamblor-sim is not built";
    Simulator sim({"--chip", "32S2", "--flash", flashPath});
    RunResult r = tamblor(sim, {"-fm", "dio", "-fs", "4MB", "-ff", "80M", "write_flash", "0x1000:" + elf});
    std::string bytes = readFile(image);
    // The verified line is built from the vendor's image, not from the ELF file given on the
    // command line, so the run must report the converted bytes.
    EXPECT_TRUE(actionOutput(r).ends_with(verifiedLine(0x1000, bytes))) << actionOutput(r);
    EXPECT_EQ(r.exitCode, 0);
    // Compares the flash as a whole, so a byte written outside the image's range fails as well.
    EXPECT_TRUE(flash(sim) == flashWith(0x1000, bytes));
}

}  // namespace
}  // namespace tamblor::e2e
