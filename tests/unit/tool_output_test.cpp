// Reading what the toolchain's programs print.
#include <gtest/gtest.h>

#include "image/tool_output.h"

namespace tamblor {
namespace {

// Of the nine lines four yield symbols and two yield undefined names. The weak symbol, the blank
// line and the line without a name are dropped without an error.
TEST(SymbolListing, TakesDefinedSymbolsAndNamesUndefinedOnes) {
    // As nm prints it; the last lines as the Windows build of nm ends them.
    const char* text =
        "3ffe8000 D _data_start\n"
        "         U missing_fn\n"
        "40210000 T _irom0_text_start\n"
        "         w weak_hook\n"
        "\n"
        "00000000 a\n"
        "40100000 T _text_start\r\n"
        "         U other_missing\r\n"
        "3ffe8800 R _rodata_start";
    SymbolListing listing = parseSymbolListing(text);
    ASSERT_EQ(listing.symbols.size(), 4u);
    EXPECT_EQ(listing.symbols[0].name, "_data_start");
    EXPECT_EQ(listing.symbols[0].value, 0x3FFE8000u);
    EXPECT_EQ(listing.symbols[1].name, "_irom0_text_start");
    EXPECT_EQ(listing.symbols[1].value, 0x40210000u);
    EXPECT_EQ(listing.symbols[2].name, "_text_start");
    EXPECT_EQ(listing.symbols[3].value, 0x3FFE8800u);
    // Comparing whole strings also shows that the carriage return is cut from other_missing.
    EXPECT_EQ(listing.undefined, (std::vector<std::string>{"missing_fn", "other_missing"}));
}

// 300 characters would overrun or be cut by a small fixed name buffer. The lower-case t shows that
// local symbols are taken as well.
TEST(SymbolListing, KeepsLongNamesWhole) {
    std::string name(300, 'x');
    SymbolListing listing = parseSymbolListing("40100010 t " + name + "\n");
    ASSERT_EQ(listing.symbols.size(), 1u);
    EXPECT_EQ(listing.symbols[0].name, name);
}

TEST(EntryPoint, FirstEntryLineOfTheHeaderReport) {
    struct Case {
        const char* text;
        std::uint32_t entry;
    };
    // The first entry line with a number wins, even if that number is 0: the second case gives 0,
    // not the later 0x1, so 0 stays distinct from kNoAddress. The third skips a line without a
    // number and reads upper-case digits after a tab. A similar label, as in the fourth, does not
    // count.
    const Case cases[] = {
        {"ELF Header:\n  Type:                              EXEC (Executable file)\n"
         "  Entry point address:               0x40100004\n  Start of program headers:          52\n",
         0x40100004},
        {"  Entry point address:               0x0\r\n  Entry point address: 0x1\n", 0},
        {"Entry point address:\n\tEntry point address:\t0x4010ABCD\n", 0x4010ABCD},  // no number: look on
        {"ELF Header:\n  Entry point: 0x40100004\n", kNoAddress},
        {"", kNoAddress},
    };
    for (const Case& c : cases) EXPECT_EQ(parseEntryPoint(c.text), c.entry) << c.text;
}

}  // namespace
}  // namespace tamblor
