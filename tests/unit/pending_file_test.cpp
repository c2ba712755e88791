// Output files that appear only when complete, and input files that are
// refused by kind or size without being read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "image/file_io.h"
#include "image_fixtures.h"
#include "chip/pending_file.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Sorted, because a directory is listed in no fixed order.
std::vector<std::string> names(const test::TempFolder& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder.path())) result.push_back(entry.path().filename());
    std::sort(result.begin(), result.end());
    return result;
}

Bytes contents(const std::string& path) {
    FileRead read = readFileStart(path.c_str(), kAnySize);
    return read.bytes;
}

// Both ways: an unnamed file where the system has them, and the named one.
struct PendingFileTest : testing::TestWithParam<bool> {
    test::TempFolder folder;
    void SetUp() override {
        // The variable selects the named temporary file, so it must be set before a test calls
        // open.
        if (GetParam()) ::setenv("TAMBLOR_NAMED_TEMPORARY", "1", 1);
    }
    void TearDown() override { ::unsetenv("TAMBLOR_NAMED_TEMPORARY"); }
};

TEST_P(PendingFileTest, CommitReplacesTheTargetOnlyWhenComplete) {
    std::string target = folder.file("out.bin");
    test::writeBytes(target, Bytes{9, 9});
    PendingFile out;
    ASSERT_TRUE(out.open(target.c_str()));
    out.write(Bytes{1, 2}.data(), 2);
    out.writeAt(6, Bytes{7}.data(), 1);  // a gap reads as zeros
    out.writeAt(2, Bytes{3, 4}.data(), 2);
    out.write(Bytes{8}.data(), 1);  // appends behind the furthest byte
    EXPECT_EQ(contents(target), (Bytes{9, 9}));
    std::vector<std::string> whileWriting{"out.bin"};
    if (GetParam()) whileWriting.push_back("out.bin.tmp0");
    EXPECT_EQ(names(folder), whileWriting);
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(contents(target), (Bytes{1, 2, 3, 4, 0, 0, 7, 8}));
    EXPECT_EQ(names(folder), std::vector<std::string>{"out.bin"});
}

TEST_P(PendingFileTest, DiscardedOrDroppedLeavesNothing) {
    std::string target = folder.file("out.bin");
    {
        // The scope ends without a commit, so the destructor has to remove what was written.
        PendingFile dropped;
        ASSERT_TRUE(dropped.open(target.c_str()));
        dropped.write(Bytes{1}.data(), 1);
    }
    PendingFile discarded;
    ASSERT_TRUE(discarded.open(target.c_str()));
    discarded.write(Bytes{1}.data(), 1);
    discarded.discard();
    // After discard there is nothing to put in place, so commit reports failure and creates no
    // target.
    EXPECT_FALSE(discarded.commit());
    EXPECT_EQ(names(folder), std::vector<std::string>{});
}

TEST_P(PendingFileTest, NoFileForAFolderOrFifo) {
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    // open itself must refuse these, before data is written; the listing below also shows that the
    // FIFO is still there.
    for (const std::string& target : {folder.path(), folder.file("fifo"), folder.file("no/such/folder/x")}) {
        PendingFile out;
        EXPECT_FALSE(out.open(target.c_str())) << target;
    }
    EXPECT_EQ(names(folder), std::vector<std::string>{"fifo"});
}

// What went wrong is told in the system's words, and a reservation the disk
// cannot hold fails before any byte is written.
TEST_P(PendingFileTest, FailuresTellTheirCause) {
    struct Case {
        std::string target;
        std::uint64_t reserve;
        std::set<std::string> errors;  // what the file system may say
    } cases[] = {
        {folder.file("no/such/folder/x"), 0, {"No such file or directory"}},
        {folder.path(), 0, {"it is a folder, not a regular file"}},
        {folder.file("huge.bin"), std::uint64_t{1} << 62, {"File too large", "No space left on device"}},
    };
    for (const Case& c : cases) {
        PendingFile out;
        bool opened = out.open(c.target.c_str());
        if (opened && out.reserve(c.reserve)) continue;  // a file system that reserves nothing
        EXPECT_TRUE(c.errors.count(out.error())) << c.target << ": " << out.error();
        std::string error = out.error();
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(out.error(), error) << "kept after the commit";
    }
    EXPECT_EQ(names(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, PendingFileTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST(ReadFileStart, RefusesByKindOrSizeWithoutReading) {
    test::TempFolder folder;
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);  // opening it for reading would wait
    // A blocking open would wait for a writer, so the kind has to be found out first.
    FileRead fifo = readFileStart(folder.file("fifo").c_str(), kAnySize);
    EXPECT_FALSE(fifo.opened);
    EXPECT_EQ(fifo.kind, platform::FileKind::Fifo);
    EXPECT_EQ(readFileStart(folder.path().c_str(), kAnySize).kind, platform::FileKind::Directory);
    EXPECT_EQ(readFileStart(folder.file("none").c_str(), kAnySize).kind, platform::FileKind::Missing);

    std::string sparse = folder.file("sparse.bin");
    test::writeBytes(sparse, {});
    // Growing the file sets its size to 3 GiB without writing that much data; ull keeps 3 << 30
    // from overflowing a 32-bit int.
    fs::resize_file(sparse, 3ull << 30);
    FileRead big = readFileStart(sparse.c_str(), kAnySize, 1u << 20);
    EXPECT_TRUE(big.opened);
    // Over the 1 MiB limit the file still counts as opened and its true size is reported, but no
    // bytes are returned.
    EXPECT_TRUE(big.tooLarge);
    EXPECT_EQ(big.size, 3ull << 30);
    EXPECT_TRUE(big.bytes.empty());
}

}  // namespace
}  // namespace tamblor
