#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "image/segments.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

using test::Bytes;

// One callback's segment. The bytes are copied, so they can be checked after the walk whatever
// becomes of the walk's own buffer.
struct Seen {
    std::uint32_t address;
    std::uint32_t length;
    std::uint8_t flags;
    Bytes data;
};

struct Recorder {
    std::vector<Seen> seen;
    int stopAfter = -1;  // return false on this call (0-based); -1: never
};

// Callback for the walks; `user` must point to a Recorder. The segment is stored before the
// decision to stop, so the call that returns false is recorded too. With stopAfter 1, the second
// call leaves two entries, index 1 matches, and the walk is told to stop.
bool record(void* user, FileArg& segment) {
    auto* recorder = static_cast<Recorder*>(user);
    recorder->seen.push_back(
        {segment.address, segment.length, segment.flags, Bytes(segment.data, segment.data + segment.length)});
    return recorder->stopAfter != static_cast<int>(recorder->seen.size()) - 1;
}

// The defaults give a loadable entry (type 1 is PT_LOAD). The tests fill these fields by position,
// so their order matters.
struct ProgramHeaderFields {
    std::uint32_t type = 1;
    std::uint32_t offset = 0;
    std::uint32_t vaddr = 0;
    std::uint32_t paddr = 0;
    std::uint32_t filesz = 0;
};

