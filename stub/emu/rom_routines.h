// The ROM routines a stub's HAL calls, carried out on the host for both emulators: which routine
// an address is (from the chip's table of ROM routine addresses) and what it does, over the
// arguments, memory and record that each emulator gives it.
#pragma once

#include <cstdint>
#include <optional>

#include "flash_port.h"

namespace tamblor::stubemu {

// A chip's ROM routine addresses, as in the stub's linker files; 0 where its HAL calls none.
struct RomRoutineAddresses {
    std::uint32_t uartTx = 0;
    std::uint32_t uartRx = 0;
    std::uint32_t flashRead = 0;
    std::uint32_t flashWrite = 0;
    std::uint32_t flashEraseSector = 0;
    std::uint32_t flashEraseChip = 0;
    std::uint32_t flashUnlock = 0;
    std::uint32_t flashAttach = 0;
    std::uint32_t flashConfig = 0;
    std::uint32_t delayUs = 0;
    std::uint32_t softwareReset = 0;
    std::uint32_t flashEraseBlock = 0;
    std::uint32_t getUartDevice = 0;
};

// In the order of the fields above.
enum class RomRoutine : std::uint8_t {
    UartTx,
    UartRx,
    FlashRead,
    FlashWrite,
    FlashEraseSector,
    FlashEraseChip,
    FlashUnlock,
    FlashAttach,
    FlashConfig,
    DelayUs,
    SoftwareReset,
    FlashEraseBlock,
    GetUartDevice,
};
inline constexpr int kRomRoutineCount = int(RomRoutine::GetUartDevice) + 1;

// The address of a routine in the table; 0 where the chip has none.
std::uint32_t addressOf(const RomRoutineAddresses &table, RomRoutine routine);
// The routine whose entry is `address`, if any.
std::optional<RomRoutine> routineAt(const RomRoutineAddresses &table, std::uint32_t address);

// What an emulator gives a ROM routine it carries out on the host: the call's arguments (the
// first of the ABI's argument registers is 0), the chip's memory, the ROM's UartDevice record.
class RomCall {
public:
    virtual std::uint32_t argument(int n) const = 0;
    [[nodiscard]] virtual bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length) = 0;
    [[nodiscard]] virtual bool writeMemory(std::uint32_t address, const std::uint8_t *data, std::uint32_t length) = 0;
    virtual std::uint32_t uartDeviceRecord() const = 0;

protected:
    ~RomCall() = default;
};

inline constexpr std::uint32_t kRomOk = 0, kRomFail = 1;

// What a routine left: its return value, or the chip restarting (nothing runs on behind it).
struct RomOutcome {
    std::uint32_t result = kRomOk;
    bool restarts = false;
};

// Carries out `routine` against the flash; nothing where this routine is not one the host does
// (the UART routines run as the emulator's own code in the CPU).
std::optional<RomOutcome> carryOutRomRoutine(RomRoutine routine, RomCall &call,
                                             const tamblor::stubhost::FlashPort &flash);

}  // namespace tamblor::stubemu
