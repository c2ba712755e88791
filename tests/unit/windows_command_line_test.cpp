// The command line the Windows build hands to CreateProcess.
#include <gtest/gtest.h>

#include "platform/windows_command_line.h"

namespace tamblor::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        const char* arg;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain.elf", "plain.elf"},
        {"C:\\dir\\app.elf", "C:\\dir\\app.elf"},  // backslashes alone are literal
        {"$x;y&z|w%PATH%", "$x;y&z|w%PATH%"},      // no shell reads it
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},            // a\"b: the backslash doubled, the quote escaped
        {"C:\\My Dir\\", "\"C:\\My Dir\\\\\""},  // a final backslash doubled before the closing quote
        {"x\\\\ y", "\"x\\\\ y\""},              // inner backslashes stay as they are
    };
    for (const Case& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

// The C run time's reading of a command line after the program name, written
// from its documented rules: 2n backslashes and a quote give n backslashes and
// toggle quoting, 2n+1 give n and a literal quote, other backslashes are literal.
std::vector<std::string> splitArguments(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        args.push_back(arg);
    }
}

TEST(WindowsCommandLine, TheChildReadsBackEveryArgument) {
    std::vector<std::string> argv = {"xtensa-lx106-elf-objcopy",
                                     "--only-section",
                                     ".text",
                                     "-Obinary",
                                     "--",
                                     "C:\\Users\\A B\\it's \"my\" app.elf",
                                     "\\\\server\\share\\x\\",
                                     "",
                                     "end\\\\\"",
                                     "\" \\\" \\\\\"",
                                     "C:\\Temp\\sec1A2B.tmp"};
    std::string line = windowsCommandLine(argv);
    const std::string program = "xtensa-lx106-elf-objcopy ";
    ASSERT_EQ(line.compare(0, program.size(), program), 0);
    std::vector<std::string> back = splitArguments(line.substr(program.size()));
    EXPECT_EQ(back, std::vector<std::string>(argv.begin() + 1, argv.end())) << line;
}

TEST(WindowsCommandLine, ProgramNameInQuotesOnlyWithBlanks) {
    EXPECT_EQ(windowsCommandLine({"xt-nm", "a b"}), "xt-nm \"a b\"");
    EXPECT_EQ(windowsCommandLine({"C:\\Program Files\\xt\\nm.exe", "x"}), "\"C:\\Program Files\\xt\\nm.exe\" x");
    EXPECT_EQ(windowsCommandLine({"C:\\tools\\"}), "C:\\tools\\");
}

}  // namespace
}  // namespace tamblor::platform
