// The port dialog's rules that need no window: which ports are listed, the
// item texts, the sorted insertion and the typed rate.
#include <gtest/gtest.h>

#include <vector>

#include "platform/port_rules.h"

namespace tamblor {
namespace {

TEST(PortRules, PortIndexFromName) {
    struct Case {
        std::u16string name;
        std::optional<std::uint8_t> index;
    };
    const Case cases[] = {
        {u"COM1", 0}, {u"COM7", 6},  {u"COM10", 9}, {u"COM256", 255}, {u"COM257", {}}, {u"COM0", {}},
        {u"COM", {}}, {u"COMx", {}}, {u"LPT1", {}}, {u"CNCA0", {}},   {u"com3", {}},   {u"COM99999999999", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(portIndexFromName(c.name), c.index) << std::string(c.name.begin(), c.name.end());
}

TEST(PortRules, ItemTextNamesThePortOnce) {
    EXPECT_EQ(portItemText(u"USB-SERIAL CH340 (COM5)", u"COM5"), u"USB-SERIAL CH340 (COM5)");
    EXPECT_EQ(portItemText(u"Communications Port", u"COM1"), u"Communications Port (COM1)");
    EXPECT_EQ(portItemText(u"Port com4", u"COM4"), u"Port com4 (COM4)");  // the test is case-sensitive
    EXPECT_EQ(portItemText(u"", u"COM9"), u"COM9");
}

TEST(PortRules, ItemTextIsCutToTheBuffer) {
    std::u16string longName(76, u'x');
    EXPECT_EQ(portItemText(longName, u"COM12"), longName + u" (C");
    EXPECT_EQ(portItemText(longName, u"COM12").size(), kPortItemTextLimit);
    // A character outside the BMP is not split in half.
    std::u16string withPair = std::u16string(78, u'x') + u"\U0001F50C";
    EXPECT_EQ(portItemText(withPair, u"COM1"), std::u16string(78, u'x'));
}

// Inserts like the dialog does: each port at its slot, in enumeration order.
std::vector<std::uintptr_t> insertAll(const std::vector<std::uintptr_t>& enumerated) {
    std::vector<std::uintptr_t> list;
    for (std::uintptr_t port : enumerated) {
        std::size_t slot = findPortSlot(
            list.size(), [&](std::size_t i) { return list[i]; }, port);
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(slot), port);
    }
    return list;
}

TEST(PortRules, PortsAreSortedByNumber) {
    EXPECT_EQ(insertAll({9, 2, 3}), (std::vector<std::uintptr_t>{2, 3, 9}));  // COM10, COM3, COM4
    EXPECT_EQ(insertAll({5, 4, 3, 2, 1, 0}), (std::vector<std::uintptr_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(insertAll({0, 255, 100, 7, 200, 1}), (std::vector<std::uintptr_t>{0, 1, 7, 100, 200, 255}));
    std::vector<std::uintptr_t> list{2, 3, 9};
    auto at = [&](std::size_t i) { return list[i]; };
    EXPECT_EQ(findPortSlot(list.size(), at, 3), 1u);  // present: its position
    EXPECT_EQ(findPortSlot(list.size(), at, 10), 3u);
    EXPECT_EQ(findPortSlot(0, at, 3), 0u);
}

TEST(PortRules, TypedBaud) {
    struct Case {
        const char* text;
        std::uint32_t baud;
    };
    const Case cases[] = {
        {"250000", 250000}, {" 74880", 74880}, {"2 M", 2000000}, {"4M", 4000000}, {"1152000", 1152000},
        {"0", 0},           {"", 0},           {"abc", 0},       {"-5", 0},       {"5000 M", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(typedBaud(c.text), c.baud) << c.text;
}

}  // namespace
}  // namespace tamblor
