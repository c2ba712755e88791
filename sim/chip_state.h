// The state of one simulated chip, shared by its ROM loader and its stub, and
// the answer a request handler gives back.
#pragma once

#include "address_space.h"
#include "chip_config.h"
#include "flash.h"
#include "flash_writer.h"
#include "rng.h"
#include "spi_controller.h"
#include "transfer.h"
#include "watchdog.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tamblor::sim {

enum class Mode {
    Rom,     // the ROM serial loader answers
    Stub,    // the flasher stub answers
    Silent,  // nothing answers: the loader was left, or the chip crashed or stalled
};

// Downloads and flash writes in progress, of whichever loader runs.
struct Transfers {
    Transfer mem;
    std::vector<AddressRange> uploads;  // RAM that downloads have filled
    bool flashBegun = false;
    FlashWriter flash;
};

// What the ROM loader keeps between requests.
struct RomState {
    std::uint32_t value = 0;      // the value field of its replies, stale between requests
    std::uint8_t lastError = 0;   // the error byte, left over from the last failure
    std::uint8_t lastOpcode = 0;  // an unknown request is answered with this opcode
};

struct ChipState {
    ChipState(const ChipConfig& config, Flash& flash);

    const FamilyInfo& info;
    ChipConfig config;
    Flash& flash;
    AddressSpace memory;
    Mode mode = Mode::Rom;
    std::uint32_t baud = 0;             // the rate the chip's UART runs at
    bool baudLocked = false;            // the ROM has measured the host's rate
    bool dividerWritesIgnored = false;  // fault: the UART divider keeps its value whatever is written
    Transfers transfers;
    RomState rom;
    WatchdogState watchdog;
    FlashStatus flashStatus;
    // Time the chip's downloaded code has spent (its work, waits and instructions): what the flash
    // part's busy times run on.
    std::uint64_t clockNs = 0;
};

// What happens once a reply has gone out.
enum class After {
    Nothing,
    ChangeBaud,   // switch to `afterValue` baud
    StartStub,    // the downloaded code runs and greets
    LeaveLoader,  // the application in flash runs: nothing answers any more
    Crash,        // the chip crashed: nothing answers any more
};

struct Answer {
    bool reply = true;                   // false: the chip sends nothing at all
    std::optional<std::uint8_t> opcode;  // a reply under another opcode than the request's
    std::uint8_t status = 0;
    std::uint8_t error = 0;
    Bytes data;
    std::optional<std::uint32_t> value;
    unsigned copies = 1;
    std::uint64_t busyUs = 0;  // time the chip works before it answers
    After after = After::Nothing;
    std::uint32_t afterValue = 0;
    std::vector<Bytes> frames;  // bare frames sent behind the reply
};

inline Answer failure(std::uint8_t error) {
    Answer a;
    a.status = 1;
    a.error = error;
    return a;
}

inline Answer silentCrash() {
    Answer a;
    a.reply = false;
    a.after = After::Crash;
    return a;
}

// The UART divider register for a rate: integer part in bits 0-19, sixteenths
// in bits 20-23 (the ESP8266 has no fraction).
std::uint32_t uartDivider(const FamilyInfo& info, std::uint32_t crystalMhz, std::uint32_t baud);
// Stores the divider for the chip's current rate.
void updateUartDivider(ChipState& chip);
// The rate a divider register value gives (0 for a divider of 0, which stops the UART).
std::uint32_t uartRate(const FamilyInfo& info, std::uint32_t crystalMhz, std::uint32_t divider);
// A register write from any program on the chip (ROM loader, stub core, emulated stub):
// (old & ~mask) | (value & mask), unless the watchdog's write key guards the register; it may set
// off an action of a peripheral (the ESP8266's SPI identification command, a watchdog feed).
void writeChipRegister(ChipState& chip, std::uint32_t address, std::uint32_t value, std::uint32_t mask);
// The RTC watchdog as the ROM leaves it at a reset: running unless the chip is set up otherwise.
void armWatchdog(ChipState& chip);
// Downloaded code works (flash busy times, delays) or waits this long; the watchdog counts it.
void chipWorks(ChipState& chip, std::uint64_t us);
// The watchdog alone counts time that has passed on the chip's clock.
void watchdogCounts(ChipState& chip, std::uint64_t us);

Answer handleRomRequest(ChipState& chip, const Request& request);

}  // namespace tamblor::sim

namespace tamblor::sim {

// The reply packets: the ROM's with its stale error byte and junk, the stub's
// with a 2-byte trailer.
Bytes romReplyPacket(ChipState& chip, const Request& request, const Answer& answer, Rng& junk);

}  // namespace tamblor::sim
