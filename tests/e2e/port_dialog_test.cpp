// The port dialog of the Windows build, driven from outside by
// tamblor_dialog_driver as a user would drive it. wine lists the devices of
// the ports class that the driver registers, so the list can be filled too.
#include <gtest/gtest.h>

#include <optional>

#include "harness.h"
#include "sim_peer.h"
#include "wine_tools.h"

namespace tamblor::e2e {
namespace {

const char* const kProgramKey = "HKCU\\Software\\vorrel\\tamblor";
const std::string kAbort = "Program abort by user\n";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The driver's "position: X,Y" line, as the bytes ComSel stores for it.
std::string positionBytes(const std::string& driverOut) {
    std::size_t at = driverOut.find("position: ");
    if (at == std::string::npos) return {};
    int x = 0, y = 0;
    std::sscanf(driverOut.c_str() + at, "position: %d,%d", &x, &y);
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02x,%02x,%02x,%02x", x & 0xFF, (x >> 8) & 0xFF, y & 0xFF, (y >> 8) & 0xFF);
    return bytes;
}

class PortDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!underWine()) GTEST_SKIP() << "the port dialog is the Windows side; POSIX asks in the terminal (Chooser)";
        if (!haveDisplay()) GTEST_SKIP() << "needs a display: scripts/test-windows.sh runs it under xvfb-run";
        settings.emplace();
        ASSERT_EQ(runDialogDriver({"clearports"}).exitCode, 0);
    }
    void TearDown() override {
        if (underWine() && haveDisplay()) (void)runDialogDriver({"clearports"});
    }
    std::optional<Settings> settings;  // a fresh registry key for each test
};

TEST_F(PortDialog, ShowsItsTextsAndCancelSavesTheChoice) {
    DialogRun run = runWithDialog({"-p", "COM200", "-b", "921600", "read_mac"},
                                  {"wait", "state", "texts", "cancel", "gone"});
    const std::string& shown = run.driver.out;
    EXPECT_EQ(run.tamblor.out, "Open COM200: File not found\n" + kAbort);
    EXPECT_EQ(run.tamblor.exitCode, 2);
    EXPECT_TRUE(has(shown, "caption: COM port selection\n")) << shown;
    EXPECT_TRUE(has(shown, "ok: disabled\n")) << shown;  // no port listed, none selected
    EXPECT_TRUE(has(shown, "ports: 0 selected -1\n")) << shown;
    EXPECT_TRUE(has(shown, "baud: 921600 | selected 6\n")) << shown;
    EXPECT_TRUE(has(shown,
                    "Static: &Port:\nStatic: &Baud rate:\n"
                    "Static: ESP8266 (initial 74880) and\nESP32 (initial 115200)\ndetect baud rate automatically.\n"
                    "Button: OK\nButton: Cancel\n"))
        << shown;
    EXPECT_TRUE(has(shown,
                    "rates: 38400=38400, 74880=74880, 115200=115200, 320400=320400, 460800=460800, "
                    "576000=576000, 921600=921600, 1 M=1000000, 1152000=1152000, 1500000=1500000, "
                    "2 M=2000000, 4 M=4000000\n"))
        << shown;
    EXPECT_TRUE(has(shown, "closed\n")) << shown;
    // Position and show state of the closed dialog, COM200, 921600.
    std::string stored = wineRegistry(kProgramKey);
    EXPECT_TRUE(has(stored, "\"ComSel\"=hex:" + positionBytes(shown) + ",01,c7,00,10,0e,00\n")) << stored << shown;
    EXPECT_TRUE(has(stored, "@=\"Programming tool for ESP32 and ESP8266\"\n")) << stored;
    EXPECT_FALSE(has(stored, "LastBaud")) << stored;
}

TEST_F(PortDialog, GermanDialogAndCloseBox) {
    DialogRun run = runWithDialog({"-p", "COM200", "read_mac"}, {"wait", "state", "texts", "close", "gone"},
                                  {.env = {"LANG=de_DE.UTF-8"}});
    const std::string& shown = run.driver.out;
    EXPECT_EQ(run.tamblor.out,
              "\xC3\x96"
              "ffne COM200: Datei nicht gefunden\nAbbruch durch Benutzer\n");
    EXPECT_TRUE(has(shown, "caption: COM-Port-Auswahl\n")) << shown;
    EXPECT_TRUE(has(shown,
                    "Static: &Port:\nStatic: &Baudrate:\n"
                    "Static: ESP8266 (initial 74880) und\nESP32 (initial 115200)\n"
                    "detektieren die Baudrate automatisch.\nButton: OK\nButton: Abbrechen\n"))
        << shown;
    EXPECT_TRUE(has(wineRegistry(kProgramKey), "@=\"Programmierwerkzeug f\xC3\xBCr ESP32 und ESP8266\"\n"));
}