// A 32-bit little-endian ELF file: the 52-byte header, the program headers
// at offset 52, then `body`.
Bytes makeElf(std::uint32_t entry, const std::vector<ProgramHeaderFields>& headers, const Bytes& body) {
    Bytes out(52, 0);
    out[0] = 0x7F;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    // Class 1 is 32-bit and data encoding 1 is little-endian.
    out[4] = 1;
    out[5] = 1;
    test::putLe32(out, 24, entry);
    // Entry point at 24, offset of the program headers at 28, size of one header at 42 and their
    // count at 44. The two 16-bit fields get only their low byte, which is enough for up to 255
    // headers.
    test::putLe32(out, 28, 52);
    out[42] = 32;
    out[44] = static_cast<std::uint8_t>(headers.size());
    for (const ProgramHeaderFields& h : headers) {
        std::size_t at = out.size();
        out.resize(at + 32, 0);
        test::putLe32(out, at + 0, h.type);
        test::putLe32(out, at + 4, h.offset);
        test::putLe32(out, at + 8, h.vaddr);
        test::putLe32(out, at + 12, h.paddr);
        test::putLe32(out, at + 16, h.filesz);
        // The size in memory is set equal to the size in the file. Flags and alignment stay zero.
        test::putLe32(out, at + 20, h.filesz);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// This comes to 148. With a single header the body starts at 52 + 32 = 84, the number used in the
// tests for damaged files.
constexpr std::uint32_t kBody = 52 + 3 * 32;  // where the body of a three-header ELF starts

Bytes threeSegmentElf() {
    Bytes body{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return makeElf(0x40080400,
                   {{1, kBody, 0x400D0000, 0x40080000, 4},  // loads at its physical address
                    {1, kBody + 4, 0, 0x3FFB0000, 0},       // .bss-like: no bytes in the file
                    {4, kBody + 4, 0, 0x3FFB1000, 6}},      // not PT_LOAD
                   body);
}

// Only a pointer and a length are handed on here, so keep the bytes alive as long as the result is
// in use.
FileArg over(const Bytes& bytes) {
    FileArg arg;
    fileArgOverMemory(arg, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    return arg;
}

TEST(Segments, IsElfFile) {
    Bytes elf = threeSegmentElf();
    // 32 bytes are the least the check accepts, even when the magic is right.
    EXPECT_TRUE(isElfFile(elf.data(), 32));
    EXPECT_FALSE(isElfFile(elf.data(), 31));
    elf[3] = 'G';
    EXPECT_FALSE(isElfFile(elf.data(), static_cast<std::uint32_t>(elf.size())));
}

TEST(Segments, ElfWalk) {
    Bytes elf = threeSegmentElf();
    Recorder recorder;
    std::uint32_t entry = 0;
    ASSERT_TRUE(walkElfSegments(over(elf), record, &recorder, &entry));
    EXPECT_EQ(entry, 0x40080400u);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].address, 0x40080000u);
    EXPECT_EQ(recorder.seen[0].data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(recorder.seen[0].flags, ArgSegmentFlags);
}

TEST(Segments, ElfWalkStopsWhenTheCallbackSaysSo) {
    Bytes elf = makeElf(0, {{1, kBody, 0, 0x1000, 2}, {1, kBody + 2, 0, 0x2000, 2}, {1, kBody, 0, 0x3000, 1}},
                        Bytes{1, 2, 3, 4});
    Recorder recorder;
    // The second segment is turned down, so the third is never offered and the walk itself returns
    // false. The null entry pointer shows that a caller may do without the entry point.
    recorder.stopAfter = 1;
    EXPECT_FALSE(walkElfSegments(over(elf), record, &recorder, nullptr));
    EXPECT_EQ(recorder.seen.size(), 2u);
}

// Two cases guard against 32-bit wrap-around: 0xFFFFFFF0 + 32 would become 16 and 0xFFFFFFFF + 2
// would become 1, both apparently inside the file. The others miss by plain size: 40 headers need
// 1332 bytes, and a segment of 3 bytes at 84 ends at 87, while each file has 86. The cut header
// has 40 of its 52 bytes, enough for isElfFile but not for the walk.
TEST(Segments, ElfOutsideItsDataIsRefused) {
    Bytes headerPast = makeElf(0, {{1, kBody, 0, 0x1000, 2}}, {});
    test::putLe32(headerPast, 28, 0xFFFFFFF0);  // e_phoff far past the end
    Bytes countPast = makeElf(0, {{1, 84, 0, 0x1000, 2}}, Bytes{1, 2});
    countPast[44] = 40;  // more headers than the file holds
    Bytes segmentPast = makeElf(0, {{1, 84, 0, 0x1000, 3}}, Bytes{1, 2});
    Bytes offsetWraps = makeElf(0, {{1, 0xFFFFFFFF, 0, 0x1000, 2}}, Bytes{1, 2});
    Bytes cutHeader = makeElf(0, {}, {});
    cutHeader.resize(40);
    struct Case {
        const char* name;
        Bytes file;
        const char* problem;
    } cases[] = {
        {"program headers past the end", headerPast, "a program header lies past the end"},
        {"count past the end", countPast, "a program header lies past the end"},
        {"segment past the end", segmentPast, "a segment lies past the end"},
        {"offset that wraps", offsetWraps, "a segment lies past the end"},
        {"header cut short", cutHeader, "its header is cut short"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // An arbitrary start value, to show that a refused file leaves the caller's entry point
        // alone.
        std::uint32_t entry = 7;
        FileArg file = over(c.file);
        file.path = "bad.elf";
        std::string out;
        bool ok = true;
        out = test::captureStdout([&] { ok = walkElfSegments(file, record, &recorder, &entry); });
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(out, std::string("Bad ELF file bad.elf: ") + c.problem + "\n") << c.name;
        EXPECT_TRUE(recorder.seen.empty()) << c.name;
        EXPECT_EQ(entry, 7u) << c.name;
    }
}

TEST(Segments, ImageWalk) {
    Bytes image = test::buildImage(
        {.entry = 0x40080010, .segments = {{0x3FFB0000, Bytes{1, 2, 3, 4, 5}}, {0x40080000, Bytes{6, 7, 8, 9}}}});
    Recorder recorder;
    std::uint32_t entry = 0;
    ASSERT_TRUE(walkImageSegments(over(image), record, &recorder, &entry));
    EXPECT_EQ(entry, 0x40080010u);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0].data, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(recorder.seen[1].address, 0x40080000u);
    EXPECT_EQ(recorder.seen[1].data, (Bytes{6, 7, 8, 9}));

    Bytes past = image;
    // The first segment record starts at 24 with the address, and its length follows at 28. A
    // length of 65536 reaches far past the end of this small file.
    test::putLe32(past, 24 + 4, 0x10000);
    FileArg file = over(past);
    file.path = "bad.bin";
    Recorder none;
    bool ok = true;
    std::string out = test::captureStdout([&] { ok = walkImageSegments(file, record, &none, nullptr); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Bad firmware image bad.bin: a segment lies past the end (segment #0)\n");
    EXPECT_TRUE(none.seen.empty());

    // The cut at 44 bytes keeps the first segment whole and ends inside the second segment's
    // record. Byte 1 is the segment count; with 2 there, the walk has to look for that record. No
    // path is set, so the message says "(in memory)".
    Bytes recordPast(image.begin(), image.begin() + 24 + 8 + 8 + 4);
    recordPast[1] = 2;
    out = test::captureStdout([&] { ok = walkImageSegments(over(recordPast), record, &none, nullptr); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Bad firmware image (in memory): a segment record lies past the end (segment #1)\n");
}

TEST(Segments, ForEachSegmentDispatch) {
    test::TempFolder folder;
    Bytes image = test::buildImage(
        {.entry = 0x40080010, .segments = {{0x3FFB0000, Bytes{1, 2, 3, 4}}, {0x40080000, Bytes{5, 6, 7, 8}}}});
    test::writeBytes(folder.file("app.img"), image);
    test::writeBytes(folder.file("raw.bin"), Bytes{9, 9, 9});
    test::writeBytes(folder.file("raw@4000.bin"), Bytes{8, 8});
    test::writeBytes(folder.file("empty.bin"), Bytes{});
    test::writeBytes(folder.file("prog.elf"), threeSegmentElf());
    test::writeBytes(folder.file("short.bin"), Bytes{1});
    test::writeBytes(folder.file("fw.bin.gz"), test::makeGzip(Bytes(5000, 0xE9)));

    struct Case {
        std::string text;
        bool result;
        std::vector<std::uint32_t> addresses;  // one per callback
        std::string out;
        std::uint32_t entry = 0x1234;  // left alone unless an ELF or image source sets it
    } cases[] = {
        {folder.file("app.img"), true, {0x3FFB0000, 0x40080000}, "", 0x40080010},
        {"0x0:" + folder.file("app.img"), true, {0}, ""},  // with an address: the raw bytes, whole
        {"0x10000:" + folder.file("raw.bin"), true, {0x10000}, ""},
        {folder.file("raw@4000.bin"), true, {0x4000}, ""},
        {folder.file("raw.bin"), false, {}, "Address necessary\n"},
        {"0x8000:" + folder.file("empty.bin"), true, {0x8000}, ""},
        {folder.file("empty.bin"), false, {}, "Address necessary\n"},
        {"0x5000:" + folder.file("prog.elf"), true, {0x40080000}, "", 0x40080400},  // the prefix is ignored
        {folder.file("missing.bin"), false, {}, "Could not open file " + folder.file("missing.bin") + "!\n"},
        {"0x0:" + folder.file("missing.bin"),
         false,
         {},
         "Could not open file 0x0:" + folder.file("missing.bin") + "!\n"},
        {"0x0L1:" + folder.file("raw.bin"), false, {}, "Length argument not allowed here\n"},
        {"0x0L4:" + folder.file("short.bin"), false, {}, "Error reading file " + folder.file("short.bin") + "\n"},
        {folder.file("fw.bin.gz"), true, {0}, ""},  // gzip goes whole, even without address
    };
    for (const Case& c : cases) {
        Recorder recorder;
        std::uint32_t entry = 0x1234;
        bool ok = false;
        std::string out = test::captureStdout([&] { ok = forEachSegment(c.text.c_str(), record, &recorder, &entry); });
        EXPECT_EQ(ok, c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
        std::vector<std::uint32_t> addresses;
        for (const Seen& s : recorder.seen) addresses.push_back(s.address);
        EXPECT_EQ(addresses, c.addresses) << c.text;
        EXPECT_EQ(entry, c.entry) << c.text;
        if (c.text.ends_with(".gz")) {
            ASSERT_EQ(recorder.seen.size(), 1u);
            EXPECT_EQ(recorder.seen[0].flags, ArgOwnsData | ArgZlib | ArgLengthImplied);
            EXPECT_EQ(recorder.seen[0].data[0], 0x78);
        }
    }
}

TEST(Segments, ForEachSegmentBuildsImage) {
    test::TempFolder folder;
    test::writeBytes(folder.file("prog.elf"), threeSegmentElf());
    FirmwareImage image;
    initImage(image, 32, nullptr);
    std::uint32_t entry = 0;
    std::string path = folder.file("prog.elf");
    // addImageSegment has the callback's signature and takes the image as its user pointer, so a
    // file can be turned into an image without a step in between.
    ASSERT_TRUE(forEachSegment(path.c_str(), addImageSegment, &image, &entry));
    ASSERT_EQ(image.segments.size(), 1u);
    EXPECT_EQ(image.segments[0].address, 0x40080000u);
    EXPECT_EQ(image.segments[0].data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(entry, 0x40080400u);
}

// A program the Xtensa toolchain compiled and linked: each section is a
// program segment, and the walk hands over the bytes the toolchain's own
// objcopy cuts out, at the section's address.
TEST(Segments, CompiledElf) {
    if (const char* why = test::fixtureMissing("ram_app.elf")) GTEST_SKIP() << why;
    FirmwareImage fromElf;
    initImage(fromElf, 66, nullptr);
    std::uint32_t entry = 0;
    std::string elf = test::fixturePath("ram_app.elf");
    ASSERT_TRUE(forEachSegment(elf.c_str(), addImageSegment, &fromElf, &entry));
    Bytes header = test::readBytes(elf);
    EXPECT_EQ(entry, header[24] | header[25] << 8 | header[26] << 16 | std::uint32_t(header[27]) << 24);
    const std::pair<const char*, std::uint32_t> sections[] = {{"ram_app.text.bin", 0x40100000},
                                                              {"ram_app.data.bin", 0x3FFE8000},
                                                              {"ram_app.rodata.bin", 0x3FFE8800}};
    ASSERT_EQ(fromElf.segments.size(), std::size(sections));
    for (std::size_t i = 0; i < std::size(sections); ++i) {
        Bytes bytes = test::readBytes(test::fixturePath(sections[i].first));
        ASSERT_FALSE(bytes.empty()) << sections[i].first;
        EXPECT_EQ(fromElf.segments[i].address, sections[i].second);
        bytes.resize((bytes.size() + 3) & ~std::size_t{3});  // the image pads each segment
        EXPECT_EQ(fromElf.segments[i].length, bytes.size());
        EXPECT_EQ(fromElf.segments[i].data, bytes) << sections[i].first;
    }
    freeImage(fromElf);
}

}  // namespace
}  // namespace tamblor
