// The offline image actions: make_image builds, image_info reports, as a user
// runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "harness.h"
#include "image_builder.h"

namespace tamblor::e2e {
namespace {

using test::Bytes;

// An ESP32 bootloader's layout: two DRAM segments and two IRAM ones, with its digest.
Bytes bootloaderImage() {
    // The segments are laid end to end where the addresses allow it: the first starts at
    // 0x3FFF0030 and holds 2400 (0x960) bytes, so the second begins right behind it at 0x3FFF0990.
    // Other tests rely on these sizes, addresses and the entry point, down to the count of bytes
    // left in a cut copy, so a change here has to be carried into their expected lines.
    return test::buildImage({.entry = 0x4008062C,
                             .segments = {{0x3FFF0030, Bytes(2400, 0x5A)},
                                          {0x3FFF0990, Bytes(2316, 0x33)},
                                          {0x40078000, Bytes(13136, 0x0C)},
                                          {0x40080400, Bytes(3968, 0x81)}},
                             .digest = true});
}

// Two lower-case digits with a leading zero, so 0x0E gives "0e", the form in which image_info
// prints the checksum. A std::uint8_t needs two characters and the terminating NUL, which fit in
// the four bytes of `text`.
std::string hex8(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder
// holding just the two input files, and files made by one test cannot show up in another.
class ImageActions : public testing::Test {
protected:
    void SetUp() override {
        // The twelve characters XOR to 0x01, and the checksum starts from 0xEF, so 0xEF ^ 0x01 =
        // 0xEE. Other text here changes the checksum lines of the make_image reports and the
        // contents that the merge_bin test expects.
        writeFile(dir.file("code.bin"), "hello world!");          // XOR with the seed: 0xEE
        writeFile(dir.file("data.bin"), std::string(1000, 'U'));  // an even count: cancels out
    }
    TempDir dir;
};

// Builds an image from two raw files, then compares the whole image_info report with the expected
// text. The same inputs go through each chip's case, so the differences come from the chip: the
// flash defaults and the region names of the addresses.
TEST_F(ImageActions, MakeImageThenImageInfo) {
    struct Case {
        std::vector<std::string> chipOption;
        std::string code, data;  // addresses
        std::string report;
        // Header, then for each segment an 8-byte head and its data, then padding with the
        // checksum as last byte up to a multiple of 16. For the ESP8266, 8 + 8 + 12 + 8 + 1000 =
        // 1036, so 4 more bytes reach 1040; the longer 24-byte header of the others gives 1052 and
        // 1056.
        std::size_t size;
    } cases[] = {
        {{},
         "0x40100000",
         "0x3FFE8000",
         "Chip ESP8266 encoded in image.\n"
         "Flash mode: QIO, Flash frequency: 40 MHz, Flash size: 512 KByte,\n"
         "No entry point, 2 segments:\n"
         "\tSegment #0:     12 bytes (0x0000C) to target 0x40100000 [IRAM]\n"
         "\tSegment #1:   1000 bytes (0x003E8) to target 0x3FFE8000 [DRAM]\n"
         "Checksum: ee (valid)\n",
         8 + 8 + 12 + 8 + 1000 + 4},
        {{"-c", "ESP32"},
         "0x40080000",
         "0x3FFB0000",
         "Chip ESP32 encoded in image.\n"
         "Flash mode: QIO, Flash frequency: 40 MHz, Flash size: 1 MByte,\n"
         "No entry point, 2 segments:\n"
         "\tSegment #0:     12 bytes (0x0000C) to target 0x40080000 [IRAM]\n"
         "\tSegment #1:   1000 bytes (0x003E8) to target 0x3FFB0000 [byte_accessible,DRAM]\n"
         "Checksum: ee (valid)\n",
         24 + 8 + 12 + 8 + 1000 + 4},
        {{"-c", "esp32-c6"},
         "0x40800000",
         "0x42000000",
         "Chip ESP32C6 encoded in image.\n"
         "Flash mode: QIO, Flash frequency: 80 MHz, Flash size: 1 MByte,\n"
         "No entry point, 2 segments:\n"
         "\tSegment #0:     12 bytes (0x0000C) to target 0x40800000 [DRAM,byte_accessible,IRAM]\n"
         "\tSegment #1:   1000 bytes (0x003E8) to target 0x42000000 [IROM]\n"
         "Checksum: ee (valid)\n",
         24 + 8 + 12 + 8 + 1000 + 4},
    };
    for (const Case& c : cases) {
        // The chip option has to stand before the action name, so the argument list starts as a
        // copy of it and the action is appended. With an empty option the program falls back to
        // the ESP8266, as the first case's report shows.
        std::vector<std::string> args = c.chipOption;
        args.insert(args.end(), {"make_image", "-o", dir.file("out.bin"), c.code + ":" + dir.file("code.bin"),
                                 c.data + ":" + dir.file("data.bin")});
        RunResult made = runTamblor(args);
        EXPECT_EQ(made.exitCode, 0) << made.out;
        // A successful make_image prints nothing, so a warning or progress text on standard output
        // would fail here.
        EXPECT_EQ(made.out, "");
        EXPECT_EQ(readFile(dir.file("out.bin")).size(), c.size);

        RunResult info = runTamblor({"image_info", dir.file("out.bin")});
        EXPECT_EQ(info.out, "File " + dir.file("out.bin") + ":\n" + c.report);
        EXPECT_EQ(info.exitCode, 0);
    }
}

// An argument without an address is taken as a finished image: its segments and its entry point
// are carried over into the new file. The "(valid)" at the end shows that the copy got a checksum
// that matches its data.
TEST_F(ImageActions, MakeImageTakesImageSegmentsAndEntry) {
    writeFile(dir.file("boot.bin"), test::asText(bootloaderImage()));
    RunResult made = runTamblor({"-c", "ESP32", "make_image", "-o", dir.file("copy.bin"), dir.file("boot.bin")});
    // Fatal, unlike most checks here, because image_info has nothing to report on when the copy
    // was not made.
    ASSERT_EQ(made.exitCode, 0) << made.out;
    RunResult info = runTamblor({"image_info", dir.file("copy.bin")});
    EXPECT_NE(info.out.find("Entry point: 0x4008062C, 4 segments:\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\tSegment #3:   3968 bytes (0x00F80) to target 0x40080400 [IRAM]\n"), std::string::npos);
    EXPECT_NE(info.out.find("(valid)"), std::string::npos);
    EXPECT_EQ(info.exitCode, 0);
}

TEST_F(ImageActions, MakeImageReportsUnusableArgumentsAndExitsTwo) {
    // The unusable arguments surround a good one: missing.bin cannot be opened, and data.bin
    // exists but is no image and has no address. Both complaints are expected from one run, so
    // make_image has to go on to the later arguments after the first failure.
    RunResult made = runTamblor({"make_image", "-o", dir.file("out.bin"), dir.file("missing.bin"),
                                 "0x40100000:" + dir.file("code.bin"), dir.file("data.bin")});
    EXPECT_EQ(made.out, "Could not open file " + dir.file("missing.bin") + "!\nAddress necessary\n");
    EXPECT_EQ(made.exitCode, 2);
    // An image of only the argument that could be used is not what was asked for.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bin")));
}

TEST_F(ImageActions, MakeImageLimitsInGerman) {
    writeFile(dir.file("big.bin"), std::string(70000, 'x'));
    RunResult r = runTamblor({"make_image", "-o", dir.file("out.bin"), "0:" + dir.file("big.bin")});
    // The literal is split because a hexadecimal escape takes in as many hex digits as follow: in
    // one piece, "\x9F" and the "e" behind it would become a single, too large escape. The split
    // after \xA4 is not needed, as "n" is no hex digit. The bytes are UTF-8 for ß and ä.
    EXPECT_EQ(r.out,
              "add_segment: Zu gro\xC3\x9F"
              "e Datenl\xC3\xA4nge (70000)\n");
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(ImageActions, DigestValidAndInvalid) {
    Bytes code = {0x13, 0x05, 0x10, 0x00, 0x67, 0x80, 0x00, 0x00};
    // The second segment repeats one value 300 times, an even count, so it cancels out of the
    // checksum and only the eight code bytes matter to the value worked out below.
    std::string image = test::asText(test::buildImage({.chipId = 5,
                                                       .entry = 0x403CE000,
                                                       .segments = {{0x403CE000, code}, {0x3FCD5000, Bytes(300, 0x42)}},
                                                       .digest = true}));
    writeFile(dir.file("good.bin"), image);
    // The digest covers all before it.
    const std::string stored = digestHex("sha256sum", image.substr(0, image.size() - 32));
    // Skips the 24-byte header and the 8-byte segment head, then four code bytes, so 0x67 becomes
    // 0x66. The checksum and the digest in the file stay as they were, and thus both no longer
    // match the data.
    image[24 + 8 + 4] ^= 0x01;  // a data byte of the first segment
    writeFile(dir.file("flipped.bin"), image);
    // Worked out from the unflipped code, with the zero bytes left out since they change nothing:
    // the result is 0x0E. Both reports are expected to show this value, because image_info prints
    // the checksum stored in the file and not the one it calculates.
    const std::string checksum = hex8(0xEF ^ 0x13 ^ 0x05 ^ 0x10 ^ 0x67 ^ 0x80);

    RunResult good = runTamblor({"image_info", dir.file("good.bin")});
    EXPECT_NE(good.out.find("Checksum: " + checksum + " (valid)\n"), std::string::npos) << good.out;
    EXPECT_NE(good.out.find("SHA-256 hash: " + stored + " (valid)\n"), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("file hash is"), std::string::npos);
    EXPECT_EQ(good.exitCode, 0);

    RunResult bad = runTamblor({"image_info", dir.file("flipped.bin")});
    EXPECT_NE(bad.out.find("Checksum: " + checksum + " (invalid!)\n"), std::string::npos) << bad.out;
    // For a wrong digest the report gives the stored one first and then the one that fits the
    // data. The second is computed here from the flipped image without its last 32 bytes, the
    // length of a SHA-256 digest.
    EXPECT_NE(bad.out.find("SHA-256 hash: " + stored + " (invalid!)\nfile hash is: " +
                           digestHex("sha256sum", image.substr(0, image.size() - 32)) + "\n"),
              std::string::npos)
        << bad.out;
    EXPECT_EQ(bad.exitCode, 2);
}

// A chip named with -c is compared with the one found in the image. A mismatch is reported but is
// no error: the exit code stays 0. The cases also vary case and hyphen, so "ESP32-S3" and
// "esp32s2" both have to be understood.
TEST_F(ImageActions, ExpectedChip) {
    const std::pair<const char*, Bytes> images[] = {
        {"s3.bin", test::buildImage({.chipId = 9, .segments = {{0x42000020, Bytes(64, 1)}}})},
        {"s2.bin", test::buildImage({.chipId = 2, .segments = {{0x40022000, Bytes(64, 2)}}})},
        {"8266.bin", test::buildImage({.extended = false, .segments = {{0x40100000, Bytes(64, 3)}}})},
        {"32.bin", test::buildImage({.chipId = 0, .segments = {{0x40080000, Bytes(64, 4)}}})},
    };
    for (const auto& [name, bytes] : images) writeFile(dir.file(name), test::asText(bytes));
    struct Case {
        std::vector<std::string> args;
        std::string chipLine;
        int exitCode;
    } cases[] = {
        {{"-c", "ESP32", "image_info", dir.file("s3.bin")}, "Chip ESP32S3 encoded in image: Unexpected!\n", 0},
        {{"-c", "ESP32-S3", "image_info", dir.file("s3.bin")}, "Chip ESP32S3 encoded in image as expected.\n", 0},
        {{"-c", "esp32s2", "image_info", dir.file("s2.bin")}, "Chip ESP32S2 encoded in image as expected.\n", 0},
        {{"-c", "ESP8266", "image_info", dir.file("8266.bin")}, "Chip ESP8266 encoded in image as expected.\n", 0},
        {{"image_info", dir.file("32.bin")}, "Chip ESP32 encoded in image.\n", 0},
    };
    for (const Case& c : cases) {
        RunResult r = runTamblor(c.args);
        std::size_t eol = r.out.find('\n');
        // The first line names the file, so the chip line starts behind its line break. Without
        // this check a missing break would make `eol + 1` wrap round to 0 and the comparison would
        // look at the start of the output.
        ASSERT_NE(eol, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(eol + 1, c.chipLine.size()), c.chipLine) << r.out;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    }
}

TEST_F(ImageActions, Esp8266ImageWithEsp8266Regions) {
    // A second-stage bootloader's layout; each segment's bytes cancel out but one.
    writeFile(dir.file("boot.bin"), test::asText(test::buildImage({.extended = false,
                                                                   .mode = 0,
                                                                   .sizeFrequency = 0x00,
                                                                   .entry = 0x4010057C,
                                                                   .segments = {{0x40100000, Bytes(2592, 0x36)},
                                                                                {0x3FFE8000, Bytes(764, 0x11)},
                                                                                {0x3FFE82FC, Bytes(675, 0xCD)}}})));
    RunResult r = runTamblor({"-c", "ESP8266", "image_info", dir.file("boot.bin")});
    // The first two segments have an even number of equal bytes and cancel out; the third has 675,
    // an odd number, so one 0xCD remains and 0xEF ^ 0xCD = 0x22.
    EXPECT_EQ(r.out, "File " + dir.file("boot.bin") +
                         ":\n"
                         "Chip ESP8266 encoded in image as expected.\n"
                         "Flash mode: QIO, Flash frequency: 40 MHz, Flash size: 512 KByte,\n"
                         "Entry point: 0x4010057C, 3 segments:\n"
                         "\tSegment #0:   2592 bytes (0x00A20) to target 0x40100000 [IRAM]\n"
                         "\tSegment #1:    764 bytes (0x002FC) to target 0x3FFE8000 [DRAM]\n"
                         "\tSegment #2:    675 bytes (0x002A3) to target 0x3FFE82FC [DRAM]\n"
                         "Checksum: 22 (valid)\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(ImageActions, BadFilesEndWithOneFatalLine) {
    writeFile(dir.file("empty.bin"), "");
    writeFile(dir.file("text.bin"), std::string(100, 'A'));
    std::string cut = test::asText(bootloaderImage());
    // The first two segments with their heads, the 24-byte header and the third head take 24 +
    // 2408 + 2324 + 8 = 4764 bytes. Of the 13136 bytes announced for segment #2, 5000 - 4764 = 236
    // are left, the actual length in the expected message.
    writeFile(dir.file("cut.bin"), cut.substr(0, 5000));
    writeFile(dir.file("good.bin"), cut);
    struct Case {
        std::string file;
        std::string tail;  // the end of the output
    } cases[] = {
        {dir.file("empty.bin"), ":\nInvalid firmware image\n"},
        {dir.file("text.bin"), ":\nInvalid firmware image\n"},
        {dir.file("missing.bin"), ":\nCannot open " + dir.file("missing.bin") + " for reading\n"},
        {dir.file("cut.bin"),
         "Chip ESP32 encoded in image.\nEnd of file reading segment #2@0x40078000L13136 (actual length 236)\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runTamblor({"image_info", c.file, dir.file("good.bin")});
        // Fatal because the subtraction in the next line is unsigned: with output shorter than the
        // tail it would wrap to a huge position and substr would throw.
        ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out.find("good.bin"), std::string::npos);  // the program stops at the first bad file
    }
}

// A flash value in none of the lists ends elf2image and merge_bin before they
// read an input: the one line names it and the known ones, no output file is
// made or changed.
TEST_F(ImageActions, UnknownFlashValuesAreRefusedBeforeAnyInput) {
    struct BadValue {
        std::vector<std::string> option;
        std::string line;
    };
    // The option is written in three ways: value as the next argument, joined to it, and behind an
    // equals sign. "DIO" and "4mb" show that upper and lower case matter in these values.
    const BadValue cases[] = {
        {{"-fm", "zzz"}, "Unknown value “zzz” for -fm; known values: qio, qout, dio, dout, keep.\n"},
        {{"-fmDIO"}, "Unknown value “DIO” for -fm; known values: qio, qout, dio, dout, keep.\n"},
        {{"-fs", "3MB"}, "Unknown value “3MB” for -fs; known values: 1MB, 2MB, 4MB, 8MB, keep.\n"},
        {{"-fs=4mb"}, "Unknown value “4mb” for -fs; known values: 1MB, 2MB, 4MB, 8MB, keep.\n"},
        {{"-ff", "99M"}, "Unknown value “99M” for -ff; known values: 40M, 26M, 20M, 80M, keep.\n"},
        {{"-ff", ""}, "Unknown value “” for -ff; known values: 40M, 26M, 20M, 80M, keep.\n"},
    };
    const Bytes boot = bootloaderImage();
    writeFile(dir.file("boot.bin"), std::string(boot.begin(), boot.end()));
    writeFile(dir.file("app.elf"), "no ELF: reading it would say so");
    // These are the names the first two actions below would write to, filled with known bytes so
    // that even an output that is opened and cut to nothing is noticed.
    writeFile(dir.file("merged.bin"), "KEEP");
    writeFile(dir.file("app@0.bin"), "KEEP");
    // Lists each file as its name and contents in one string, so one comparison finds files that
    // were added, removed or changed. Sorting is needed because a directory iterator gives no
    // fixed order.
    auto folder = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string() + "=" + readFile(entry.path().string()));
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = folder();
    const std::vector<std::vector<std::string>> actions = {
        {"-o", "merged.bin", "merge_bin", "0x1000:boot.bin"},
        {"-i", "app.elf", "-o", "app", "elf2image"},
        {"-o", "new.bin", "merge_bin", "0x1000:boot.bin"},
        // An ELF file argument is converted with them: refused before the port is opened.
        {"-p", dir.file("no-port"), "write_flash", "0x1000:app.elf"},
        {"-p", dir.file("no-port"), "verify_flash", "0x1000:app.elf"},
    };
    for (const std::vector<std::string>& action : actions) {
        for (const BadValue& c : cases) {
            std::vector<std::string> args = c.option;
            args.insert(args.end(), action.begin(), action.end());
            // The actions use relative names, so the program has to run inside the folder that is
            // being watched; elsewhere, a stray output would go unnoticed.
            RunResult r = runTamblor(args, {.cwd = dir.path()});
            EXPECT_EQ(r.out, c.line) << action.back() << " " << c.option[0];
            EXPECT_EQ(r.exitCode, 2) << action.back() << " " << c.option[0];
            EXPECT_EQ(folder(), before) << action.back() << " " << c.option[0];
        }
    }
    // The last value counts, and "keep" is as if the option were not given:
    // with nothing to set, merge_bin needs no image at the bootloader's place.
    RunResult r = runTamblor({"-fm", "zzz", "-fm", "keep", "-fs", "keep", "-ff", "keep", "-o", "new.bin", "merge_bin",
                              "0:code.bin"},
                             {.cwd = dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Placed at offset 0, the input makes up the whole merged file: no padding in front, and no
    // header bytes changed by the flash options.
    EXPECT_EQ(readFile(dir.file("new.bin")), "hello world!");
}

}  // namespace
}  // namespace tamblor::e2e
