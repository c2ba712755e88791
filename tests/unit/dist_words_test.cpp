// The completion (dist/tamblor.bash) and the man page (dist/tamblor.1) name
// the same action and option words as the action table and the option list,
// and the parser reads every option as the list says it is written.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/action_table.h"
#include "app/command_line.h"
#include "app/option_table.h"
#include "base/console.h"

namespace tamblor {
namespace {

using Words = std::set<std::string>;

std::string readDistFile(const char* name) {
    std::ifstream in(std::string(TAMBLOR_DIST_DIR) + "/" + name);
    EXPECT_TRUE(in) << "cannot read dist/" << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(std::string_view text, std::string_view separators) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(separators, at)) != std::string_view::npos) {
        std::size_t end = text.find_first_of(separators, at);
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// One option of the list: its spellings and whether a value follows.
struct OptionWords {
    std::vector<std::string> spellings;
    bool takesValue;
};

OptionWords wordsOf(const OptionHelp& option) {
    std::vector<std::string> parts = split(option.synopsis, " ");
    OptionWords words{{}, false};
    for (std::string& part : parts) {
        if (part.front() != '-') {
            words.takesValue = true;
            continue;
        }
        if (part.back() == ',') part.pop_back();
        words.spellings.push_back(part);
    }
    return words;
}

Words tableActions() {
    Words words;
    for (const Action& action : kActions) words.insert(action.name);
    return words;
}

Words tableOptions(bool valuesOnly = false) {
    Words words;
    for (const OptionHelp& option : kOptions) {
        OptionWords parsed = wordsOf(option);
        if (valuesOnly && !parsed.takesValue) continue;
        words.insert(parsed.spellings.begin(), parsed.spellings.end());
    }
    return words;
}

// The words of a shell variable, `name="..."`, which may span lines.
Words bashList(const std::string& script, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(script, match, std::regex("\n" + name + "=\"([^\"]*)\""))) {
        ADD_FAILURE() << "dist/tamblor.bash has no " << name;
        return {};
    }
    std::vector<std::string> words = split(match[1].str(), " \n");
    return {words.begin(), words.end()};
}

// The options whose value the completion skips when it looks for the action
// word: the case pattern in front of "((i++))".
Words bashValueOptions(const std::string& script) {
    std::smatch match;
    if (!std::regex_search(script, match, std::regex(R"(([-\w|]+)\)\s*\(\(i\+\+\)\))"))) {
        ADD_FAILURE() << "dist/tamblor.bash skips no option values";
        return {};
    }
    std::vector<std::string> words = split(match[1].str(), "|");
    return {words.begin(), words.end()};
}

// The first line after each .TP of a man page section, as groff prints it:
// the words that start with `prefix` (options), or only the first (actions).
Words manTags(const std::string& page, const std::string& section, bool optionWords) {
    std::istringstream lines(page);
    std::string line;
    bool inSection = false, tagNext = false;
    Words words;
    while (std::getline(lines, line)) {
        if (line.starts_with(".SH ")) inSection = line == ".SH " + section;
        if (!inSection) continue;
        if (line == ".TP") {
            tagNext = true;
            continue;
        }
        if (!tagNext) continue;
        tagNext = false;
        std::string text = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        std::vector<std::string> parts = split(text, " \"");
        if (parts.size() < 2) continue;
        if (!optionWords) {
            words.insert(parts[1]);
            continue;
        }
        for (std::size_t i = 1; i < parts.size(); ++i)
            if (parts[i].starts_with("-")) words.insert(parts[i]);
    }
    return words;
}

// Both ways: a word in one list and not the other is named.
void expectSameWords(const Words& shown, const std::string& where, const Words& known, const std::string& table) {
    for (const std::string& word : shown)
        EXPECT_TRUE(known.contains(word)) << "“" << word << "” is in " << where << " but not in " << table;
    for (const std::string& word : known)
        EXPECT_TRUE(shown.contains(word)) << "“" << word << "” is in " << table << " but not in " << where;
}

TEST(DistWords, CompletionNamesTheTablesWords) {
    std::string script = readDistFile("tamblor.bash");
    expectSameWords(bashList(script, "_tamblor_actions"), "dist/tamblor.bash (_tamblor_actions)", tableActions(),
                    "the action table");
    expectSameWords(bashList(script, "_tamblor_options"), "dist/tamblor.bash (_tamblor_options)", tableOptions(),
                    "the option list");
    expectSameWords(bashValueOptions(script), "dist/tamblor.bash (options skipped with their value)",
                    tableOptions(true), "the option list's options with a value");
}

TEST(DistWords, ManPageNamesTheTablesWords) {
    std::string page = readDistFile("tamblor.1");
    expectSameWords(manTags(page, "ACTIONS", false), "dist/tamblor.1 (ACTIONS)", tableActions(), "the action table");
    expectSameWords(manTags(page, "OPTIONS", true), "dist/tamblor.1 (OPTIONS)", tableOptions(), "the option list");
}

// The parser reads each listed option as listed: one with a value takes the
// next word, so the action word after it is still found; one without leaves
// it alone.
TEST(DistWords, ParserReadsEveryListedOption) {
    auto valueFor = [](std::string_view option) -> std::string {
        if (option == "-p") return "list";
        if (option == "-b" || option == "-mb") return "115200";
        if (option == "-c") return "ESP32";
        if (option == "-fm" || option == "-fs" || option == "-ff") return "keep";
        return "file.bin";
    };
    for (const OptionHelp& option : kOptions) {
        OptionWords words = wordsOf(option);
        for (const std::string& spelling : words.spellings) {
            std::vector<std::string> texts{"tamblor", spelling};
            if (words.takesValue) texts.push_back(valueFor(spelling));
            texts.push_back("version");
            std::vector<char*> argv;
            for (std::string& text : texts) argv.push_back(text.data());
            argv.push_back(nullptr);
            CommandOptions options;
            PortChoice choice;
            try {
                CommandLine line = readCommandLine(argv.data(), options, choice);
                EXPECT_EQ(line.action, ActVersion) << spelling << " in “" << option.synopsis << "”";
            } catch (const FatalError&) {
                ADD_FAILURE() << "the parser refuses " << spelling << " as “" << option.synopsis << "”";
            }
        }
    }
}

}  // namespace
}  // namespace tamblor