// No port listed: OK waits for a typed rate, then retries with the stored
// port; the next dialog opens where the last one was left.
TEST_F(PortDialog, TypedRateEnablesOkAndThePlaceIsKept) {
    DialogRun run = runWithDialog({"-p", "COM200", "read_mac"},
                                  {"wait", "enter", "type:0", "state", "type:250000", "state", "move:120,90", "ok",
                                   "wait", "state", "cancel", "gone"});
    const std::string& shown = run.driver.out;
    EXPECT_EQ(run.tamblor.out, "Open COM200: File not found\nOpen COM200: File not found\n" + kAbort);
    std::size_t first = shown.find("ok: disabled\n");  // Enter and a typed 0 leave OK disabled
    std::size_t second = shown.find("ok: enabled\n", first);
    EXPECT_NE(first, std::string::npos) << shown;
    EXPECT_NE(second, std::string::npos) << shown;
    // The second dialog: at the saved place, the typed rate in the edit field.
    std::string again = shown.substr(shown.rfind("caption: "));
    EXPECT_TRUE(has(again, "position: 120,90\n")) << shown;
    EXPECT_TRUE(has(again, "baud: 250000 | selected -1\n")) << shown;
    EXPECT_TRUE(has(wineRegistry(kProgramKey), "\"ComSel\"=hex:78,00,5a,00,01,c7,90,d0,03,00\n"));
}

// Ports sorted by number, named once, marked when they cannot be opened; the
// choice is what OK retries.
TEST_F(PortDialog, PortsAreSortedNamedAndMarked) {
    ASSERT_EQ(runDialogDriver({"addport:0000:COM10:USB-SERIAL CH340 (COM10)", "addport:0001:COM3:Communications Port",
                               "addport:0002:COM4", "addport:0003:LPT1:Printer Port (LPT1)"})
                  .exitCode,
              0);
    PtyPeer silent(PtyPeer::Behaviour::Silent);
    WineComPort com3(3, silent.port());  // COM4 and COM10 have no device behind them
    DialogRun run = runWithDialog({"-p", "COM4", "read_mac"},
                                  {"wait", "marks:2", "state", "port:2", "pick:0", "ok", "wait", "state", "cancel"});
    const std::string& shown = run.driver.out;
    EXPECT_EQ(run.tamblor.out, "Open COM4: File not found\nOpen COM10: File not found\n" + kAbort);
    EXPECT_TRUE(has(shown, "ok: enabled\n")) << shown;
    EXPECT_TRUE(has(shown,
                    "ports: 3 selected 1\n"
                    "port 0: Communications Port (COM3) | data 2 | overlay 0\n"
                    "port 1: COM4 | data 3 | overlay 2\n"
                    "port 2: USB-SERIAL CH340 (COM10) | data 9 | overlay 2\n"))
        << shown;
    EXPECT_TRUE(has(shown.substr(shown.rfind("ports: ")), "ports: 3 selected 2\n")) << shown;
    EXPECT_TRUE(has(shown, "baud: 38400 | selected 0\n")) << shown;
    EXPECT_TRUE(has(wineRegistry(kProgramKey), ",01,09,00,96,00,00\n"));  // COM10, 38400
}

// A single port is chosen whatever was stored; device changes refill the
// list once, keeping the choice while it is listed and after it is gone.
TEST_F(PortDialog, SinglePortIsChosenAndDeviceChangesRefill) {
    ASSERT_EQ(runDialogDriver({"addport:0000:COM3:Communications Port"}).exitCode, 0);
    DialogRun run = runWithDialog({"-p", "COM200", "read_mac"},
                                  {"wait", "state", "addport:0001:COM5:Test Port", "devchange", "devchange", "count:2",
                                   "state", "delport:0000", "devchange", "count:1", "state", "ok", "wait", "cancel"});
    const std::string& shown = run.driver.out;
    EXPECT_EQ(run.tamblor.out, "Open COM200: File not found\nOpen COM3: File not found\n" + kAbort);
    std::vector<std::string> states;
    for (std::size_t at = shown.find("caption: "); at != std::string::npos; at = shown.find("caption: ", at + 1))
        states.push_back(shown.substr(at, shown.find("caption: ", at + 1) - at));
    ASSERT_EQ(states.size(), 3u) << shown;
    EXPECT_TRUE(has(states[0], "ok: enabled\n")) << states[0];
    EXPECT_TRUE(has(states[0], "ports: 1 selected 0\nport 0: Communications Port (COM3) | data 2")) << states[0];
    EXPECT_TRUE(has(states[1], "ports: 2 selected 0\n")) << states[1];
    EXPECT_TRUE(has(states[1], "port 1: Test Port (COM5) | data 4")) << states[1];
    EXPECT_TRUE(has(states[2], "ports: 1 selected -1\nport 0: Test Port (COM5)")) << states[2];
    EXPECT_TRUE(has(states[2], "ok: enabled\n")) << states[2];
}

}  // namespace
}  // namespace tamblor::e2e
