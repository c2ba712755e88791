// The committed stub images, executed instruction by instruction (RISC-V in unicorn, Xtensa on
// qemu-system-xtensa): greeting, a deflate write, the READ_FLASH stream, the flash digest,
// erasing and the baud rate change, all served by the real machine code against the emulated ROM
// routines and UART.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>

#include "fake_chip.h"
#include "riscv_stub_emu.h"
#include "spi_fake.h"
#include "xtensa_stub_emu.h"

extern "C" {
#include "md5.h"
}

using namespace stubtest;
using tamblor::stubemu::FlashPort;
using tamblor::stubemu::RiscvStubEmulator;
using tamblor::stubemu::UsbPacketRules;
using tamblor::stubemu::UsbSerialJtag;
using tamblor::stubemu::XtensaStubEmulator;

namespace {

// 1 MiB, which holds the highest range written below, 0x40000 to 0x80000.
constexpr uint32_t kFlashSize = 0x100000;

Bytes readFile(const std::string &path)
{
    // A file that can't be opened gives an empty image here, not an error, so a wrong path first
    // shows when the image is loaded.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both emulators behind one face.
struct Emulator {
    // Tests own the emulator through this base, so the destructor must be virtual.
    virtual ~Emulator() = default;
    virtual bool load(const Bytes &image, std::string &error) = 0;
    virtual bool run(std::string &error) = 0;
    virtual void receive(const Bytes &bytes) = 0;
    virtual Bytes takeOutput() = 0;
    virtual uint32_t baud() const = 0;
    virtual bool rebooted() const = 0;
    virtual uint32_t windowSpills() const = 0;
    virtual uint64_t rxLost() const = 0;
    virtual bool useUsbSerialJtag() = 0;
    virtual UsbPacketRules usbRules() const = 0;
};

// Adapts one emulator class to the common face. Features that only some emulators have are found
// at compile time with requires expressions, so a class without them still compiles and gets a
// neutral answer.
template <class E>
struct EmulatorOf final : Emulator {
    template <class P>
    EmulatorOf(const P &profile, FlashPort port) : e(profile, std::move(port))
    {
    }
    bool load(const Bytes &image, std::string &error) override { return e.load(image, error); }
    bool run(std::string &error) override { return e.run(error); }
    void receive(const Bytes &bytes) override
    {
        // Once usb is set, input and output both move from the UART to the USB port; switching
        // only one of them would split the conversation.
        if (usb)
            usb->receive(bytes);
        else
            e.uart().receive(bytes);
    }
    Bytes takeOutput() override { return usb ? usb->takeOutput() : e.uart().takeOutput(); }
    bool useUsbSerialJtag() override
    {
        // Returns false for an emulator without this function, and also when the emulator has it
        // but the chip declines. usb then stays null and traffic remains on the UART.
        if constexpr (requires { e.useUsbSerialJtag(); }) {
            if (e.useUsbSerialJtag())
                usb = e.usbSerialJtag();
        }
        return usb != nullptr;
    }
    UsbPacketRules usbRules() const override { return usb ? usb->rules() : UsbPacketRules{}; }
    uint32_t baud() const override { return e.uart().baud(); }
    bool rebooted() const override { return e.rebooted(); }
    uint64_t rxLost() const override { return e.uart().overflowBytes(); }
    uint32_t windowSpills() const override
    {
        if constexpr (requires { e.windowSpills(); })
            return e.windowSpills();
        // Reads as "no spills" for an emulator without the counter, so a test may demand a
        // positive count only from windowed Xtensa chips.
        return 0;
    }
    E e;
    UsbSerialJtag *usb = nullptr;  // the port, when the ROM loader used the chip's USB
};

// Looks in the RISC-V profiles first and then in the Xtensa ones. The second result is used
// without a null check, so the id must be in one of the two tables; the same holds for the two
// lookups below.
uint32_t magicAddress(uint8_t id)
{
    if (const auto *p = tamblor::stubemu::findProfile(id))
        return p->magicAddress;
    return tamblor::stubemu::findXtensaProfile(id)->magicAddress;
}

uint32_t magicValue(uint8_t id)
{
    if (const auto *p = tamblor::stubemu::findProfile(id))
        return p->magicValue;
    return tamblor::stubemu::findXtensaProfile(id)->magicValue;
}

uint8_t usbSerialId(uint8_t id)
{
    if (const auto *p = tamblor::stubemu::findProfile(id))
        return p->usbSerialId;
    return tamblor::stubemu::findXtensaProfile(id)->usbSerialId;
}

// One chip under test: the ROM routines reach the flash bytes through the port, and the stub's own
// register accesses reach them through the SPI fake. flash is declared before spi because spi is
// built from it. The callbacks capture this, so the object has to stay where it was made, which is
// why the fixture holds it by pointer.
struct EmulatedChip {
    Bytes flash = pattern(kFlashSize, 21);
    SpiFake spi;
    std::unique_ptr<Emulator> emu;

    explicit EmulatedChip(uint8_t id) : spi{flash, spiLayout(id)}
    {
        FlashPort port;
        port.read = [this](uint32_t a, uint8_t *out, uint32_t n) {
            // Compares n with the room left rather than testing a + n, which could wrap:
            // 0xFFFFFFF0 + 0x20 gives 0x10 in 32 bits and would pass. The first test keeps the
            // subtraction from going below zero.
            if (a > flash.size() || n > flash.size() - a)
                return false;
            std::copy(flash.begin() + a, flash.begin() + a + n, out);
            return true;
        };
        port.program = [this](uint32_t a, const uint8_t *d, uint32_t n) {
            if (a > flash.size() || n > flash.size() - a)
                return false;
            // Programming can only clear bits, so data written over a range that was not erased
            // comes out wrong and fails the comparison.
            for (uint32_t i = 0; i < n; i++)
                flash[a + i] &= d[i];
            return true;
        };
        port.eraseSector = [this](uint32_t a) {
            // The flash size is a multiple of 4 KiB, so an aligned address below the end leaves
            // room for the full sector to be filled.
            if (a % 0x1000 || a >= flash.size())
                return false;
            std::fill(flash.begin() + a, flash.begin() + a + 0x1000, 0xFF);
            return true;
        };
        port.eraseChip = [this] {
            std::fill(flash.begin(), flash.end(), 0xFF);
            return true;
        };
        // The stubs erase (and the ESP8266 and ESP32 program) through the flash controller.
        auto hook = [this](auto &e) {
            // The lambda is generic because the two emulator classes are unrelated types; both
            // hooks lead to the same SpiFake.
            e.uart().readRegister = [this](uint32_t a) { return spi.read(a); };
            e.uart().writeRegister = [this](uint32_t a, uint32_t v) { spi.write(a, v); };
        };
        if (const auto *p = tamblor::stubemu::findProfile(id)) {
            auto r = std::make_unique<EmulatorOf<RiscvStubEmulator>>(*p, port);
            hook(r->e);
            emu = std::move(r);
        } else {
            auto x = std::make_unique<EmulatorOf<XtensaStubEmulator>>(*tamblor::stubemu::findXtensaProfile(id), port);
            // Spill counting and the chip's clock are switched on before an image is loaded, so
            // they cover the stub's start as well as the requests.
            x->e.countWindowSpills();
            x->e.onTheChipsClock();
            hook(x->e);
            emu = std::move(x);
        }
    }

    // Hands over the whole input before running, so requests placed back to back in wire arrive as
    // one stream. A failed run is recorded as a test failure, but the frames sent up to then are
    // still returned.
    std::vector<Bytes> exchange(const Bytes &wire)
    {
        emu->receive(wire);
        std::string error;
        EXPECT_TRUE(emu->run(error)) << error;
        return splitFrames(emu->takeOutput());
    }

    Reply request(uint8_t opcode, const Bytes &payload, uint32_t value = 0)
    {
        auto frames = exchange(slipEncode(requestPacket(opcode, payload, value)));
        // Throws because the fatal gtest assertions need a function returning void; gtest reports
        // the exception as a failure of the test. A missing reply and a surplus one are both
        // errors.
        if (frames.size() != 1)
            throw std::runtime_error("expected one reply, got " + std::to_string(frames.size()));
        return parseReply(frames[0]);
    }

    // FLASH_DEFL_DATA frames of blocks first..last-1 of the stream, one behind the other.
    static Bytes deflateBlocks(const Bytes &z, uint32_t block, uint32_t first, uint32_t last)
    {
        Bytes wire;
        for (uint32_t seq = first; seq < last; seq++) {
            // Four words make the 16-byte header (length, sequence number, two zeros), which is
            // why the checksum starts at offset 16.
            Bytes b = le32({block, seq, 0, 0});
            // Fills the last block up to full size with 0xFF. With 1000 compressed bytes and
            // blocks of 256, block 3 carries 232 bytes of data and 24 of padding.
            for (uint32_t i = 0; i < block; i++)
                b.push_back(seq * block + i < z.size() ? z[seq * block + i] : 0xFF);
            Bytes frame = slipEncode(requestPacket(FLASH_DEFL_DATA, b, blockChecksum(b, 16, block)));
            wire.insert(wire.end(), frame.begin(), frame.end());
        }
        return wire;
    }

    // READ_FLASH, every packet acknowledged; the closing digest goes to `digest`.
    Bytes readFlash(uint32_t addr, uint32_t len, uint32_t packet, uint32_t ahead, Bytes &digest)
    {
        auto frames = exchange(slipEncode(requestPacket(READ_FLASH, le32({addr, len, packet, ahead}))));
        if (frames.empty() || parseReply(frames[0]).error != 0)
            return {};
        Bytes got;
        // Frame 0 is the reply to the command itself; the data packets begin behind it.
        std::deque<Bytes> pending(frames.begin() + 1, frames.end());
        while (!pending.empty()) {
            Bytes f = pending.front();
            pending.pop_front();
            // Tested before the frame is appended: once len bytes are there, the next frame is the
            // digest and must not be counted as data. If the stub stops sending early, the queue
            // runs empty and the caller gets the short data with its digest untouched.
            if (got.size() == len) {
                digest = f;
                break;
            }
            got.insert(got.end(), f.begin(), f.end());
            // The acknowledgement carries the total received so far, not the packet's own length.
            // Each one may release further packets, which join the end of the queue and so keep
            // their order.
            auto more = exchange(slipEncode(le32({uint32_t(got.size())})));
            pending.insert(pending.end(), more.begin(), more.end());
        }
        return got;
    }
};

// The parameter is the chip id, which also picks the image file. Each test starts with a new chip,
// a new flash pattern and a freshly started stub.
class StubImage : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        chip = std::make_unique<EmulatedChip>(uint8_t(GetParam()));
        // The port has to be chosen before the image runs, because the stub decides between UART
        // and USB once, in chip_init.
        if (overUsb) {
            ASSERT_TRUE(chip->emu->useUsbSerialJtag());
        }
        std::string error;
        Bytes image = readFile(std::string(TAMBLOR_STUB_IMAGE_DIR) + "/stub_" + std::to_string(GetParam()) + ".bin");
        ASSERT_TRUE(chip->emu->load(image, error)) << error;
        ASSERT_TRUE(chip->emu->run(error)) << error;
        // Compares the whole output, so a stray byte before or after the greeting frame fails too.
        // Fetching it also keeps the greeting out of the first request's replies.
        ASSERT_EQ(chip->emu->takeOutput(), (Bytes{0xC0, 'O', 'H', 'A', 'I', 0xC0}));
    }
    std::unique_ptr<EmulatedChip> chip;
    bool overUsb = false;
};

}  // namespace

