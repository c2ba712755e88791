// Which stretches of a file go to the chip, given the stub's digests of the sectors it covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/sector_compare.h"

namespace tamblor {
namespace {

constexpr std::uint32_t kSector = 4096;

// A file at `address` whose piece i is filled with pieces[i] ('F': 0xFF); `differ` names the pieces
// the chip holds otherwise.
struct RunCase {
    const char* what;
    std::uint32_t address;
    std::string pieces;
    std::string differ;  // 'x' under each piece that differs
    std::vector<DataRun> runs;
};

const RunCase kCases[] = {
    {"all equal", 0x10000, "abcd", "....", {}},
    {"all differ: one run", 0x10000, "abcd", "xxxx", {{0, 4 * kSector}}},
    {"data parts two runs", 0x10000, "abcde", "x..x.", {{0, kSector}, {3 * kSector, kSector}}},
    {"0xFF pieces part them: one run", 0x10000, "aFFb", "x..x", {{0, 4 * kSector}}},
    {"0xFF and data part them", 0x10000, "aFbb", "x..x", {{0, kSector}, {3 * kSector, kSector}}},
    {"0xFF at the end is not sent", 0x10000, "abFF", "xx..", {{0, 2 * kSector}}},
    {"first piece partial", 0x10800, "abc", "x.x", {{0, kSector / 2}, {kSector / 2 + kSector, kSector}}},
};

std::vector<std::uint8_t> fileOf(const RunCase& c) {
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const std::uint32_t length = i == 0 ? kSector - c.address % kSector : kSector;
        data.insert(data.end(), length, c.pieces[i] == 'F' ? 0xFF : static_cast<std::uint8_t>(c.pieces[i]));
    }
    return data;
}

TEST(SectorCompare, RunsOfTheDifferingPieces) {
    for (const RunCase& c : kCases) {
        const std::vector<std::uint8_t> data = fileOf(c);
        std::vector<Digest> chip = sectorDigests(data, c.address);
        ASSERT_EQ(chip.size(), c.pieces.size()) << c.what;
        for (std::size_t i = 0; i < chip.size(); ++i)
            if (c.differ[i] == 'x') chip[i][0] ^= 1;
        EXPECT_EQ(differingRuns(data, c.address, chip), c.runs) << c.what;
    }
}

TEST(SectorCompare, PiecesWithoutADigestDiffer) {
    const RunCase c{"", 0x10000, "abFc", "", {}};
    const std::vector<std::uint8_t> data = fileOf(c);
    std::vector<Digest> chip = sectorDigests(data, c.address);
    chip.resize(1);
    EXPECT_EQ(differingRuns(data, c.address, chip), (std::vector<DataRun>{{kSector, 3 * kSector}}));
}

// The first digests show none of the file in flash when every piece they match is one of 0xFF.
TEST(SectorCompare, NoneInFlashUnlessADataPieceMatches) {
    const struct {
        const char* what;
        std::uint32_t address;
        std::string pieces, differ;
        bool none;
    } cases[] = {
        {"all differ", 0x10000, "abcd", "xxxx", true},
        {"one data piece equal", 0x10000, "abcd", "xx.x", false},
        {"only 0xFF pieces equal", 0x10000, "aFFb", "x..x", true},
        {"partial first piece equal", 0x10800, "abc", ".xx", false},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> data = fileOf({c.what, c.address, c.pieces, c.differ, {}});
        const std::vector<Digest> mine = sectorDigests(data, c.address);
        std::vector<Digest> chip = mine;
        for (std::size_t i = 0; i < chip.size(); ++i)
            if (c.differ[i] == 'x') chip[i][0] ^= 1;
        EXPECT_EQ(noneInFlash(data, c.address, mine, chip), c.none) << c.what;
        // Fewer digests so far: only those count.
        EXPECT_TRUE(noneInFlash(data, c.address, mine, std::span(chip).first(c.differ.find('.') == 0 ? 0 : 1)))
            << c.what;
    }
}

}  // namespace
}  // namespace tamblor
