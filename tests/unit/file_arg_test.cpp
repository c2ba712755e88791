/*
 * Checks how a file argument such as "0x1000L16:name" becomes a FileArg. The prefix parser and the
 * name parser are tried alone first, then loadFileArg, which combines them with reading the file
 * and reporting errors. The flags record where address and length came from and whether the
 * argument owns its data, so most checks compare them exactly. Tests that touch the disk work in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/file_arg.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

using test::Bytes;

TEST(FileArg, PrefixParsing) {
    // Address and length are both optional, and "L" may be upper or lower case. If the text before
    // the colon does not parse as a whole, all of it becomes the path, as with "0x1000L0:fw.bin",
    // whose length is zero.
    struct Case {
        const char* text;
        std::uint8_t flags;
        std::uint32_t address;
        std::uint32_t length;
        const char* path;
    } cases[] = {
        {"0x10000:app.bin", ArgAddrExplicit, 0x10000, 0, "app.bin"},
        {"0x3FF00000L0x400:dump.bin", ArgAddrExplicit | ArgLengthExplicit, 0x3FF00000, 0x400, "dump.bin"},
        {"0x1000l16:d.bin", ArgAddrExplicit | ArgLengthExplicit, 0x1000, 16, "d.bin"},
        {"L4096:app@1000.bin", ArgLengthExplicit, 0, 4096, "app@1000.bin"},
        {"010:a.bin", ArgAddrExplicit, 8, 0, "a.bin"},  // leading 0: octal
        {"4096:a.bin", ArgAddrExplicit, 4096, 0, "a.bin"},
        {" 16:a.bin", 0, 0, 0, " 16:a.bin"},  // no blanks, no sign: a plain name
        {"-1:a.bin", 0, 0, 0, "-1:a.bin"},
        {"0xFFFFFFFFL0xFFFFFFFF:a.bin", ArgAddrExplicit | ArgLengthExplicit, 0xFFFFFFFF, 0xFFFFFFFF, "a.bin"},
        {"0x10:C:\\fw.bin", ArgAddrExplicit, 0x10, 0, "C:\\fw.bin"},
        {"C:\\fw\\app.bin", 0, 0, 0, "C:\\fw\\app.bin"},
        {"L:\\fw.bin", 0, 0, 0, "L:\\fw.bin"},
        {":app.bin", 0, 0, 0, ":app.bin"},
        {"0x1000L0:fw.bin", 0, 0, 0, "0x1000L0:fw.bin"},
        {"0x1000L:fw.bin", 0, 0, 0, "0x1000L:fw.bin"},
        {"0x1000x:fw.bin", 0, 0, 0, "0x1000x:fw.bin"},
        {"0b101:fw.bin", 0, 0, 0, "0b101:fw.bin"},  // no binary numbers
        {"app.bin", 0, 0, 0, "app.bin"},
    };
    for (const Case& c : cases) {
        FileArg arg;
        // True also when there is no prefix: a plain name is not an error.
        EXPECT_TRUE(parseFileArgPrefix(arg, c.text)) << c.text;
        EXPECT_EQ(arg.flags, c.flags) << c.text;
        EXPECT_STREQ(arg.path, c.path) << c.text;
        // Address and length are compared only when their flag is set.
        if (c.flags & ArgAddrExplicit) {
            EXPECT_EQ(arg.address, c.address) << c.text;
        }
        if (c.flags & ArgLengthExplicit) {
            EXPECT_EQ(arg.length, c.length) << c.text;
        }
    }
}

// Wider than 32 bits is refused, never clamped.
TEST(FileArg, WideNumbersAreRefused) {
    // 4294967296 is 2^32, the first value that does not fit. In the third text the address is fine
    // and only the length is too wide, yet no flag may be left set.
    for (const char* text : {"0x100000000:a.bin", "4294967296:a.bin", "0x0L0x100000000:a.bin", "L99999999999:a.bin"}) {
        FileArg arg;
        EXPECT_FALSE(parseFileArgPrefix(arg, text)) << text;
        EXPECT_EQ(arg.flags, 0) << text;
    }
    FileArg arg;
    // Digits in a name are hexadecimal, so this is 2^32 as well.
    arg.path = "fw@100000000.bin";
    EXPECT_FALSE(parseNameAddress(arg));
    EXPECT_EQ(arg.flags, 0);
    std::string out = test::captureStdout([&] { loadFileArg(arg, "0x100000000:a.bin"); });
    EXPECT_EQ(out, "Number wider than 32 bits in 0x100000000:a.bin\n");
    EXPECT_EQ(arg.flags, ArgRefused);
    out = test::captureStdout([&] { loadFileArg(arg, "0x1000:"); });
    EXPECT_EQ(out, "No file name in 0x1000:\n");
    // The address had been accepted before the missing name was noticed, so its flag stays beside
    // the refusal.
    EXPECT_EQ(arg.flags, ArgRefused | ArgAddrExplicit);
}

// Text before the first ":" that starts as a number is meant as an address.
TEST(FileArg, AddressWithCharactersBehindIt) {
    // The number is the length of the text before the first colon: "0x10000 " has 8 characters,
    // the blank included.
    const std::pair<const char*, std::size_t> refused[] = {{"0x10000 :f", 8}, {"0x1000x:fw.bin", 7}, {"12ab:x:y", 4}};
    for (auto [text, prefix] : refused) {
        std::size_t length = 0;
        EXPECT_STREQ(prefixAddressProblem(text, length), "has characters behind the number") << text;
        EXPECT_EQ(length, prefix) << text;
    }
    // No complaint for valid prefixes, nor for text that does not start with a digit. "./" in
    // front thus lets a file have a name that looks like an address.
    for (const char* text : {"0x10000:f", "0x1000L16:f", "L16:f", "./0x1 :f", "C:\\fw.bin", "app.bin", " 16:a.bin"}) {
        std::size_t length = 0;
        EXPECT_EQ(prefixAddressProblem(text, length), nullptr) << text;
    }
    FileArg arg;
    // parseFileArgPrefix alone takes such text for a plain name; loadFileArg refuses it, so a
    // mistyped address is not mistaken for a file.
    std::string out = test::captureStdout([&] { loadFileArg(arg, "0x10000 :f"); });
    EXPECT_EQ(out,
              "Bad address 0x10000 : the address has characters behind the number; give 32-bit numbers: 0x... "
              "hexadecimal, 0... octal, else decimal\n");
    EXPECT_EQ(arg.flags, ArgRefused);
}

// The address runs from the last "@" to the next dot or the end, and all of it must be
// hexadecimal, with or without 0x. "app@10000" therefore means 0x10000, while the prefix "4096:"
// is decimal. An "@" in a folder name does not count.
TEST(FileArg, AddressFromName) {
    struct Case {
        const char* path;
        bool found;
        std::uint32_t address;
    } cases[] = {
        {"app@10000.bin", true, 0x10000},
        {"app@0x10000.bin", true, 0x10000},
        {"app@10000", true, 0x10000},
        {"app@c.bin", true, 0xC},
        {"app@10000_v2.bin", false, 0},
        {"a@1000@x.bin", false, 0},
        {"C:\\dir\\fw@40000.bin", true, 0x40000},
        {"dir@5\\fw.bin", false, 0},
        {"dir@5/fw.bin", false, 0},
        {"x/y@20.tar.gz", true, 0x20},
        {"app@.bin", false, 0},
        {"app.bin", false, 0},
    };
    for (const Case& c : cases) {
        FileArg arg;
        arg.path = c.path;
        // A name without an address also succeeds; only the flag tells the difference.
        EXPECT_TRUE(parseNameAddress(arg)) << c.path;
        EXPECT_EQ((arg.flags & ArgAddrImplied) != 0, c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(arg.address, c.address) << c.path;
        }
    }
}

TEST(FileArg, Loading) {
    test::TempFolder folder;
    test::writeBytes(folder.file("fw.bin"), Bytes(10, 0x42));
    test::writeBytes(folder.file("fw@1000.bin"), Bytes(6, 1));
    test::writeBytes(folder.file("empty.bin"), Bytes{});
    struct Case {
        std::string text;
        bool data;
        std::uint8_t flags;
        std::uint32_t address;
        std::uint32_t length;
    } cases[] = {
        {"0x1000:" + folder.file("fw.bin"), true, ArgOwnsData | ArgAddrExplicit | ArgLengthImplied, 0x1000, 10},
        {folder.file("fw@1000.bin"), true, ArgOwnsData | ArgAddrImplied | ArgLengthImplied, 0x1000, 6},
        {"0x2000:" + folder.file("fw@1000.bin"), true, ArgOwnsData | ArgAddrExplicit | ArgLengthImplied, 0x2000, 6},
        {"0x0L4:" + folder.file("fw.bin"), true, ArgOwnsData | ArgAddrExplicit | ArgLengthExplicit, 0, 4},
        {"0x3FF00000L0x100:" + folder.file("out.bin"), false, ArgAddrExplicit | ArgLengthExplicit, 0x3FF00000, 0x100},
        {folder.file("new@3000.bin"), false, ArgAddrImplied, 0x3000, 0},
        {"0:" + folder.file("empty.bin"), true, ArgOwnsData | ArgAddrExplicit | ArgLengthImplied, 0, 0},
        {folder.path(), false, ArgRefused, 0, 0},  // a folder is no file
    };
    for (const Case& c : cases) {
        FileArg arg;
        (void)test::captureStdout([&] { loadFileArg(arg, c.text.c_str()); });
        // An empty file still has a data pointer, with length 0. Null means that nothing was
        // loaded.
        EXPECT_EQ(arg.data != nullptr, c.data) << c.text;
        EXPECT_EQ(arg.flags, c.flags) << c.text;
        EXPECT_EQ(arg.address, c.address) << c.text;
        EXPECT_EQ(arg.length, c.length) << c.text;
        if (c.data) {
            EXPECT_EQ(arg.rawLength, c.length) << c.text;
        }
        releaseFileArg(arg);
        // Releasing clears the ownership flag, so the second call finds nothing to free.
        EXPECT_EQ(arg.flags & ArgOwnsData, 0) << c.text;
        releaseFileArg(arg);  // a second release does nothing
    }
}

TEST(FileArg, ShortReadDropsTheArgument) {
    test::TempFolder folder;
    test::writeBytes(folder.file("small.bin"), Bytes(10, 1));
    // Asks for 100 bytes of a file that has 10.
    std::string text = "0x0L100:" + folder.file("small.bin");
    FileArg arg;
    std::string out = test::captureStdout([&] { loadFileArg(arg, text.c_str()); });
    EXPECT_EQ(out, "Error reading file " + folder.file("small.bin") + "\n");
    // The failed read leaves neither a pointer nor ownership, so the caller has nothing to
    // release.
    EXPECT_EQ(arg.data, nullptr);
    EXPECT_TRUE(arg.flags & ArgRefused);
    EXPECT_FALSE(arg.flags & ArgOwnsData);
}

TEST(FileArg, OverMemory) {
    const std::uint8_t bytes[3] = {1, 2, 3};
    FileArg arg;
    // The argument points at the caller's array without copying it, so the array must outlive the
    // argument.
    fileArgOverMemory(arg, bytes, 3, 0x40000000);
    EXPECT_EQ(arg.path, nullptr);
    EXPECT_EQ(arg.data, bytes);
    EXPECT_EQ(arg.flags, 0x03);
    EXPECT_EQ(arg.rawLength, 3u);
    // Must not free the array, which was never allocated on the heap.
    releaseFileArg(arg);
    EXPECT_EQ(arg.data, bytes);  // borrowed bytes stay
}

}  // namespace
}  // namespace tamblor
