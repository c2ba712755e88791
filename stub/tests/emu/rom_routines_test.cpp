// The ROM routines both emulators carry out on the host: found by their entry in a chip's table,
// taking their arguments in the ABI's order, acting on the flash and reporting its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "rom_routines.h"

using namespace tamblor::stubemu;
using tamblor::stubhost::FlashPort;

namespace {

// Only compared with the routine's result; the tests keep nothing at this address.
constexpr std::uint32_t kRecord = 0x3FCDFF00;

// A CPU whose argument registers and memory are plain values.
struct FakeCall final : RomCall {
    // Read with at(), so a routine that asks for more arguments than the test supplied throws
    // instead of reading stray memory.
    std::vector<std::uint32_t> args;
    std::map<std::uint32_t, std::uint8_t> memory;
    bool memoryFails = false;
    std::uint32_t argument(int n) const override { return args.at(std::size_t(n)); }
    bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length) override
    {
        // Addresses never written read as 0, since the map creates them. The bytes are copied even
        // when memoryFails is set, so the return value alone tells the caller of the failure.
        for (std::uint32_t i = 0; i < length; i++)
            out[i] = memory[address + i];
        return !memoryFails;
    }
    bool writeMemory(std::uint32_t address, const std::uint8_t *data, std::uint32_t length) override
    {
        for (std::uint32_t i = 0; !memoryFails && i < length; i++)
            memory[address + i] = data[i];
        return !memoryFails;
    }
    std::uint32_t uartDeviceRecord() const override { return kRecord; }
};

// A 256 KiB flash without bounds checks, so tests must keep their addresses inside it. Sector and
// chip erases are only noted and leave the bytes as they were.
struct Flash {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x40000, 0xFF);
    std::vector<std::uint32_t> erasedSectors;
    std::uint32_t delayedUs = 0;
    bool chipErased = false, fails = false;
    // The callbacks hold a pointer to this Flash, which must outlive the port. eraseBlock stays
    // unset, so that a block erase has to fall back on sector erases.
    FlashPort port()
    {
        FlashPort p;
        p.read = [this](std::uint32_t a, std::uint8_t *out, std::uint32_t n) {
            std::copy_n(bytes.begin() + a, n, out);
            return !fails;
        };
        p.program = [this](std::uint32_t a, const std::uint8_t *data, std::uint32_t n) {
            for (std::uint32_t i = 0; i < n; i++)
                bytes[a + i] &= data[i];
            return !fails;
        };
        p.eraseSector = [this](std::uint32_t a) {
            erasedSectors.push_back(a);
            return !fails;
        };
        // The comma operator notes the erase first and then yields the result, so a failing erase
        // is noted too.
        p.eraseChip = [this] { return chipErased = true, !fails; };
        p.delay = [this](std::uint32_t us) { delayedUs += us; };
        return p;
    }
};

// An empty outcome means that the routine was not carried out on the host. That is recorded as a
// failure, and a default outcome lets the test go on.
RomOutcome carryOut(RomRoutine routine, FakeCall &call, Flash &flash)
{
    const std::optional<RomOutcome> outcome = carryOutRomRoutine(routine, call, flash.port());
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(RomOutcome{});
}

}  // namespace

