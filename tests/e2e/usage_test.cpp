// The front door: usage, option and action errors, exit codes, languages.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"

namespace tamblor::e2e {
namespace {

// Tests compare this text whole, so the order of the names, the places where the list wraps and
// the final newline are all part of the expectation. A new action has to be added here, in the
// German copy below and in the names of the help test.
const std::string kUsage =
    "usage: tamblor [-h] [-c ESPxxx] [-p COMx] [-b BAUD] action ...\n"
    "actions: {version,image_info,make_image,elf2image,merge_bin,load_ram,\n"
    "read_mem,write_mem,dump_mem,erase_region,erase_flash,write_flash,read_flash,\n"
    "verify_flash,read_flash_status,write_flash_status,run,read_mac,flash_id,\n"
    "chip_id,get_security_info,test,monitor}\n";

// Options without an action are not an error: the last row gives a port, a flash mode and a chip
// and still ends in the usage text with exit 0. It also covers values joined to their option, as
// in -pCOM7 and -fmdio.
TEST(Usage, WithoutActionPrintsUsageAndWrappedListAndExitsZero) {
    // The first element spells out its type because the bare brace lists after it give the
    // compiler nothing to deduce an element type from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-b", "921600"}, {"-pCOM7", "-fmdio", "-c", "ESP32"}}) {
        RunResult r = runTamblor(args);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
}

// The German label is four characters longer than the English one, so the first line of the list
// grows from 69 to 73 characters and still breaks after load_ram. The later lines stay the same.
TEST(Usage, GermanCatalogueWrapsByBytes) {
    RunResult r = runTamblor({}, {.env = {"LANG=de_DE.UTF-8"}});
    EXPECT_EQ(r.out,
              "Gebrauch: tamblor [-h] [-c ESPxxx] [-p COMx] [-b BAUD] Anweisung \xE2\x80\xA6\n"
              "Anweisungen: {version,image_info,make_image,elf2image,merge_bin,load_ram,\n"
              "read_mem,write_mem,dump_mem,erase_region,erase_flash,write_flash,read_flash,\n"
              "verify_flash,read_flash_status,write_flash_status,run,read_mac,flash_id,\n"
              "chip_id,get_security_info,test,monitor}\n");
}

// A command line and the exact standard output it must give. The exit code is no field because
// each row expects 2. args must not be empty, since the failure messages below read args[0].
struct FailureCase {
    std::vector<std::string> args;
    std::string out;
};

TEST(Usage, FailuresPrintOneLineAndExitTwo) {
    // The option rows pin exact matching: -hx is not -h with something behind it, --helpme is not
    // --help, and -B is not -b. In the row with image_info and -o, the missing option value is
    // reported, not the missing file name. The two COM rows sit just past the limit of 256 and far
    // past what 32 bits hold, so a number that overflows must still be called out of range.
    const FailureCase cases[] = {
        {{"-"}, "Unknown option -; tamblor -h lists the options\n"},
        {{"-hx"}, "Unknown option -hx; tamblor -h lists the options\n"},
        {{"--helpme"}, "Unknown option --helpme; tamblor -h lists the options\n"},
        {{"-B", "115200"}, "Unknown option -B; tamblor -h lists the options\n"},
        {{"-fx", "1"}, "Unknown option -fx; tamblor -h lists the options\n"},
        {{"-f"}, "Unknown option -f; tamblor -h lists the options\n"},
        {{"-b"}, "-b needs a value\n"},
        {{"image_info", "-o"}, "-o needs a value\n"},
        {{"-c", "ESP31"},
         "Unknown chip ESP31; -c takes ESP8266, ESP32, ESP32-S2, ESP32-S3, ESP32-C2, ESP32-C3, "
         "ESP32-C6, ESP32-H2 or ESP32-P4\n"},
        {{"-c", "ESP"},
         "Unknown chip ESP; -c takes ESP8266, ESP32, ESP32-S2, ESP32-S3, ESP32-C2, ESP32-C3, "
         "ESP32-C6, ESP32-H2 or ESP32-P4\n"},
        {{"Read_Mem"}, "Unknown action Read_Mem; tamblor -h lists the actions\n"},
        {{"merge_bin"}, "Missing list of [addr:]binfilename[@hexaddr][.ext]\n"},
        {{"merge_bin", "0:x.bin"}, "merge_bin needs the output file: -o FILE\n"},
        {{"image_info"}, "Missing imgfilename\n"},
        {{"-p", "", "read_mac"}, "No port named: -p takes COMn, a device name (ttyUSB0) or a device path.\n"},
        {{"-p", "COM257", "read_mac"},
         "COM257 is out of range: COM ports are COM1 to COM256 (name any other by its device path).\n"},
        {{"read_mac", "-pCOM99999999999"},
         "COM99999999999 is out of range: COM ports are COM1 to COM256 (name any "
         "other by its device path).\n"},
        {{"make_image"}, "Missing list of [addr:]binfilename[@hexaddr][.ext]\n"},
        {{"make_image", "x.bin"}, "No output filename given, write to stdout not supported (GetSaveFileName()?)\n"},
    };
    for (const FailureCase& c : cases) {
        RunResult r = runTamblor(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
    }
}

// -h and --help, wherever options stand: the usage line, every option and
// every action with one line each, exit 0, no port opened.
TEST(Usage, HelpListsEveryOptionAndActionWithOneLineEach) {
    const std::vector<std::vector<std::string>> calls = {{"-h"},
                                                         {"--help"},
                                                         {"read_flash", "-h"},
                                                         {"-p", "COM200", "--help"}};
    for (const std::vector<std::string>& args : calls) {
        RunResult r = runTamblor(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test.
        EXPECT_EQ(r.out.rfind("usage: tamblor [-h] [-c ESPxxx] [-p COMx] [-b BAUD] action ...\noptions:\n", 0), 0u)
            << r.out;
        // A run that tries a port prints "Open " and its name, so the absence of that word shows
        // that -p COM200 was read but not used.
        EXPECT_EQ(r.out.find("Open "), std::string::npos) << r.out;
    }
    std::string out = runTamblor({"-h"}).out;
    // The blank required after the option keeps "-m" from being satisfied by the line for "-mb
    // BAUD". The description must begin with a lower-case letter and end on the same line.
    for (const char* option : {"-h, --help", "-p PORT", "-b BAUD", "-c CHIP", "-fm MODE", "-fs SIZE", "-ff FREQ",
                               "-i FILE", "-o FILE", "-m", "-mb BAUD", "-nr"})
        EXPECT_TRUE(std::regex_search(out, std::regex("\n  " + std::string(option) + " +[a-z][^\n]+\n"))) << option;
    // The 10 added below is the length of the searched text with both newlines. The assertion has
    // to stop the test first: npos + 10 wraps round to 9, and the list would then start in the
    // middle of the usage line.
    std::size_t actions = out.find("\nactions:\n");
    ASSERT_NE(actions, std::string::npos) << out;
    std::string list = out.substr(actions + 10);
    const char* names[] = {"version",
                           "image_info",
                           "make_image",
                           "elf2image",
                           "merge_bin",
                           "load_ram",
                           "read_mem",
                           "write_mem",
                           "dump_mem",
                           "erase_region",
                           "erase_flash",
                           "write_flash",
                           "read_flash",
                           "verify_flash",
                           "read_flash_status",
                           "write_flash_status",
                           "run",
                           "read_mac",
                           "flash_id",
                           "chip_id",
                           "get_security_info",
                           "test",
                           "monitor"};
    // One pattern is built for the whole list and matched against all of it, so a missing,
    // additional or reordered action fails, as does any text after the last one.
    std::string pattern;
    for (const char* name : names) pattern += "  " + std::string(name) + " +[^\n]+\n";
    EXPECT_TRUE(std::regex_match(list, std::regex(pattern))) << list;
    // Descriptions start in a fixed column: two blanks, then the name padded to 20 characters,
    // here 11 letters and 9 blanks.
    EXPECT_NE(list.find("  write_flash         write files to flash: [addr:]file[@hexaddr] ...\n"), std::string::npos);
    EXPECT_EQ(list.find("not implemented"), std::string::npos) << "every action has its own line";
    EXPECT_NE(list.find("  erase_region        erase a flash region: ADDR LEN (multiples of 4096)\n"),
              std::string::npos);
    std::string german = runTamblor({"--help"}, {.env = {"LANG=de_DE.UTF-8"}}).out;
    EXPECT_EQ(german.rfind("Gebrauch: tamblor", 0), 0u) << german;
    EXPECT_NE(german.find("\nOptionen:\n  -h, --help          diese Hilfe\n"), std::string::npos) << german;
    EXPECT_NE(german.find("\nAnweisungen:\n  version             die Version von tamblor und seiner Stubs ausgeben\n"),
              std::string::npos)
        << german;
}

TEST(Usage, LanguageFollowsLcAllThenLcMessagesThenLang) {
    if (underWine()) GTEST_SKIP() << "POSIX rule: Windows takes the user's interface language, not these variables";
    struct LanguageCase {
        std::vector<std::string> env;
        std::string out;
    };
    // The rows set variables against each other to show the precedence: LC_ALL=C beats a German
    // LC_MESSAGES, which in turn beats an English LANG. Only the language part counts, so de_AT
    // and de_CH give German too, while French falls back to English.
    const LanguageCase cases[] = {
        {{"LANG=de_DE.UTF-8"}, "Unbekannte Option -x; tamblor -h listet die Optionen auf\n"},
        {{"LANG=de_AT.UTF-8"}, "Unbekannte Option -x; tamblor -h listet die Optionen auf\n"},
        {{"LANG=fr_FR.UTF-8"}, "Unknown option -x; tamblor -h lists the options\n"},
        {{"LANG=de_DE.UTF-8", "LC_MESSAGES=en_US.UTF-8"}, "Unknown option -x; tamblor -h lists the options\n"},
        {{"LANG=en_US.UTF-8", "LC_MESSAGES=de_DE.UTF-8"}, "Unbekannte Option -x; tamblor -h listet die Optionen auf\n"},
        {{"LC_MESSAGES=de_DE.UTF-8", "LC_ALL=C"}, "Unknown option -x; tamblor -h lists the options\n"},
        {{"LC_ALL=de_CH.UTF-8", "LANG=C"}, "Unbekannte Option -x; tamblor -h listet die Optionen auf\n"},
    };
    for (const LanguageCase& c : cases) {
        RunResult r = runTamblor({"-x"}, {.env = c.env});
        EXPECT_EQ(r.out, c.out) << c.env[0];
        EXPECT_EQ(r.exitCode, 2);
    }
}

// The version line, then one line per built-in stub; no port is opened, options behind it change nothing.
TEST(Usage, VersionNamesTheProgramAndEachStub) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"version"}, {"version", "-b", "9600"}}) {
        RunResult r = runTamblor(args);
        EXPECT_EQ(r.exitCode, 0);
        // The pattern must match the whole output with exactly nine stub lines, so adding or
        // removing a built-in stub means changing the count. Of each SHA-256, 16 lower-case hex
        // digits are printed.
        EXPECT_TRUE(std::regex_match(r.out, std::regex("tamblor [0-9][^\n]*\n(  stub [0-9]+ \\(ESP[0-9A-Z]+\\): [0-9]+ "
                                                       "bytes, SHA-256 [0-9a-f]{16}\n){9}")))
            << r.out;
        // Chip names have no hyphen here, unlike the ESP32-C3 that -c takes.
        EXPECT_NE(r.out.find("\n  stub 5 (ESP32C3): "), std::string::npos) << r.out;
    }
}

TEST(Usage, GermanTextsAreUtf8) {
    TempDir work;
    writeFile(work.file("a.bin"), "abcd");
    // Both inputs are the same four bytes: placed at 0 they cover 0x0 to 0x3, placed at 2 they
    // cover 0x2 to 0x5, so they collide at 2 and 3. The relative file names resolve because the
    // run starts in the temporary folder.
    RunResult r = runTamblor({"-o", "out.bin", "merge_bin", "0:a.bin", "2:a.bin"},
                             {.env = {"LANG=de_DE.UTF-8"}, .cwd = work.path()});
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
    // and the "be" of the next word would become part of it.
    EXPECT_EQ(r.out,
              "0:a.bin (0x0 bis 0x3) und 2:a.bin (0x2 bis 0x5) \xC3\xBC"
              "berlappen sich.\n");
    r = runTamblor({"make_image"}, {.env = {"LANG=de_DE.UTF-8"}});
    EXPECT_EQ(r.out, "Fehlende Liste aus [addr:]Dateiname[@hexaddr][.Erw]\n");
}

}  // namespace
}  // namespace tamblor::e2e
