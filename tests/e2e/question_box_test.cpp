// The Yes/No box of the Windows build (the overwrite question of read_flash),
// asked by tamblor_ask_check through the platform seam and answered by the
// dialog driver.
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"
#include "wine_tools.h"

namespace tamblor::e2e {
namespace {

TEST(QuestionBox, ShowsTheGermanQuestionAndReturnsTheAnswer) {
    if (!underWine()) GTEST_SKIP() << "the message box is the Windows side; POSIX asks in the terminal";
    if (!haveDisplay()) GTEST_SKIP() << "needs a display: scripts/test-windows.sh runs it under xvfb-run";
    for (const std::string answer : {"yes", "no"}) {
        RunResult box;
        std::thread driver([&] { box = runDialogDriver({"box:" + answer}); });
        // A code page of its own: the text must not depend on it.
        RunResult asked = runProgram({"wine", windowsTestTool("tamblor_ask_check")}, {.env = {"LANG=C"}});
        driver.join();
        EXPECT_EQ(box.out,
                  "box: \xC3\x9C"
                  "berschreiben mit Flash-Daten?\n");
        EXPECT_EQ(asked.out, answer + "\n");
    }
}

}  // namespace
}  // namespace tamblor::e2e
