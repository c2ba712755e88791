// The registry record of the Windows build, read back with wine's reg tool.
// Without a display the port dialog cannot open and counts as Cancel, which
// ends these runs at once (scripts/test-windows.sh runs them without X). A
// port that cannot be opened is reported in the system's words: wine's here.
#include <gtest/gtest.h>

#include "harness.h"
#include "sim_peer.h"
#include "wine_tools.h"

namespace tamblor::e2e {
namespace {

const char* const kMakerKey = "HKCU\\Software\\vorrel";
const char* const kProgramKey = "HKCU\\Software\\vorrel\\tamblor";

#define SKIP_UNLESS_WINE_WITHOUT_DISPLAY()                                                                        \
    do {                                                                                                          \
        if (!underWine()) GTEST_SKIP() << "the registry is the Windows side; POSIX keeps files (Settings tests)"; \
        if (haveDisplay()) GTEST_SKIP() << "with a display the port dialog would wait for a user";                \
    } while (false)

TEST(WindowsSettings, ClosedDialogStoresTheRecordAndStampsBothKeys) {
    SKIP_UNLESS_WINE_WITHOUT_DISPLAY();
    Settings settings;
    RunResult r = runTamblor({"-p", "COM200", "-b", "921600", "read_mac"});
    EXPECT_EQ(r.out, "Open COM200: File not found\nProgram abort by user\n");
    EXPECT_EQ(r.exitCode, 2);
    std::string stored = wineRegistry(kMakerKey);
    // No position (the dialog never showed), COM200, 921600; no LastBaud,
    // no device path value.
    EXPECT_EQ(stored,
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\vorrel]\n@=\"vorrel\"\n\n"
              "[HKEY_CURRENT_USER\\Software\\vorrel\\tamblor]\n@=\"Programming tool for ESP32 and ESP8266\"\n"
              "\"ComSel\"=hex:00,00,00,00,00,c7,00,10,0e,00\n\n");
}

TEST(WindowsSettings, DescriptionFollowsTheUserLanguage) {
    SKIP_UNLESS_WINE_WITHOUT_DISPLAY();
    Settings settings;
    RunResult r = runTamblor({"-p", "COM200", "read_mac"}, {.env = {"LANG=de_DE.UTF-8"}});
    EXPECT_EQ(r.out,
              "\xC3\x96"
              "ffne COM200: Datei nicht gefunden\nAbbruch durch Benutzer\n");
    EXPECT_NE(wineRegistry(kProgramKey).find("@=\"Programmierwerkzeug f\xC3\xBCr ESP32 und ESP8266\"\n"),
              std::string::npos);
    // Swiss German has no table of its own: English.
    Settings fresh;
    (void)runTamblor({"-p", "COM200", "read_mac"}, {.env = {"LANG=de_CH.UTF-8"}});
    EXPECT_NE(wineRegistry(kProgramKey).find("@=\"Programming tool for ESP32 and ESP8266\"\n"), std::string::npos);
}

TEST(WindowsSettings, ShortAndOverlongStoredRecords) {
    SKIP_UNLESS_WINE_WITHOUT_DISPLAY();
    Settings settings;
    // Six bytes: position, show state and port (COM8); the rate stays 115200.
    ASSERT_TRUE(wineRegAdd({kProgramKey, "/v", "ComSel", "/t", "REG_BINARY", "/d", "640032000107"}));
    RunResult r = runTamblor({"read_mac"});
    EXPECT_EQ(r.out, "Open COM8: File not found\nProgram abort by user\n");
    // Saved again in full when the dialog (here: unable to show) closes.
    EXPECT_NE(wineRegistry(kProgramKey).find("\"ComSel\"=hex:64,00,32,00,01,07,00,c2,01,00\n"), std::string::npos);
    // Eleven bytes are not this program's record: the defaults stand.
    ASSERT_TRUE(wineRegAdd({kProgramKey, "/v", "ComSel", "/t", "REG_BINARY", "/d", "6400320001070010e00000"}));
    r = runTamblor({"read_mac"});
    EXPECT_EQ(r.out, "Open COM3: File not found\nProgram abort by user\n");
}

TEST(WindowsSettings, RememberedRateIsTriedOnAMappedComPort) {
    SKIP_UNLESS_WINE_WITHOUT_DISPLAY();
    Settings settings;
    PtyPeer silent(PtyPeer::Behaviour::Silent);
    WineComPort com5(5, silent.port());
    const std::string tries = std::string(8, '.');
    RunResult r = runTamblor({"-p", "COM5", "read_mac"});
    EXPECT_EQ(r.out, "Open COM5: Connect.." + tries + "*" + tries + connectFailedLines() + "Program abort by user\n");
    // A stored LastBaud comes second, before 74800.
    ASSERT_TRUE(wineRegAdd({kProgramKey, "/v", "LastBaud", "/t", "REG_DWORD", "/d", "921600"}));
    r = runTamblor({"-p", "COM5", "read_mac"});
    EXPECT_EQ(r.out, "Open COM5: Connect.." + tries + "*" + tries + "*" + tries + connectFailedLines() +
                         "Program abort by user\n");
    EXPECT_NE(wineRegistry(kProgramKey).find("\"LastBaud\"=dword:000e1000\n"), std::string::npos);
}

// A bare name is a Windows device, \\.\NAME; a name that is one already stays.
TEST(WindowsSettings, BareNamesAreWindowsDevices) {
    SKIP_UNLESS_WINE_WITHOUT_DISPLAY();
    Settings settings;
    RunResult r = runTamblor({"-p", "tamblor-nope", "read_mac"});
    EXPECT_EQ(r.out, "Open \\\\.\\tamblor-nope: File not found\nProgram abort by user\n");
    EXPECT_EQ(r.exitCode, 2);
    PtyPeer silent(PtyPeer::Behaviour::Silent);
    WineComPort com7(7, silent.port());
    const std::string tries = std::string(8, '.');
    r = runTamblor({"-p", "\\\\.\\COM7", "read_mac"});
    EXPECT_EQ(r.out,
              "Open \\\\.\\COM7: Connect.." + tries + "*" + tries + connectFailedLines() + "Program abort by user\n");
}

}  // namespace
}  // namespace tamblor::e2e