TEST_P(StubImage, SyncAndRegisters)
{
    Reply sync = chip->request(SYNC, Bytes(36, 0x55));
    EXPECT_EQ(sync.value, 0u);
    EXPECT_EQ(sync.status, 0);
    const uint8_t id = uint8_t(GetParam());
    EXPECT_EQ(chip->request(READ_REG, le32({magicAddress(id)})).value, magicValue(id));
    if (const auto *x = tamblor::stubemu::findXtensaProfile(id); x && x->windowed) {
        EXPECT_GT(chip->emu->windowSpills(), 0u) << "the ROM's nested calls spill the stub's frame through [sp - 12]";
    }
    // An opcode the stub doesn't know must still get an answer, one that carries the error.
    EXPECT_EQ(chip->request(0x77, {}).error, STUB_CMD_NOT_IMPLEMENTED);
}

TEST_P(StubImage, DeflateWriteReadBackDigestAndErase)
{
    // Every byte crosses the Xtensa emulator's gdbstub twice: less data there.
    Bytes raw = pattern(tamblor::stubemu::findXtensaProfile(uint8_t(GetParam())) ? 12000 : 150000, 3);
    // Four bytes in five take a value that changes every 512 bytes, so bytes 1024 to 1535 hold
    // mostly 2. The rest keep the pattern, which leaves data that compresses well but is not
    // trivial.
    for (size_t i = 0; i < raw.size(); i++)
        if (i % 5)
            raw[i] = uint8_t(i >> 9);
    Bytes z = zlibCompress(raw, 9);
    const uint32_t addr = 0x10000, block = 256, count = uint32_t((z.size() + block - 1) / block);
    // Kept to show later that bytes beyond the written range survive the sector erases.
    Bytes before = chip->flash;

    ASSERT_EQ(chip->request(FLASH_DEFL_BEGIN, le32({uint32_t(raw.size()), count, block, addr})).error, 0);
    // Waits for each reply before sending the next block, unlike the tests further down that send
    // blocks ahead.
    for (uint32_t seq = 0; seq < count; seq++) {
        Bytes b = le32({block, seq, 0, 0});
        for (uint32_t i = 0; i < block; i++)
            b.push_back(seq * block + i < z.size() ? z[seq * block + i] : 0xFF);
        Reply r = chip->request(FLASH_DEFL_DATA, b, blockChecksum(b, 16, block));
        ASSERT_EQ(r.error, 0) << "block " << seq;
    }
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), chip->flash.begin() + addr));
    // The data ends inside a sector. For 150000 bytes end is 0x349F0 and the sector ends at
    // 0x35000, so the 1552 bytes between them must equal the old contents.
    uint32_t end = addr + uint32_t(raw.size());
    EXPECT_TRUE(std::equal(before.begin() + end, before.begin() + ((end + 0xFFF) & ~0xFFFu), chip->flash.begin() + end))
        << "the rest of the last sector is kept";

    // READ_FLASH with acknowledgements, then the closing digest.
    const uint32_t len = std::min<uint32_t>(10000, uint32_t(raw.size()) / 2);
    Bytes digest;
    // Neither length is a multiple of 1024, so the last packet is short: 10000 bytes make nine
    // full packets and one of 784, and 6000 make five and one of 880.
    EXPECT_EQ(chip->readFlash(addr, len, 1024, 4, digest), Bytes(raw.begin(), raw.begin() + len));
    md5 m;
    uint8_t d[16];
    md5_init(&m);
    md5_update(&m, raw.data(), len);
    md5_final(&m, d);
    EXPECT_EQ(digest, Bytes(d, d + 16));

    // This digest comes back inside the reply's data, whereas READ_FLASH sends its own as a
    // separate frame. The host's context is initialised again before its second use.
    Reply whole = chip->request(SPI_FLASH_MD5, le32({addr, uint32_t(raw.size()), 0, 0}));
    md5_init(&m);
    md5_update(&m, raw.data(), uint32_t(raw.size()));
    md5_final(&m, d);
    EXPECT_EQ(whole.data, Bytes(d, d + 16));

    // Comes last because it wipes the data that the checks above compare.
    EXPECT_EQ(chip->request(ERASE_FLASH, {}).error, 0);
    EXPECT_EQ(chip->flash, Bytes(kFlashSize, 0xFF));
}

