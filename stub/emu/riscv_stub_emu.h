// Runs a RISC-V stub image (C2, C3, C6, H2, P4) in an instruction emulator: the chip's RAM,
// its ROM with the routines the stub's HAL calls carried out here, and UART0 with its 128-byte
// receive FIFO. So the real machine code of the stub can be tested on the host, and a chip
// simulator can put it behind its serial line. The chip's clock runs with what the CPU executes:
// one instruction per cycle at the crystal's rate (the ROM may leave the CPU there), plus what
// the ROM's flash routines take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "address_range.h"
#include "flash_port.h"
#include "rom_routines.h"
#include "uart0.h"
#include "usb_serial_jtag.h"

namespace tamblor::stubemu {

using Bytes = std::vector<std::uint8_t>;

struct ChipProfile {
    const char *name;
    std::uint8_t stubId;
    std::vector<AddressRange> ram;
    AddressRange rom;
    AddressRange peripherals;  // register space; the UART block lies inside
    std::uint32_t uartBase;
    std::uint32_t uartClockHz;
    std::uint32_t cpuHz;         // the crystal's
    std::uint32_t magicAddress;  // the register a host reads to tell the chip
    std::uint32_t magicValue;
    RomRoutineAddresses routines;  // as in the stub's linker files
    std::uint32_t usbBase = 0;     // its USB-Serial-JTAG; 0 without one
    std::uint8_t usbSerialId = 0;  // the ROM's serial id of it
};

// The profile of a stub id, or null when its image is not RISC-V code.
const ChipProfile *findProfile(std::uint8_t stubId);

// What the ROM flash routines act on.
using tamblor::stubhost::FlashPort;

class RiscvStubEmulator {
public:
    // Sets up the chip's memory; ready() says whether that worked. The clock is the chip's when
    // given (its flash model advances it as well), else the emulator's own.
    RiscvStubEmulator(const ChipProfile &profile, FlashPort flash, std::uint64_t *clockNs = nullptr);
    ~RiscvStubEmulator();
    RiscvStubEmulator(const RiscvStubEmulator &) = delete;
    RiscvStubEmulator &operator=(const RiscvStubEmulator &) = delete;

    [[nodiscard]] bool ready(std::string &error) const;
    // Places the image's segments in RAM and points the CPU at its entry.
    [[nodiscard]] bool load(const Bytes &image, std::string &error);
    // The same in pieces, for code that a host downloaded into RAM.
    [[nodiscard]] bool place(std::uint32_t address, const Bytes &data, std::string &error);
    void setEntry(std::uint32_t entry);
    // Runs until the stub polls an empty UART with nothing due before `untilNs`, or until the
    // clock reaches `untilNs`; waiting() tells which. False after a fault (error says where) or
    // when it runs away.
    [[nodiscard]] bool run(std::string &error, std::uint64_t untilNs = UINT64_MAX);
    bool waiting() const { return idle_; }
    bool rebooted() const { return rebooted_; }

    // Its UART0 (the host's bytes, what the stub sends, the rate) and the registers behind it.
    Uart0 &uart() { return uart_; }
    const Uart0 &uart() const { return uart_; }
    // Makes the USB-Serial-JTAG the port the ROM loader used, in its record; false on a chip
    // without one. Call before the stub runs.
    bool useUsbSerialJtag();
    UsbSerialJtag *usbSerialJtag() { return usj_ ? &*usj_ : nullptr; }
    // When the next of the host's bytes reaches the port the stub reads; none while nothing is on its way.
    std::optional<std::uint64_t> nextArrivalNs() const { return usj_ ? usj_->nextArrivalNs() : uart_.nextArrivalNs(); }

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    ChipProfile profile_;
    std::string setupError_;
    FlashPort flash_;
    std::uint64_t ownClockNs_ = 0;
    std::uint64_t &clockNs_;
    Uart0 uart_;
    std::optional<UsbSerialJtag> usj_;
    std::uint64_t picoseconds_ = 0;  // of the clock, below its nanoseconds
    std::uint64_t cycles_ = 0;       // in this run
    std::uint64_t untilNs_ = 0;
    std::uint32_t idlePolls_ = 0;
    std::uint32_t pollSite_ = 0;  // where the stub's status read waits for the host, once seen
    bool idle_ = false;
    bool rebooted_ = false;

    std::uint64_t mmioRead(std::uint64_t offset);
    void mmioWrite(std::uint64_t offset, std::uint64_t value);
    void romCall(std::uint32_t pc);
    std::uint32_t uartDeviceRecord() const { return profile_.rom.start + profile_.rom.size - kUartDeviceBytes; }
    void step(std::uint32_t pc);
    std::uint32_t arg(int n) const;
    struct Call;
    friend struct Callbacks;
};

}  // namespace tamblor::stubemu