TEST(RomRoutines, EachTakesItsArgumentsInOrderAndActsOnTheFlash)
{
    Flash flash;
    FakeCall call;
    flash.bytes[0x1234] = 0x5A, flash.bytes[0x1235] = 0xA5;
    call.args = {0x1234, 0x3FC90000, 2};  // flash address, buffer, length
    EXPECT_EQ(carryOut(RomRoutine::FlashRead, call, flash).result, kRomOk);
    EXPECT_EQ(call.memory[0x3FC90000], 0x5A);
    EXPECT_EQ(call.memory[0x3FC90001], 0xA5);

    // The target byte is still 0xFF, so the AND of programming leaves exactly 0x0F.
    call.memory[0x3FC90000] = 0x0F;
    call.args = {0x2000, 0x3FC90000, 1};
    EXPECT_EQ(carryOut(RomRoutine::FlashWrite, call, flash).result, kRomOk);
    EXPECT_EQ(flash.bytes[0x2000], 0x0F);

    // These routines take numbers, not addresses: sector 3 starts at 0x3000 and block 1 at
    // 0x10000. With the block's sixteen sectors the list grows to 17, the last one at 0x10000 + 15
    // * 0x1000 = 0x1F000.
    call.args = {3};  // a sector's number, then a block's
    EXPECT_EQ(carryOut(RomRoutine::FlashEraseSector, call, flash).result, kRomOk);
    call.args = {1};
    EXPECT_EQ(carryOut(RomRoutine::FlashEraseBlock, call, flash).result, kRomOk);
    ASSERT_EQ(flash.erasedSectors.size(), 17u) << "a block without its own erase is its sixteen sectors";
    EXPECT_EQ(flash.erasedSectors[0], 0x3000u);
    EXPECT_EQ(flash.erasedSectors[1], 0x10000u);
    EXPECT_EQ(flash.erasedSectors[16], 0x1F000u);

    call.args = {250};
    EXPECT_EQ(carryOut(RomRoutine::DelayUs, call, flash).result, kRomOk);
    EXPECT_EQ(flash.delayedUs, 250u);
    // The result here is the record's address, not a status, and the 250 left in args plays no
    // part.
    EXPECT_EQ(carryOut(RomRoutine::GetUartDevice, call, flash).result, kRecord);
    EXPECT_TRUE(carryOut(RomRoutine::SoftwareReset, call, flash).restarts);
    EXPECT_FALSE(carryOut(RomRoutine::FlashEraseChip, call, flash).restarts);
    EXPECT_TRUE(flash.chipErased);
}

TEST(RomRoutines, AFailingFlashOrMemoryIsTheRoutinesFailure)
{
    struct Case {
        RomRoutine routine;
        bool flashFails, memoryFails;
    };
    // Failing memory is tried only with the read and the write, the two routines that move data
    // through the CPU's memory. The erases can fail only by the flash.
    for (const Case c : {Case{.routine = RomRoutine::FlashRead, .flashFails = true, .memoryFails = false},
                         Case{.routine = RomRoutine::FlashRead, .flashFails = false, .memoryFails = true},
                         Case{.routine = RomRoutine::FlashWrite, .flashFails = true, .memoryFails = false},
                         Case{.routine = RomRoutine::FlashWrite, .flashFails = false, .memoryFails = true},
                         Case{.routine = RomRoutine::FlashEraseSector, .flashFails = true, .memoryFails = false},
                         Case{.routine = RomRoutine::FlashEraseBlock, .flashFails = true, .memoryFails = false},
                         Case{.routine = RomRoutine::FlashEraseChip, .flashFails = true, .memoryFails = false}}) {
        Flash flash;
        flash.fails = c.flashFails;
        FakeCall call;
        call.memoryFails = c.memoryFails;
        // One argument list serves each case: address 0, buffer and length for read and write,
        // while the erases by number take the leading 0 as sector or block 0.
        call.args = {0, 0x3FC90000, 4};
        EXPECT_EQ(carryOut(c.routine, call, flash).result, kRomFail) << int(c.routine);
    }
}

TEST(RomRoutines, AnEntryIsFoundInTheChipsTableAndNoneAtZero)
{
    // Only three entries are given. A lookup of address 0 must not match one of the routines left
    // out.
    const RomRoutineAddresses table{.uartTx = 0x40000648, .flashRead = 0x40000130, .getUartDevice = 0x400000b0};
    EXPECT_EQ(routineAt(table, 0x40000130), RomRoutine::FlashRead);
    EXPECT_EQ(routineAt(table, 0x400000b0), RomRoutine::GetUartDevice);
    EXPECT_EQ(addressOf(table, RomRoutine::FlashRead), 0x40000130u);
    EXPECT_FALSE(routineAt(table, 0x40000134)) << "the words between the routines";
    EXPECT_FALSE(routineAt(table, 0)) << "the routines a chip lacks";
    // The UART routines run as the emulator's own code in the CPU.
    FakeCall call;
    // The temporary Flash lives until the end of the full expression, so the port's pointers to it
    // hold during the call.
    EXPECT_FALSE(carryOutRomRoutine(RomRoutine::UartTx, call, Flash{}.port()));
}
