// Pure pieces of the model: SLIP, NOR flash, the ESP8266 ROM's erase, the
// inflater and the command line.
#include "flash.h"
#include "flash_writer.h"
#include "inflater.h"
#include "options.h"
#include "slip.h"
#include "spi_controller.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace tamblor::sim;

namespace {

// Inside the frame C0 travels as DB DC and DB as DB DD, so the four data bytes become eight with
// the two delimiters. The decoder then gets one stream in which the good frame comes last.
TEST(Slip, EscapesAndDecodes) {
    const Bytes data{0x01, 0xC0, 0xDB, 0x02};
    const Bytes wire = slipEncode(data);
    EXPECT_EQ(wire, (Bytes{0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0}));
    SlipDecoder d;
    // All the damaged pieces go in ahead of the good frame in a single feed, so exactly one result
    // shows that the decoder drops each of them and still picks up at the next C0.
    Bytes stream{'n', 'o', 'i', 's', 'e', 0xC0, 0xC0};            // noise and an empty frame
    stream.insert(stream.end(), {0xC0, 0x05, 0xDB, 0x01, 0xC0});  // a bad escape
    stream.insert(stream.end(), wire.begin(), wire.end());
    const auto frames = d.feed(stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], data);
}

TEST(Slip, FramesSplitAcrossFeeds) {
    SlipDecoder d;
    const Bytes wire = slipEncode(Bytes{0xC0, 0x10});
    // The wire form is C0 DB DC 10 C0. Fed one byte at a time, it splits the escape pair across
    // two calls, so the decoder has to remember a pending DB as well as the partial frame. Nothing
    // may come out before the closing C0.
    for (std::size_t i = 0; i + 1 < wire.size(); ++i) EXPECT_TRUE(d.feed(ByteView(wire).subspan(i, 1)).empty());
    EXPECT_EQ(d.feed(ByteView(wire).last(1)).size(), 1u);
}

TEST(Flash, NorProgrammingOnlyClearsBits) {
    Flash f(256 << 10, {});
    EXPECT_EQ(f.read(0, 1)[0], 0xFF);
    (void)f.program(0x1000, Bytes{0xF0, 0x0F});
    (void)f.program(0x1000, Bytes{0x3C, 0x3C});
    // Programming ANDs new data into old: F0 & 3C = 30, and 0F & 3C = 0C in the next byte.
    EXPECT_EQ(f.read(0x1000, 2)[0], 0x30);
    EXPECT_EQ(f.read(0x1000, 2)[1], 0x0C);
    (void)f.eraseSector(1);
    // Sector 1 starts at 0x1000, so the erase covers the bytes programmed above and brings them
    // back to FF.
    EXPECT_EQ(f.read(0x1000, 1)[0], 0xFF);
    // The maker's code EF is the lowest byte and the capacity code the highest: 0x12 is 18, and 1
    // << 18 bytes are 256 KiB.
    EXPECT_EQ(f.jedecId(), 0x1240EFu) << "Winbond, 256 KiB";
}

TEST(Flash, BusyTimesFollowSectorsAndPages) {
    Flash f(1 << 20, DatasheetTiming);
    EXPECT_EQ(f.program(0, Bytes(256, 0)), DatasheetTiming.pageProgramUs);
    // The two bytes lie at 0xFF and 0x100, on either side of a page boundary, so each page is
    // charged as a program of its own with one byte.
    EXPECT_EQ(f.program(0x100 - 1, Bytes(2, 0)), 2u * f.program(0x1000, Bytes(1, 0))) << "two pages touched";
    // Both sides are scaled by four, so one byte has to cost less than a sixteenth of a full page
    // program.
    EXPECT_LT(4 * f.program(0x2000, Bytes(1, 0)), DatasheetTiming.pageProgramUs / 4)
        << "a byte takes far less than a page";
    FlashWriter w;
    Transfer t;
    // 0x2001 bytes fill two sectors of 4096 and one byte of a third. The erase rounds up to whole
    // sectors, and beginFlashWrite returns the time for all three.
    t.size = 0x2001;
    EXPECT_EQ(beginFlashWrite(w, f, t, false, false), 3u * DatasheetTiming.sectorEraseUs);
}

