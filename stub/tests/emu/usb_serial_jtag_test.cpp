// The emulators' USB-Serial-JTAG: the host's bytes reach EP1 a packet at a time and none is lost;
// what the CPU writes leaves only with WR_DONE, and the packet rules count each way of breaking
// them, so the image tests that check them catch a stub that does.
#include <gtest/gtest.h>

#include <optional>

#include "usb_serial_jtag.h"

using tamblor::stubemu::kUsbPacketBytes;
using tamblor::stubemu::UsbSerialJtag;

namespace {

constexpr std::uint32_t kBase = 0x60043000, kEp1 = kBase, kConf = kBase + 4, kIntRaw = kBase + 8, kConf0 = kBase + 0x18;
constexpr std::uint32_t kWrDone = 1, kInFree = 2, kOutAvail = 4, kOutRecvPkt = 4, kInEmpty = 8;

void put(UsbSerialJtag &usj, const UsbSerialJtag::Bytes &bytes)
{
    for (std::uint8_t b : bytes)
        usj.write(kEp1, b);
}

}  // namespace

TEST(UsbSerialJtag, HostBytesArriveInPacketsAndNoneIsLost)
{
    UsbSerialJtag usj(kBase);
    EXPECT_EQ(usj.read(kConf), kInFree) << "nothing from the host, room to send";
    EXPECT_EQ(usj.read(kIntRaw), kInEmpty);
    UsbSerialJtag::Bytes sent(1000);
    for (std::size_t i = 0; i < sent.size(); i++)
        sent[i] = std::uint8_t(i * 7);
    usj.receive(sent);
    EXPECT_EQ(usj.read(kIntRaw) & kOutRecvPkt, kOutRecvPkt);
    UsbSerialJtag::Bytes got;
    while (usj.read(kConf) & kOutAvail)
        got.push_back(std::uint8_t(usj.read(kEp1)));
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(usj.received());
}

struct RuleCase {
    const char *name;
    UsbSerialJtag::Bytes written;  // then WR_DONE
    std::uint64_t packets, overfilled, framesLeftInFifo;
    std::size_t longest;
};

TEST(UsbSerialJtag, PacketRulesCountEachBreach)
{
    const UsbSerialJtag::Bytes frame{0xC0, 1, 2, 0xC0};
    const UsbSerialJtag::Bytes full(kUsbPacketBytes + 1, 0x55);
    const RuleCase cases[] = {
        {.name = "a frame sent at its end",
         .written = frame,
         .packets = 1,
         .overfilled = 0,
         .framesLeftInFifo = 0,
         .longest = 4},
        {.name = "two frames in one packet",
         .written = {0xC0, 1, 0xC0, 0xC0, 2, 0xC0},
         .packets = 1,
         .overfilled = 0,
         .framesLeftInFifo = 1,
         .longest = 6},
        {.name = "65 bytes without WR_DONE",
         .written = full,
         .packets = 1,
         .overfilled = 1,
         .framesLeftInFifo = 0,
         .longest = kUsbPacketBytes},
    };
    for (const RuleCase &c : cases) {
        UsbSerialJtag usj(kBase);
        put(usj, c.written);
        if (c.overfilled) {
            EXPECT_EQ(usj.read(kConf) & kInFree, 0u) << c.name << ": a full FIFO has no room";
        }
        usj.write(kConf, kWrDone);
        EXPECT_EQ(usj.read(kConf) & kInFree, kInFree) << c.name;
        EXPECT_EQ(usj.rules().packets, c.packets) << c.name;
        EXPECT_EQ(usj.rules().overfilled, c.overfilled) << c.name;
        EXPECT_EQ(usj.rules().framesLeftInFifo, c.framesLeftInFifo) << c.name;
        EXPECT_EQ(usj.rules().longestPacket, c.longest) << c.name;
        EXPECT_EQ(usj.takeOutput().size(), std::min(c.written.size(), kUsbPacketBytes)) << c.name;
    }
}

TEST(UsbSerialJtag, NothingLeavesBeforeWrDoneAndConf0WritesAreCounted)
{
    UsbSerialJtag usj(kBase);
    put(usj, {0xC0, 9});
    EXPECT_TRUE(usj.takeOutput().empty());
    EXPECT_EQ(usj.read(kIntRaw) & kInEmpty, 0u);
    usj.write(kConf0, 0);
    EXPECT_EQ(usj.rules().conf0Writes, 1u);
}

TEST(UsbSerialJtag, PacketsGoToTheWireWhenOneIsSet)
{
    UsbSerialJtag usj(kBase);
    std::vector<UsbSerialJtag::Bytes> packets;
    usj.onPacket = [&packets](const UsbSerialJtag::Bytes &p) { packets.push_back(p); };
    put(usj, {0xC0, 1, 0xC0});
    usj.write(kConf, kWrDone);
    usj.write(kConf, kWrDone);  // nothing in the FIFO: no empty packet
    put(usj, {0});
    usj.write(kConf, kWrDone);
    EXPECT_EQ(packets, (std::vector<UsbSerialJtag::Bytes>{{0xC0, 1, 0xC0}, {0}}));
    EXPECT_TRUE(usj.takeOutput().empty());
}

// On a chip's clock a packet is there once its last byte has crossed the bus, and the next one
// only once the CPU has read the last: the device holds the host back meanwhile.
TEST(UsbSerialJtag, OnTheClockAPacketArrivesWholeAndWaitsForAnEmptyFifo)
{
    std::uint64_t clockNs = 0;
    UsbSerialJtag usj(kBase, &clockNs);
    UsbSerialJtag::Bytes sent(100);
    for (std::size_t i = 0; i < sent.size(); i++)
        sent[i] = std::uint8_t(i);
    usj.receive(sent, 1000, 10);  // byte i crosses at 1000 + (i + 1) * 10 ns
    EXPECT_EQ(usj.nextArrivalNs(), std::optional<std::uint64_t>(1640));
    clockNs = 1639;
    EXPECT_EQ(usj.read(kConf) & kOutAvail, 0u) << "the first packet's last byte is still on its way";
    clockNs = 1640;
    EXPECT_EQ(usj.read(kConf) & kOutAvail, kOutAvail);
    EXPECT_EQ(usj.nextArrivalNs(), std::optional<std::uint64_t>(2000)) << "the short packet behind it";
    clockNs = 5000;
    for (std::size_t i = 0; i < 63; i++)
        usj.read(kEp1);
    EXPECT_EQ(usj.read(kEp1), 63u) << "the first packet's last byte; the second waited for the FIFO";
    EXPECT_EQ(usj.read(kEp1), 64u);
    UsbSerialJtag::Bytes rest;
    while (usj.read(kConf) & kOutAvail)
        rest.push_back(std::uint8_t(usj.read(kEp1)));
    EXPECT_EQ(rest.size(), 35u);
    EXPECT_TRUE(usj.received());
    EXPECT_EQ(usj.nextArrivalNs(), std::nullopt);
}