// At 921600 baud the 128-byte FIFO is full in 1.4 ms. The host sends as many blocks ahead as the
// begin answer offers (16 KiB, 8 KiB on the ESP8266 as tamblor sends them there: its ring holds
// one 16 KiB frame), each behind the other at the line's rate: the image takes them while it
// inflates and writes, and loses nothing.
TEST_P(StubImage, BlocksSentAheadAtTheLinesRateLoseNothing)
{
    ASSERT_EQ(chip->request(CHANGE_BAUDRATE, le32({921600, 115200})).error, 0);
    Bytes raw = pattern(100000, 7);
    for (size_t i = 0; i < raw.size(); i++)
        if (i % 3)
            raw[i] = uint8_t(i >> 7);
    Bytes z = zlibCompress(raw, 9);
    const uint32_t block = GetParam() == 66 ? 8192 : 16384;
    const uint32_t addr = 0x20000, count = uint32_t((z.size() + block - 1) / block);
    Reply begin = chip->request(FLASH_DEFL_BEGIN, le32({uint32_t(raw.size()), count, block, addr}));
    ASSERT_EQ(begin.error, 0);
    ASSERT_EQ(begin.data.size(), 4u);
    // The first byte of the begin reply's data is the number of blocks that may be under way at
    // once.
    const uint32_t window = begin.data[0];
    ASSERT_GE(window, 2u) << "the image offers blocks ahead";
    // Each round sends one window and collects its replies before the next. With 5 blocks and a
    // window of 2 the rounds are 0-1, 2-3 and 4.
    for (uint32_t first = 0; first < count; first += window) {
        const uint32_t last = std::min(count, first + window);
        std::vector<Bytes> replies = chip->exchange(EmulatedChip::deflateBlocks(z, block, first, last));
        // Fatal, since a lost block breaks the deflate stream and the rounds after it would only
        // repeat the failure.
        ASSERT_EQ(replies.size(), last - first) << "blocks " << first << ".., lost " << chip->emu->rxLost();
        for (const Bytes &f : replies)
            EXPECT_EQ(parseReply(f).error, 0) << "blocks " << first << "..";
    }
    EXPECT_EQ(chip->emu->rxLost(), 0u) << "bytes that found the FIFO full";
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), chip->flash.begin() + addr));
}

