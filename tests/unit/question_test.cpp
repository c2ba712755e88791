// The Yes/No question in the terminal: only an explicit yes counts, and
// without a terminal nobody is asked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/question.h"

namespace tamblor {
namespace {

// Standard input and output on a pseudo-terminal with `typed` waiting on it;
// what the question wrote comes back in `shown`.
bool askOnTerminal(const std::string& typed, std::string& shown) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
    (void)!write(master, typed.data(), typed.size());
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    bool yes = platform::askYesNo(
        "\xC3\x9C"
        "berschreiben?");
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    close(slave);
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[256];
    shown.clear();
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
    close(master);
    return yes;
}

TEST(Question, OnlyYesCounts) {
    struct Case {
        const char* typed;
        bool yes;
    };
    const Case cases[] = {{"y\n", true},  {"Yes\n", true}, {" j\n", true}, {"J\n", true},
                          {"n\n", false}, {"\n", false},   {"ok\n", false}};
    for (const Case& c : cases) {
        std::string shown;
        EXPECT_EQ(askOnTerminal(c.typed, shown), c.yes) << c.typed;
        EXPECT_NE(shown.find("\xC3\x9C"
                             "berschreiben? [y/N] "),
                  std::string::npos)
            << shown;
    }
}

TEST(Question, NoTerminalMeansNo) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    (void)!write(pipeEnds[1], "y\n", 2);
    int savedIn = dup(STDIN_FILENO);
    dup2(pipeEnds[0], STDIN_FILENO);
    bool yes = platform::askYesNo("Overwrite?");
    dup2(savedIn, STDIN_FILENO);
    close(savedIn);
    char left[4];
    EXPECT_FALSE(yes);
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(pipeEnds[0], left, sizeof left), 2);  // the "y" was not taken
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

}  // namespace
}  // namespace tamblor
