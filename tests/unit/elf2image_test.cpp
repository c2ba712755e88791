// elf2image's pure parts: tool names, header bytes and output names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image/elf2image.h"
#include "image/elf_tools.h"

namespace tamblor {
namespace {

TEST(ElfToolNames, FollowXtensaCore) {
    struct Case {
        const char* core;  // nullptr: unset
        const char* lister;
        const char* reader;
        const char* copier;
    };
    const Case cases[] = {
        {nullptr, "xtensa-lx106-elf-nm", "xtensa-lx106-elf-readelf", "xtensa-lx106-elf-objcopy"},
        {"lx106", "xt-nm", "xt-readelf", "xt-objcopy"},
        {"LX106", "xtensa-lx106-elf-nm", "xtensa-lx106-elf-readelf", "xtensa-lx106-elf-objcopy"},
        {"", "xtensa-lx106-elf-nm", "xtensa-lx106-elf-readelf", "xtensa-lx106-elf-objcopy"},
    };
    const char* saved = std::getenv("XTENSA_CORE");
    std::string savedValue = saved != nullptr ? saved : "";
    for (const Case& c : cases) {
        if (c.core == nullptr) {
            unsetenv("XTENSA_CORE");
        } else {
            setenv("XTENSA_CORE", c.core, 1);
        }
        bool xt = useXtTools();
        EXPECT_STREQ(elfToolName(ElfTool::SymbolLister, xt), c.lister);
        EXPECT_STREQ(elfToolName(ElfTool::HeaderReader, xt), c.reader);
        EXPECT_STREQ(elfToolName(ElfTool::SectionCopier, xt), c.copier);
    }
    if (saved != nullptr) {
        setenv("XTENSA_CORE", savedValue.c_str(), 1);
    } else {
        unsetenv("XTENSA_CORE");
    }
}

TEST(Elf2ImageHeader, SizeAndFrequencyByte) {
    struct Case {
        std::optional<std::uint8_t> size;  // nullopt: no -fs
        std::uint8_t frequency, chip, byte;
    };
    const Case cases[] = {
        // ESP8266 images (the chip, or none given): its own size codes.
        {2, 3, 0, 0x4F},   // 4MB, 80M
        {0, 0, 0, 0x20},   // 1MB, 40M
        {1, 1, 66, 0x31},  // 2MB, 26M
        {3, 2, 66, 0x82},  // 8MB, 20M
        // ESP32 family: the index is the code.
        {2, 3, 32, 0x2F},
        {3, 2, 9, 0x32},
        // No size asked for: code 0 on every chip.
        {std::nullopt, 3, 0, 0x0F},
        {std::nullopt, 0, 66, 0x00},
        {std::nullopt, 2, 32, 0x02},
        // Values not in their lists.
        {0xFF, 0xFF, 0, 0xFF},
        {0xFF, 0, 32, 0xF0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flashSizeFrequencyByte(c.size, c.frequency, c.chip), c.byte)
            << int(c.size.value_or(0xEE)) << " " << int(c.frequency) << " " << int(c.chip);
    }
}

TEST(Elf2ImageNames, BaseFromOutputOrInput) {
    CommandOptions options;
    options.inputPath = "build/app.elf";
    EXPECT_EQ(elfOutputName(elfOutputBase(options), 0), "build/app.elf-@0.bin");
    EXPECT_EQ(elfOutputName(elfOutputBase(options), 0x10000), "build/app.elf-@10000.bin");
    options.outputPath = "out";
    EXPECT_EQ(elfOutputName(elfOutputBase(options), 0xBFDFFFFF), "out@BFDFFFFF.bin");
    EXPECT_EQ(elfOutputName(elfOutputBase(options), 0xABC), "out@ABC.bin");
}

}  // namespace
}  // namespace tamblor
