// What the stub does while it waits for the host: the MD5 of the last write's range, taken ahead
// of the check the host asks for; and what it keeps of SECTOR_DIGESTS: the sectors found blank.
#include <gtest/gtest.h>

#include <functional>

#include "fake_chip.h"

using namespace stubtest;

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kAddr = 0x10000;

// A deflate write of raw at kAddr, the end without reboot.
void write(FakeChip &chip, const Bytes &raw)
{
    Bytes z = zlibCompress(raw, 6);
    uint32_t count = uint32_t((z.size() + kBlock - 1) / kBlock);
    ASSERT_EQ(chip.request(FLASH_DEFL_BEGIN, le32({uint32_t(raw.size()), count, kBlock, kAddr})).error, 0);
    for (uint32_t seq = 0; seq < count; seq++) {
        Bytes b = le32({kBlock, seq, 0, 0});
        for (uint32_t i = 0; i < kBlock; i++)
            b.push_back(size_t(seq) * kBlock + i < z.size() ? z[size_t(seq) * kBlock + i] : 0);
        ASSERT_EQ(chip.request(FLASH_DEFL_DATA, b, blockChecksum(b, 16, kBlock)).error, 0) << seq;
    }
    ASSERT_EQ(chip.request(FLASH_DEFL_END, le32({1})).error, 0);
}

Bytes md5Of(const Bytes &flash, uint32_t addr, uint32_t len)
{
    md5 m;
    uint8_t digest[16];
    md5_init(&m);
    md5_update(&m, flash.data() + addr, len);
    md5_final(&m, digest);
    return Bytes(digest, digest + 16);
}

Bytes chipMd5(FakeChip &chip, uint32_t addr, uint32_t len)
{
    Reply r = chip.request(SPI_FLASH_MD5, le32({addr, len, 0, 0}));
    EXPECT_EQ(r.error, 0);
    return r.data;
}

void idleUntilDone(FakeChip &chip)
{
    for (int i = 0; stub_idle(chip.core()); i++)
        ASSERT_LT(i, 1000) << "the idle work never ends";
}

}  // namespace

TEST(StubIdleHash, TheCheckAfterAWriteReadsOnlyWhatWasNotHashedYet)
{
    for (uint32_t size : {0x5003u, 0x20000u}) {
        FakeChip chip;
        Bytes raw = pattern(size, size);
        write(chip, raw);
        idleUntilDone(chip);
        chip.bytesRead = 0;
        EXPECT_EQ(chipMd5(chip, kAddr, size), md5Of(chip.flash, kAddr, size)) << size;
        EXPECT_EQ(chip.bytesRead, 0u) << size;
        // Half of it hashed: the rest is read once.
        FakeChip half;
        write(half, raw);
        for (uint32_t done = 0; done < size / 2; done += 1024)
            ASSERT_TRUE(stub_idle(half.core()));
        half.bytesRead = 0;
        EXPECT_EQ(chipMd5(half, kAddr, size), md5Of(half.flash, kAddr, size)) << size;
        EXPECT_LE(half.bytesRead, size - size / 2 + 4) << size;
    }
}

// Whatever changed the flash, or another range: the digest is the flash's as it is now.
TEST(StubIdleHash, TheDigestFollowsTheFlashAfterAnythingElse)
{
    const uint32_t size = 0x12000;
    struct Case {
        const char *name;
        uint32_t addr, len;  // the range asked for
        std::function<void(FakeChip &)> meanwhile;
    };
    const Case cases[] = {
        {"a longer range", kAddr, size + 0x800, nullptr},
        {"a range behind the start", kAddr + 4, size - 4, nullptr},
        {"a shorter range", kAddr, 0x1000, nullptr},
        {"a region erased", kAddr, size,
         [](FakeChip &c) {
             EXPECT_EQ(c.request(ERASE_REGION, le32({kAddr + 0x1000, 0x1000})).error, 0);
         }},
        {"the chip erased", kAddr, size, [](FakeChip &c) { EXPECT_EQ(c.request(ERASE_FLASH, {}).error, 0); }},
        {"another write over it", kAddr, size, [](FakeChip &c) { write(c, pattern(0x3000, 77)); }},
        {"registers written", kAddr, size,
         [](FakeChip &c) {
             EXPECT_EQ(c.request(WRITE_REG, le32({0x1000, 1, 0xFFFFFFFF, 0})).error, 0);
             std::fill(c.flash.begin() + kAddr, c.flash.begin() + kAddr + 8, 0);  // as a controller could
         }},
    };
    for (const Case &c : cases) {
        FakeChip chip;
        write(chip, pattern(size, 5));
        idleUntilDone(chip);
        if (c.meanwhile)
            c.meanwhile(chip);
        idleUntilDone(chip);
        EXPECT_EQ(chipMd5(chip, c.addr, c.len), md5Of(chip.flash, c.addr, c.len)) << c.name;
    }
}

TEST(StubIdleHash, NothingToDoWithoutAWrite)
{
    FakeChip chip;
    EXPECT_FALSE(stub_idle(chip.core()));
    EXPECT_EQ(chip.bytesRead, 0u);
}

// What SECTOR_DIGESTS read all 0xFF is programmed without being read again; whatever wrote there
// since (the stub itself, or the flash controller's registers) brings the check back.
TEST(StubBlankMap, SectorsTheDigestsFoundBlankAreNotReadAgain)
{
    struct Case {
        const char *name;
        bool digests;
        std::function<void(FakeChip &)> meanwhile;
        bool reads;
    };
    const Case cases[] = {
        {"after the digests", true, nullptr, false},
        {"without them", false, nullptr, true},
        {"over what a write put there since", true, [](FakeChip &c) { write(c, pattern(0x3000, 9)); }, true},
        {"after registers were written", true,
         [](FakeChip &c) {
             EXPECT_EQ(c.request(WRITE_REG, le32({0x1000, 1, 0xFFFFFFFF, 0})).error, 0);
             std::fill(c.flash.begin() + kAddr + 0x100, c.flash.begin() + kAddr + 0x108, 0);  // as a controller could
         },
         true},
    };
    for (const Case &c : cases) {
        FakeChip chip;
        chip.giveReceiveRingAndBlockErase();
        std::fill(chip.flash.begin() + kAddr, chip.flash.begin() + kAddr + 0x20000, 0xFF);
        if (c.digests) {
            chip.sendRequest(SECTOR_DIGESTS, le32({kAddr, 0x20000}));
            EXPECT_EQ(chip.takeFrames().size(), 1u + 32u / DIGESTS_PER_FRAME);
        }
        if (c.meanwhile)
            c.meanwhile(chip);
        chip.bytesRead = 0;
        Bytes raw = pattern(0x14000, 3);
        write(chip, raw);
        EXPECT_EQ(Bytes(chip.flash.begin() + kAddr, chip.flash.begin() + kAddr + raw.size()), raw) << c.name;
        EXPECT_EQ(chip.bytesRead > 0, c.reads) << c.name;
    }
}
