#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "settings/port_dialog.h"
#include "settings/settings.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;

// Each test gets an empty settings folder and its own language.
struct SettingsFixture : testing::Test {
    fs::path folder;
    std::string savedLang;
    void SetUp() override {
        // TAMBLOR_CONFIG_DIR must be set before the tests start, since a path cannot be built from
        // a null pointer. The variable is then pointed at a subfolder named after the running
        // test.
        folder = fs::path(std::getenv("TAMBLOR_CONFIG_DIR")) /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::setenv("TAMBLOR_CONFIG_DIR", folder.c_str(), 1);
        ::setenv("LC_ALL", "C", 1);
    }
    // Puts back the parent folder; otherwise the next test's folder would be created inside this
    // one. The path comes from `folder`, so it is right even when a test has changed the variable.
    void TearDown() override {
        ::setenv("TAMBLOR_CONFIG_DIR", folder.parent_path().c_str(), 1);
        ::unsetenv("LC_ALL");
        fs::remove_all(folder);
    }
    fs::path value(const char* name) const { return folder / "vorrel" / "tamblor" / name; }
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Writes raw bytes past the settings code, so that a test can plant values the program itself
    // would not write.
    static void store(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

TEST_F(SettingsFixture, FirstRunKeepsTheDefaults) {
    PortChoice choice;
    initPortChoice(choice, 2, 115200);
    EXPECT_EQ(choice.showCmd, 0);
    EXPECT_EQ(choice.portIndex, 2);
    EXPECT_EQ(choice.baud, 115200u);
    // With nothing stored, readLastBaud leaves its argument as it was; callers put their default
    // in first.
    std::uint32_t baud = 0;
    readLastBaud(baud);
    EXPECT_EQ(baud, 0u);
}

TEST_F(SettingsFixture, PortChoiceRoundTripWithPathAndStamps) {
    PortChoice choice;
    choice.left = -20;
    choice.top = 300;
    choice.showCmd = 1;
    choice.portIndex = 6;
    choice.baud = 921600;
    choice.portPath = "/dev/ttyUSB0";
    ASSERT_TRUE(writePortChoice(choice));
    // The record is ten bytes, low byte first: left -20 as EC FF, top 300 as 2C 01, one byte each
    // for showCmd and portIndex, then 921600 (0x000E1000) as 00 10 0E 00. The length is given
    // explicitly because the data contains zero bytes. The port path is not part of it, yet it
    // must come back as well.
    EXPECT_EQ(contents(value("ComSel")), std::string("\xEC\xFF\x2C\x01\x01\x06\x00\x10\x0E\x00", 10));
    EXPECT_EQ(contents(folder / "vorrel" / "@"), "vorrel");
    EXPECT_EQ(contents(value("@")), "Programming tool for ESP32 and ESP8266");
    PortChoice read;
    initPortChoice(read, 2, 115200);
    EXPECT_EQ(read.left, -20);
    EXPECT_EQ(read.top, 300);
    EXPECT_EQ(read.showCmd, 1);
    EXPECT_EQ(read.portIndex, 6);
    EXPECT_EQ(read.baud, 921600u);
    EXPECT_EQ(read.portPath, "/dev/ttyUSB0");
    for (const auto& entry : fs::directory_iterator(value("").parent_path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary file left: " << entry.path();
}

TEST_F(SettingsFixture, ShortValueReplacesOnlyItsLeadingBytes) {
    // Six bytes cover left, top, showCmd and portIndex but end before the rate, which keeps its
    // default.
    store(value("ComSel"), std::string("\x01\x00\x02\x00\x03\x07", 6));
    PortChoice choice;
    initPortChoice(choice, 2, 115200);
    EXPECT_EQ(choice.left, 1);
    EXPECT_EQ(choice.showCmd, 3);
    EXPECT_EQ(choice.portIndex, 7);
    EXPECT_EQ(choice.baud, 115200u);
}

TEST_F(SettingsFixture, LongerValueIsIgnored) {
    // Eleven bytes, one more than the record holds. The value is dropped whole rather than cut:
    // otherwise portIndex would be 5.
    store(value("ComSel"), std::string(11, '\x05'));
    PortChoice choice;
    initPortChoice(choice, 2, 115200);
    EXPECT_EQ(choice.portIndex, 2);
    EXPECT_EQ(choice.baud, 115200u);
}

// A damaged stored rate would make every run without -b fail: it counts as
// not stored.
TEST_F(SettingsFixture, ImplausibleStoredRatesAreIgnored) {
    for (std::uint32_t rate : {0u, 1u, 299u, 5000001u, 0xFFFFFFFFu}) {
        std::string bytes(4, '\0');
        // Low byte first, as in the stored record: 5000001 (0x004C4B41) becomes 41 4B 4C 00.
        for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(rate >> (8 * i));
        store(value("ComSel"), std::string("\x01\x00\x02\x00\x03\x07", 6) + bytes);
        store(value("LastBaud"), bytes);
        PortChoice choice;
        initPortChoice(choice, 2, 115200);
        EXPECT_EQ(choice.baud, 115200u) << rate;
        EXPECT_EQ(choice.portIndex, 7) << rate;  // the rest of the record still counts
        std::uint32_t baud = 74880;
        readLastBaud(baud);
        EXPECT_EQ(baud, 74880u) << rate;
    }
}

// A settings value that is a FIFO or a folder is ignored without waiting.
TEST_F(SettingsFixture, SettingsThatAreNoFilesAreIgnored) {
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the program here.
    fs::create_directories(value(""));
    ASSERT_EQ(::mkfifo(value("ComSel").c_str(), 0600), 0);
    fs::create_directories(value("ComPath"));
    ASSERT_EQ(::mkfifo(value("LastBaud").c_str(), 0600), 0);
    PortChoice choice;
    initPortChoice(choice, 2, 115200);
    EXPECT_EQ(choice.portIndex, 2);
    EXPECT_EQ(choice.baud, 115200u);
    std::uint32_t baud = 9600;
    readLastBaud(baud);
    EXPECT_EQ(baud, 9600u);
    ASSERT_TRUE(writeLastBaud(460800));  // replaces the FIFO
    readLastBaud(baud);
    EXPECT_EQ(baud, 460800u);
}

// The "@" descriptions are written along with the port choice, not with the rate alone.
TEST_F(SettingsFixture, LastBaudAloneDoesNotStampTheKeys) {
    ASSERT_TRUE(writeLastBaud(460800));
    std::uint32_t baud = 0;
    readLastBaud(baud);
    EXPECT_EQ(baud, 460800u);
    EXPECT_FALSE(fs::exists(value("@")));
    EXPECT_FALSE(fs::exists(folder / "vorrel" / "@"));
}

// No folder can be created under /proc, not even by root, so this also fails where permission bits
// would be ignored.
TEST_F(SettingsFixture, UnwritableFolderFailsSilently) {
    ::setenv("TAMBLOR_CONFIG_DIR", "/proc/tamblor-cannot-be-here", 1);
    PortChoice choice;
    EXPECT_FALSE(writePortChoice(choice));
    EXPECT_FALSE(writeLastBaud(9600));
}

TEST_F(SettingsFixture, DescriptionInTheUsersLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "Programmierwerkzeug f\xC3\xBCr ESP32 und ESP8266"},
        {"de_CH.UTF-8", "Programming tool for ESP32 and ESP8266"},  // only the exact language has its table
        {"de_AT", "Programming tool for ESP32 and ESP8266"},
        {"fr_FR.UTF-8", "Programming tool for ESP32 and ESP8266"},
        {"C", "Programming tool for ESP32 and ESP8266"},
    };
    // The language is changed between calls within one process, so the lookup must follow the
    // current setting and not keep the first answer.
    for (auto [locale, description] : cases) {
        ::setenv("LC_ALL", locale, 1);
        EXPECT_EQ(versionString("FileDescription"), description) << locale;
        EXPECT_EQ(versionString("CompanyName"), "vorrel");
    }
    EXPECT_EQ(versionString("NoSuchName"), "");
}

// The chooser over scripted answers.
struct ChooserCase {
    const char* name;
    std::vector<std::string> answers;  // then end of input
    bool ok;
    std::uint8_t portIndex;
    std::string portPath;
    std::uint32_t baud;
};

class Chooser : public testing::TestWithParam<ChooserCase> {};

// The third field is the zero-based COM number, 2 for COM3 and -1 for ports without one. The last
// field marks a port that is in use.
const std::vector<PortEntry> kPorts = {
    {"/dev/ttyACM0", "Espressif USB JTAG/serial debug unit", -1, false},
    {"/dev/ttyS2", "COM3", 2, false},
    {"/dev/ttyUSB1", "Silicon Labs CP2102", -1, true},
};

TEST_P(Chooser, UpdatesTheChoice) {
    const ChooserCase& c = GetParam();
    PortChoice choice;  // COM3, 115200
    std::size_t next = 0;
    // Returning false stands for end of input, which the chooser takes as a cancel.
    LineSource source = [&](std::string& line) {
        if (next >= c.answers.size()) return false;
        line = c.answers[next++];
        return true;
    };
    testing::internal::CaptureStdout();
    bool ok = runPortChooser(choice, kPorts, source);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok) << out;
    EXPECT_EQ(choice.portIndex, c.portIndex);
    EXPECT_EQ(choice.portPath, c.portPath);
    EXPECT_EQ(choice.baud, c.baud);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Chooser,
    testing::Values(
        ChooserCase{"EnterKeepsEverything", {"", ""}, true, 2, "", 115200},
        ChooserCase{"ListNumbers", {"1", "7"}, true, 2, "/dev/ttyACM0", 921600},
        ChooserCase{"TypedRateAndComName", {"com5", "250000"}, true, 4, "", 250000},
        ChooserCase{"TypedPath", {"/dev/serial/by-id/x", "8"}, true, 2, "/dev/serial/by-id/x", 1000000},
        ChooserCase{"BadAnswersAskAgain", {"9", "x", "3", "0", "abc", "12"}, true, 2, "/dev/ttyUSB1", 4000000},
        ChooserCase{"ListedDeviceByName", {"ttyUSB1", ""}, true, 2, "/dev/ttyUSB1", 115200},
        ChooserCase{"NoSuchPortsAskAgain", {"COM257", "COM0", "ttyUSB9", "com256", ""}, true, 255, "", 115200},
        ChooserCase{"QuitAtPort", {"q"}, false, 2, "", 115200},
        ChooserCase{"CancelAfterPortKeepsIt", {"1", "q"}, false, 2, "/dev/ttyACM0", 115200},
        ChooserCase{"EndOfInputCancels", {}, false, 2, "", 115200}),
    [](const testing::TestParamInfo<ChooserCase>& info) { return std::string(info.param.name); });

// The preset COM3 is not in the list, so the only port becomes the default, marked with a star,
// and an empty answer takes it even though it is busy.
TEST(ChooserList, OnlyPortIsChosenAndListShowsMarks) {
    PortChoice choice;
    std::vector<PortEntry> one = {{"/dev/ttyUSB3", "FTDI FT232R", -1, true}};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runPortChooser(choice, one, [](std::string& line) {
        line.clear();
        return true;
    }));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(choice.portPath, "/dev/ttyUSB3");
    EXPECT_NE(out.find("*  1  /dev/ttyUSB3  FTDI FT232R  - busy\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1 M"), std::string::npos);
    EXPECT_NE(out.find("9) 1152000"), std::string::npos);
    EXPECT_NE(out.find("Baud rate [115200]: "), std::string::npos);
}

// Whole millions are shortened; 1152000 is not one and keeps all its digits.
TEST(ChooserList, RateTexts) {
    EXPECT_EQ(baudText(1000000), "1 M");
    EXPECT_EQ(baudText(4000000), "4 M");
    EXPECT_EQ(baudText(1152000), "1152000");
    EXPECT_EQ(baudText(74880), "74880");
}

}  // namespace
}  // namespace tamblor
