// How a port the user names is read: COM numbers that fit, device paths, and
// every other name a device of the system, never a made-up COM number.
#include <gtest/gtest.h>

#include <string>

#include "platform/serial.h"
#include "settings/port_name.h"

namespace tamblor {
namespace {

struct NameCase {
    const char* name;
    PortNameKind kind;
    int portIndex = -1;  // Com only
};

TEST(PortName, EachNameIsAComPortAPathOrADevice) {
    const NameCase cases[] = {
        {"COM1", PortNameKind::Com, 0},
        {"COM7", PortNameKind::Com, 6},
        {"com5", PortNameKind::Com, 4},
        {"COM0x10", PortNameKind::Com, 15},  // automatic base, as every number
        {"COM256", PortNameKind::Com, 255},
        {"COM0", PortNameKind::ComOutOfRange},
        {"COM257", PortNameKind::ComOutOfRange},  // was COM1, the number cut to 8 bits
        {"COM513", PortNameKind::ComOutOfRange},
        {"COM99999999999", PortNameKind::ComOutOfRange},  // was COM255
        {"COM4294967297", PortNameKind::ComOutOfRange},
        {"/dev/ttyUSB0", PortNameKind::Path},
        {"./port", PortNameKind::Path},
        {"ttyUSB0", PortNameKind::Device},
        {"port", PortNameKind::Device},
        {"CO", PortNameKind::Device},
        {"COM", PortNameKind::Device},
        {"COMx", PortNameKind::Device},
        {"COM5a", PortNameKind::Device},
        {"COM 5", PortNameKind::Device},
        {"COM-1", PortNameKind::Device},
        {"", PortNameKind::Empty},
    };
    for (const NameCase& c : cases) {
        PortName port = readPortName(c.name);
        EXPECT_EQ(port.kind, c.kind) << c.name;
        if (c.kind == PortNameKind::Com) EXPECT_EQ(port.portIndex, c.portIndex) << c.name;
        if (c.kind == PortNameKind::Path) EXPECT_EQ(port.path, c.name);
        if (c.kind == PortNameKind::Device) EXPECT_EQ(port.path, platform::namedDevicePath(c.name)) << c.name;
        if (c.kind == PortNameKind::Com || c.kind == PortNameKind::ComOutOfRange || c.kind == PortNameKind::Empty)
            EXPECT_EQ(port.path, "") << c.name;
    }
    EXPECT_EQ(platform::namedDevicePath("ttyUSB0"), "/dev/ttyUSB0");
}

TEST(PortName, TheChoiceTakesPortsAndKeepsItselfOtherwise) {
    PortChoice choice;
    choosePort(readPortName("ttyACM1"), choice);
    EXPECT_EQ(choice.portPath, "/dev/ttyACM1");
    choosePort(readPortName("COM257"), choice);
    choosePort(readPortName(""), choice);
    EXPECT_EQ(choice.portPath, "/dev/ttyACM1");
    EXPECT_EQ(choice.portIndex, kDefaultPortIndex);
    choosePort(readPortName("COM9"), choice);
    EXPECT_EQ(choice.portPath, "");
    EXPECT_EQ(choice.portIndex, 8);
}

}  // namespace
}  // namespace tamblor
