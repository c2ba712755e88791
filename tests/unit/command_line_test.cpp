/*
 * Feeds word lists to readCommandLine and checks what it stores: the action and its arguments, the
 * options, and the choice of port and rate. The helper parse() builds an argv like the one main
 * gets and keeps it alive, because the results point into it. Values the parser refuses end the
 * process with exit code 2, so those cases run in a child process through EXPECT_EXIT and compare
 * the message. The last test checks parseWholeUnsigned, the number reader for action arguments, by
 * itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "app/action_table.h"
#include "app/command_line.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

// Gathers what one parse fills in. It starts from the default values each time, so a test sees
// only what its own words changed; args copies the argument texts so that they compare as strings.
struct Parsed {
    CommandLine line;
    CommandOptions options;
    PortChoice choice;
    std::vector<std::string> args;
};

Parsed parse(std::vector<std::string> words) {
    // Both static lists only grow. When the outer vector reallocates it moves the inner ones,
    // whose elements stay where they are, so pointers handed out by earlier calls remain valid.
    static std::vector<std::vector<std::string>> keep;  // argument texts are borrowed
    words.insert(words.begin(), "tamblor");
    keep.push_back(words);
    static std::vector<std::vector<char*>> vectors;
    std::vector<char*> argv;
    // The pointers must come from the stored copy: words itself is gone when parse returns.
    for (std::string& w : keep.back()) argv.push_back(w.data());
    // readCommandLine gets no count, so the null pointer marks the end of the words.
    argv.push_back(nullptr);
    vectors.push_back(argv);
    Parsed p;
    p.line = readCommandLine(vectors.back().data(), p.options, p.choice);
    for (char* a : p.line.args) p.args.emplace_back(a);
    return p;
}

// The value may be attached, follow an equals sign or be the next word, and may be hexadecimal:
// 0xE1000 is 921600. When the option is repeated, the last one wins.
TEST(CommandLine, OptionValueForms) {
    for (auto words : {std::vector<std::string>{"-b921600"},
                       {"-b=921600"},
                       {"-b", "921600"},
                       {"-b0xE1000"},
                       {"-b", "115200", "-b", "921600"}}) {
        EXPECT_EQ(parse(words).choice.baud, 921600u) << words[0];
    }
    // 300 and 5000000 are the limits, and both are still accepted.
    EXPECT_EQ(parse({"-b", "300"}).choice.baud, 300u);
    EXPECT_EQ(parse({"-b", "5000000"}).choice.baud, 5000000u);
}

// The monitor's options: its rate in every value form, apart from -b's; -m and -nr alone.
TEST(CommandLine, MonitorOptions) {
    Parsed plain = parse({"monitor"});
    EXPECT_EQ(plain.options.monitorBaud, 115200u);
    EXPECT_TRUE(plain.options.monitorReset);
    EXPECT_FALSE(plain.options.monitorAfter);
    for (auto words : {std::vector<std::string>{"-mb74880"}, {"-mb=74880"}, {"-mb", "74880", "-b", "921600"}}) {
        Parsed p = parse(words);
        EXPECT_EQ(p.options.monitorBaud, 74880u) << words[0];
        // The monitor's rate must not leak into the port's, not even in the last form, where -b is
        // given as well.
        EXPECT_NE(p.choice.baud, 74880u) << words[0];
    }
    Parsed p = parse({"-m", "-nr", "-r", "write_flash", "0x10000:app.bin"});
    EXPECT_TRUE(p.options.monitorAfter);
    EXPECT_FALSE(p.options.monitorReset);
    EXPECT_TRUE(p.options.startApp);
    EXPECT_EQ(p.args, std::vector<std::string>{"0x10000:app.bin"});
    // In this style the child starts the test program afresh and runs this test up to the
    // EXPECT_EXIT, instead of going on in a fork of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(test::endLikeMain([&] {
                    // EXPECT_EXIT looks only at what the child writes to stderr, so output meant
                    // for stdout has to be sent there.
                    test::stdoutToStderr();
                    parse({"-mb", "12"});
                }),
                testing::ExitedWithCode(2), "Invalid baud rate 12: give a rate from 300 to 5000000");
}

// A rate that is no number, or none a serial line runs at, ends the run
// before anything is opened; the next word is the value, whatever it is.
TEST(CommandLine, InvalidBaudRates) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 299 and 5000001 lie just outside the limits, and 0x100000000 must not wrap round to 0 in 32
    // bits. The value goes into the expected pattern unescaped, so a new case with a regular
    // expression sign in it would need escaping.
    for (const char* value :
         {"0", "-1", "abc", "1", "299", "5000001", "0xFFFFFFFF", "0x100000000", "0b101", "-h", "115200x", ""}) {
        EXPECT_EXIT(test::endLikeMain([&] {
                        test::stdoutToStderr();
                        parse({"-b", value});
                    }),
                    testing::ExitedWithCode(2),
                    std::string("Invalid baud rate ") + value + ": give a rate from 300 to 5000000")
            << value;
    }
}

// portIndex counts from zero, so COM7 is 6 and COM256 is 255. The number may be hexadecimal:
// COM0x10 is COM16, index 15. Anything that is not a COM number goes to portPath, with /dev/ put
// in front unless it is a path already, and portIndex keeps its default.
TEST(CommandLine, PortForms) {
    EXPECT_EQ(parse({"-pCOM7"}).choice.portIndex, 6);
    EXPECT_EQ(parse({"-p", "COM7"}).choice.portIndex, 6);
    EXPECT_EQ(parse({"-p", "COM0x10"}).choice.portIndex, 15);
    EXPECT_EQ(parse({"-p", "COM256"}).choice.portIndex, 255);
    Parsed name = parse({"-p", "CO"});  // no COM number: a device name, not COM0 - 1
    EXPECT_EQ(name.choice.portIndex, kDefaultPortIndex);
    EXPECT_EQ(name.choice.portPath, "/dev/CO");
    EXPECT_EQ(parse({"-p", "ttyUSB0"}).choice.portPath, "/dev/ttyUSB0");
    Parsed path = parse({"-p", "/dev/ttyUSB0"});
    EXPECT_EQ(path.choice.portPath, "/dev/ttyUSB0");
    EXPECT_EQ(path.choice.portIndex, kDefaultPortIndex);
    // A later COM port clears the path of an earlier -p, so the two never compete.
    EXPECT_EQ(parse({"-p", "/dev/ttyUSB0", "-p", "COM4"}).choice.portPath, "");
}

// Several -p names, in any of their forms, are a rack of boards; one is not.
TEST(CommandLine, SeveralPortsAreARack) {
    // The word "all" sets a flag and is not listed among the ports. Either that flag or a second
    // port makes a rack, so "all" alone is one even with an empty list.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> ports;
        bool all;
        bool rack;
    } cases[] = {
        {{"-p", "COM3"}, {"COM3"}, false, false},
        {{"-p", "COM3,/dev/ttyUSB1"}, {"COM3", "/dev/ttyUSB1"}, false, true},
        {{"-p", "COM3", "-p", "ttyACM0"}, {"COM3", "ttyACM0"}, false, true},
        {{"-p", "all"}, {}, true, true},
        {{"-p", "all,COM9"}, {"COM9"}, true, true},
        // A shell pattern comes as words with slashes until the action word.
        {{"-p", "/dev/serial/by-id/a", "/dev/serial/by-id/b", "read_mac"},
         {"/dev/serial/by-id/a", "/dev/serial/by-id/b"},
         false,
         true},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.words);
        EXPECT_EQ(p.line.ports, c.ports) << c.words[1];
        EXPECT_EQ(p.line.allPorts, c.all) << c.words[1];
        EXPECT_EQ(isRack(p.line), c.rack) << c.words[1];
    }
    EXPECT_EQ(parse({"-p", "/dev/a/x", "/dev/a/y", "read_mac"}).line.word, std::string("read_mac"));
}

// A -p value that names no port ends the run before anything is opened.
TEST(CommandLine, PortsThatCannotBe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second text is a regular expression, hence the escaped brackets and full stops.
    // COM99999999999 does not fit 32 bits; it must be reported as typed, not as a wrapped number.
    const std::pair<const char*, const char*> cases[] = {
        {"", "No port named: -p takes COMn, a device name \\(ttyUSB0\\) or a device path\\."},
        {"COM257", "COM257 is out of range: COM ports are COM1 to COM256 \\(name any other by its device path\\)\\."},
        {"COM0", "COM0 is out of range: COM ports are COM1 to COM256"},
        {"COM99999999999", "COM99999999999 is out of range"},
    };
    for (const auto& [value, line] : cases) {
        EXPECT_EXIT(test::endLikeMain([&] {
                        test::stdoutToStderr();
                        parse({"-p", value, "read_mac"});
                    }),
                    testing::ExitedWithCode(2), line)
            << value;
    }
}

// The options hold a position in the list of allowed words, not the word. The search minds case:
// "dio" gives 2, while "DIO" gives kNotInList, which parsing lets through without ending the run.
TEST(CommandLine, FlashListsStoreIndexOrNotInList) {
    Parsed p = parse({"-fmdio", "-fs", "4MB", "-ff=80M"});
    EXPECT_EQ(p.options.flashMode, 2);
    EXPECT_EQ(p.options.flashSize, 2);
    EXPECT_EQ(p.options.flashFrequency, 3);
    EXPECT_EQ(parse({"-fm", "DIO"}).options.flashMode, kNotInList);
    EXPECT_EQ(parse({"-fs4mb"}).options.flashSize, kNotInList);
    // A size asked for, even one not in the list, differs from none.
    EXPECT_TRUE(p.options.flashSizeGiven);
    EXPECT_TRUE(parse({"-fs4mb"}).options.flashSizeGiven);
    EXPECT_FALSE(parse({"-fmdio"}).options.flashSizeGiven);
}

// What is stored is the chip's image id, so ESP32-S3 becomes 9; the name may be spelled with or
// without the hyphen.
TEST(CommandLine, ChipOption) {
    EXPECT_EQ(parse({"-c", "ESP32"}).options.chipImageId, 32);
    EXPECT_EQ(parse({"-cESP8266"}).options.chipImageId, 66);
    EXPECT_EQ(parse({"-c", "ESP32-S3"}).options.chipImageId, 9);
}

// Options may stand before or after the action word, until the first argument of the action. From
// there on the words belong to the action, even those that look like options, so here -p COM4
// reaches it untouched and the port keeps its default.
TEST(CommandLine, OptionsBeforeTheFirstArgumentOnly) {
    Parsed p = parse({"read_mem", "-p", "COM4", "0x3ff00050"});
    EXPECT_EQ(p.line.action, ActReadMem);
    EXPECT_EQ(p.choice.portIndex, 3);
    EXPECT_EQ(p.args, (std::vector<std::string>{"0x3ff00050"}));
    p = parse({"read_mem", "0x3ff00050", "-p", "COM4"});
    EXPECT_EQ(p.choice.portIndex, kDefaultPortIndex);
    EXPECT_EQ(p.args, (std::vector<std::string>{"0x3ff00050", "-p", "COM4"}));
    p = parse({"-i", "a.elf", "-o", "out", "elf2image"});
    EXPECT_EQ(p.line.action, ActElf2Image);
    EXPECT_STREQ(p.options.inputPath, "a.elf");
    EXPECT_STREQ(p.options.outputPath, "out");
    EXPECT_TRUE(p.args.empty());
}

// An action's number is its position in kActions, so the table and the enum must keep the same
// order. The final count catches an entry added to only one of them.
TEST(CommandLine, EveryActionWordFindsItsIndex) {
    int index = 0;
    for (const Action& action : kActions) {
        const char* name = action.name;
        EXPECT_EQ(parse({name}).line.action, index) << name;
        ++index;
    }
    EXPECT_EQ(index, static_cast<int>(ActionCount));
}

}  // namespace
}  // namespace tamblor

namespace tamblor {
namespace {

// Action arguments that must be numbers: the whole word, automatic base, nothing else.
TEST(WholeNumbers, TheWholeWordOrNothing) {
    // A leading 0 means octal, so "010" is 8. Blanks and signs, which strtoul would accept, are
    // refused, as are "0x" without digits and values beyond 32 bits.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"0x1000", 0x1000},
        {"4096", 4096},
        {"010", 8},
        {"0", 0},
        {"12x", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"0x100000000", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseWholeUnsigned(text), value) << text;
}

}  // namespace
}  // namespace tamblor