// What a host must ask for to get `intended` erased, and what the ROM then
// erases; an uncorrected request erases too much.
// The status register as SPI NOR parts keep it: writes need write enable, which each write
// (and write disable) clears; busy and write enable are not written; 01 takes one or two bytes.
TEST(FlashStatus, WritesNeedWriteEnable) {
    // The register state lives in this object between calls, so each step below depends on the
    // ones before it.
    FlashStatus status;
    constexpr std::uint32_t Id = 0x1640EF;
    flashCommand(status, Id, SpiWriteStatus1, 0x3C, 8);
    EXPECT_EQ(flashCommand(status, Id, SpiReadStatus1, 0, 0), 0u) << "no write enable: ignored";
    flashCommand(status, Id, SpiWriteEnable, 0, 0);
    EXPECT_EQ(flashCommand(status, Id, SpiReadStatus1, 0, 0), 0x02u) << "the latch shows";
    // The 16-bit write puts the low byte in register 1 and the high byte in register 2. Of 0x3F
    // the two lowest bits, busy and write enable, are not writable, which leaves 0x3C, and the
    // write clears the latch.
    flashCommand(status, Id, SpiWriteStatus1, 0x023F, 16);
    EXPECT_EQ(flashCommand(status, Id, SpiReadStatus1, 0, 0), 0x3Cu);
    EXPECT_EQ(flashCommand(status, Id, SpiReadStatus2, 0, 0), 0x02u);
    flashCommand(status, Id, SpiWriteStatus3, 0x60, 8);
    EXPECT_EQ(flashCommand(status, Id, SpiReadStatus3, 0, 0), 0u) << "the latch went with the last write";
    flashCommand(status, Id, SpiWriteEnable, 0, 0);
    flashCommand(status, Id, SpiWriteDisable, 0, 0);
    // The disable has cleared the latch again, so this write of zero is dropped and register 2
    // keeps its 0x02.
    flashCommand(status, Id, SpiWriteStatus2, 0, 8);
    EXPECT_EQ(flashCommand(status, Id, SpiReadStatus2, 0, 0), 0x02u);
    EXPECT_EQ(flashCommand(status, Id, SpiReadId, 0, 0), Id);
}

TEST(Esp8266Erase, HeadOfTheBlockCountsTwice) {
    // The erased count is the sectors asked for plus those of them that lie before the end of the
    // first 64 KiB block. From 0x8000 that head is 8 sectors, so 0x18000 bytes give 24 + 8 = 32
    // and 0x20000 give 32 + 8 = 40. From 0xF000 the head is a single sector, so 1 + 1 = 2.
    struct Case {
        std::uint32_t address, asked, erasedSectors;
    };
    const Case cases[] = {
        {0x0, 0x1000, 2},      {0x0, 0x8000, 16},   {0x0, 0x10000, 32}, {0x8000, 0x18000, 32},
        {0x8000, 0x20000, 40}, {0xF000, 0x1000, 2}, {0x0, 0, 0},
    };
    for (const Case& c : cases) {
        Flash f(4 << 20, {});
        // A new flash already reads FF, so it is filled with zeros first; otherwise every sector
        // would count as erased.
        Bytes zeros(f.size(), 0);
        (void)f.program(0, zeros);
        FlashWriter w;
        Transfer t;
        t.address = c.address;
        t.size = c.asked;
        (void)beginFlashWrite(w, f, t, false, true);
        std::uint32_t erased = 0;
        for (std::uint32_t s = 0; s < f.size() / 4096; ++s) erased += f.read(s * 4096, 1)[0] == 0xFF;
        EXPECT_EQ(erased, c.erasedSectors) << std::hex << c.address << " " << c.asked;
    }
}

