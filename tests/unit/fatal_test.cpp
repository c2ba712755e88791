// A fatal error ends the program in one place: the open console line is
// ended first, and everything on the way unwinds (a pending file is removed).
#include <gtest/gtest.h>

#include <filesystem>

#include "base/console.h"
#include "image_fixtures.h"
#include "chip/pending_file.h"

namespace tamblor {
namespace {

TEST(FatalDeathTest, EndsTheOpenLineAndRemovesPendingFiles) {
    test::TempDir folder;
    std::string path = folder.file("dump.bin");
    auto cutOff = [&] {
        test::stdoutToStderr();
        PendingFile out;
        if (!out.open(path.c_str())) return;
        const std::uint8_t word[4] = {1, 2, 3, 4};
        out.write(word, sizeof word);
        printText("\r%u bytes read... (%u %%)", 0u, 0u);
        fatal("Failed to read target memory (%02X)", 3u);
    };
    EXPECT_EXIT(test::endLikeMain(cutOff), testing::ExitedWithCode(2),
                "^\r0 bytes read\\.\\.\\. \\(0 %\\)\nFailed to read target memory \\(03\\)\n$");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // At the start of a line nothing is added.
    EXPECT_EXIT(test::endLikeMain([] {
                    test::stdoutToStderr();
                    printLine("Done!");
                    fatal("%s", "Failure");
                }),
                testing::ExitedWithCode(2), "^Done!\nFailure\n$");
}

}  // namespace
}  // namespace tamblor