TEST_P(StubImage, BaudRateChangeScalesTheDivider)
{
    EXPECT_EQ(chip->request(CHANGE_BAUDRATE, le32({921600, 115200})).error, 0);
    // A divider can't hit the rate exactly, so 1% (9216 baud) either way is accepted.
    EXPECT_NEAR(double(chip->emu->baud()), 921600.0, 921600.0 * 0.01);
}

TEST_P(StubImage, FlashEndWithRebootResets)
{
    // An empty write opens the sequence, so FLASH_END can be sent without any data. Its word 0
    // asks for the reboot, and since request() insists on one reply, the answer has to leave
    // before the reset.
    EXPECT_EQ(chip->request(FLASH_BEGIN, le32({0, 0, 0, 0})).error, 0);
    EXPECT_EQ(chip->request(FLASH_END, le32({0})).error, 0);
    EXPECT_TRUE(chip->emu->rebooted());
}

// The name generator gives each test the stem of its image file, so a failure names the image at
// fault.
INSTANTIATE_TEST_SUITE_P(Chips, StubImage, testing::Values(5, 12, 13, 16, 18, 66, 32, 2, 9),
                         [](const testing::TestParamInfo<int> &info) { return "stub_" + std::to_string(info.param); });

// The Xtensa FIFO judges: bytes 2 us apart (5 Mbaud) come faster than these images take them one by
// one at the emulation's clock, so a long burst finds the FIFO full and is lost in part (the
// burst, outside any frame, ends up a frame of garbage with the next one's start); the next frame
// is heard whole.
class XtensaImage : public StubImage {};

