// The host adapter of the core, as a chip simulator uses it.
#include <gtest/gtest.h>

#include "core_stub.h"
#include "fake_chip.h"

using namespace stubtest;
using tamblor::stubhost::CoreStub;
using tamblor::stubhost::FlashPort;

namespace {

// The lambdas hold a reference to the array, so it must outlive the port and whatever stub uses
// it.
FlashPort portOver(Bytes &flash)
{
    FlashPort p;
    p.read = [&flash](uint32_t a, uint8_t *out, uint32_t n) {
        // Comparing n with the space left, rather than a + n with the size, keeps a large n from
        // wrapping round 32 bits.
        if (a > flash.size() || n > flash.size() - a)
            return false;
        std::copy(flash.begin() + a, flash.begin() + a + n, out);
        return true;
    };
    p.program = [&flash](uint32_t a, const uint8_t *d, uint32_t n) {
        for (uint32_t i = 0; i < n; i++)
            flash[a + i] &= d[i];
        return true;
    };
    p.eraseSector = [&flash](uint32_t a) {
        std::fill(flash.begin() + a, flash.begin() + a + 0x1000, 0xFF);
        return true;
    };
    p.eraseChip = [&flash] {
        std::fill(flash.begin(), flash.end(), 0xFF);
        return true;
    };
    p.size = uint32_t(flash.size());
    return p;
}

// The reply is parsed only if exactly one frame came back; otherwise the caller gets a default
// Reply.
Reply exchange(CoreStub &s, uint8_t op, const Bytes &payload, uint32_t value = 0)
{
    s.receive(slipEncode(requestPacket(op, payload, value)));
    auto frames = splitFrames(s.takeOutput());
    return frames.size() == 1 ? parseReply(frames[0]) : Reply{};
}

}  // namespace

TEST(StubHostAdapter, ServesAWriteThroughTheFlashPort)
{
    // The array starts as zeros and programming can only clear bits, so the image can match at the
    // end only if the stub erased its sectors first.
    Bytes flash(0x20000, 0x00);
    CoreStub s(portOver(flash));
    s.greet();
    EXPECT_EQ(s.takeOutput(), (Bytes{0xC0, 'O', 'H', 'A', 'I', 0xC0}));

    Bytes raw = pattern(5000, 1), z = zlibCompress(raw, 9);
    EXPECT_EQ(exchange(s, FLASH_DEFL_BEGIN, le32({5000, uint32_t((z.size() + 255) / 256), 256, 0x8000})).error, 0);
    for (uint32_t seq = 0; seq * 256 < z.size(); seq++) {
        Bytes b = le32({256, seq, 0, 0});
        // The header announces 256 bytes, so the last block is filled up with zeros behind the end
        // of the compressed stream.
        for (uint32_t i = 0; i < 256; i++)
            b.push_back(seq * 256 + i < z.size() ? z[seq * 256 + i] : 0);
        EXPECT_EQ(exchange(s, FLASH_DEFL_DATA, b, blockChecksum(b, 16, 256)).error, 0);
    }
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), flash.begin() + 0x8000));
    // The address is 0x20000, exactly the end of the flash, so even one sector does not fit.
    EXPECT_EQ(exchange(s, FLASH_DEFL_BEGIN, le32({0x1000, 1, 256, 0x1F000 + 0x1000})).error, STUB_BAD_DATA_LEN)
        << "the port's size bounds writes";
}

TEST(StubHostAdapter, RateRegistersAndReboot)
{
    Bytes flash(0x10000, 0xFF);
    CoreStub s(portOver(flash));
    EXPECT_EQ(exchange(s, CHANGE_BAUDRATE, le32({921600, 115200})).error, 0);
    EXPECT_EQ(s.baud(), 921600u);

    uint32_t written = 0;
    // Both hooks are set after construction and take the place of the adapter's register map.
    s.readRegister = [](uint32_t addr) { return addr == 0x40001000 ? 0x6921506Fu : 0u; };
    s.writeRegister = [&written](uint32_t, uint32_t v) { written = v; };
    EXPECT_EQ(exchange(s, READ_REG, le32({0x40001000})).value, 0x6921506Fu);
    EXPECT_EQ(exchange(s, WRITE_REG, le32({0x60000000, 7, 0xFFFFFFFF, 0})).error, 0);
    EXPECT_EQ(written, 7u);

    // A begin with nothing to write opens the session that FLASH_END then closes; its argument 0
    // asks for the reboot.
    EXPECT_EQ(exchange(s, FLASH_BEGIN, le32({0, 0, 0, 0})).error, 0);
    EXPECT_EQ(exchange(s, FLASH_END, le32({0})).error, 0);
    EXPECT_TRUE(s.rebooted());
}
