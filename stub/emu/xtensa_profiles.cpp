// The Xtensa chips as their emulator sets them up: memory, peripherals, UART, identification,
// and the ROM routines' addresses as in the stub's linker files.
#include "xtensa_stub_emu.h"

namespace tamblor::stubemu {
namespace {

// One row a chip, found by stubId. A routine left out has address 0 and placeRoutines skips it, as
// with the ESP32's flashUnlock. Addresses need room: on a windowed core a routine the simulator
// carries out takes 12 bytes, and the ESP32-S3's flashEraseSector at 0x400009fc ends just where
// flashEraseBlock begins, at 0x40000a08. setUp fails when the spans it records overlap. They also
// need reach: uartTx, uartRx and delayUs jump to code behind vecbase, at most about 128 KiB away,
// while the other routines of a windowed core use call8, which reaches about 512 KiB.
const XtensaProfile kProfiles[] = {
    {
        .name = "ESP8266",
        .stubId = 66,
        .cpu = "lx106",
        .windowed = false,
        .ram = {{.start = 0x3FFE8000, .size = 0x18000}, {.start = 0x40100000, .size = 0x10000}},
        .rom = {.start = 0x40000000, .size = 0x10000},
        .peripherals = {{.start = 0x60000000, .size = 0x1000}},
        .unmappedPeripherals = {{.start = 0x3FF00000, .size = 0x40000}},
        .flashController = {.start = 0x60000200, .size = 0x100},
        .uartBase = 0x60000000,
        .uartClockHz = 80000000,
        .magicAddress = 0x40001000,
        .magicValue = 0xFFF0C101,
        .vecbase = 0x40000000,
        .uartBuffers = 0x60010000,
        .routines =
            {
                .uartTx = 0x40003b30,
                .uartRx = 0x40003b8c,
                .flashRead = 0x40004b1c,
                .flashWrite = 0x40004a4c,
                .flashEraseSector = 0x40004a00,
                .flashEraseChip = 0x40004984,
                .flashUnlock = 0x40004878,
                .delayUs = 0x40002ecc,
                .softwareReset = 0x4000264c,
                .flashEraseBlock = 0x400049b4,
            },
    },
    {
        .name = "ESP32",
        .stubId = 32,
        .cpu = "dc233c",
        .windowed = true,
        .ram = {{.start = 0x3FFAE000, .size = 0x52000}, {.start = 0x40070000, .size = 0x30000}},
        .rom = {.start = 0x40000000, .size = 0x70000},
        .peripherals = {{.start = 0x3FF00000, .size = 0x80000}},
        .unmappedPeripherals = {},
        .flashController = {.start = 0x3FF42000, .size = 0x100},
        .uartBase = 0x3FF40000,
        .uartClockHz = 80000000,
        .magicAddress = 0x40001000,
        .magicValue = 0x00F01D83,
        .vecbase = 0x40000000,
        .uartBuffers = 0x4006E000,
        .routines =
            {
                .uartTx = 0x40009200,
                .uartRx = 0x400092d0,
                .flashRead = 0x40062ed8,
                .flashWrite = 0x40062d50,
                .flashEraseSector = 0x40062ccc,
                .flashEraseChip = 0x40062c14,
                .flashAttach = 0x40062a6c,
                .flashConfig = 0x40063238,
                .delayUs = 0x40008534,
                .softwareReset = 0x4000824c,
                .flashEraseBlock = 0x40062c4c,
            },
    },
    {
        .name = "ESP32-S2",
        .stubId = 2,
        .cpu = "dc233c",
        .windowed = true,
        .ram = {{.start = 0x3FFB0000, .size = 0x50000}, {.start = 0x40020000, .size = 0x50000}},
        .rom = {.start = 0x40000000, .size = 0x20000},
        .peripherals = {{.start = 0x3F400000, .size = 0x100000}},
        .unmappedPeripherals = {},
        .flashController = {.start = 0x3F402000, .size = 0x100},
        .uartBase = 0x3F400000,
        .uartClockHz = 80000000,
        .magicAddress = 0x40001000,
        .magicValue = 0x000007C6,
        .vecbase = 0x40000000,
        .uartBuffers = 0x4001E000,
        .routines =
            {
                .uartTx = 0x40012b10,
                .uartRx = 0x40012bf0,
                .flashRead = 0x4001728c,
                .flashWrite = 0x400171cc,
                .flashEraseSector = 0x4001716c,
                .flashEraseChip = 0x400170ec,
                .flashUnlock = 0x40016e88,
                .flashAttach = 0x40017004,
                .flashConfig = 0x40017500,
                .delayUs = 0x4000d888,
                .softwareReset = 0x40010068,
                .flashEraseBlock = 0x4001710c,
            },
    },
    {
        .name = "ESP32-S3",
        .stubId = 9,
        .cpu = "dc233c",
        .windowed = true,
        .ram = {{.start = 0x3FC88000, .size = 0x78000}, {.start = 0x40370000, .size = 0x70000}},
        .rom = {.start = 0x40000000, .size = 0x60000},
        .peripherals = {{.start = 0x60000000, .size = 0x100000}},
        .unmappedPeripherals = {},
        .flashController = {.start = 0x60002000, .size = 0x100},
        .uartBase = 0x60000000,
        .uartClockHz = 80000000,
        .magicAddress = 0x40001000,
        .magicValue = 0x00000009,
        .vecbase = 0x40000000,
        .uartBuffers = 0x4005E000,
        .routines =
            {
                .uartTx = 0x40000648,
                .uartRx = 0x40000660,
                .flashRead = 0x40000a20,
                .flashWrite = 0x40000a14,
                .flashEraseSector = 0x400009fc,
                .flashEraseChip = 0x4000099c,
                .flashUnlock = 0x40000a2c,
                .flashAttach = 0x40000aec,
                .flashConfig = 0x40000a50,
                .delayUs = 0x40000600,
                .softwareReset = 0x400006d8,
                .flashEraseBlock = 0x40000a08,
                .getUartDevice = 0x4000075c,
            },
        .usbBase = 0x60038000,
        .usbSerialId = 4,
        .usbRoutineCode = 0x40370000,
    },
};

}  // namespace

// Looks a chip up by the id its stub goes by, not by its place in the table: 9 gives the ESP32-S3,
// the fourth row. The ids must stay distinct, since the first match wins and a second row with the
// same id would never be found. The caller gets a pointer into the constant table, so it owns
// nothing and the pointer stays valid while the program runs.
const XtensaProfile *findXtensaProfile(std::uint8_t stubId)
{
    // The loop variable has to be a reference: its address is what the function returns. With a
    // plain auto, p would be a copy that ends with its pass of the loop, and the caller would hold
    // a pointer to a dead object.
    for (const auto &p : kProfiles)
        if (p.stubId == stubId)
            return &p;
    // An id without a row, such as 5, ends here. The emulator's constructor takes its profile by
    // reference, so a caller has to test for null before it dereferences the result.
    return nullptr;
}

}  // namespace tamblor::stubemu
