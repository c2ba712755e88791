/*
 * Carries out a stub's ROM calls on the host, over a FlashPort, and translates between routines
 * and a chip's ROM addresses. One constant table ties each routine to its address field and its
 * handler: addressOf and carryOutRomRoutine index it, routineAt searches it. An emulator places
 * its code with addressOf, finds the routine behind a stop with routineAt, and hands it to
 * carryOutRomRoutine with a RomCall for arguments and memory. Nothing is kept between calls.
 */
#include "rom_routines.h"

#include <iterator>
#include <vector>

namespace tamblor::stubemu {
namespace {

using tamblor::stubhost::FlashPort;
using Handler = RomOutcome (*)(RomCall &, const FlashPort &);

constexpr std::uint32_t kSectorSize = 0x1000;

// The ROM's convention has 0 for success, so a bool must not be returned as it is: true becomes
// kRomOk (0), false kRomFail (1).
RomOutcome status(bool ok)
{
    return {.result = ok ? kRomOk : kRomFail};
}

// SPIRead(addr, buffer, length)
RomOutcome flashRead(RomCall &call, const FlashPort &flash)
{
    const std::uint32_t length = call.argument(2);
    std::vector<std::uint8_t> buf(length);
    // The && keeps the order: the chip's memory is written only after the flash read succeeded, so
    // a failed read leaves the stub's buffer as it was.
    return status(flash.read(call.argument(0), buf.data(), length) &&
                  call.writeMemory(call.argument(1), buf.data(), length));
}

// SPIWrite(addr, buffer, length)
RomOutcome flashWrite(RomCall &call, const FlashPort &flash)
{
    const std::uint32_t length = call.argument(2);
    std::vector<std::uint8_t> buf(length);
    // The data is fetched first; if that fails, nothing is programmed.
    return status(call.readMemory(call.argument(1), buf.data(), length) &&
                  flash.program(call.argument(0), buf.data(), length));
}

// The erases take a sector's or a block's number.
RomOutcome flashEraseSector(RomCall &call, const FlashPort &flash)
{
    // The port takes a byte address: sector 3 becomes 0x3000.
    return status(flash.eraseSector(call.argument(0) * kSectorSize));
}

RomOutcome flashEraseBlock(RomCall &call, const FlashPort &flash)
{
    return status(tamblor::stubhost::eraseBlock(flash, call.argument(0) * tamblor::stubhost::kFlashBlockSize));
}

RomOutcome flashEraseChip(RomCall &, const FlashPort &flash)
{
    return status(flash.eraseChip());
}

// The flash model needs no unlocking, attaching or configuring: each one succeeds.
RomOutcome succeed(RomCall &, const FlashPort &)
{
    return {};
}

RomOutcome delayUs(RomCall &call, const FlashPort &flash)
{
    // The delay hook is optional; without one the call returns at once.
    if (flash.delay)
        flash.delay(call.argument(0));
    return {};
}

RomOutcome softwareReset(RomCall &, const FlashPort &)
{
    // The result stays kRomOk, but the Xtensa emulator returns before storing it in a register.
    return {.restarts = true};
}

RomOutcome getUartDevice(RomCall &call, const FlashPort &)
{
    // Here the result is an address in the chip's memory, not a status.
    return {.result = call.uartDeviceRecord()};
}

struct RoutineRow {
    RomRoutine routine;
    // A pointer to member, so the same rows serve each chip's address table.
    std::uint32_t RomRoutineAddresses::*address;
    Handler handler;  // null: the emulator runs the routine in the CPU
};

// In the enumeration's order.
constexpr RoutineRow kRoutines[] = {
    {.routine = RomRoutine::UartTx, .address = &RomRoutineAddresses::uartTx, .handler = nullptr},
    {.routine = RomRoutine::UartRx, .address = &RomRoutineAddresses::uartRx, .handler = nullptr},
    {.routine = RomRoutine::FlashRead, .address = &RomRoutineAddresses::flashRead, .handler = flashRead},
    {.routine = RomRoutine::FlashWrite, .address = &RomRoutineAddresses::flashWrite, .handler = flashWrite},
    {.routine = RomRoutine::FlashEraseSector,
     .address = &RomRoutineAddresses::flashEraseSector,
     .handler = flashEraseSector},
    {.routine = RomRoutine::FlashEraseChip, .address = &RomRoutineAddresses::flashEraseChip, .handler = flashEraseChip},
    {.routine = RomRoutine::FlashUnlock, .address = &RomRoutineAddresses::flashUnlock, .handler = succeed},
    {.routine = RomRoutine::FlashAttach, .address = &RomRoutineAddresses::flashAttach, .handler = succeed},
    {.routine = RomRoutine::FlashConfig, .address = &RomRoutineAddresses::flashConfig, .handler = succeed},
    {.routine = RomRoutine::DelayUs, .address = &RomRoutineAddresses::delayUs, .handler = delayUs},
    {.routine = RomRoutine::SoftwareReset, .address = &RomRoutineAddresses::softwareReset, .handler = softwareReset},
    {.routine = RomRoutine::FlashEraseBlock,
     .address = &RomRoutineAddresses::flashEraseBlock,
     .handler = flashEraseBlock},
    {.routine = RomRoutine::GetUartDevice, .address = &RomRoutineAddresses::getUartDevice, .handler = getUartDevice},
};
static_assert(std::size(kRoutines) == kRomRoutineCount);

// Evaluated at compile time: with UartRx in row 0, 1 != 0 stops the build instead of running the
// wrong handler.
constexpr bool inOrder()
{
    for (int i = 0; i < kRomRoutineCount; i++)
        if (int(kRoutines[i].routine) != i)
            return false;
    return true;
}
static_assert(inOrder(), "the table is indexed by the routine");

}  // namespace

std::uint32_t addressOf(const RomRoutineAddresses &table, RomRoutine routine)
{
    return table.*kRoutines[int(routine)].address;
}

std::optional<RomRoutine> routineAt(const RomRoutineAddresses &table, std::uint32_t address)
{
    // 0 marks a routine the chip lacks. Unchecked, it would match the first unset field:
    // FlashAttach for the ESP8266.
    if (address == 0)
        return std::nullopt;
    for (const RoutineRow &row : kRoutines)
        if (table.*row.address == address)
            return row.routine;
    return std::nullopt;
}

std::optional<RomOutcome> carryOutRomRoutine(RomRoutine routine, RomCall &call,
                                             const tamblor::stubhost::FlashPort &flash)
{
    const Handler handler = kRoutines[int(routine)].handler;
    if (!handler)
        return std::nullopt;
    return handler(call, flash);
}

}  // namespace tamblor::stubemu
