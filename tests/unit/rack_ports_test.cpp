/*
 * Checks how the ports of a rack are chosen and how each gets files of its own. rackPorts joins
 * the named ports with free USB ones, portFileTags turns the chosen ports into file name parts,
 * and withPortTag puts such a part wherever %p stands. argumentWithoutPattern finds an argument
 * naming a file without %p. The port entries are made up, so no device is needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rack_ports.h"

namespace tamblor {
namespace {

// An empty usbId marks a port that is not on USB.
PortEntry present(const std::string& path, const std::string& usbId, bool busy) {
    PortEntry entry;
    entry.path = path;
    entry.info.path = path;
    entry.info.usbId = usbId;
    entry.busy = busy;
    return entry;
}

// -p all takes free USB ports only (never a motherboard UART), after the named
// ones, and no port twice.
TEST(RackPorts, AllAddsFreeUsbPortsToTheNamedOnes) {
    std::vector<PortEntry> ports = {present("/dev/ttyS0", "", false), present("/dev/ttyUSB0", "10c4:ea60", false),
                                    present("/dev/ttyUSB1", "10c4:ea60", true),
                                    present("/dev/ttyACM0", "303a:1001", false)};
    // COM4 stays although it is not among the ports present: named ports are not checked against
    // the list.
    EXPECT_EQ(rackPorts({"/dev/ttyACM0", "COM4"}, true, ports),
              (std::vector<std::string>{"/dev/ttyACM0", "COM4", "/dev/ttyUSB0"}));
    EXPECT_EQ(rackPorts({"COM4", "COM5", "COM4"}, false, ports), (std::vector<std::string>{"COM4", "COM5"}));
    EXPECT_TRUE(rackPorts({}, true, {present("/dev/ttyS1", "", false)}).empty());
}

// A port's name in a file name can neither leave the folder nor hide the file.
TEST(RackPorts, FileTagsAreOneFileNameEach) {
    EXPECT_EQ(portFileTags({"/dev/ttyUSB0", "COM5", "/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"}),
              (std::vector<std::string>{"ttyUSB0", "COM5", "usb-Silicon_Labs_CP2102-if00-port0"}));
    // Both paths end in "port", so the last part alone would give both ports the same file; the
    // whole path is used instead.
    EXPECT_EQ(portFileTags({"/tmp/a/port", "/tmp/b/port"}), (std::vector<std::string>{"_tmp_a_port", "_tmp_b_port"}));
    EXPECT_EQ(portFileTags({"/dev/..", "a b:c", "\\\\.\\COM12"}), (std::vector<std::string>{"_..", "a_b_c", "COM12"}));
}

TEST(RackPorts, ThePatternStandsForTheTagWhereverItIs) {
    EXPECT_EQ(withPortTag("0L0x1000:dump-%p-%p.bin", "ttyUSB0"), "0L0x1000:dump-ttyUSB0-ttyUSB0.bin");
    EXPECT_EQ(withPortTag("0x1000", "ttyUSB0"), "0x1000");
    EXPECT_EQ(withPortTag("%p", "%p"), "%p") << "a tag is not searched again";
    std::vector<std::string> words = {"0x1000", "4096", "0L10:a-%p.bin", "0L10:b.bin"};
    // The pointers lead into words, which must not change while args is in use.
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    EXPECT_STREQ(argumentWithoutPattern(args), "0L10:b.bin") << "numbers name no file";
    args.pop_back();
    EXPECT_EQ(argumentWithoutPattern(args), nullptr);
}

}  // namespace
}  // namespace tamblor
