// tamblor -p list: the serial ports one a line, from a made-up /dev and /sys
// (TAMBLOR_DEVICE_ROOT) whose devices are pseudo-terminals, one of them held.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_tree.h"
#include "harness.h"
#include "sim_peer.h"

namespace tamblor::e2e {
namespace {

namespace fs = std::filesystem;

// Gives each made-up tty name a pseudo-terminal behind it, adds by-id links and sysfs entries
// around them, then compares the whole output, so the order of the lines, the spacing and the
// dashes for unknown fields are all pinned.
TEST(PortList, OneLineEachWithWhatTheSystemKnowsAndWhetherItIsFree) {
    if (underWine()) GTEST_SKIP() << "a made-up /dev is the POSIX side";
    PtyPeer adapter(PtyPeer::Behaviour::Silent), board(PtyPeer::Behaviour::Silent), uart(PtyPeer::Behaviour::Silent);
    // Held before the listing starts: this is what turns the ttyACM3 line to "busy" while the
    // other two read "free".
    ASSERT_TRUE(board.occupy());
    TempDir root;
    fs::create_directories(root.file("dev/serial/by-id"));
    // read_symlink throws on a path that is no link, so port() has to name one; the made-up device
    // then points straight at that link's target.
    fs::create_symlink(fs::read_symlink(adapter.port()), root.file("dev/ttyUSB0"));
    fs::create_symlink(fs::read_symlink(board.port()), root.file("dev/ttyACM3"));
    fs::create_symlink(fs::read_symlink(uart.port()), root.file("dev/ttyS1"));
    // Both ttyS names lead to the same terminal, so only their sysfs type files can tell them
    // apart.
    fs::create_symlink(fs::read_symlink(uart.port()), root.file("dev/ttyS0"));  // a slot without a UART
    // A relative target counts from the link's own directory: from dev/serial/by-id, ../../ttyUSB0
    // is dev/ttyUSB0.
    fs::create_symlink("../../ttyUSB0", root.file("dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"));
    usbDevice(root, "ttyUSB0", "1-1",
              {{"idVendor", "10c4"},
               {"idProduct", "ea60"},
               {"serial", "0001"},
               {"manufacturer", "Silicon Labs"},
               {"product", "CP2102 USB to UART Bridge Controller"}});
    // A chip's own USB-Serial-JTAG: its serial number is the chip's MAC.
    fs::create_symlink("../../ttyACM3",
                       root.file("dev/serial/by-id/usb-Espressif_USB_JTAG_serial_debug_unit_58:CF:79:12:34:56-if00"));
    usbDevice(root, "ttyACM3", "1-2",
              {{"idVendor", "303a"},
               {"idProduct", "1001"},
               {"serial", "58:CF:79:12:34:56"},
               {"product", "USB JTAG/serial debug unit"}});
    // Type 0 keeps ttyS0 out of the expected list, while ttyS1 with type 4 stays in.
    for (auto [tty, type] : {std::pair{"ttyS0", "0"}, std::pair{"ttyS1", "4"}}) {
        fs::create_directories(root.file(std::string("sys/class/tty/") + tty));
        writeFile(root.file(std::string("sys/class/tty/") + tty + "/type"), std::string(type) + "\n");
    }
    RunResult r = runTamblor({"-p", "list"}, {.env = {"TAMBLOR_DEVICE_ROOT=" + root.path()}});
    // Lines come in path order, ttyACM3, ttyS1, ttyUSB0, not in the order of creation above. ttyS1
    // has neither a by-id link nor USB data, hence four dashes before its state. For 303a:1001 the
    // expected text is tamblor's own description, not the product string from sysfs.
    EXPECT_EQ(r.out, root.file("dev/ttyACM3") + "  " +
                         root.file("dev/serial/by-id/usb-Espressif_USB_JTAG_serial_debug_unit_58:CF:79:12:34:56-if00") +
                         "  303a:1001  58:CF:79:12:34:56  USB-Serial-JTAG of an ESP32-C3/S3/C6/H2/P4  busy\n" +
                         root.file("dev/ttyS1") + "  -  -  -  -  free\n" + root.file("dev/ttyUSB0") + "  " +
                         root.file("dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0") +
                         "  10c4:ea60  0001  CP2102 USB to UART Bridge Controller  free\n");
    EXPECT_EQ(r.exitCode, 0);
    // An action after the list changes nothing about the exit code; description and state are the
    // translated columns.
    RunResult german = runTamblor({"-p", "list", "read_mac"},
                                  {.env = {"TAMBLOR_DEVICE_ROOT=" + root.path(), "LANG=de_DE.UTF-8"}});
    EXPECT_NE(german.out.find("  USB-Serial-JTAG eines ESP32-C3/S3/C6/H2/P4  belegt\n"), std::string::npos)
        << german.out;
    EXPECT_NE(german.out.find("  frei\n"), std::string::npos) << german.out;
    EXPECT_EQ(german.exitCode, 0);
}

// -p all: every free port behind USB is a board; a busy one and a motherboard UART are left alone.
TEST(PortList, AllTakesEveryFreeUsbPort) {
    if (underWine()) GTEST_SKIP() << "a made-up /dev is the POSIX side";
    // Chips that start at a rate a single run would remember.
    Simulator first({"--chip", "32", "--baud", "460800"}), second({"--chip", "32C3", "--baud", "460800"});
    // The uart peer is not occupied, so ttyS1 can't be passed over merely for being busy.
    PtyPeer held(PtyPeer::Behaviour::Silent), uart(PtyPeer::Behaviour::Silent);
    ASSERT_TRUE(first.running() && second.running() && held.occupy());
    // The settings get a directory of their own, so the check at the end sees only what this run
    // left there.
    TempDir root, settings;
    fs::create_directories(root.file("dev"));
    fs::create_symlink(fs::read_symlink(first.port()), root.file("dev/ttyUSB0"));
    fs::create_symlink(fs::read_symlink(second.port()), root.file("dev/ttyACM0"));
    fs::create_symlink(fs::read_symlink(held.port()), root.file("dev/ttyUSB1"));
    fs::create_symlink(fs::read_symlink(uart.port()), root.file("dev/ttyS1"));
    usbDevice(root, "ttyUSB0", "1-1", {{"idVendor", "10c4"}, {"idProduct", "ea60"}, {"product", "CP2102"}});
    usbDevice(root, "ttyACM0", "1-2", {{"idVendor", "303a"}, {"idProduct", "1001"}, {"product", "JTAG"}});
    // ttyUSB1 is described as fully as the two boards; being held is all that sets it apart.
    usbDevice(root, "ttyUSB1", "1-3", {{"idVendor", "1a86"}, {"idProduct", "7523"}, {"product", "CH340"}});
    fs::create_directories(root.file("sys/class/tty/ttyS1"));
    writeFile(root.file("sys/class/tty/ttyS1/type"), "4\n");
    RunResult r = runTamblor({"-p", "all", "-b", "460800", "read_mac"},
                             {.env = {"TAMBLOR_DEVICE_ROOT=" + root.path(), "TAMBLOR_CONFIG_DIR=" + settings.path()}});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\n" + root.file("dev/ttyACM0") + "  ESP32C3"), std::string::npos) << r.out;
    // The space after ESP32 matters: without it an ESP32C3 on this port would match too.
    EXPECT_NE(r.out.find("\n" + root.file("dev/ttyUSB0") + "  ESP32 "), std::string::npos) << r.out;
    // The whole output is searched, so a skipped port may not even be mentioned.
    EXPECT_EQ(r.out.find("ttyUSB1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ttyS1"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("All 2 boards ok.\n")) << r.out;
    EXPECT_FALSE(fs::exists(settings.file("vorrel/tamblor/LastBaud"))) << "nobody writes the settings";
}

// The root is empty, without even a dev or sys directory. Under wine the made-up root is not what
// gets listed, so there only the exit code is checked.
TEST(PortList, NoPortsIsNoError) {
    TempDir root;
    RunResult r = runTamblor({"-p", "list"}, {.env = {"TAMBLOR_DEVICE_ROOT=" + root.path()}});
    if (!underWine()) EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace tamblor::e2e
