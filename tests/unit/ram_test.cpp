/*
 * Runs the RAM download and memory dump actions against a scripted chip and checks three things:
 * the requests it recorded, the printed text and the files written. Segments go out as one
 * MEM_BEGIN, then MEM_DATA blocks, and MEM_END closes the whole action. Dumps go the other way,
 * from the chip's register map through READ_REG into a file. Rates and times left vary between
 * runs, so they are stripped before progress text is compared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "scripted_loader.h"
#include "image/firmware_image.h"
#include "link/command.h"
#include "link/wire.h"
#include "progress_text.h"
#include "chip/ram_download.h"
#include "chip/chip_actions.h"
#include "temp_dir.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct RamFixture : test::LinkedChip {
    CommandOptions options;
    test::TempDir temp;
    fs::path folder{temp.path()};
    void SetUp() override {
        LinkedChip::SetUp();
        link.statusLength = 4;
    }
    // Byte 1 of a request is its opcode; the matches keep the order in which they were sent.
    std::vector<Bytes> sent(std::uint8_t opcode) const {
        std::vector<Bytes> out;
        for (const Bytes& r : chip.requests)
            if (r[1] == opcode) out.push_back(r);
        return out;
    }
    // Takes the words by value because the action wants writable char pointers. These point into
    // words, which lives until the action has returned.
    template <typename Run>
    std::pair<bool, std::string> run(Run action, std::vector<std::string> words) {
        std::vector<char*> args;
        for (std::string& w : words) args.push_back(w.data());
        testing::internal::CaptureStdout();
        bool ok = action(link, options, ActionArgs(args.data(), args.size()));
        return {ok, testing::internal::GetCapturedStdout()};
    }
    std::string file(const char* name) const { return (folder / name).string(); }
};

TEST_F(RamFixture, SegmentIsSentInFullBlocksAndOneShortOne) {
    // One byte more than a full block of 6144, so the second block carries a single byte.
    Bytes data(6145);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    FileArg segment;
    fileArgOverMemory(segment, data.data(), static_cast<std::uint32_t>(data.size()), 0x3FFE8000);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(loadRamSegment(&link, segment));
    // The percentage is rounded down: 6144 of 6145 is 99.98 and shows as 99, so 100 appears only
    // with the last byte.
    EXPECT_EQ(withoutRates(testing::internal::GetCapturedStdout()),
              "Downloading 6145 bytes at 3ffe8000: 99 % (6144 of 6145 bytes)\n"
              "Downloading 6145 bytes at 3ffe8000: 100 % (6145 of 6145 bytes)\ndone!\n");
    std::vector<Bytes> begin = sent(MEM_BEGIN), blocks = sent(MEM_DATA);
    ASSERT_EQ(begin.size(), 1u);
    // The payload starts behind the 8-byte header: total size, number of blocks, block size,
    // address. 6145 bytes in blocks of 6144 round up to 2 blocks.
    EXPECT_EQ(getU32(begin[0].data() + 8), 6145u);
    EXPECT_EQ(getU32(begin[0].data() + 12), 2u);
    EXPECT_EQ(getU32(begin[0].data() + 16), 6144u);
    EXPECT_EQ(getU32(begin[0].data() + 20), 0x3FFE8000u);
    ASSERT_EQ(blocks.size(), 2u);
    for (std::uint32_t seq = 0; seq < 2; ++seq) {
        std::uint32_t size = seq == 0 ? 6144 : 1;
        const Bytes& b = blocks[seq];
        // A block has a 16-byte header of its own, with size, sequence and two zero words, so its
        // data starts at offset 24.
        EXPECT_EQ(getU32(b.data() + 8), size);
        EXPECT_EQ(getU32(b.data() + 12), seq);
        EXPECT_EQ(getU32(b.data() + 16) | getU32(b.data() + 20), 0u);
        EXPECT_EQ(Bytes(b.begin() + 24, b.end()), Bytes(data.begin() + seq * 6144, data.begin() + seq * 6144 + size));
        // The checksum in the packet header covers the data only, not the block's own header.
        EXPECT_EQ(getU32(b.data() + 4), imageChecksum(b.data() + 24, size, kChecksumSeed));
    }
}

TEST_F(RamFixture, CompactProgressAndEmptySegment) {
    Bytes data(6144, 0xAB);
    FileArg segment;
    fileArgOverMemory(segment, data.data(), 6144, 0x40100000);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(downloadSegment(&link, segment));
    fileArgOverMemory(segment, data.data(), 0, 0x40100000);
    EXPECT_TRUE(downloadSegment(&link, segment));
    EXPECT_TRUE(loadRamSegment(&link, segment));
    // The compact form gives address and length in hexadecimal: 1800 is 6144. For the empty
    // segment downloadSegment prints nothing, while loadRamSegment prints its opening without
    // "done!". Neither sends a request, so the counts below stay at one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " @40100000L1800Downloading 0 bytes at 40100000");
    EXPECT_EQ(sent(MEM_BEGIN).size(), 1u);
    EXPECT_EQ(sent(MEM_DATA).size(), 1u);
}

TEST_F(RamFixture, LoadRamWithoutEntryStaysInTheLoader) {
    std::ofstream(file("code.bin"), std::ios::binary) << "abcd";
    auto [ok, out] = run(runLoadRam, {"0x3ffe8000:" + file("code.bin")});
    EXPECT_TRUE(ok);
    EXPECT_EQ(withoutRates(out),
              "RAM load\nDownloading 4 bytes at 3ffe8000: 100 % (4 of 4 bytes)\ndone!\n"
              "All segments done, executing at 00000000\n");
    std::vector<Bytes> end = sent(MEM_END);
    ASSERT_EQ(end.size(), 1u);
    // The first word, 1, tells the loader that there is no entry to jump to; the second is the
    // entry address, here 0.
    EXPECT_EQ(getU32(end[0].data() + 8), 1u);
    EXPECT_EQ(getU32(end[0].data() + 12), 0u);
}

// A file that cannot be loaded ends the action: nothing is started.
TEST_F(RamFixture, LoadRamStopsAtAFileItCannotUse) {
    std::ofstream(file("code.bin"), std::ios::binary) << "abcd";
    // The good file after the missing one must not be sent: the single MEM_BEGIN below belongs to
    // the first argument.
    auto [ok, out] = run(runLoadRam, {"0x3ffe8000:" + file("code.bin"), file("missing.bin"), file("code.bin")});
    EXPECT_FALSE(ok);
    EXPECT_EQ(withoutRates(out),
              "RAM load\nDownloading 4 bytes at 3ffe8000: 100 % (4 of 4 bytes)\ndone!\nCould not open file " +
                  file("missing.bin") + "!\n");
    EXPECT_TRUE(sent(MEM_END).empty());
    EXPECT_EQ(sent(MEM_BEGIN).size(), 1u);
}

// Whole words are read; the file holds exactly the bytes asked for.
TEST_F(RamFixture, DumpMemSavesExactlyTheBytesAsked) {
    // Registers are stored little-endian, so 0x04030201 lands in the file as 01 02 03 04.
    chip.registers[0x3FF00050] = 0x04030201;
    chip.registers[0x3FF00054] = 0x08070605;
    auto [ok, out] = run(runDumpMem, {"0x3ff00050L6:" + file("dump.bin")});
    EXPECT_TRUE(ok);
    // Two words are read for 6 bytes, but the progress counts only bytes asked for: 4 of 6, then 6
    // of 6 rather than 8.
    EXPECT_EQ(withoutRates(out),
              "Reading memory at 0x3ff00050: 66 % (4 of 6 bytes)\n"
              "Reading memory at 0x3ff00050: 100 % (6 of 6 bytes)\nDone!\n");
    for (const auto& [length, bytes] : {std::pair<int, std::string>{1, "\x01"},
                                        {3, "\x01\x02\x03"},
                                        {4, "\x01\x02\x03\x04"},
                                        {6, "\x01\x02\x03\x04\x05\x06"}}) {
        // Each length needs a new name, since a dump refuses to overwrite an existing file.
        std::string name = file(("dump" + std::to_string(length) + ".bin").c_str());
        EXPECT_TRUE(run(runDumpMem, {"0x3ff00050L" + std::to_string(length) + ":" + name}).first) << length;
        std::ifstream in(name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << length;
    }
}

TEST_F(RamFixture, DumpMemProgressEveryTenPercent) {
    auto [ok, out] = run(runDumpMem, {"0L2052:" + file("zero.bin")});
    EXPECT_TRUE(ok);
    std::string expected;
    // Each count is the first multiple of 4 to reach the next tenth of 2052. A tenth is 205.2, so
    // the first line comes at 208; two tenths are 410.4, so the next comes at 412.
    for (unsigned done : {208, 412, 616, 824, 1028, 1232, 1440, 1644, 1848, 2052})
        expected += "Reading memory at 0x0: " + std::to_string(done * 100 / 2052) + " % (" + std::to_string(done) +
                    " of 2052 bytes)\n";
    EXPECT_EQ(withoutRates(out), expected + "Done!\n");
    EXPECT_EQ(fs::file_size(file("zero.bin")), 2052u);
}

// Each refusal ends its argument with a line that says what is wrong; no
// "Done!" follows a failure.
TEST_F(RamFixture, DumpMemRefusals) {
    std::ofstream(file("there.bin")) << "xxxx";
    // A refused argument does not end the list: all four get their line, and the action as a whole
    // still fails.
    auto [ok, out] = run(runDumpMem, {"0L4:" + file("there.bin"), file("noaddr.bin"), "0x1000:" + file("nolen.bin"),
                                      "0L4:" + folder.string()});
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Won't overwrite file " + file("there.bin") + "!\nNeither address nor length given at " +
                       file("noaddr.bin") + "\nNeither address nor length given at 0x1000:" + file("nolen.bin") + "\n" +
                       folder.string() + " is a folder, not a regular file\n");
    const std::string forms = "; give a length of at least 1 byte: 0x... hexadecimal, 0... octal, else decimal\n";
    // The last case has no address before the L, yet its length is still examined: 0x4 is read and
    // the k is left over.
    const std::pair<std::string, std::string> lengths[] = {
        {"0x3FF5A004L0:", "the length is 0"},
        {"0x3FF5A004L-4:", "the length is not a number"},
        {"0x3FF5A004Lzz:", "the length is not a number"},
        {"0x3FF5A004L:", "no length behind the L"},
        {"L0x4k:", "the length has characters behind the number"},
    };
    for (const auto& [prefix, problem] : lengths) {
        std::string arg = prefix + file("d.bin");
        auto [refused, line] = run(runDumpMem, {arg});
        EXPECT_FALSE(refused) << arg;
        EXPECT_EQ(line, "Bad length in " + arg + ": " + problem + forms);
    }
    // Refusals are settled before the chip is asked, and no empty output file stays behind.
    EXPECT_TRUE(sent(READ_REG).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "only there.bin";
}

}  // namespace
}  // namespace tamblor