TEST_P(XtensaImage, BurstFasterThanTheImageIsLostInPart)
{
    ASSERT_EQ(chip->request(CHANGE_BAUDRATE, le32({5000000, 115200})).error, 0);
    // Holds no 0xC0, the byte that delimits frames, so however much of it is lost no request is
    // completed and no reply may come.
    const Bytes burst(20000, 0x55);
    EXPECT_TRUE(chip->exchange(burst).empty());
    EXPECT_GT(chip->emu->rxLost(), 0u) << "the FIFO overflowed";
    EXPECT_LT(chip->emu->rxLost(), burst.size()) << "what the image took before";
    // Uses exchange() and the last reply, not request(), because the remains of the burst may draw
    // a reply of their own ahead of the one to SYNC.
    const std::vector<Bytes> replies = chip->exchange(slipEncode(requestPacket(SYNC, Bytes(36, 0x55))));
    ASSERT_FALSE(replies.empty());
    const Reply sync = parseReply(replies.back());
    EXPECT_EQ(sync.opcode, SYNC);
    EXPECT_EQ(sync.status, 0);
}

// A derived fixture runs only the tests declared for it, so the StubImage tests are not repeated
// here.
INSTANTIATE_TEST_SUITE_P(Chips, XtensaImage, testing::Values(66, 32, 2, 9),
                         [](const testing::TestParamInfo<int> &info) { return "stub_" + std::to_string(info.param); });

// The ROM loader talked over the chip's USB-Serial-JTAG (its record says so): the image answers
// there, in packets of at most 64 bytes, each frame sent as it ends. 256 KiB written in 16 KiB
// blocks sent as far ahead as the begin answer offers, its digest, and read back.
class UsbSerialJtagImage : public StubImage {
protected:
    // Set in the constructor because gtest calls SetUp() after it, and SetUp() reads the flag
    // before it loads the image.
    UsbSerialJtagImage() { overUsb = true; }
};

