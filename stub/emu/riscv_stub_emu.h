// Runs a RISC-V stub image (C2, C3, C6, H2, P4) in an instruction emulator: the chip's RAM,
// its ROM with the routines the stub's HAL calls carried out here, and a UART0 FIFO model. So
// the real machine code of the stub can be tested on the host, and a chip simulator can put it
// behind its serial line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flash_port.h"

namespace tamblor::stubemu {

using Bytes = std::vector<std::uint8_t>;

struct Range {
    std::uint32_t start;
    std::uint32_t size;
};

// ROM routine addresses, as in the stub's linker files.
struct RomRoutines {
    std::uint32_t flashRead, flashWrite, flashEraseSector, flashEraseChip, flashUnlock;
    std::uint32_t flashAttach, flashConfig, delayUs, softwareReset;
    std::uint32_t flashEraseBlock;
};

struct ChipProfile {
    const char *name;
    std::uint8_t stubId;
    std::vector<Range> ram;
    Range rom;
    Range peripherals;  // register space; the UART block lies inside
    std::uint32_t uartBase;
    std::uint32_t uartClockHz;
    std::uint32_t magicAddress;  // the register a host reads to tell the chip
    std::uint32_t magicValue;
    RomRoutines routines;
};

// The profile of a stub id, or null when its image is not RISC-V code.
const ChipProfile *findProfile(std::uint8_t stubId);

// What the ROM flash routines act on.
using tamblor::stubhost::FlashPort;

class StubEmulator {
public:
    // Sets up the chip's memory; ready() says whether that worked.
    StubEmulator(const ChipProfile &profile, FlashPort flash);
    ~StubEmulator();
    StubEmulator(const StubEmulator &) = delete;
    StubEmulator &operator=(const StubEmulator &) = delete;

    [[nodiscard]] bool ready(std::string &error) const;
    // Places the image's segments in RAM and points the CPU at its entry.
    [[nodiscard]] bool load(const Bytes &image, std::string &error);
    // The same in pieces, for code that a host downloaded into RAM.
    [[nodiscard]] bool place(std::uint32_t address, const Bytes &data, std::string &error);
    void setEntry(std::uint32_t entry);
    // Runs until the stub polls an empty UART with nothing left to do. False after a fault
    // (error says where) or when it runs away.
    [[nodiscard]] bool run(std::string &error);

    void receive(const Bytes &bytes);
    Bytes takeOutput();
    // Bytes go here as the stub writes them when set, instead of collecting for takeOutput.
    std::function<void(std::uint8_t)> onTransmit;
    // The rate from the UART divider and the profile's UART clock.
    std::uint32_t baud() const;
    std::uint32_t clockDivider() const { return clkdiv_; }
    void setClockDivider(std::uint32_t value) { clkdiv_ = value; }
    bool rebooted() const { return rebooted_; }

    // Registers outside the UART, for a host that models them; unset, writes are kept and
    // read back, other reads give 0.
    std::function<std::uint32_t(std::uint32_t)> readRegister;
    std::function<void(std::uint32_t, std::uint32_t)> writeRegister;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    ChipProfile profile_;
    std::string setupError_;
    FlashPort flash_;
    Bytes rx_, tx_;
    std::size_t rxPos_ = 0;
    std::map<std::uint32_t, std::uint32_t> registers_;
    std::uint32_t clkdiv_ = 0;
    std::uint32_t idlePolls_ = 0;
    bool idle_ = false;
    bool rebooted_ = false;

    std::uint64_t mmioRead(std::uint64_t offset);
    void mmioWrite(std::uint64_t offset, std::uint64_t value);
    void romCall(std::uint32_t pc);
    std::uint32_t arg(int n) const;
    friend struct Callbacks;
};

}  // namespace tamblor::stubemu
