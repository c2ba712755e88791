/*
 * Exercises the console layer from the bottom up: bounded formatting into a caller's buffer, a
 * worker thread's output routed to a sink, message lookup by id and language, and the cursor
 * column kept after each write. Column, route and LANG outlast a single test. Tests therefore zero
 * the column before measuring it, the worker removes its route before it ends, and the catalogue
 * fixture puts LANG back to C.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

TEST(TextBuf, CutsAtCapacityAndStaysTerminated) {
    char storage[16];
    TextBuf text(storage, sizeof storage);
    // Twenty letters meet 16 bytes: 15 are kept and the last byte holds the terminator, so
    // position stops at 15 and the next append finds no room.
    appendFormat(text, "%s", "abcdefghijklmnopqrst");
    EXPECT_STREQ(storage, "abcdefghijklmno");
    EXPECT_EQ(text.position, 15u);
    appendFormat(text, "%s", "x");
    EXPECT_STREQ(storage, "abcdefghijklmno");
}

TEST(TextBuf, AppendsInPieces) {
    char storage[8];
    TextBuf text(storage, sizeof storage);
    appendFormat(text, "%c%s", '[', "ab");
    appendFormat(text, "%c", ']');
    EXPECT_STREQ(storage, "[ab]");
    EXPECT_EQ(text.position, 4u);
}

// Needs no lock: the worker makes the calls, and the test reads the vectors only after join.
struct Collected : ConsoleSink {
    std::vector<std::string> lines;
    std::vector<std::uint64_t> done;
    void line(const std::string& text) override { lines.push_back(text); }
    void progress(const std::string&, std::uint64_t d, std::uint64_t, std::uint64_t) override { done.push_back(d); }
};

// A worker's output arrives as whole lines, as a screen would show them, and
// its column is its own: the main thread's stays where it was.
TEST(ConsoleRouting, AWorkerGetsWholeLinesAndItsOwnColumn) {
    Collected sink;
    std::uint8_t workerColumn = 0;
    std::thread worker([&] {
        routeConsole(&sink);
        printText("Connect");
        printChar('.');
        printLine("..done");
        // The carriage return discards what the line held so far, so the sink sees only "Writing:
        // 50 %".
        printText("drawn over\rWriting: 50 %%");
        newLine();
        reportTransfer("Writing", 512, 1024, 10);
        printText("left open");
        // Copied on the worker, since the main thread would read its own column; "left open" is
        // nine characters.
        workerColumn = g_console.column;
        routeConsole(nullptr);
    });
    worker.join();
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"Connect...done", "Writing: 50 %", "left open"}));
    EXPECT_EQ(sink.done, (std::vector<std::uint64_t>{512}));
    EXPECT_EQ(workerColumn, 9);
    EXPECT_FALSE(consoleRouted());
}

// Language comes from the environment on every lookup.
class MessageCatalogue : public ::testing::Test {
protected:
    // LC_ALL and LC_MESSAGES outrank LANG in the usual locale order, so either one left set would
    // override the language a test picks.
    void SetUp() override {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
    }
    void TearDown() override { setenv("LANG", "C", 1); }
    static void english() { setenv("LANG", "C", 1); }
    static void german() { setenv("LANG", "de_DE.UTF-8", 1); }
};

TEST_F(MessageCatalogue, FindsEntriesAcrossBlocks) {
    english();
    // Sixteen ids share a block, counted from 1: id / 16 + 1 is the block and id % 16 the entry,
    // so 279 gives block 18, entry 7.
    EXPECT_EQ(loadMsg(0), "Okay");            // block 1, entry 0
    EXPECT_EQ(loadMsg(11), "Deflate error");  // block 1, entry 11
    EXPECT_EQ(loadMsg(255), "Command not implemented");
    EXPECT_EQ(loadMsg(279), "usage: tamblor [-h] [-c ESPxxx] [-p COMx] [-b BAUD] action ...");  // block 18, entry 7
    EXPECT_EQ(loadMsg(533), "Compressed data not yet allowed for this action.");                // block 34, entry 5
    german();
    EXPECT_EQ(loadMsg(0), "Kein Fehler");
    EXPECT_EQ(loadMsg(3),
              "Zeit\xC3\xBC"
              "berscheitung beim Lesen");  // UTF-8, two bytes for the umlaut
    EXPECT_EQ(loadMsg(513), "Erfolg, erkannt: ESP%s: %s");
}

TEST_F(MessageCatalogue, AbsentIdsAndBlocksAreEmpty) {
    english();
    for (MsgId id : {12, 191, 202, 266, 283, 511, 534, 4000}) EXPECT_EQ(loadMsg(id), "") << id;
}

TEST_F(MessageCatalogue, PrintMsgAdvancesTheColumnByBytes) {
    for (auto [set, expected] : {std::pair{&english, 9}, std::pair{&german, 13}}) {
        set();
        g_console.column = 0;
        printMsg(280);
        EXPECT_EQ(g_console.column, expected);
    }
    german();
    g_console.column = 0;
    printMsg(3);
    EXPECT_EQ(g_console.column, 29);  // 28 characters, 29 bytes
    newLine();
    EXPECT_EQ(g_console.column, 0);
}

// Every write keeps the column: plain text, a carriage return, a line end
// inside the text, and control sequences, which take no room.
TEST(ConsoleColumn, FollowsEveryWrite) {
    struct Case {
        const char* text;
        std::uint8_t expected;
    };
    // "\rWriting\x1b[K" goes to 0, then to 7, and the sequence adds nothing; an ESC with no
    // bracket behind it does count as one column.
    const Case cases[] = {
        {"Reading 4096 (0x1000) bytes", 27},
        {"\r50 %", 4},
        {"RAM load\n", 0},
        {"ab\ncd", 2},
        {"\rWriting\x1b[K", 7},
        {"\r\x1b[K", 0},
        {"\x1b[1;31m", 0},
        {"\x1b", 1},
    };
    for (const Case& c : cases) {
        std::string shown = test::captureStdout([&] {
            g_console.column = 0;
            // Passed through %s because the percent sign in "\r50 %" would otherwise be read as
            // the start of a conversion.
            printText("%s", c.text);
        });
        EXPECT_EQ(shown, c.text);
        EXPECT_EQ(g_console.column, c.expected) << shown;
    }
    (void)test::captureStdout([] {
        g_console.column = 0;
        printChar('.');
        printChar('.');
    });
    EXPECT_EQ(g_console.column, 2);
}

}  // namespace
}  // namespace tamblor
