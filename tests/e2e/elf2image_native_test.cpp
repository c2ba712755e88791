// elf2image without a toolchain: the fixture application of every family
// becomes the image its SDK would build, checked against readelf's view of the
// ELF file and coreutils' digests; plus the header options and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "harness.h"
#include "image_builder.h"

namespace tamblor::e2e {
namespace {

// The size of a flash MMU page, 64 KB. Mapping works in whole pages, so a segment's offset in the
// image and its load address must agree in their low 16 bits.
constexpr std::uint32_t kPage = 0x10000;

// One row is all that the tests know of a chip beforehand; everything else they expect is read
// from the fixture itself.
struct Family {
    const char* option;
    std::uint8_t headerChip;  // header byte 12
    const char* fixture;
    // Every address here ends in 0x20, the 24 header bytes plus the 8 of a segment record, so the
    // first segment's data can start there without padding.
    std::uint32_t drom, irom;  // where the fixture's flash data and code lie (tests/CMakeLists.txt)
};

// The order matters: tests below pick the ESP32, ESP32-C3 and ESP32-C6 as rows 0, 3 and 5. A new
// row belongs at the end, or those indexes must change with it.
constexpr Family kFamilies[] = {
    {"ESP32", 0, "flash_app_32.elf", 0x3F400020, 0x400D0020},
    {"ESP32-S2", 2, "flash_app_2.elf", 0x3F000020, 0x40080020},
    {"ESP32-S3", 9, "flash_app_9.elf", 0x3C000020, 0x42000020},
    {"ESP32-C3", 5, "flash_app_5.elf", 0x3C000020, 0x42000020},
    {"ESP32-C2", 12, "flash_app_12.elf", 0x3C000020, 0x42000020},
    {"ESP32-C6", 13, "flash_app_13.elf", 0x42800020, 0x42000020},
    {"ESP32-H2", 16, "flash_app_16.elf", 0x42800020, 0x42000020},
    {"ESP32-P4", 18, "flash_app_18.elf", 0x40000020, 0x40010020},
};

// Goes from the highest byte down, so 20 00 40 3F gives 0x3F400020. The cast keeps bytes above
// 0x7F from being sign-extended, and at() throws when the four bytes run past the end.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return value;
}

struct Segment {
    std::uint32_t address, length, dataOffset;
};

// The segments of an image with the extended header; fails the test on a
// record that runs past the end.
std::vector<Segment> segmentsOf(const std::string& image) {
    std::vector<Segment> out;
    // The first record follows 8 bytes of common header and 16 of extended header. The number of
    // records is in byte 1.
    std::size_t offset = 24;
    for (unsigned i = 0; i < static_cast<std::uint8_t>(image.at(1)); ++i) {
        Segment s{le32(image, offset), le32(image, offset + 4), static_cast<std::uint32_t>(offset + 8)};
        EXPECT_LE(s.dataOffset + s.length, image.size());
        out.push_back(s);
        // Records follow each other without alignment. The check above doesn't stop the loop, so
        // after an overlong segment the next le32 throws, which also fails the test.
        offset = s.dataOffset + s.length;
    }
    return out;
}

struct ElfSection {
    std::string name;
    std::uint32_t address, offset, size;
};

// The loadable sections as binutils' readelf lists them.
std::vector<ElfSection> readelfSections(const std::string& elf) {
    // -W keeps each section on a single line, which the line-by-line match below depends on.
    RunResult r = runProgram({"readelf", "-S", "-W", elf});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<ElfSection> out;
    // Captures name, address, file offset and size, all three numbers in hex. PROGBITS leaves out
    // .bss, which has no bytes in the file, and the A flag leaves out debug sections and others
    // that aren't loaded.
    std::regex line(R"(\]\s+(\S+)\s+PROGBITS\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+\S+\s+(\S*A\S*)\s)");
    std::istringstream lines(r.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        ElfSection s{m[1], static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16)),
                     static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16)),
                     static_cast<std::uint32_t>(std::stoul(m[4], nullptr, 16))};
        // An empty section has no bytes to look for in the image and would upset the count of six
        // that the caller expects.
        if (s.size != 0) out.push_back(s);
    }
    return out;
}

