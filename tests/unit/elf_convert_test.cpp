// The native ELF conversion on ELF files built byte by byte: what is refused
// and why, and the segment layout around the 64 KiB MMU pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "image/bytes.h"
#include "image/elf_convert.h"
#include "image/sdk_descriptor.h"
#include "image/segment_layout.h"
#include "image_builder.h"

namespace tamblor {
namespace {

using test::Bytes;

// Neither 94 (Xtensa) nor 243 (RISC-V), so the machine check has to refuse it.
constexpr std::uint16_t kMachineArm = 40;

// A 32-bit little-endian Xtensa executable: one loadable section of 6 bytes
// at 0x40080000 (the ESP32's IRAM), a program header over it, the names table.
struct MiniElf {
    Bytes bytes;
    // The parts must not overlap. The 52-byte ELF header ends where the 32-byte program header
    // starts, which ends at 84 (0x54). The 6 data bytes fill 0x80 to 0x85, and the 17 bytes of
    // names end at 0xA0, before the section headers at 0x100.
    static constexpr std::size_t kSectionHeaders = 0x100, kProgramHeader = 52, kData = 0x80, kNames = 0x90;

    // The zero fill matters: section header 0 is never written and so is the empty entry that ELF
    // requires at index 0. Fields not set below also stay zero.
    MiniElf() : bytes(kSectionHeaders + 3 * 40, 0) {
        // After the magic come the class (1: 32-bit), the byte order (1: little-endian) and the
        // version. The refusal cases change the bytes at 1, 4 and 5.
        const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        std::copy(std::begin(ident), std::end(ident), bytes.begin());
        put16(16, 2);  // ET_EXEC
        // e_machine: 94 is Xtensa.
        put16(18, 94);
        writeLe32(&bytes[24], 0x40080000);
        writeLe32(&bytes[28], kProgramHeader);
        writeLe32(&bytes[32], kSectionHeaders);
        // Sizes and counts from here on: ELF header 52, program header 32 (one of them), section
        // header 40 (three of them). The last value, 2, is the index of the section that holds the
        // names.
        put16(40, 52);
        put16(42, 32);
        put16(44, 1);
        put16(46, 40);
        put16(48, 3);
        put16(50, 2);
        writeLe32(&bytes[kProgramHeader], 1);  // PT_LOAD
        writeLe32(&bytes[kProgramHeader + 4], kData);
        writeLe32(&bytes[kProgramHeader + 12], 0x40080000);
        writeLe32(&bytes[kProgramHeader + 16], 6);
        // The bytes include zeros, so they are copied by count, without the terminator of the
        // literal.
        const char code[] = "\x36\x41\x00\x1d\xf0\x00";
        std::copy(code, code + 6, bytes.begin() + kData);
        // Section names are offsets into this table: 1 is .text, 7 is .shstrtab. sizeof includes
        // the final NUL, which ends the last name.
        const char names[] = "\0.text\0.shstrtab";
        std::copy(names, names + sizeof names, bytes.begin() + kNames);
        section(1, 1, 1, 6, 0x40080000, kData, 6);  // .text, PROGBITS, alloc + exec
        section(2, 7, 3, 0, 0, kNames, sizeof names);
    }
    // Stores the low byte first, as the file's byte order demands.
    void put16(std::size_t at, std::uint16_t value) {
        bytes[at] = static_cast<std::uint8_t>(value);
        bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    std::size_t header(unsigned index) const { return kSectionHeaders + index * 40; }
    // Fills the first six words of a 40-byte section header. The other 16 bytes stay zero.
    void section(unsigned index, std::uint32_t name, std::uint32_t type, std::uint32_t flags, std::uint32_t address,
                 std::uint32_t offset, std::uint32_t size) {
        std::uint8_t* h = &bytes[header(index)];
        writeLe32(h, name);
        writeLe32(h + 4, type);
        writeLe32(h + 8, flags);
        writeLe32(h + 12, address);
        writeLe32(h + 16, offset);
        writeLe32(h + 20, size);
    }
};

// Sets only the chip; the other settings keep their defaults.
ElfConversion convertFor(const Bytes& elf, std::uint8_t chip) { return convertElf(elf, ImageSettings{.chip = chip}); }

TEST(ElfConvert, MinimalExecutableBecomesAnImageWithDigest) {
    MiniElf elf;
    ElfConversion c = convertFor(elf.bytes, 32);
    // An assertion rather than an expectation, as is the size check below: the lines after them
    // index into the image.
    ASSERT_EQ(c.problem, "");
    // 24-byte header, one record with 8 data bytes, the checksum block, the digest.
    ASSERT_EQ(c.image.size(), 24u + 8 + 8 + 8 + 32);
    EXPECT_EQ(c.image[1], 1);
    EXPECT_EQ(c.image[12], 0);  // the ESP32's id
    EXPECT_EQ(c.image[23], 1);
    EXPECT_EQ(readLe32(&c.image[24]), 0x40080000u);
    // The 6 bytes of the section are rounded up to a multiple of 4. The total is then 24 + 8 + 8 =
    // 40, the checksum block brings it to 48 and the digest to 80.
    EXPECT_EQ(readLe32(&c.image[28]), 8u);
    EXPECT_TRUE(std::equal(c.image.begin() + 32, c.image.begin() + 38, elf.bytes.begin() + MiniElf::kData));
    // No descriptor: the header carries no revision limits.
    EXPECT_EQ(std::count(c.image.begin() + 14, c.image.begin() + 23, 0), 9);
}

// Each case changes at most one thing in an otherwise valid file, so the expected reason belongs
// to that change alone. Two cases change nothing: there the chip number is what causes the
// refusal.
TEST(ElfConvert, WhatCannotBeConvertedIsRefusedWithTheReason) {
    struct Case {
        const char* what;
        // Edits the file in place. Offsets from header(1) hit fields of .text: +0 name, +4 type (8
        // is NOBITS, which has no bytes in the file), +12 address, +20 size.
        std::function<void(MiniElf&)> damage;
        std::uint8_t chip;
        const char* problem;
    } cases[] = {
        {"cut short", [](MiniElf& e) { e.bytes.resize(40); }, 32, "its header is cut short"},
        {"no ELF", [](MiniElf& e) { e.bytes[1] = 'X'; }, 32, "it is not an ELF file"},
        {"64-bit", [](MiniElf& e) { e.bytes[4] = 2; }, 32, "it is a 64-bit ELF file"},
        {"big-endian", [](MiniElf& e) { e.bytes[5] = 2; }, 32, "it is a big-endian ELF file"},
        {"another machine", [](MiniElf& e) { e.put16(18, kMachineArm); }, 32,
         "it is for another processor than Xtensa or RISC-V"},
        {"RISC-V for an Xtensa chip", [](MiniElf& e) { e.put16(18, 243); }, 2,
         "it is built for RISC-V, the ESP32S2 is Xtensa"},
        {"Xtensa for a RISC-V chip", [](MiniElf&) {}, 13, "it is built for Xtensa, the ESP32C6 is RISC-V"},
        {"section headers past the end", [](MiniElf& e) { writeLe32(&e.bytes[32], 0xFFFFFF00); }, 32,
         "its section headers lie past the end"},
        {"program headers past the end", [](MiniElf& e) { e.put16(44, 0x7FFF); }, 32,
         "a program header lies past the end"},
        {"segment past the end", [](MiniElf& e) { writeLe32(&e.bytes[MiniElf::kProgramHeader + 16], 0x10000); }, 32,
         "a segment lies past the end"},
        {"section past the end", [](MiniElf& e) { writeLe32(&e.bytes[e.header(1) + 20], 0x10000); }, 32,
         "a section lies past the end"},
        {"names table index", [](MiniElf& e) { e.put16(50, 9); }, 32, "its section names are missing"},
        {"name past the table", [](MiniElf& e) { writeLe32(&e.bytes[e.header(1)], 0x1000); }, 32,
         "a section name lies past the end"},
        {"no sections", [](MiniElf& e) { e.put16(48, 0); }, 32, "it has no loadable section"},
        {"only .bss", [](MiniElf& e) { writeLe32(&e.bytes[e.header(1) + 4], 8); }, 32, "it has no loadable section"},
        {"outside the memory map", [](MiniElf& e) { writeLe32(&e.bytes[e.header(1) + 12], 0x10000000); }, 32,
         "section .text (0x10000000, 6 bytes) lies outside every memory region of the ESP32"},
        {"no native conversion", [](MiniElf&) {}, 66, "no native conversion for the ESP8266"},
        {"flash-mapped off a word boundary", [](MiniElf& e) { writeLe32(&e.bytes[e.header(1) + 12], 0x400D0021); }, 32,
         "its flash-mapped section at 0x400D0021 does not start on a 4-byte boundary"},
    };
    for (const Case& c : cases) {
        // A new file for each case, so that damage does not add up.
        MiniElf elf;
        c.damage(elf);
        ElfConversion conversion = convertFor(elf.bytes, c.chip);
        EXPECT_EQ(conversion.problem, c.problem) << c.what;
        // A refusal must leave no partly built image behind.
        EXPECT_TRUE(conversion.image.empty()) << c.what;
    }
}

// What decides the SDK's layout: the version in a descriptor, else the name
// of the compiler.
TEST(SdkVersion, FromDescriptorsAndCompilerNames) {
    // Takes a string_view so that a std::string with a NUL inside arrives whole.
    auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    // An application descriptor: the magic word at 0 and the SDK version at 0x70. The zero fill
    // ends the version string.
    auto app = [](const char* version) {
        Bytes d(0x100, 0);
        writeLe32(d.data(), 0xABCD5432);
        std::copy(version, version + std::strlen(version), d.begin() + 0x70);
        return d;
    };
    // The bootloader's descriptor is recognised by its first byte and has its version at offset 8.
    Bytes bootloader(80, 0);
    bootloader[0] = 0x50;
    std::copy_n("v5.3-dev", 8, bootloader.begin() + 8);
    // Only the major number is returned. Without the leading "v", as in "5.2", the result is 0.
    EXPECT_EQ(descriptorSdkVersion(app("v5.2.2")), 5u);
    EXPECT_EQ(descriptorSdkVersion(app("v4.4.1-dirty")), 4u);
    EXPECT_EQ(descriptorSdkVersion(app("5.2")), 0u);
    EXPECT_EQ(descriptorSdkVersion(bootloader), 5u);
    EXPECT_EQ(descriptorSdkVersion(bytes("no descriptor at all, just code and data that run on")), 0u);

    EXPECT_EQ(toolchainSdkVersion(bytes("GCC: (crosstool-NG esp-2020r1) 8.2.0")), 4u);
    // Two compiler names separated by a NUL. The expected answer is 5, although the second name is
    // that of the older GCC 4.8.5.
    std::string two = std::string("GCC: (crosstool-NG esp-13.2.0_20230928) 13.2.0") + '\0' +
                      "GCC: (crosstool-NG crosstool-ng-1.22.0-53-g46f160f-dirty) 4.8.5";
    EXPECT_EQ(toolchainSdkVersion(bytes(two)), 5u);
    EXPECT_EQ(toolchainSdkVersion(bytes("GCC: (Debian 12.2.0-14) 12.2.0")), 0u);
    // The text stops where the version would begin, which must give 0.
    EXPECT_EQ(toolchainSdkVersion(bytes("GCC: (crosstool-NG esp-")), 0u);
}

ImageSegment segment(std::uint32_t address, std::uint32_t length) {
    // The data is filled with the low byte of the address, and its size matches the length field.
    return ImageSegment{address, length, std::vector<std::uint8_t>(length, static_cast<std::uint8_t>(address))};
}

// The flash-mapped windows of the addresses the cases use.
bool isFlash(std::uint32_t address) {
    // The upper bounds are exclusive. Address 0, which padding records carry, lies in none of the
    // windows, so the page check skips them.
    return (address >= 0x3F400000 && address < 0x3F800000) || (address >= 0x400D0000 && address < 0x40400000) ||
           (address >= 0x42000000 && address < 0x43000000);
}

// What a record looks like from outside. The default comparison lets whole vectors be compared,
// order included.
struct Placed {
    std::uint32_t address, length;
    bool operator==(const Placed&) const = default;
};

// Records start at offset 24; each flash segment's data must land on the
// offset its address has in its 64 KiB page.
TEST(SegmentLayout, FlashSegmentsOnTheirPageRamFillsTheSpaceBefore) {
    struct Case {
        const char* what;
        std::vector<ImageSegment> flash, ram;
        // Expected records in file order; address 0 marks padding. In the last case the padding's
        // data starts at 0x20 and is 0xFFFC long, so it ends at 0x1001C. The next record's header
        // takes 8 bytes, which puts the flash data at 0x10024, matching the 0x0024 of its address.
        std::vector<Placed> placed;
    } cases[] = {
        {"already on its page",
         {segment(0x3F400020, 0x100)},
         {segment(0x3FFB0000, 0x40)},
         {{0x3F400020, 0x100}, {0x3FFB0000, 0x40}}},
        // The DRAM record ends at 0x1128; the IRAM piece's data runs from 0x1130 to
        // 0x10018, where the flash code's record must start.
        {"RAM split to fill the page",
         {segment(0x3F400020, 0x100), segment(0x400D0020, 0x40)},
         {segment(0x3FFB0000, 0x1000), segment(0x40080000, 0x20000)},
         {{0x3F400020, 0x100},
          {0x3FFB0000, 0x1000},
          {0x40080000, 0xEEE8},
          {0x400D0020, 0x40},
          {0x40080000 + 0xEEE8, 0x20000 - 0xEEE8}}},
        {"no RAM left: padding",
         {segment(0x42000020, 0x10), segment(0x42010020, 0x10)},
         {},
         {{0x42000020, 0x10}, {0, 0x10020 - 0x38 - 8}, {0x42010020, 0x10}}},
        // Three bytes too few for a record: the padding reaches into the next page.
        {"gap smaller than a record", {segment(0x42000024, 0x10)}, {}, {{0, 0x10000 + 4 - 8}, {0x42000024, 0x10}}},
    };
    // Not const, because the segment lists are moved out of the case.
    for (Case& c : cases) {
        std::vector<ImageSegment> out = layOutSegments(std::move(c.flash), std::move(c.ram), 24);
        std::vector<Placed> placed;
        // File position of the current record's header, starting behind the 24-byte image header.
        std::uint32_t offset = 24;
        for (const ImageSegment& s : out) {
            placed.push_back({s.address, s.length});
            EXPECT_EQ(s.data.size(), s.length) << c.what;
            if (isFlash(s.address)) {
                // The MMU maps whole 64 KiB pages, so file offset and address must agree in their
                // low 16 bits. The 8 is the record header before the data: the first record's data
                // starts at 24 + 8 = 0x20, which suits 0x3F400020.
                EXPECT_EQ((offset + 8) % 0x10000, s.address % 0x10000) << c.what << " " << std::hex << s.address;
            }
            offset += 8 + s.length;
        }
        EXPECT_EQ(placed, c.placed) << c.what;
    }
}

}  // namespace
}  // namespace tamblor