TEST(Inflater, StreamsAndIgnoresPadding) {
    Bytes data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 13);
    uLongf n = compressBound(uLong(data.size()));
    Bytes packed(n);
    // compressBound gives the worst-case size. compress2 overwrites n with the real length, and
    // the buffer is cut to it before the padding goes on.
    compress2(packed.data(), &n, data.data(), uLong(data.size()), 9);
    packed.resize(n);
    // The padding is longer than one 256-byte feed, so the last feed holds nothing but padding.
    // The inflater must still answer Done there and add nothing to the output.
    packed.insert(packed.end(), 300, 0xFF);
    Inflater inf;
    Bytes out;
    Inflater::Result r = Inflater::Result::More;
    for (std::size_t i = 0; i < packed.size(); i += 256)
        r = inf.feed(ByteView(packed).subspan(i, std::min<std::size_t>(256, packed.size() - i)), out);
    EXPECT_EQ(r, Inflater::Result::Done);
    EXPECT_EQ(out, data);
}

struct OptionCase {
    std::vector<std::string> args;
    bool ok;
};

TEST(Options, CommandLines) {
    // Checks that span options wait for the whole line: a crystal given before its chip is still
    // refused, and --usb-serial-jtag may come before --chip. Without --chip it is refused, so the
    // default chip has no such port. --bad-greeting takes a value only after an equals sign.
    const OptionCase cases[] = {
        {{}, true},
        {{"--chip", "esp32-c3", "--eco", "7"}, true},
        {{"--chip=8266", "--crystal", "40", "--flash-size", "512KB"}, true},
        {{"--crystal", "26", "--chip", "32S3"}, false},
        {{"--chip", "32H2", "--crystal", "32"}, true},
        {{"--flash-size", "6MB"}, false},
        {{"--mac", "18-FE-34-00-00-01"}, true},
        {{"--mac", "18:FE:34:00:00"}, false},
        {{"--drop-rate", "0.25", "--corrupt-rate", "1"}, true},
        {{"--drop-rate", "-0.1"}, false},
        {{"--bad-greeting"}, true},
        {{"--bad-greeting=unopened"}, true},
        {{"--bad-greeting", "wrong"}, false},
        {{"--reg", "0x3FF5A00C=0x1200"}, true},
        {{"--reg", "0x3FF5A00C"}, false},
        {{"--link"}, false},
        {{"--stub-running=1"}, false},
        // Only chips with a USB-Serial-JTAG serve on one.
        {{"--chip", "32C3", "--usb-serial-jtag"}, true},
        {{"--usb-serial-jtag", "--chip", "32P4"}, true},
        {{"--chip", "8266", "--usb-serial-jtag"}, false},
        {{"--usb-serial-jtag"}, false},
        {{"--chip", "32S2", "--usb-serial-jtag"}, false},
        {{"--chip", "32C2", "--usb-serial-jtag"}, false},
        {{"--chip", "32S3", "--usb-serial-jtag", "--rfc2217", "0"}, true},
    };
    for (const OptionCase& c : cases) {
        SimOptions o;
        std::string error;
        EXPECT_EQ(parseOptions(c.args, o, error), c.ok) << (c.args.empty() ? "" : c.args[0]) << ": " << error;
    }
}

TEST(Options, ChipDefaultsComeFirst) {
    SimOptions o;
    std::string error;
    // The crystal is named before the chip and still has to win over the chip's default.
    ASSERT_TRUE(parseOptions({"--crystal", "40", "--chip", "8266", "--mac", "AC:D0:74:01:02:03"}, o, error));
    EXPECT_EQ(o.chip.config.family, Family::Esp8266);
    EXPECT_EQ(o.chip.config.crystalMhz, 40u);
    EXPECT_EQ(o.chip.config.mac, 0xACD074010203u);
    // The same object is parsed into again while it holds 40 MHz, so naming the chip has to put
    // its default crystal back.
    ASSERT_TRUE(parseOptions({"--chip", "8266"}, o, error));
    EXPECT_EQ(o.chip.config.crystalMhz, 26u);
}

}  // namespace