// Turns the digest tools' text into raw bytes: "e905" becomes E9 05. An odd last digit is dropped,
// and a pair that doesn't start with a hex digit makes stoi throw.
std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// An exception from runProgram counts as a missing readelf, so the tests are skipped on such a
// machine instead of failing.
bool haveReadelf() {
    try {
        return runProgram({"readelf", "--version"}).exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

class Elf2ImageNative : public testing::Test {
protected:
    void SetUp() override {
        if (!haveReadelf()) GTEST_SKIP() << "binutils' readelf is needed as the oracle";
    }
    // Each call writes to the same path, so a caller has to read the image before converting
    // again. The exit code is left to the caller to check.
    RunResult convert(const Family& family, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {
            "-c", family.option, "elf2image", "-i", test::fixturePath(family.fixture), "-o", out};
        args.insert(args.end(), options.begin(), options.end());
        return runTamblor(args);
    }
    TempDir dir;
    // Must stay below dir, since members are initialised in the order of declaration and this one
    // asks dir for its path.
    std::string out = dir.file("out.bin");
};

TEST_F(Elf2ImageNative, EveryFamilyGetsTheImageItsSdkBuilds) {
    // Families whose fixture wasn't built are passed over one by one; the test is reported as
    // skipped only if none was converted.
    unsigned converted = 0;
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.option);
        if (test::fixtureMissing(family.fixture) != nullptr) continue;
        RunResult r = convert(family, {"-fm", "dio", "-fs", "4MB"});
        ASSERT_EQ(r.out, "");
        ASSERT_EQ(r.exitCode, 0);
        ++converted;
        std::string elf = readFile(test::fixturePath(family.fixture));
        std::string image = readFile(out);
        // Room for the header and the digest, so that the fixed offsets below exist and size() -
        // 32 can't wrap around.
        ASSERT_GT(image.size(), 24u + 32u);

        // The header: mode and size as asked, the chip, a digest behind the checksum.
        EXPECT_EQ(image.substr(0, 4), std::string("\xE9\x05\x02\x20", 4));
        // Offset 24 is e_entry in a 32-bit ELF header; the image keeps the same address at offset
        // 4.
        EXPECT_EQ(le32(image, 4), le32(elf, 24)) << "the entry";
        EXPECT_EQ(static_cast<std::uint8_t>(image[8]), 0xEE);
        EXPECT_EQ(static_cast<std::uint8_t>(image[12]), family.headerChip);
        EXPECT_EQ(image[23], 1);
        // The digest covers everything before it, the checksum byte included. That byte is the
        // last of body, whose length is padded to a multiple of 16.
        std::string body = image.substr(0, image.size() - 32);
        EXPECT_EQ(unhex(digestHex("sha256sum", body)), image.substr(image.size() - 32));
        EXPECT_EQ(body.size() % 16, 0u);

        // Flash-mapped segments sit on their MMU page; RAM data before RAM code.
        std::vector<Segment> segments = segmentsOf(image);
        // What the chip would see after loading, byte by byte. Keyed by address, it lets a section
        // be compared even if it shares a segment with a neighbour or is split over several.
        std::map<std::uint32_t, char> memory;
        std::uint8_t checksum = 0xEF;
        int firstData = -1, firstCode = -1;
        std::vector<ElfSection> sections = readelfSections(test::fixturePath(family.fixture));
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            // Comes before the padding is skipped because the checksum runs over padding data as
            // well. Only data counts, not the 8-byte records, and the XOR starts from 0xEF.
            for (std::uint32_t j = 0; j < s.length; ++j) checksum ^= static_cast<std::uint8_t>(image[s.dataOffset + j]);
            if (s.address == 0) continue;  // padding
            bool flash = s.address == family.drom || s.address == family.irom;
            // For 0x400D0020 the remainder is 0x20, so the data may lie at 0x20, 0x10020, 0x20020
            // and so on in the image.
            if (flash) {
                EXPECT_EQ(s.dataOffset % kPage, s.address % kPage) << std::hex << s.address;
            }
            for (std::uint32_t j = 0; j < s.length; ++j) memory[s.address + j] = image[s.dataOffset + j];
            for (const ElfSection& section : sections) {
                // Only a RAM segment that starts exactly where the section does is taken as that
                // section's; the index then gives its place in the image.
                if (flash || section.address != s.address) continue;
                if (section.name == ".dram0.data" && firstData < 0) firstData = static_cast<int>(i);
                if (section.name == ".iram0.vectors" && firstCode < 0) firstCode = static_cast<int>(i);
            }
        }
        EXPECT_EQ(static_cast<std::uint8_t>(body.back()), checksum);
        EXPECT_GE(firstData, 0);
        // Also proves that the code segment was found: firstData is at least 0, so a firstCode
        // still at -1 would fail here.
        EXPECT_LT(firstData, firstCode);

        // Every section's bytes at its address; the descriptor with the ELF file's digest.
        ASSERT_EQ(sections.size(), 6u);
        for (const ElfSection& section : sections) {
            std::string expected = elf.substr(section.offset, section.size);
            // The 32 bytes at 0x90 of the descriptor are the one place where image and ELF file
            // differ, so the expected bytes get the digest of the whole ELF file there.
            if (section.name == ".flash.appdesc") expected.replace(0x90, 32, unhex(digestHex("sha256sum", elf)));
            std::string loaded;
            for (std::uint32_t j = 0; j < section.size; ++j) {
                // find() instead of [] because [] would insert a zero for an address that was
                // never loaded. This way the string comes out shorter and the comparison fails.
                auto at = memory.find(section.address + j);
                if (at != memory.end()) loaded += at->second;
            }
            EXPECT_EQ(loaded, expected) << section.name;
        }
        // The bootloader finds the descriptor in the first segment, also where flash data lies above code.
        EXPECT_EQ(segments[0].address, sections[0].address);
        // Right behind the header and the first record, 24 + 8 bytes, so no padding segment may
        // come first.
        EXPECT_EQ(segments[0].dataOffset, 0x20u);
        // The descriptor names SDK 5: adjacent sections share one segment.
        auto sharing = std::find_if(segments.begin(), segments.end(),
                                    [&](const Segment& s) { return s.address == sections[0].address; });
        // Has to end the test on failure, as the next line dereferences the iterator.
        ASSERT_NE(sharing, segments.end());
        // Starting at section 0 and reaching the end of section 1 takes a segment that holds both.
        EXPECT_GE(sharing->address + sharing->length, sections[1].address + sections[1].size);

        RunResult info = runTamblor({"image_info", out});
        EXPECT_EQ(info.exitCode, 0) << info.out;
        EXPECT_NE(info.out.find(" encoded in image.\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Checksum: "), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("SHA-256 hash: "), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("invalid"), std::string::npos) << info.out;
    }
    if (converted == 0) GTEST_SKIP() << test::fixtureMissing(kFamilies[0].fixture);
}