TEST_P(UsbSerialJtagImage, WriteVerifyAndReadBack256KiB)
{
    const uint8_t id = uint8_t(GetParam());
    EXPECT_EQ(chip->request(SYNC, Bytes(36, 0x55)).value, 0u) << "a later connection knows the stub runs";
    // Taken before the rate change so that the UART's rate can be compared afterwards: over USB
    // the request is answered but must not touch the divider.
    const uint32_t divider = chip->emu->baud();
    Reply rate = chip->request(CHANGE_BAUDRATE, le32({921600, 115200}));
    EXPECT_EQ(rate.error, 0);
    EXPECT_EQ(rate.value, usbSerialId(id)) << "the rate change's answer names the port";
    EXPECT_EQ(chip->emu->baud(), divider) << "UART0 is left as it was";

    Bytes raw = pattern(0x40000, 11);
    // Three bytes in four repeat a value that changes every 256 bytes and starts again at 0 after
    // 64 KiB, as the cast keeps only the low 8 bits.
    for (size_t i = 0; i < raw.size(); i++)
        if (i % 4)
            raw[i] = uint8_t(i >> 8);
    Bytes z = zlibCompress(raw, 9);
    const uint32_t block = 16384, addr = 0x40000, count = uint32_t((z.size() + block - 1) / block);
    Reply begin = chip->request(FLASH_DEFL_BEGIN, le32({uint32_t(raw.size()), count, block, addr}));
    ASSERT_EQ(begin.error, 0);
    ASSERT_EQ(begin.data.size(), 4u);
    // At least 1, so the loop still advances when the begin reply offers no blocks ahead.
    const uint32_t window = std::max<uint32_t>(1, begin.data[0]);
    for (uint32_t first = 0; first < count; first += window) {
        const uint32_t last = std::min(count, first + window);
        std::vector<Bytes> replies = chip->exchange(EmulatedChip::deflateBlocks(z, block, first, last));
        ASSERT_EQ(replies.size(), last - first) << "blocks " << first << "..";
        for (const Bytes &f : replies)
            EXPECT_EQ(parseReply(f).error, 0) << "blocks " << first << "..";
    }
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), chip->flash.begin() + addr));

    md5 m;
    uint8_t d[16];
    md5_init(&m);
    md5_update(&m, raw.data(), uint32_t(raw.size()));
    md5_final(&m, d);
    EXPECT_EQ(chip->request(SPI_FLASH_MD5, le32({addr, uint32_t(raw.size()), 0, 0})).data, Bytes(d, d + 16));
    Bytes digest;
    // Reads the whole range in 64 packets of 4096 bytes. It is the same range as the digest
    // request above, so d serves for both comparisons.
    EXPECT_EQ(chip->readFlash(addr, uint32_t(raw.size()), 4096, 8, digest), raw);
    EXPECT_EQ(digest, Bytes(d, d + 16));

    // Fetched after the last transfer, so the counts cover the session from the greeting on.
    const UsbPacketRules rules = chip->emu->usbRules();
    // Reading back 256 KiB in 64-byte packets alone takes 4096 of them, and the replies add more.
    EXPECT_GT(rules.packets, raw.size() / tamblor::stubemu::kUsbPacketBytes);
    EXPECT_LE(rules.longestPacket, tamblor::stubemu::kUsbPacketBytes);
    EXPECT_EQ(rules.overfilled, 0u) << "bytes written into a full IN FIFO";
    EXPECT_EQ(rules.framesLeftInFifo, 0u) << "frame ends not sent before the next byte";
    EXPECT_EQ(rules.conf0Writes, 0u) << "the pads stay as the ROM left them";
    EXPECT_EQ(chip->emu->rxLost(), 0u);
}

// The answer to a FLASH_END that reboots leaves as its own packet before the reset, and the reset
// is the ROM's, with the pads as the ROM left them.
TEST_P(UsbSerialJtagImage, RebootIsAnsweredFirstAndLeavesThePads)
{
    EXPECT_EQ(chip->request(FLASH_BEGIN, le32({0, 0, 0, 0})).error, 0);
    EXPECT_EQ(chip->request(FLASH_END, le32({0})).error, 0);
    EXPECT_TRUE(chip->emu->rebooted());
    // Checked after the reset: an answer still waiting in the FIFO at that point would never have
    // reached the host.
    EXPECT_EQ(chip->emu->usbRules().framesLeftInFifo, 0u);
    EXPECT_EQ(chip->emu->usbRules().conf0Writes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Chips, UsbSerialJtagImage, testing::Values(5, 13, 16, 18, 9),
                         [](const testing::TestParamInfo<int> &info) { return "stub_" + std::to_string(info.param); });
