// image_info, make_image and load_ram on firmware files built by the vendors'
// own toolchains (the `corpus` label; the folder is named by
// TAMBLOR_CORPUS_DIR).
#include <gtest/gtest.h>

#include <filesystem>

#include "flash_sim.h"
#include "harness.h"
#include "image_builder.h"
#include "sim_peer.h"

namespace tamblor::e2e {
namespace {

std::string sample(const std::string& name) { return test::corpusPath(name); }

class CorpusImages : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(test::corpusDir())) GTEST_SKIP() << "no samples at " << test::corpusDir();
    }
    TempDir dir;
};

TEST_F(CorpusImages, MakeImageTakesImageSegmentsAndEntry) {
    RunResult made = runTamblor({"-c", "ESP32", "make_image", "-o", dir.file("copy.bin"),
                                 sample("esp32_bootloader_raccoon.bin")});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    RunResult info = runTamblor({"image_info", dir.file("copy.bin")});
    EXPECT_NE(info.out.find("Entry point: 0x4008062C, 4 segments:\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\tSegment #3:   3968 bytes (0x00F80) to target 0x40080400 [IRAM]\n"), std::string::npos);
    EXPECT_NE(info.out.find("(valid)"), std::string::npos);
    EXPECT_EQ(info.exitCode, 0);
}

TEST_F(CorpusImages, DigestValidAndInvalid) {
    std::string image = readFile(sample("esp32c3_bootloader_ebusd.bin"));
    writeFile(dir.file("good.bin"), image);
    image[24 + 8 + 100] ^= 0x01;  // a data byte of the first segment
    writeFile(dir.file("flipped.bin"), image);

    RunResult good = runTamblor({"image_info", dir.file("good.bin")});
    EXPECT_NE(good.out.find("Checksum: 5c (valid)\n"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("SHA-256 hash: c3f30aa2d0c7fbeadb39235128fbe6753b79b83173aa6edf81e8adb86bfd8c7b (valid)\n"),
              std::string::npos)
        << good.out;
    EXPECT_EQ(good.exitCode, 0);

    RunResult bad = runTamblor({"image_info", dir.file("flipped.bin")});
    EXPECT_NE(bad.out.find("Checksum: 5c (invalid!)\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("SHA-256 hash: c3f30aa2d0c7fbeadb39235128fbe6753b79b83173aa6edf81e8adb86bfd8c7b (invalid!)\n"
                           "file hash is: "),
              std::string::npos)
        << bad.out;
    EXPECT_EQ(bad.exitCode, 2);
}

TEST_F(CorpusImages, ChipOfEachSample) {
    struct Case {
        std::vector<std::string> args;
        std::string chipLine;
    } cases[] = {
        {{"-c", "ESP32", "image_info", sample("esp32s3_app_usb_otg_test_project.bin")},
         "Chip ESP32S3 encoded in image: Unexpected!\n"},
        {{"-c", "esp32s2", "image_info", sample("esp32s2_bootloader_aithinker_cam.bin")},
         "Chip ESP32S2 encoded in image as expected.\n"},
        {{"-c", "ESP8266", "image_info", sample("esp8266_rtos_at_bootloader.bin")},
         "Chip ESP8266 encoded in image as expected.\n"},
        {{"image_info", sample("esp32_app_raccoon.bin")}, "Chip ESP32 encoded in image.\n"},
        {{"image_info", sample("esp32c6_bootloader.bin")}, "Chip ESP32C6 encoded in image.\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runTamblor(c.args);
        std::size_t eol = r.out.find('\n');
        ASSERT_NE(eol, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(eol + 1, c.chipLine.size()), c.chipLine) << r.out;
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
}

TEST_F(CorpusImages, Esp8266BootloaderReport) {
    RunResult r = runTamblor({"-c", "ESP8266", "image_info", sample("esp8266_nonos_boot_v1.7.bin")});
    EXPECT_EQ(r.out,
              "File " + sample("esp8266_nonos_boot_v1.7.bin") +
                  ":\n"
                  "Chip ESP8266 encoded in image as expected.\n"
                  "Flash mode: QIO, Flash frequency: 40 MHz, Flash size: 512 KByte,\n"
                  "Entry point: 0x4010057C, 3 segments:\n"
                  "\tSegment #0:   2592 bytes (0x00A20) to target 0x40100000 [IRAM]\n"
                  "\tSegment #1:    764 bytes (0x002FC) to target 0x3FFE8000 [DRAM]\n"
                  "\tSegment #2:    676 bytes (0x002A4) to target 0x3FFE82FC [DRAM]\n"
                  "Checksum: 22 (valid)\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(CorpusImages, LoadRamTakesTheBootloaderImageAndElf) {
    if (simulatorPath().empty()) GTEST_SKIP() << "tamblor-sim is not built";
    Settings settings;
    {
        Simulator sim({"--chip", "8266"});
        RunResult r = runTamblor({"-p", sim.port(), "load_ram", sample("esp8266_nonos_boot_v1.7.bin")},
                                 {.env = {settings.env()}});
        EXPECT_EQ(actionOutput(r), "RAM load\n"
                               "Downloading 2592 bytes at 40100000.done!\n"
                               "Downloading 764 bytes at 3ffe8000.done!\n"
                               "Downloading 676 bytes at 3ffe82fc.done!\n"
                               "All segments done, executing at 4010057c\n");
        EXPECT_EQ(r.exitCode, 0);
    }
    Simulator sim({"--chip", "32S2"});
    RunResult r = runTamblor({"-p", sim.port(), "load_ram", sample("esp32s2_bootloader_aithinker_cam.elf")},
                             {.env = {settings.env()}});
    std::string out = actionOutput(r);
    EXPECT_EQ(out.rfind("RAM load\nDownloading ", 0), 0u) << out;
    std::size_t last = out.rfind("done!\nAll segments done, executing at ");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_EQ(out.substr(last + 38), "40050314\n");  // the entry the converted image of this ELF reports
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace tamblor::e2e
