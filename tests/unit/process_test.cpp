// The process seam on this OS: argument vectors reach the program intact,
// its output comes back, failures to start differ from failing programs, and
// temporary files go away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/process.h"

namespace tamblor::platform {
namespace {

// The expected output rests on printf using its format again for each further argument: one
// bracketed line per argument, so the empty one still shows as []. A shell in between would have
// expanded $HOME and the star, and split the text at the semicolon.
TEST(Process, ArgumentsArriveAsGivenWithoutAShell) {
    std::vector<std::string> args = {"printf",       "[%s]\\n",       "two words", "it's \"quoted\"",
                                     "$HOME;echo x", "back\\slash\\", "",          "*"};
    ProcessResult result = runProcess(args);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "[two words]\n[it's \"quoted\"]\n[$HOME;echo x]\n[back\\slash\\]\n[]\n[*]\n");
}

TEST(Process, ExitCodesAndProgramsThatCannotStart) {
    ProcessResult failing = runProcess({"sh", "-c", "echo partial; exit 3"});
    EXPECT_TRUE(failing.started);
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.output, "partial\n");

    ProcessResult missing = runProcess({"tamblor-no-such-program-here", "x"});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.output, "");

    // An empty vector names no program, which counts as a failure to start, not as a program that
    // failed.
    EXPECT_FALSE(runProcess({}).started);
}

TEST(Process, ReadsOutputLongerThanAPipeHolds) {
    // 300000 bytes exceed the 64 KiB a Linux pipe holds by default. If the runner waited for the
    // exit before reading, head would block in its write and neither side would go on. The zero
    // bytes also show that the output is not cut at a NUL.
    ProcessResult result = runProcess({"head", "-c", "300000", "/dev/zero"});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, std::string(300000, '\0'));
}

// Points TMPDIR at a folder of this process alone, so that a file left behind shows up as a folder
// that is not empty.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("tamblor-temp-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const char* saved = std::getenv("TMPDIR");
        // Unset and empty are different states, so the flag decides in TearDown between restoring
        // and unsetting. The value is copied because setenv may invalidate the pointer from
        // getenv.
        hadTmpdir_ = saved != nullptr;
        if (hadTmpdir_) savedTmpdir_ = saved;
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmpdir_) {
            setenv("TMPDIR", savedTmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::filesystem::remove_all(folder_);
    }
    bool folderEmpty() const { return std::filesystem::is_empty(folder_); }

    std::filesystem::path folder_;
    bool hadTmpdir_ = false;
    std::string savedTmpdir_;
};

TEST_F(TempFolder, FreshFilesInTheTemporaryFolderRemovedAtTheEnd) {
    // Declared outside the block, since the path is checked after both owners are destroyed.
    std::string first;
    {
        TempFile a = createTempFile("sec");
        TempFile b = createTempFile("sec");
        ASSERT_FALSE(a.path.empty());
        ASSERT_FALSE(b.path.empty());
        EXPECT_NE(a.path, b.path);
        std::filesystem::path name(a.path);
        EXPECT_EQ(name.parent_path(), folder_);
        EXPECT_EQ(name.filename().string().rfind("sec", 0), 0u);
        EXPECT_TRUE(std::filesystem::is_regular_file(name));
        EXPECT_EQ(std::filesystem::file_size(name), 0u);
        std::ofstream(a.path) << "written by a tool";

        TempFile moved = std::move(a);  // ownership moves; the file is removed once
        EXPECT_TRUE(a.path.empty());
        first = moved.path;
        EXPECT_TRUE(std::filesystem::exists(first));
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(folderEmpty());
}

TEST_F(TempFolder, NoFileWhenTheFolderIsMissing) {
    // The failure is reported by an empty path, with no other folder used instead.
    setenv("TMPDIR", (folder_ / "absent").c_str(), 1);
    EXPECT_TRUE(createTempFile("sec").path.empty());
}

}  // namespace
}  // namespace tamblor::platform
