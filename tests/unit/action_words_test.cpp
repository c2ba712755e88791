// What each action takes behind its word, and that a word more ends the run
// before any port is opened.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/action_table.h"
#include "app/actions.h"
#include "base/console.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

struct Takes {
    const char* action;
    std::optional<std::size_t> most;  // nothing: a list of any length
    const char* syntax = nullptr;     // how the refusal names what it takes
};

// Written from the actions' help lines, not from the table.
constexpr Takes kTakes[] = {
    {"version", 0},
    {"image_info", std::nullopt},
    {"make_image", std::nullopt},
    {"elf2image", 0},
    {"merge_bin", std::nullopt},
    {"load_ram", std::nullopt},
    {"read_mem", std::nullopt},
    {"write_mem", std::nullopt},
    {"dump_mem", std::nullopt},
    {"erase_region", 2, "ADDR LEN"},
    {"erase_flash", 0},
    {"write_flash", std::nullopt},
    {"read_flash", std::nullopt},
    {"verify_flash", std::nullopt},
    {"read_flash_status", 1, "[BYTES]"},
    {"write_flash_status", 2, "VALUE [BYTES]"},
    {"run", 0},
    {"read_mac", 0},
    {"flash_id", 0},
    {"chip_id", 0},
    {"get_security_info", 0},
    {"test", 0},
};

const Takes* takesOf(std::string_view action) {
    for (const Takes& takes : kTakes)
        if (action == takes.action) return &takes;
    return nullptr;
}

struct Words {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    explicit Words(std::vector<std::string> words) : texts(std::move(words)) {
        for (std::string& text : texts) pointers.push_back(text.data());
    }
    ActionArgs args() const { return {pointers.data(), pointers.size()}; }
};

TEST(ActionWords, EachActionTakesItsWordsAndNoMore) {
    std::vector<std::string> many;
    for (int i = 0; i < 64; ++i) many.push_back("w" + std::to_string(i));
    Words words(many);
    for (const Action& action : kActions) {
        const Takes* takes = takesOf(action.name);
        ASSERT_NE(takes, nullptr) << action.name << " needs a row here";
        const char* extra = firstExtraWord(action, words.args());
        if (!takes->most) {
            EXPECT_EQ(extra, nullptr) << action.name;
            continue;
        }
        ASSERT_NE(extra, nullptr) << action.name;
        EXPECT_EQ(std::string(extra), "w" + std::to_string(*takes->most)) << action.name;
        Words exact(std::vector<std::string>(many.begin(), many.begin() + static_cast<std::ptrdiff_t>(*takes->most)));
        EXPECT_EQ(firstExtraWord(action, exact.args()), nullptr) << action.name;
    }
}

// The whole output is the one refusal: no "Open" line, so no port was
// opened and nothing sent; a port that is not there would have said so.
TEST(ActionWords, AWordMoreEndsTheRunBeforeThePortOpens) {
    for (const Action& action : kActions) {
        const Takes* takes = takesOf(action.name);
        ASSERT_NE(takes, nullptr) << action.name;
        if (!takes->most) continue;
        std::vector<std::string> words(*takes->most, "0x1000");
        words.push_back("extra");
        words.push_back("more");
        Words line(words);
        bool ended = false;
        std::string out = test::captureStdout([&] {
            try {
                CommandLine command{action.index, action.name, line.args()};
                CommandOptions options;
                PortChoice choice;
                choice.portPath = "/nonexistent/tamblor-port";
                (void)runAction(command, options, choice);
            } catch (const FatalError& error) {
                reportFatal(error);
                ended = true;
            }
        });
        std::string takesText = takes->syntax ? " takes only " + std::string(takes->syntax) : " takes no arguments";
        EXPECT_EQ(out, "Unexpected argument “extra”: " + std::string(action.name) + takesText + ".\n");
        EXPECT_TRUE(ended) << action.name;
    }
}

}  // namespace
}  // namespace tamblor
