// What the monitor makes of a chip's console: line ends, the panic lines and
// their addresses, the function symbols of an ELF file and the notes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/address_notes.h"
#include "image/elf_symbols.h"
#include "image/file_io.h"
#include "chip/console_filter.h"

namespace tamblor {
namespace {

std::string pass(ConsoleFilter& filter, const std::string& piece) {
    return filterConsole(filter, {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
}

TEST(ConsoleFilter, LineEndsBecomeTheConsolesAndTheRestPassesUnchanged) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string shown;
    };
    const Case cases[] = {
        {"CR LF", {"one\r\ntwo\r\n"}, "one\ntwo\n"},
        {"LF alone", {"one\ntwo\n"}, "one\ntwo\n"},
        {"CR LF split between reads", {"one\r", "\ntwo"}, "one\ntwo"},
        {"a CR of its own stays", {"50%\r100%\r\n"}, "50%\r100%\n"},
        {"CR CR LF", {"x\r\r\n"}, "x\r\n"},
        {"bytes of any value",
         {std::string("\x00\x1b[0;32mI\x1b[0m\xff\n", 14)},
         std::string("\x00\x1b[0;32mI\x1b[0m\xff\n", 14)},
    };
    for (const Case& c : cases) {
        ConsoleFilter filter;
        std::string shown;
        for (const std::string& piece : c.pieces) shown += pass(filter, piece);
        shown += flushConsole(filter);
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST(ConsoleFilter, ACrAtTheEndIsHeldUntilTheNextByteOrTheEnd) {
    ConsoleFilter filter;
    EXPECT_EQ(pass(filter, "done\r"), "done");
    EXPECT_EQ(flushConsole(filter), "\r");
    EXPECT_EQ(flushConsole(filter), "");
}

TEST(PanicLines, CodeAddressesOfBacktracesAndRegisterDumps) {
    struct Case {
        const char* line;
        bool panic;
        std::vector<std::uint32_t> addresses;
    };
    const Case cases[] = {
        {"Backtrace: 0x400d1234:0x3ffb1230 0x400D5678:0x3ffb1250 |<-CORRUPTED",
         true,
         {0x400d1234, 0x3ffb1230, 0x400d5678, 0x3ffb1250}},
        {"PC      : 0x400d1234  PS      : 0x00060030  A0      : 0x800d5678",
         true,
         {0x400d1234, 0x00060030, 0x800d5678}},
        {"MEPC    : 0x42000abc  RA      : 0x42000def  SP      : 0x3fc8f000",
         true,
         {0x42000abc, 0x42000def, 0x3fc8f000}},
        {"RA : 0x42000def", true, {0x42000def}},
        {"epc1=0x40201234, epc2=0x00000000", true, {0x40201234, 0x00000000}},
        {"I (31) boot: loaded 0x400d1234", false, {0x400d1234}},
        {"EPC: is no register here", false, {}},
        {"MPC : 0x40000000", false, {0x40000000}},
        {"short 0x4000 and long 0x400d12345 and 0x400d1234x", false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPanicLine(c.line), c.panic) << c.line;
        EXPECT_EQ(lineAddresses(c.line), c.addresses) << c.line;
    }
}

TEST(ElfSymbols, FunctionsAreFoundByAnyAddressInside) {
    ElfSymbols symbols{kElfMachineXtensa,
                       {{0x40100000, 0x10, "first"},
                        {0x40100010, 0, "unsized"},
                        {0x40200000, 8, "alias_a"},
                        {0x40200000, 8, "alias_b"}}};
    struct Case {
        std::uint32_t address;
        const char* name;  // its start; nullptr: none (either alias will do)
    };
    const Case cases[] = {
        {0x3fffffff, nullptr},   {0x40100000, "first"}, {0x4010000f, "first"},  {0x40100010, "unsized"},
        {0x40100fff, "unsized"}, {0x40110010, nullptr}, {0x40200007, "alias_"}, {0x40200008, nullptr},
    };
    for (const Case& c : cases) {
        const ElfFunction* f = functionAt(symbols, c.address);
        if (c.name == nullptr) EXPECT_EQ(f, nullptr) << std::hex << c.address;
        else EXPECT_TRUE(f != nullptr && f->name.rfind(c.name, 0) == 0) << std::hex << c.address;
    }
}

std::vector<std::uint8_t> fixtureElf() {
    return readFileStart((std::string(TAMBLOR_FIXTURE_DIR) + "/ram_app.elf").c_str(), kAnySize).bytes;
}

TEST(ElfSymbols, TheFixturesFunctionsAndMachine) {
    std::vector<std::uint8_t> elf = fixtureElf();
    if (elf.empty()) GTEST_SKIP() << "the fixture ELF needs the Xtensa compiler";
    std::optional<ElfSymbols> symbols = readElfSymbols(elf);
    ASSERT_TRUE(symbols);
    EXPECT_EQ(symbols->machine, kElfMachineXtensa);
    std::vector<std::string> names;
    for (const ElfFunction& f : symbols->functions) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"twice", "call_entry"}));  // data and section symbols are no functions
}

TEST(ElfSymbols, MalformedFilesAreRefused) {
    std::vector<std::uint8_t> elf = fixtureElf();
    if (elf.empty()) GTEST_SKIP() << "the fixture ELF needs the Xtensa compiler";
    constexpr std::size_t kSectionTableAt = 32;
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"not ELF", 0, 0x7E},
        {"64-bit", 4, 2},
        {"big-endian", 5, 2},
        {"section table beyond the end", kSectionTableAt + 3, 0x7F},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = elf;
        bad[c.at] = c.value;
        EXPECT_FALSE(readElfSymbols(bad)) << c.name;
    }
    EXPECT_FALSE(readElfSymbols(std::vector<std::uint8_t>(elf.begin(), elf.begin() + 40))) << "cut in its header";
    EXPECT_FALSE(readElfSymbols(std::vector<std::uint8_t>(elf.begin(), elf.end() - 1))) << "cut in its tables";
}

TEST(AddressNotes, EachCodeAddressOfAPanicLineInAFunctionGetsANote) {
    AddressNotes notes{"app.elf",
                       {kElfMachineRiscv, {{0x42000000, 0x40, "app_main"}, {0x42000040, 0x20, "helper"}}},
                       {}};
    ConsoleFilter filter{.notes = &notes};
    EXPECT_EQ(pass(filter, "MEPC    : 0x42000010  RA      : 0x42000044  SP      : 0x3fc8f000\r\n"),
              "MEPC    : 0x42000010  RA      : 0x42000044  SP      : 0x3fc8f000\n"
              "0x42000010: app_main\n"
              "0x42000044: helper\n");
    EXPECT_EQ(pass(filter, "I (5) app: at 0x42000010\r\n"), "I (5) app: at 0x42000010\n");  // no panic line
    EXPECT_EQ(pass(filter, "Backtrace: 0x4200"), "Backtrace: 0x4200");
    EXPECT_EQ(pass(filter, "0050:0x3fc8f010\n"), "0050:0x3fc8f010\n0x42000050: helper\n");  // a line over two reads
}

}  // namespace
}  // namespace tamblor