TEST_F(Elf2ImageNative, HeaderFollowsTheFlashOptionsAndTheChip) {
    const Family& esp32 = kFamilies[0];
    const Family& c6 = kFamilies[5];
    for (const Family* family : {&esp32, &c6})
        if (const char* missing = test::fixtureMissing(family->fixture)) GTEST_SKIP() << missing;
    // Byte 2 is the flash mode; byte 3 has the size in its high half and the frequency in its low
    // half. 4MB is 2 and 80M is F on the ESP32, giving 0x2F. Values starting with a zero byte need
    // the explicit length, or the string would end before it.
    struct Case {
        const Family& family;
        std::vector<std::string> options;
        std::string bytes2to3;
    } cases[] = {
        {esp32, {}, std::string("\x00\x00", 2)},  // qio, 1 MB, 40 MHz
        {esp32, {"-ff", "80M"}, std::string("\x00\x0F", 2)},
        {esp32, {"-fm", "dout", "-fs", "4MB", "-ff", "80M"}, "\x03\x2F"},
        {esp32, {"-fm", "qout", "-fs", "8MB", "-ff", "26M"}, "\x01\x31"},
        {c6, {"-ff", "80M"}, std::string("\x00\x00", 2)},  // the C6 codes 80 MHz as 0
        {c6, {"-ff", "40M", "-fs", "2MB"}, std::string("\x00\x11", 2)},
    };
    for (const Case& c : cases) {
        RunResult r = convert(c.family, c.options);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::string image = readFile(out);
        EXPECT_EQ(image.substr(2, 2), c.bytes2to3) << c.family.option << " " << c.options.size();
    }
    // SDK 5 writes the revisions its build accepts by default, as the vendor's images carry them: from
    // v0.0 up to v3.99 on the ESP32, from v0.3 up to v1.99 on the ESP32-C3, up to v0.99 on the ESP32-C6.
    const Family& c3 = kFamilies[3];
    // Bytes 15-16 and 17-18 are the lowest and highest revision, little-endian, as major times 100
    // plus minor: 8F 01 is 0x018F, 399, so v3.99, and C7 00 is 199, so v1.99.
    struct Revisions {
        const Family& family;
        std::string bytes14to18;
    } revisions[] = {
        {esp32, std::string("\x00\x00\x00\x8F\x01", 5)},
        {c3, std::string("\x03\x03\x00\xC7\x00", 5)},
        {c6, std::string("\x00\x00\x00\x63\x00", 5)},
    };
    for (const Revisions& r : revisions) {
        // The guard at the top covers only the ESP32 and the C6, so the C3 fixture may still be
        // missing here.
        if (test::fixtureMissing(r.family.fixture) != nullptr) continue;
        ASSERT_EQ(convert(r.family).exitCode, 0);
        EXPECT_EQ(readFile(out).substr(14, 5), r.bytes14to18) << r.family.option;
    }

    // The ESP32 accepts 26M in the table above, so the refusal depends on the chip and not on the
    // option's spelling.
    RunResult noSuchFrequency = convert(c6, {"-ff", "26M"});
    EXPECT_EQ(noSuchFrequency.out, "The ESP32C6 has no flash frequency of 26 MHz\n");
    EXPECT_EQ(noSuchFrequency.exitCode, 2);
}

