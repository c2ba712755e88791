// read_flash and verify_flash against the simulated chips: new, identical and
// differing files, image-length detection, a stream that breaks off, digests
// through the stub and the ROM loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "flash_sim.h"
#include "image_builder.h"

namespace tamblor::e2e {
namespace {

const char* const kOverwritePrompt =
    "\xC3\x9C"
    "berschreiben mit Flash-Daten? [y/N] ";

// An image of a bootloader's size, with its digest: 21920 bytes.
std::string bootImage() {
    std::string code = pattern(21840, 11);
    return test::asText(test::buildImage(
        {.entry = 0x4008062C, .segments = {{0x40080400, test::Bytes(code.begin(), code.end())}}, .digest = true}));
}

struct ReadSim : FlashSim {
    std::string boot = bootImage();
    std::string bootMd5 = digestHex("md5sum", boot);
    std::string flashBefore;
    void SetUp() override {
        FlashSim::SetUp();
        flashBefore = flashWith(0x1000, boot);
        flashBefore.replace(0x200000, 0x3000, pattern(0x3000, 7));
        writeFile(flashPath, flashBefore);
    }
};

TEST_F(ReadSim, IntoNewIdenticalAndDifferingFiles) {
    Simulator sim({"--chip", "32", "--flash", flashPath});
    // New file, default length: the image found at 0x1000 shortens the read,
    // which stops at its end; the chip's digest of the image confirms what is saved.
    RunResult r = tamblor(sim, {"read_flash", "0x1000:boot.bin"});
    const std::string label = "Reading at 0x1000";
    EXPECT_EQ(normalise(actionOutput(r)),
              "Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\n"
              "Reading 28672 (0x7000) bytes\n" +
                  progressLines(label, 28672, 1024, 0, 21 * 1024) + label +
                  ": 100 % (21920 of 21920 bytes)\n"
                  "Detected firmware image has 21920 (55A0) bytes, no idea how to stop reading\n"
                  "MD5 hash from ESP32 = " +
                  bootMd5 + "\nSave: okay.\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(work.file("boot.bin")), boot);

    // The same file again: its length is the read length, and it matches.
    auto stamp = std::filesystem::last_write_time(work.file("boot.bin"));
    r = tamblor(sim, {"read_flash", "0x1000:boot.bin"});
    EXPECT_EQ(normalise(actionOutput(r)),
              "Stub is already running. No upload necessary.\nReading 21920 (0x55A0) bytes\n" +
                  progressLines(label, 21920, 1024, 0, 21920) + "MD5 hash from ESP32 = " + bootMd5 +
                  "\nVerify: okay.\n\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(std::filesystem::last_write_time(work.file("boot.bin")), stamp);

    // A differing file: without a terminal to ask, the answer is no.
    std::string changed = flashBefore.substr(0x200000, 0x1800);
    changed[100] ^= 1;
    writeFile(work.file("part.bin"), changed);
    r = tamblor(sim, {"read_flash", "0x200000:part.bin"});
    std::string out = normalise(actionOutput(r));
    const std::string partLabel = "Reading at 0x200000";
    EXPECT_EQ(out.substr(0, out.find("MD5 hash")),
              "Stub is already running. No upload necessary.\nReading 6144 (0x1800) bytes\n" +
                  progressLines(partLabel, 6144, 1024, 0, 6144) + "Not a firmware image\n");
    EXPECT_TRUE(
        std::regex_search(out, std::regex("\nMD5 hash from ESP32 = [0-9a-f]{32}\nVerify: failed at offset 100!\n\n$")))
        << out;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(readFile(work.file("part.bin")), changed);

    if (underWine()) GTEST_SKIP() << "the Windows build asks in a message box, which wine cannot answer here";
    r = tamblor(sim, {"read_flash", "0x200000:part.bin"}, {.input = "y\n", .terminalInput = true});
    out = actionOutput(r);
    EXPECT_TRUE(out.ends_with("\nVerify: failed at offset 100!\n" + std::string(kOverwritePrompt) + "Save: okay.\n"))
        << out;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(work.file("part.bin")), flashBefore.substr(0x200000, 0x1800));
}

TEST_F(ReadSim, ChipFallingSilentMidReadSavesNothing) {
    Simulator sim({"--chip", "32", "--flash", flashPath, "--stub-running", "--stall-after", "30"});
    RunResult r = tamblor(sim, {"read_flash", "0x200000L0x3000:part.bin"});
    std::string out = actionOutput(r);
    EXPECT_TRUE(
        std::regex_search(out, std::regex("\nRead aborted at 0x200000 after \\d tries: Read Timeout\n"
                                          "No answer from the chip after \\d+ bytes; check the cable and power, "
                                          "or try a lower rate with -b\n$")))
        << out;
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(std::filesystem::exists(work.file("part.bin")));
    for (const auto& entry : std::filesystem::directory_iterator(work.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("part.bin")) << entry.path();
}

// The first stream's packet with the image's segment length arrives damaged:
// the length it gives (0xE000 instead of 0x1F00) stops the stream late, the
// chip's digest refuses those bytes, and only the confirmed length is told.
TEST_F(ReadSim, ImageLengthIsToldOnlyFromConfirmedData) {
    std::string code = pattern(0x1F00, 4);
    std::string image = test::asText(
        test::buildImage({.segments = {{0x3FFB0000, test::Bytes(code.begin(), code.end())}}}));
    ASSERT_EQ(image.size(), 7984u);
    writeFile(flashPath, flashWith(0x10000, image));
    // The segment record follows the 24-byte header; its length's second byte, 0x1F, becomes 0xE0.
    Simulator sim({"--chip", "32", "--flash", flashPath, "--stub-running", "--damage-read", "0x1001D"});
    RunResult r = tamblor(sim, {"read_flash", "0x10000L0x10000:app.bin"});
    std::string out = normalise(actionOutput(r));
    EXPECT_EQ(r.exitCode, 0) << out;
    EXPECT_EQ(readFile(work.file("app.bin")), image);
    std::size_t broken = out.find("Read broken off at 0x10000: the chip's digest differs; asking again\n");
    ASSERT_NE(broken, std::string::npos) << out;
    EXPECT_EQ(out.substr(broken),
              "Read broken off at 0x10000: the chip's digest differs; asking again\n"
              "Reading at 0x10000: 100 % (7984 of 7984 bytes)\n"
              "Detected firmware image has 7984 (1F30) bytes, no idea how to stop reading\n"
              "MD5 hash from ESP32 = " +
                  digestHex("md5sum", image) + "\nSave: okay.\n");
    EXPECT_EQ(out.find("Detected"), out.find("Detected", broken)) << "a length told from refused bytes:\n" << out;
    EXPECT_EQ(out.find("100 %"), out.find("100 %", broken)) << out;
}

TEST_F(ReadSim, VerifyThroughTheStubAndThroughTheRomLoader) {
    writeFile(work.file("boot.bin"), boot);
    const std::string fileLine = bootMd5 + " = MD5 hash for file boot.bin\n";
    const std::string equal = bootMd5 + " = MD5 hash for flash from 1000 to 659F, equal, okay.\n";
    for (bool stub : {true, false}) {
        Simulator sim({"--chip", "32", "--flash", flashPath});
        RunOptions options;
        if (!stub) options.env = {stubDirEnv(noStubs.path())};  // no stub image: the ROM loader answers
        RunResult r = tamblor(sim, {"verify_flash", "0x1000:boot.bin", "0x2000:boot.bin", "0x1000:boot.bin"}, options);
        std::string out = actionOutput(r);
        std::string wait = stub ? "wait upto 185 ms while firmware calculates MD5 hash...\r" : "";
        std::smatch other;
        ASSERT_TRUE(std::regex_search(out, other,
                                      std::regex("([0-9a-f]{32}) = MD5 hash for flash from 2000 to 759F, "
                                                 "not equal!\n")))
            << out;
        EXPECT_EQ(out, std::string(stub ? "Load stub @400BE000LDCC @3FFDEBA8L9C loaded, start at 400BE5EC running.\n"
                                        : "Load stub") +
                           fileLine + wait + equal + fileLine + wait + other.str() + fileLine + wait + equal)
            << stub;
        EXPECT_EQ(r.exitCode, 2) << "a digest differed";
        sim.stop();
        EXPECT_NE(sim.log().find(stub ? "chip SPI_FLASH_MD5 len=18" : "chip SPI_FLASH_MD5 len=36"), std::string::npos);
    }
}

// A gzip file is verified as write_flash writes it: inflated. A damaged one
// is refused, like any file that cannot be read.
TEST_F(FlashSim, VerifyGzipFiles) {
    std::string firmware = pattern(5000, 3);
    writeFile(flashPath, flashWith(0x10000, firmware));
    Simulator sim({"--chip", "8266", "--flash", flashPath});
    writeGzip(work.file("fw.gz"), firmware);
    std::string bad = readFile(work.file("fw.gz"));
    bad[2] = 7;  // compression method 7
    writeFile(work.file("bad.gz"), bad);
    RunResult r = tamblor(sim, {"verify_flash", "0x10000:fw.gz"});
    EXPECT_NE(actionOutput(r).find("MD5 hash for flash from 10000 to 11387, equal, okay.\n"), std::string::npos)
        << actionOutput(r);
    EXPECT_EQ(r.exitCode, 0);
    r = tamblor(sim, {"verify_flash", "0x10000:bad.gz"});
    EXPECT_TRUE(actionOutput(r).ends_with("Bad gzip file bad.gz: its compression method is not deflate\n"))
        << actionOutput(r);
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(FlashSim, VerifyRefusals) {
    Simulator sim({"--chip", "32"});
    writeFile(work.file("fw.bin"), "firmware");
    writeGzip(work.file("fw.gz"), "firmware");
    const std::pair<std::string, std::string> cases[] = {
        {"missing.bin", "File missing.bin could not be open for reading!\n"},
        {"fw.bin", "Address must be given: addr:file or file@hexaddr\n"},
    };
    for (const auto& [arg, message] : cases) {
        RunResult r = tamblor(sim, {"verify_flash", arg, "0:fw.bin"});
        std::string out = actionOutput(r);
        EXPECT_EQ(out.substr(out.find('\n') + 1), message) << arg;  // the action stops at the first refusal
        EXPECT_EQ(r.exitCode, 2);
    }
}

}  // namespace
}  // namespace tamblor::e2e