TEST_F(Elf2ImageNative, WhatCannotBeConvertedIsRefusedWithOneLine) {
    const Family& esp32 = kFamilies[0];
    const Family& c3 = kFamilies[3];
    for (const Family* family : {&esp32, &c3})
        if (const char* missing = test::fixtureMissing(family->fixture)) GTEST_SKIP() << missing;
    std::string elf = test::fixturePath(esp32.fixture), riscv = test::fixturePath(c3.fixture);
    writeFile(dir.file("notes.txt"), "no ELF file at all\n");
    // The order of the checks shows in the messages. An ESP32 file for the C3 already fails on the
    // architecture; for the S3, also Xtensa, it gets as far as the addresses, where 0x3F400020
    // fits no region.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-c", "ESP32-C3", "elf2image", "-i", elf},
         "Cannot convert " + elf + ": it is built for Xtensa, the ESP32C3 is RISC-V\n"},
        {{"-c", "ESP32-S3", "elf2image", "-i", elf},
         "Cannot convert " + elf +
             ": section .flash.appdesc (0x3F400020, 256 bytes) lies outside every memory region of the ESP32S3\n"},
        // The toolchain way reads Xtensa files only.
        {{"elf2image", "-i", riscv}, "Cannot convert " + riscv + ": it is built for RISC-V; name its chip with -c\n"},
        {{"-c", "ESP8266", "elf2image", "-i", riscv},
         "Cannot convert " + riscv + ": it is built for RISC-V, the ESP8266 is Xtensa\n"},
        {{"-c", "ESP32", "elf2image", "-i", dir.file("notes.txt")},
         "Cannot convert " + dir.file("notes.txt") + ": it is not an ELF file\n"},
        {{"-c", "ESP32", "elf2image", "-i", dir.file("absent.elf")},
         "Cannot open " + dir.file("absent.elf") + " for reading\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out});
        RunResult r = runTamblor(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitCode, 2);
        // No case in this test succeeds, so a file at this path could only be the leftover of a
        // refused conversion.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Without -o the image is named after the ELF file, as the SDK names it.
TEST_F(Elf2ImageNative, WithoutOutputTheImageIsNamedAfterTheElfFile) {
    const Family& c3 = kFamilies[3];
    if (const char* missing = test::fixtureMissing(c3.fixture)) GTEST_SKIP() << missing;
    std::string bytes = readFile(test::fixturePath(c3.fixture));
    writeFile(dir.file("app.elf"), bytes);
    writeFile(dir.file("firmware"), bytes);
    // One name has an extension to replace, the other has none and gets .bin added. The names are
    // relative, so the images land in the working folder, dir.
    for (const char* input : {"app.elf", "firmware"}) {
        RunResult r = runTamblor({"-c", "ESP32-C3", "elf2image", "-i", input}, {.cwd = dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    EXPECT_EQ(readFile(dir.file("app.bin")), readFile(dir.file("firmware.bin")));
    // Two empty files would be equal too; the first byte shows that an image was really written.
    EXPECT_EQ(readFile(dir.file("app.bin")).substr(0, 1), "\xE9");
}

}  // namespace
}  // namespace tamblor::e2e
